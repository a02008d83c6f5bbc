#include "peer-protocol/peer_request.h"

#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

#include "pairing/workspace_files_wire.h"
#include "peer-protocol/message_json_impl.h"

namespace varn::peer_protocol {

namespace {

using enum PeerExchange;

constexpr auto kMethods = std::apply(
    [](const auto&... rows) { return std::array<PeerMethod, sizeof...(rows)>{rows.entry...}; }, kPeerMethodTable);

constexpr std::size_t kWorkspaceRequestBytes = WorkspaceFilesReadRPC::maximumRequestBytes;

// Just the member every body has.
struct MethodOnly {
  std::string method;
  static auto jsonFields() { return support::FieldTable{support::field("method", &MethodOnly::method)}; }
};

[[noreturn]] void refuse(const std::string& why) { refusePairing(IrohPairingFailure::invalidProof, why); }

using request_rules::HasIsValid;
using request_rules::require;

// The rules a received record must keep beyond decoding.
template <class T>
void checkReceived(const T& record) {
  if constexpr (std::is_same_v<T, HistoryImageAccessRPC>) {
    // Its listener answers an invalid access with the failure invalidResponse.
  } else if constexpr (std::is_same_v<T, MessageSendRPC>) {
    require(record.body.size() <= MessageSendRPC::inlineTextBytes, "a plain message send over 4,096 bytes");
    require(record.text().has_value(), "the message is not valid");
  } else if constexpr (std::is_same_v<T, ProjectCatalogRequest>) {
    require(isEcosystemText(record.ecosystem), "no such ecosystem");
  } else if constexpr (std::is_same_v<T, ComposerOptionsRPC>) {
    require(record.option != ComposerOption::planExit || record.isWrite(), "a plan exit is only written");
  } else if constexpr (std::is_same_v<T, WorkspaceFilesReadRPC>) {
    require(record.connectorRequest().isValid(), "the workspace read is not valid");
  } else if constexpr (std::is_same_v<T, TimelineWatchRequest> || std::is_same_v<T, TimelineHistoryRequest>) {
    record.checkReceived();
  } else if constexpr (HasIsValid<T>) {
    require(record.isValid(), "the request is not valid");
  }
}

template <class T>
PeerRequest decodedAs(support::ByteView body) {
  T record = decodeMessage<T>(body);
  checkReceived(record);
  return record;
}

using Decoder = PeerRequest (*)(support::ByteView body);

// The decoder of the row of `method` and `exchange`; none for a pairing
// command (the listener's session reads it) or a pair the table has not.
template <std::size_t... I>
Decoder rowDecoder(std::string_view method, PeerExchange exchange, std::index_sequence<I...>) {
  Decoder found = nullptr;
  const auto take = [&]<std::size_t Row>(std::integral_constant<std::size_t, Row>) {
    using Record = typename std::tuple_element_t<Row, PeerMethodTable>::RecordType;
    const PeerMethod& entry = std::get<Row>(kPeerMethodTable).entry;
    if (entry.method != method || entry.exchange != exchange) return false;
    if constexpr (!std::is_same_v<Record, PairingCommand>) found = &decodedAs<Record>;
    return true;
  };
  (void)(take(std::integral_constant<std::size_t, I>{}) || ...);
  return found;
}

Decoder decoderOf(std::string_view method, PeerExchange exchange) {
  const Decoder row = rowDecoder(method, exchange, std::make_index_sequence<std::tuple_size_v<PeerMethodTable>>{});
  // On a two-way stream every method the table does not name is an upload.
  if (!row && exchange == duplex) return &decodedAs<AttachmentUploadRPC>;
  return row;
}

bool isPairingMethod(std::string_view method) {
  return method == PairingCommand::confirmMethod || method == PairingCommand::statusMethod;
}

}  // namespace

std::span<const PeerMethod> peerMethods() { return kMethods; }

std::optional<PeerMethod> findPeerMethod(std::string_view method, PeerExchange exchange) {
  for (const auto& entry : kMethods) {
    if (entry.method == method && entry.exchange == exchange) return entry;
  }
  return std::nullopt;
}

PeerRequest receivePeerRequest(PeerExchange exchange, support::ByteView body, const GrantCheck& isGranted) {
  // Refused unread past the exchange's bound: only a subscription may be a
  // "workspace.files" read, whose bound is 32 KiB; its method is read to tell.
  const std::size_t bound = exchange == subscription ? kWorkspaceRequestBytes : kMaximumRequestBytes;
  if (body.size() > bound) refuse("a request body over its bound");
  const std::string method = decodeMessage<MethodOnly>(body).method;
  const bool workspaceRead = exchange == subscription && method == WorkspaceFilesReadRPC::kMethod;
  if (body.size() > kMaximumRequestBytes && !workspaceRead) refuse("a request body over 8,192 bytes");
  if (exchange != duplex && !findPeerMethod(method, exchange)) refuse("no such method for this exchange");
  // Pairing commands pass without a grant only as the table lists them: as
  // plain requests. On another exchange their names are like any other.
  if (isPairingMethod(method) && findPeerMethod(method, exchange)) {
    return PairingCommand{method, support::Bytes(body.begin(), body.end())};
  }
  if (!isGranted || !isGranted(method)) refuse("the peer holds no grant for " + method);
  return decoderOf(method, exchange)(body);
}

std::string_view methodOf(const PeerRequest& request) {
  return std::visit(
      [](const auto& record) -> std::string_view {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, SessionCreationRPC>) {
          return support::rawValue(record.method);
        } else {
          return record.method;
        }
      },
      request);
}

namespace request_rules {

void require(bool holds, const char* why) {
  if (!holds) refuse(why);
}

support::Bytes bounded(support::Bytes body, bool workspaceRead) {
  require(body.size() <= (workspaceRead ? kWorkspaceRequestBytes : kMaximumRequestBytes),
          "the request body is over its bound");
  return body;
}

}  // namespace request_rules

}  // namespace varn::peer_protocol
