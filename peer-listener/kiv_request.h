#pragma once
// The unary requests a paired phone sends the Mac's request server, decoded:
// one case per operation the dispatcher serves, picked by the body's
// "method" (exact, case-sensitive), the rest of the body read as that
// operation's record of the peer message set. Subscriptions, duplex streams
// and history image access never come here.
//
// Also the two wire records of pairing itself: `PairCommand`, which a phone
// sends for "pair.confirm" (with its credential) and "pair.status", and
// `PairReceipt`, the Mac's answer to both.
//
// Decoding has no side effects and runs no record's validity check (the
// dispatcher does). Failures: the JSON decoder's error (support::DecodeError)
// for a body that is not an object with a text "method", a missing "claim" or
// "credential", or a record that does not decode; IrohPairingFailure::
// invalidProof for a method not served here and for a history request whose
// method and parent disagree.

#include <optional>
#include <string>
#include <variant>

#include "peer-protocol/peer_request.h"
#include "support/bytes.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::peer_listener {

struct PairCommand {
  static constexpr std::string_view confirmMethod = "pair.confirm";
  static constexpr std::string_view statusMethod = "pair.status";
  std::string method;
  std::string claim;
  std::optional<std::string> credential;  // "pair.confirm" only

  friend bool operator==(const PairCommand&, const PairCommand&) = default;
  template <class S = PairCommand>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("claim", &S::claim),
                               support::field("credential", &S::credential)};
  }
};
VARN_DECLARE_JSON(PairCommand)

struct PairReceipt {
  bool paired = false;
  std::string claim;

  friend bool operator==(const PairReceipt&, const PairReceipt&) = default;
  template <class S = PairReceipt>
  static auto jsonFields() {
    return support::FieldTable{support::field("paired", &S::paired), support::field("claim", &S::claim)};
  }
};
VARN_DECLARE_JSON(PairReceipt)

// The JSON of a pairing record (compact, keys sorted, "/" unescaped) and its decoding.
support::Bytes encodePairCommand(const PairCommand& command);
support::Bytes encodePairReceipt(const PairReceipt& receipt);
PairCommand decodePairCommand(support::ByteView body);
PairReceipt decodePairReceipt(support::ByteView body);

namespace kiv_request {
struct Confirm {
  std::string claim;
  std::string credential;
  friend bool operator==(const Confirm&, const Confirm&) = default;
};
struct Status {
  std::string claim;
  friend bool operator==(const Status&, const Status&) = default;
};
struct ServiceTier {
  support::Bytes payload;
  friend bool operator==(const ServiceTier&, const ServiceTier&) = default;
};
struct PushControl {
  support::Bytes payload;
  friend bool operator==(const PushControl&, const PushControl&) = default;
};
}  // namespace kiv_request

// The cases that serve a unary method of the message set's table whose body
// is read as `Record`: the record itself, unless the listener reads it its
// own way below.
template <class Record>
struct KivUnaryCases {
  using type = peer_protocol::method_table::TypeList<Record>;
};
template <>
struct KivUnaryCases<peer_protocol::PairingCommand> {
  using type = peer_protocol::method_table::TypeList<kiv_request::Confirm, kiv_request::Status>;
};
template <>
struct KivUnaryCases<peer_protocol::ServiceTierRPC> {
  using type = peer_protocol::method_table::TypeList<kiv_request::ServiceTier>;
};
template <>
struct KivUnaryCases<peer_protocol::PushControlRPC> {
  using type = peer_protocol::method_table::TypeList<kiv_request::PushControl>;
};
// Answered before the dispatcher, by history image access.
template <>
struct KivUnaryCases<peer_protocol::HistoryImageAccessRPC> {
  using type = peer_protocol::method_table::TypeList<>;
};

// One case per unary method of the table, in its order.
using KivRequest = peer_protocol::PeerCasesOfExchange<KivUnaryCases, peer_protocol::PeerExchange::request>;

KivRequest decodeKivRequest(support::ByteView body);

}  // namespace varn::peer_listener
