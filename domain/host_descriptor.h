#pragma once
// What a host is and what it can do: its capability set, the connection
// material that pairing yields, and its descriptor.
//
// Secrets: `PairingPayload` carries secrets (the Happy account secret, the
// opencode password). These types have no text or log form; their JSON form
// carries the secrets unchanged because peers and records need them, so
// whoever stores such a record keeps it (or at least the secret) in the
// credential store, never in a plain file or a log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::domain {

// The optional features a host offers: an option set over an unsigned 64-bit
// raw value. Bits without a member (15 to 63) are kept, compared and coded
// like any other. JSON: the raw value as a number.
struct HostCapabilities {
  std::uint64_t rawValue = 0;

  static const HostCapabilities structuredPermissions;
  static const HostCapabilities thinkingLevels;
  static const HostCapabilities modelCatalog;
  static const HostCapabilities accountSync;
  static const HostCapabilities workspaces;
  static const HostCapabilities schedules;
  static const HostCapabilities terminalSessions;
  static const HostCapabilities surfaceArtifacts;
  static const HostCapabilities servicePreviews;
  static const HostCapabilities webPages;
  static const HostCapabilities attachmentUpload;
  static const HostCapabilities attachmentVideo;
  static const HostCapabilities attachmentFile;
  static const HostCapabilities approvalModes;
  static const HostCapabilities attachmentInline;

  constexpr HostCapabilities() = default;
  constexpr explicit HostCapabilities(std::uint64_t raw) : rawValue(raw) {}
  // The union of the members listed; the empty list is the empty set.
  constexpr HostCapabilities(std::initializer_list<HostCapabilities> members) {
    for (const auto& m : members) rawValue |= m.rawValue;
  }

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(HostCapabilities member) const { return (rawValue & member.rawValue) == member.rawValue; }
  constexpr bool isSubset(HostCapabilities other) const { return (rawValue & ~other.rawValue) == 0; }
  constexpr bool isSuperset(HostCapabilities other) const { return other.isSubset(*this); }
  constexpr bool isDisjoint(HostCapabilities other) const { return (rawValue & other.rawValue) == 0; }

  constexpr HostCapabilities unionWith(HostCapabilities other) const { return HostCapabilities(rawValue | other.rawValue); }
  constexpr HostCapabilities intersection(HostCapabilities other) const {
    return HostCapabilities(rawValue & other.rawValue);
  }
  constexpr HostCapabilities symmetricDifference(HostCapabilities other) const {
    return HostCapabilities(rawValue ^ other.rawValue);
  }
  constexpr HostCapabilities subtracting(HostCapabilities other) const {
    return HostCapabilities(rawValue & ~other.rawValue);
  }

  // Adds the member's bits; true when they were not all present already.
  bool insert(HostCapabilities member);
  // Removes the bits; answers the bits that were present, none when none were.
  std::optional<HostCapabilities> remove(HostCapabilities member);
  // Adds the bits; answers the bits that were already present, none when none were.
  std::optional<HostCapabilities> update(HostCapabilities member);

  friend constexpr bool operator==(const HostCapabilities&, const HostCapabilities&) = default;
  friend constexpr HostCapabilities operator|(HostCapabilities a, HostCapabilities b) { return a.unionWith(b); }
  friend constexpr HostCapabilities operator&(HostCapabilities a, HostCapabilities b) { return a.intersection(b); }
};

inline constexpr HostCapabilities HostCapabilities::structuredPermissions{1ULL << 0};
inline constexpr HostCapabilities HostCapabilities::thinkingLevels{1ULL << 1};
inline constexpr HostCapabilities HostCapabilities::modelCatalog{1ULL << 2};
inline constexpr HostCapabilities HostCapabilities::accountSync{1ULL << 3};
inline constexpr HostCapabilities HostCapabilities::workspaces{1ULL << 4};
inline constexpr HostCapabilities HostCapabilities::schedules{1ULL << 5};
inline constexpr HostCapabilities HostCapabilities::terminalSessions{1ULL << 6};
inline constexpr HostCapabilities HostCapabilities::surfaceArtifacts{1ULL << 7};
inline constexpr HostCapabilities HostCapabilities::servicePreviews{1ULL << 8};
inline constexpr HostCapabilities HostCapabilities::webPages{1ULL << 9};
inline constexpr HostCapabilities HostCapabilities::attachmentUpload{1ULL << 10};
inline constexpr HostCapabilities HostCapabilities::attachmentVideo{1ULL << 11};
inline constexpr HostCapabilities HostCapabilities::attachmentFile{1ULL << 12};
inline constexpr HostCapabilities HostCapabilities::approvalModes{1ULL << 13};
inline constexpr HostCapabilities HostCapabilities::attachmentInline{1ULL << 14};

support::Json varnToJson(const HostCapabilities& value, const support::JsonOptions& options);
void varnFromJson(const support::Json& json, HostCapabilities& value, const support::JsonOptions& options);

// The ways of reaching a host, one case per kind of host.
namespace pairing {
struct PaseoOffer {
  static constexpr std::string_view kCaseName = "paseoOffer";
  std::string serverId;
  std::string daemonPublicKey;
  std::string relayEndpoint;
  bool relayUseTLS = false;
  template <class S = PaseoOffer>
  static auto jsonFields() {
    return support::FieldTable{support::field("serverId", &S::serverId), support::field("daemonPublicKey", &S::daemonPublicKey),
                               support::field("relayEndpoint", &S::relayEndpoint),
                               support::field("relayUseTLS", &S::relayUseTLS)};
  }
};
struct DirectWebSocket {
  static constexpr std::string_view kCaseName = "directWebSocket";
  std::string url;
  template <class Self = DirectWebSocket>
  static auto jsonFields() { return support::FieldTable{support::field("url", &Self::url)}; }
};
struct HappySecret {
  static constexpr std::string_view kCaseName = "happySecret";
  std::string secret;  // a secret: never logged
  template <class Self = HappySecret>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::secret)}; }
};
struct HerdrSocket {
  static constexpr std::string_view kCaseName = "herdrSocket";
  std::string path;
  template <class Self = HerdrSocket>
  static auto jsonFields() { return support::FieldTable{support::field("path", &Self::path)}; }
};
struct HerdrSSHTunnel {
  static constexpr std::string_view kCaseName = "herdrSSHTunnel";
  std::string host;
  std::int64_t port = 0;
  std::string socketPath;  // the socket's path on the remote machine
  template <class S = HerdrSSHTunnel>
  static auto jsonFields() {
    return support::FieldTable{support::field("host", &S::host), support::field("port", &S::port),
                               support::field("socketPath", &S::socketPath)};
  }
};
struct Opencode {
  static constexpr std::string_view kCaseName = "opencode";
  std::string baseURL;
  std::optional<std::string> username;
  std::string password;  // a secret: never logged
  template <class S = Opencode>
  static auto jsonFields() {
    return support::FieldTable{support::field("baseURL", &S::baseURL), support::field("username", &S::username),
                               support::field("password", &S::password)};
  }
};
struct TerminalOnly {
  static constexpr std::string_view kCaseName = "terminalOnly";
};
struct Connector {
  static constexpr std::string_view kCaseName = "connector";
  std::string relay;
  std::vector<std::uint8_t> connectorPublicKey;
  std::string deviceID;
  template <class S = Connector>
  static auto jsonFields() {
    return support::FieldTable{support::field("relay", &S::relay), support::field("connectorPublicKey", &S::connectorPublicKey),
                               support::field("deviceID", &S::deviceID)};
  }
};
}  // namespace pairing

struct PairingPayload {
  using Value = std::variant<pairing::PaseoOffer, pairing::DirectWebSocket, pairing::HappySecret, pairing::HerdrSocket,
                             pairing::HerdrSSHTunnel, pairing::Opencode, pairing::TerminalOnly, pairing::Connector>;
  Value value;

  template <class Case>
    requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::decay_t<Case>, PairingPayload>)
  PairingPayload(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: a case converts to a payload

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }

  VARN_DOMAIN_RECORD(PairingPayload)
  friend bool operator==(const PairingPayload& a, const PairingPayload& b);
  friend support::Json varnToJson(const PairingPayload& value, const support::JsonOptions& options);
  friend void varnFromJson(const support::Json& json, PairingPayload& value, const support::JsonOptions& options);
};

// A host's identity. `id` is opaque; pairing flows fill it with a fresh UUID text.
struct HostDescriptor {
  std::string id;
  std::string name;  // the display name chosen at pairing
  PairingPayload payload;
  bool requiresEncryption = false;

  friend bool operator==(const HostDescriptor& a, const HostDescriptor& b);
  template <class S = HostDescriptor>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id), support::field("name", &S::name),
                               support::field("payload", &S::payload),
                               support::field("requiresEncryption", &S::requiresEncryption)};
  }
};

}  // namespace varn::domain

template <>
struct std::hash<varn::domain::HostCapabilities> {
  std::size_t operator()(const varn::domain::HostCapabilities& c) const noexcept {
    return std::hash<std::uint64_t>{}(c.rawValue);
  }
};
VARN_DOMAIN_HASH(varn::domain::PairingPayload)
VARN_DOMAIN_HASH(varn::domain::HostDescriptor)
