#pragma once
// The pairing URL: what a phone scans to pair with the connector.
//
//   varn://pair?v=1&relay=<text>&key=<b64url>&nonce=<b64url>&exp=<unix s>&caps=<n>
//       [&mode=direct&host=<text>&port=<n>][&token=<text>][&lineage=<a%2Cb>][&machineID=<uuid>]
//
// Parameters are written in exactly this order; texts are percent-encoded
// with upper-case hexadecimal digits (ASCII letters, digits and "-._~" stay as
// they are), bytes are base64url without padding, the expiry is whole seconds
// since 1970. The byte-level description is in pairing/WIRE.md.
//
// `parse` answers no value for anything that is not a valid, unexpired code;
// it never throws and never logs. It reads the expiry as a decimal number
// (sign, fraction and exponent allowed) but accepts only a finite value within
// the signed 64-bit range of seconds, so no text can make a code that never
// expires.
//
// Values and pure functions; thread-safe. The token is a secret of the
// pairing: never log a code or its URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/bytes.h"
#include "support/date.h"

namespace varn::pairing {

// The ecosystems a connector bridges: an option set over a 64-bit raw value.
// Bits without a member are carried unchanged.
struct Capabilities {
  std::uint64_t rawValue = 0;

  static const Capabilities happy;
  static const Capabilities paseo;
  static const Capabilities herdr;
  static const Capabilities opencode;

  constexpr Capabilities() = default;
  constexpr explicit Capabilities(std::uint64_t raw) : rawValue(raw) {}
  constexpr Capabilities(std::initializer_list<Capabilities> members) {
    for (const auto& m : members) rawValue |= m.rawValue;
  }

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(Capabilities member) const { return (rawValue & member.rawValue) == member.rawValue; }
  constexpr bool isSubset(Capabilities other) const { return (rawValue & ~other.rawValue) == 0; }
  constexpr bool isSuperset(Capabilities other) const { return other.isSubset(*this); }
  constexpr bool isDisjoint(Capabilities other) const { return (rawValue & other.rawValue) == 0; }
  constexpr Capabilities unionWith(Capabilities other) const { return Capabilities(rawValue | other.rawValue); }
  constexpr Capabilities intersection(Capabilities other) const { return Capabilities(rawValue & other.rawValue); }
  constexpr Capabilities subtracting(Capabilities other) const { return Capabilities(rawValue & ~other.rawValue); }
  // Adds the bits; true when they were not all present already.
  constexpr bool insert(Capabilities member) {
    const bool added = !contains(member);
    rawValue |= member.rawValue;
    return added;
  }
  // Removes the bits; true when any of them was present.
  constexpr bool remove(Capabilities member) {
    const bool present = (rawValue & member.rawValue) != 0;
    rawValue &= ~member.rawValue;
    return present;
  }

  friend constexpr bool operator==(const Capabilities&, const Capabilities&) = default;
  friend constexpr Capabilities operator|(Capabilities a, Capabilities b) { return a.unionWith(b); }
  friend constexpr Capabilities operator&(Capabilities a, Capabilities b) { return a.intersection(b); }
};

inline constexpr Capabilities Capabilities::happy{1};
inline constexpr Capabilities Capabilities::paseo{2};
inline constexpr Capabilities Capabilities::herdr{4};
inline constexpr Capabilities Capabilities::opencode{8};

// How the phone reaches the connector.
struct RelayMode {
  friend bool operator==(const RelayMode&, const RelayMode&) = default;
};
struct DirectMode {
  std::string host;
  std::int64_t port = 0;  // carried as written; no range check
  friend bool operator==(const DirectMode&, const DirectMode&) = default;
};
using Mode = std::variant<RelayMode, DirectMode>;

struct PairingCode {
  inline static constexpr std::string_view kPrefix = "varn://pair?";
  inline static constexpr std::size_t kPublicKeyBytes = 32;
  inline static constexpr std::size_t kNonceBytes = 16;

  std::string relay;                // may be empty
  support::Bytes connectorPublicKey;  // X25519, raw; 32 bytes in every parsed code
  support::Bytes nonce;               // 16 bytes in every parsed code
  support::Date expiresAt;
  Capabilities capabilities;
  Mode mode = RelayMode{};
  std::optional<std::string> token;  // a secret of the pairing
  std::optional<std::vector<std::string>> lineage;
  std::optional<std::string> machineID;  // lower-case UUID text

  // The URL text. Never fails. The expiry is written as its whole seconds
  // since 1970, cut toward zero. Callers make codes with near-future
  // expiries; a non-finite expiry or one beyond the signed 64-bit range is
  // written clamped (NaN as 0), and `parse` refuses what that gives.
  std::string encode() const;

  // The code of a valid URL whose expiry is strictly later than `now`; no
  // value for anything else.
  static std::optional<PairingCode> parse(std::string_view text, support::Date now);

  friend bool operator==(const PairingCode&, const PairingCode&) = default;
};

}  // namespace varn::pairing
