#pragma once
// `CloudPairingLedger` records pairing through the cloud relay, filed under
// the relay's id of each device (its slot key): the invitations issued
// (offers), the resumable handshakes under way (attempts) and the devices
// admitted (slots). A plain value: users load it from the key store, change
// it and save the whole document back, holding the engine's hello serializer
// so that no two of them interleave (`PairingBook`). No operation fails or
// reads a clock; times compare strictly (an entry whose expiry equals `now`
// has expired).
//
// The document: one JSON object, "slots" always, "attempts" and "offers"
// only when present (absent is not the same as empty); times as seconds
// since 2001-01-01 UTC (a number with fraction), bytes as standard Base64,
// UUIDs as upper-case text; optional members left out; unknown keys ignored.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/bytes.h"
#include "support/date.h"
#include "support/json_fields.h"
#include "support/uuid.h"

namespace varn::connector {

class CloudPairingLedger {
 public:
  // At most this many live offers exist after a successful issue.
  static constexpr std::size_t maximumLiveOffers = 16;

  struct Slot {
    std::string fingerprint;  // the device id this slot admits
    support::Bytes proofNonce;
    support::Date proofExpires;
    support::Date tokenExpires;
    bool revoked = false;
    friend bool operator==(const Slot&, const Slot&) = default;
    static auto jsonFields() {
      return support::FieldTable{support::field("fingerprint", &Slot::fingerprint), support::field("proofNonce", &Slot::proofNonce),
                                 support::field("proofExpires", &Slot::proofExpires),
                                 support::field("tokenExpires", &Slot::tokenExpires), support::field("revoked", &Slot::revoked)};
    }
  };

  struct Attempt {
    support::Uuid operation;
    Slot slot;
    support::Bytes clientKey;
    std::optional<std::string> deviceName;
    support::Bytes sessionNonce;
    support::Uuid challenge;
    support::Bytes receipt;
    support::Date expires;
    std::optional<support::Uuid> activation;
    std::optional<support::Bytes> activationReceipt;
    bool revoked = false;
    friend bool operator==(const Attempt&, const Attempt&) = default;
    static auto jsonFields() {
      return support::FieldTable{support::field("operation", &Attempt::operation), support::field("slot", &Attempt::slot),
                                 support::field("clientKey", &Attempt::clientKey),
                                 support::field("deviceName", &Attempt::deviceName),
                                 support::field("sessionNonce", &Attempt::sessionNonce),
                                 support::field("challenge", &Attempt::challenge), support::field("receipt", &Attempt::receipt),
                                 support::field("expires", &Attempt::expires), support::field("activation", &Attempt::activation),
                                 support::field("activationReceipt", &Attempt::activationReceipt),
                                 support::field("revoked", &Attempt::revoked)};
    }
  };

  struct Offer {
    support::Bytes nonce;
    support::Date expires;
    support::Date tokenExpires;
    friend bool operator==(const Offer&, const Offer&) = default;
    static auto jsonFields() {
      return support::FieldTable{support::field("nonce", &Offer::nonce), support::field("expires", &Offer::expires),
                                 support::field("tokenExpires", &Offer::tokenExpires)};
    }
  };

  std::map<std::string, Slot> slots;
  std::optional<std::map<std::string, Attempt>> attempts;
  std::optional<std::map<std::string, Offer>> offers;

  // The key's offer while it is live.
  std::optional<Offer> offer(const std::string& key, support::Date now) const;
  // Stores the offer unless refused: 16 live offers already, a live offer
  // for the key, an offer already expired, an attempt holding the key, or a
  // slot for the key. A success also drops the expired offers.
  bool issue(const Offer& offer, const std::string& key, support::Date now);
  // The key's attempt while it is not revoked and not expired.
  std::optional<Attempt> attempt(const std::string& key, support::Date now) const;
  // Whether the key has an attempt (revoked or not) whose later of its slot's
  // proof expiry and its own expiry is still ahead.
  bool holdsAttempt(const std::string& key, support::Date now) const;
  bool reserve(const Attempt& attempt, const std::string& key, support::Date now);
  void cancelAttempt(const std::string& key);
  void retain(const Slot& slot, const std::string& key, support::Date now);
  void revoke(const std::string& fingerprint);
  bool admits(const std::string& device, const std::string& fingerprint, support::Date now) const;

  // The JSON document; throws `support::DecodeError` for one that cannot be read.
  support::Bytes encode() const;
  static CloudPairingLedger decode(support::ByteView document);

  friend bool operator==(const CloudPairingLedger&, const CloudPairingLedger&) = default;
  static auto jsonFields() {
    return support::FieldTable{support::field("slots", &CloudPairingLedger::slots),
                               support::field("attempts", &CloudPairingLedger::attempts),
                               support::field("offers", &CloudPairingLedger::offers)};
  }
};

}  // namespace varn::connector
