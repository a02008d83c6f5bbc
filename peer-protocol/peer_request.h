#pragma once
// The peer message set: the table of methods, how a request body is made for
// sending, and the one gate every received body passes.
//
// Receiving (`receivePeerRequest`), in order:
//   1. a request or two-way stream body over 8,192 bytes, and a
//      subscription body over 32,768 bytes, is refused (invalidProof) unread;
//      a subscription body over 8,192 bytes is refused once its method shows
//      it is not "workspace.files";
//   2. the member "method" is read (a body without a text "method" fails with
//      the decoder's error);
//   3. a method that is not in the table for the exchange is refused; on a
//      two-way stream "message.send" opens a streamed send and any other
//      method is read as an upload;
//   4. the grant check decides: only "pair.confirm" and "pair.status", as
//      plain requests, pass without a grant;
//   5. the body is decoded as the method's record (the decoder's error);
//   6. a record that breaks its rules is refused (invalidProof).
// No failure crosses the link: the RPC layer reports a failed handler to the
// requester as Remote.

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "peer-protocol/attachment_messages.h"
#include "peer-protocol/catalog_messages.h"
#include "peer-protocol/fork_diff_messages.h"
#include "peer-protocol/history_image_messages.h"
#include "peer-protocol/link_timeline_messages.h"
#include "peer-protocol/message_send_messages.h"
#include "peer-protocol/pairing_records.h"
#include "peer-protocol/session_messages.h"
#include "peer-protocol/skill_messages.h"
#include "peer-protocol/workspace_messages.h"

namespace varn::peer_protocol {

enum class PeerExchange { request, subscription, duplex };

struct PeerMethod {
  std::string_view method;
  PeerExchange exchange;
  bool chunked = false;  // a subscription carrying one reply in slices
  bool framed = false;   // the reply or frames pass through the peer JSON frame
};

// "pair.confirm" and "pair.status" are the listener's pairing session's to
// handle; it decodes their bodies on its own.
struct PairingCommand {
  static constexpr std::string_view confirmMethod = "pair.confirm";
  static constexpr std::string_view statusMethod = "pair.status";
  std::string method;
  support::Bytes body;
  friend bool operator==(const PairingCommand&, const PairingCommand&) = default;
};

// One row of the method table: the entry, and the record a body of that
// method and exchange is read as.
template <class Record>
struct PeerMethodRow {
  using RecordType = Record;
  PeerMethod entry;
};

template <class Record>
constexpr PeerMethodRow<Record> peerMethodRow(std::string_view method, PeerExchange exchange, bool chunked = false,
                                              bool framed = false) {
  return {{method, exchange, chunked, framed}};
}

// The method table, the one list of the message set: `peerMethods`, the
// receiving gate's decoders, `PeerRequest` and the listener's cases are all
// made from it. A new method is one row here (and its record, when it has a
// new one).
inline constexpr std::tuple kPeerMethodTable{
    peerMethodRow<ProjectCatalogRequest>("projects.list", PeerExchange::request, false, true),
    peerMethodRow<ProjectCreationRequest>("projects.create", PeerExchange::request),
    peerMethodRow<ProjectCreationRequest>("projects.validate", PeerExchange::request),
    peerMethodRow<ProjectCatalogWatchRequest>("projects.watch", PeerExchange::subscription, false, true),
    peerMethodRow<HomeConversationsRequest>("home.conversations", PeerExchange::request),
    peerMethodRow<HomeWatchRequest>("home.watch", PeerExchange::subscription, false, true),
    peerMethodRow<SkillCatalogRequest>("skills.list", PeerExchange::subscription, true),
    peerMethodRow<AttachmentUploadRPC>("attachment.upload", PeerExchange::duplex),
    peerMethodRow<AttachmentDownloadRPC>("attachment.download", PeerExchange::subscription),
    peerMethodRow<HistoryImageAccessRPC>("attachment.historyAccess", PeerExchange::request),
    peerMethodRow<CreationSelectorRequest>("session.creationOptions", PeerExchange::request),
    peerMethodRow<PushControlRPC>("push.control", PeerExchange::request),
    peerMethodRow<ServiceTierRPC>("session.serviceTier", PeerExchange::request),
    peerMethodRow<ComposerOptionsRPC>("session.composerOptions", PeerExchange::request),
    peerMethodRow<ComposerOptionsRPC>("session.setOptions", PeerExchange::request),
    peerMethodRow<SessionCreationRPC>("session.create", PeerExchange::request),
    peerMethodRow<SessionCreationRPC>("operation.get", PeerExchange::request),
    peerMethodRow<SessionCreationRPC>("operation.watch", PeerExchange::subscription),
    peerMethodRow<SessionCreationRPC>("session.confirmCreation", PeerExchange::request),
    peerMethodRow<MessageSendRPC>("message.send", PeerExchange::request),
    peerMethodRow<MessageSendStreamHeader>("message.send", PeerExchange::duplex),
    peerMethodRow<ApprovalResponseRPC>("approval.respond", PeerExchange::request),
    peerMethodRow<QuestionResponseRPC>("question.respond", PeerExchange::request),
    peerMethodRow<QuestionRecoveryRPC>("question.recover", PeerExchange::request),
    peerMethodRow<TurnInterruptRPC>("turn.interrupt", PeerExchange::request),
    peerMethodRow<LinkCheckRequest>("link.check", PeerExchange::request),
    peerMethodRow<TimelineWatchRequest>("timeline.watch", PeerExchange::subscription, false, true),
    peerMethodRow<TimelineHistoryRequest>("timeline.history", PeerExchange::request, false, true),
    peerMethodRow<TimelineHistoryRequest>("timeline.subagent.history", PeerExchange::request, false, true),
    peerMethodRow<GitDiffReadRPC>("git.diff", PeerExchange::subscription, true),
    peerMethodRow<WorkspaceFilesReadRPC>("workspace.files", PeerExchange::subscription, true),
    peerMethodRow<TimelineForkRequest>("timeline.forkContext", PeerExchange::request),
    peerMethodRow<TurnDiffReadRPC>("turn.diff", PeerExchange::subscription, true),
    peerMethodRow<PairingCommand>(PairingCommand::confirmMethod, PeerExchange::request),
    peerMethodRow<PairingCommand>(PairingCommand::statusMethod, PeerExchange::request),
};

using PeerMethodTable = std::remove_const_t<decltype(kPeerMethodTable)>;

// Every method of the message set, with its exchange ("message.send" twice:
// as a request and as a two-way stream), in the table's order.
std::span<const PeerMethod> peerMethods();
// The entry of `method` for `exchange`; none when the table has no such pair.
std::optional<PeerMethod> findPeerMethod(std::string_view method, PeerExchange exchange);

namespace method_table {

template <class... Ts>
struct TypeList {};

template <class List, class T>
struct AppendUnique;
template <class... Ts, class T>
struct AppendUnique<TypeList<Ts...>, T> {
  using type = std::conditional_t<(std::is_same_v<T, Ts> || ...), TypeList<Ts...>, TypeList<Ts..., T>>;
};

template <class List, class Cases>
struct AppendAll;
template <class List>
struct AppendAll<List, TypeList<>> {
  using type = List;
};
template <class List, class T, class... Rest>
struct AppendAll<List, TypeList<T, Rest...>> : AppendAll<typename AppendUnique<List, T>::type, TypeList<Rest...>> {};

template <class List>
struct AsVariant;
template <class... Ts>
struct AsVariant<TypeList<Ts...>> {
  using type = std::variant<Ts...>;
};

// Folds the first `I` rows (of `exchange` only, unless `everyExchange`), in
// the table's order, into a list of the distinct cases that
// `CasesOf<Record>::type` names for each row's record.
template <template <class> class CasesOf, bool everyExchange, PeerExchange exchange, class List, std::size_t I>
struct FoldRows {
  using Row = std::tuple_element_t<I - 1, PeerMethodTable>;
  using Before = typename FoldRows<CasesOf, everyExchange, exchange, List, I - 1>::type;
  static constexpr bool kept = everyExchange || std::get<I - 1>(kPeerMethodTable).entry.exchange == exchange;
  using type = std::conditional_t<kept, typename AppendAll<Before, typename CasesOf<typename Row::RecordType>::type>::type,
                                  Before>;
};
template <template <class> class CasesOf, bool everyExchange, PeerExchange exchange, class List>
struct FoldRows<CasesOf, everyExchange, exchange, List, 0> {
  using type = List;
};

template <class Record>
struct ItsRecord {
  using type = TypeList<Record>;
};

template <class T, class Variant>
struct IsCaseOf;
template <class T, class... Ts>
struct IsCaseOf<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

template <template <class> class CasesOf, bool everyExchange, PeerExchange exchange>
using FoldedCases = typename AsVariant<typename FoldRows<CasesOf, everyExchange, exchange, TypeList<>,
                                                         std::tuple_size_v<PeerMethodTable>>::type>::type;

}  // namespace method_table

// A variant of the distinct cases that the rows of `exchange` map to, in the
// table's order: `CasesOf<Record>::type` is a `method_table::TypeList` of the
// cases a row of that record is served by (none, one or more).
template <template <class> class CasesOf, PeerExchange exchange>
using PeerCasesOfExchange = method_table::FoldedCases<CasesOf, false, exchange>;

// Every record of the table, each once, in the table's order.
using PeerRequest = method_table::FoldedCases<method_table::ItsRecord, true, PeerExchange::request>;

inline constexpr std::size_t kMaximumRequestBytes = 8'192;

// Whether the requesting peer holds a grant for `method`. Required: an empty
// function grants nothing.
using GrantCheck = std::function<bool(std::string_view method)>;

// The record a received body names; see the header comment for the order of
// the checks. Refusals are IrohPairingFailure::invalidProof; undecodable
// bodies fail with support::DecodeError.
PeerRequest receivePeerRequest(PeerExchange exchange, support::ByteView body, const GrantCheck& isGranted);

// The method string of a received request.
std::string_view methodOf(const PeerRequest& request);

// A record of the table that a sender writes: every one but the pairing
// command, whose bodies the listener's session reads itself.
template <class T>
concept SentPeerRecord = method_table::IsCaseOf<T, PeerRequest>::value && !std::is_same_v<T, PairingCommand>;

namespace request_rules {

// A record with rules of its own beyond its fields.
template <class T>
concept HasIsValid = requires(const T& record) {
  { record.isValid() } -> std::same_as<bool>;
};

// A record whose JSON writes "/" its own way.
template <class T>
concept HasSlashes = requires { T::slashes; };

// Refuses (invalidProof) with `why` unless `holds`.
void require(bool holds, const char* why);

// `body`, refused (invalidProof) over its bound: 8,192 bytes, 32,768 for a
// workspace read.
support::Bytes bounded(support::Bytes body, bool workspaceRead);

}  // namespace request_rules

// The body of a request for sending: its JSON (with "/" unescaped for the
// records that ask for it). invalidProof when the record breaks its rules or
// the body is over its bound (8,192 bytes; 32,768 for "workspace.files").
// Defined here, so that each sender makes the bodies it sends; the record's
// JSON is compiled once, in its own .cpp.
template <SentPeerRecord T>
support::Bytes requestBody(const T& record) {
  if constexpr (std::is_same_v<T, MessageSendRPC>) {
    request_rules::require(record.text().has_value(), "the message is not valid");
  } else if constexpr (request_rules::HasIsValid<T>) {
    request_rules::require(record.isValid(), "the request is not valid");
  }
  Slashes slashes = Slashes::escaped;
  if constexpr (request_rules::HasSlashes<T>) slashes = T::slashes;
  return request_rules::bounded(encodeMessageBytes(record, slashes), std::is_same_v<T, WorkspaceFilesReadRPC>);
}

}  // namespace varn::peer_protocol
