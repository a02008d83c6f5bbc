#include "peer-protocol/peer_request.h"

#include <array>

#include "pairing/workspace_files_wire.h"
#include "peer-protocol/message_json_impl.h"

namespace varn::peer_protocol {

namespace {

using enum PeerExchange;

constexpr std::array<PeerMethod, 35> kMethods = {{
    {"projects.list", request, false, true},
    {"projects.create", request},
    {"projects.validate", request},
    {"projects.watch", subscription, false, true},
    {"home.conversations", request},
    {"home.watch", subscription, false, true},
    {"skills.list", subscription, true},
    {"attachment.upload", duplex},
    {"attachment.download", subscription},
    {"attachment.historyAccess", request},
    {"session.creationOptions", request},
    {"push.control", request},
    {"session.serviceTier", request},
    {"session.composerOptions", request},
    {"session.setOptions", request},
    {"session.create", request},
    {"operation.get", request},
    {"operation.watch", subscription},
    {"session.confirmCreation", request},
    {"message.send", request},
    {"message.send", duplex},
    {"approval.respond", request},
    {"question.respond", request},
    {"question.recover", request},
    {"turn.interrupt", request},
    {"link.check", request},
    {"timeline.watch", subscription, false, true},
    {"timeline.history", request, false, true},
    {"timeline.subagent.history", request, false, true},
    {"git.diff", subscription, true},
    {"workspace.files", subscription, true},
    {"timeline.forkContext", request},
    {"turn.diff", subscription, true},
    {"pair.confirm", request},
    {"pair.status", request},
}};

constexpr std::size_t kWorkspaceRequestBytes = WorkspaceFilesReadRPC::maximumRequestBytes;

// Just the member every body has.
struct MethodOnly {
  std::string method;
  static auto jsonFields() { return support::FieldTable{support::field("method", &MethodOnly::method)}; }
};

[[noreturn]] void refuse(const std::string& why) { refusePairing(IrohPairingFailure::invalidProof, why); }

void require(bool holds, const char* why) {
  if (!holds) refuse(why);
}

template <class T>
concept HasIsValid = requires(const T& record) {
  { record.isValid() } -> std::same_as<bool>;
};

template <class T>
concept HasSlashes = requires {
  T::slashes;
};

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

Decoder decoderOf(std::string_view method, PeerExchange exchange) {
  if (exchange == duplex) {
    return method == MessageSendRPC::kMethod ? &decodedAs<MessageSendStreamHeader> : &decodedAs<AttachmentUploadRPC>;
  }
  static const std::pair<std::string_view, Decoder> kDecoders[] = {
      {"projects.list", &decodedAs<ProjectCatalogRequest>},
      {"projects.create", &decodedAs<ProjectCreationRequest>},
      {"projects.validate", &decodedAs<ProjectCreationRequest>},
      {"projects.watch", &decodedAs<ProjectCatalogWatchRequest>},
      {"home.conversations", [](support::ByteView) -> PeerRequest { return HomeConversationsRequest{}; }},
      {"home.watch", &decodedAs<HomeWatchRequest>},
      {"skills.list", &decodedAs<SkillCatalogRequest>},
      {"attachment.download", &decodedAs<AttachmentDownloadRPC>},
      {"attachment.historyAccess", &decodedAs<HistoryImageAccessRPC>},
      {"session.creationOptions", &decodedAs<CreationSelectorRequest>},
      {"push.control", &decodedAs<PushControlRPC>},
      {"session.serviceTier", &decodedAs<ServiceTierRPC>},
      {"session.composerOptions", &decodedAs<ComposerOptionsRPC>},
      {"session.setOptions", &decodedAs<ComposerOptionsRPC>},
      {"session.create", &decodedAs<SessionCreationRPC>},
      {"operation.get", &decodedAs<SessionCreationRPC>},
      {"operation.watch", &decodedAs<SessionCreationRPC>},
      {"session.confirmCreation", &decodedAs<SessionCreationRPC>},
      {"message.send", &decodedAs<MessageSendRPC>},
      {"approval.respond", &decodedAs<ApprovalResponseRPC>},
      {"question.respond", &decodedAs<QuestionResponseRPC>},
      {"question.recover", &decodedAs<QuestionRecoveryRPC>},
      {"turn.interrupt", &decodedAs<TurnInterruptRPC>},
      {"link.check", &decodedAs<LinkCheckRequest>},
      {"timeline.watch", &decodedAs<TimelineWatchRequest>},
      {"timeline.history", &decodedAs<TimelineHistoryRequest>},
      {"timeline.subagent.history", &decodedAs<TimelineHistoryRequest>},
      {"git.diff", &decodedAs<GitDiffReadRPC>},
      {"workspace.files", &decodedAs<WorkspaceFilesReadRPC>},
      {"timeline.forkContext", &decodedAs<TimelineForkRequest>},
      {"turn.diff", &decodedAs<TurnDiffReadRPC>},
  };
  for (const auto& [name, decoder] : kDecoders) {
    if (name == method) return decoder;
  }
  return nullptr;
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

template <class T>
support::Bytes requestBody(const T& record) {
  if constexpr (std::is_same_v<T, MessageSendRPC>) {
    require(record.text().has_value(), "the message is not valid");
  } else if constexpr (HasIsValid<T>) {
    require(record.isValid(), "the request is not valid");
  }
  Slashes slashes = Slashes::escaped;
  if constexpr (HasSlashes<T>) slashes = T::slashes;
  support::Bytes body = encodeMessageBytes(record, slashes);
  const bool workspaceRead = std::is_same_v<T, WorkspaceFilesReadRPC>;
  require(body.size() <= (workspaceRead ? kWorkspaceRequestBytes : kMaximumRequestBytes),
          "the request body is over its bound");
  return body;
}

#define VARN_PEER_REQUEST_BODY(Type) template support::Bytes requestBody<Type>(const Type& record);
VARN_PEER_REQUEST_BODY(ProjectCatalogRequest)
VARN_PEER_REQUEST_BODY(ProjectCreationRequest)
VARN_PEER_REQUEST_BODY(ProjectCatalogWatchRequest)
VARN_PEER_REQUEST_BODY(HomeConversationsRequest)
VARN_PEER_REQUEST_BODY(HomeWatchRequest)
VARN_PEER_REQUEST_BODY(SkillCatalogRequest)
VARN_PEER_REQUEST_BODY(AttachmentUploadRPC)
VARN_PEER_REQUEST_BODY(AttachmentDownloadRPC)
VARN_PEER_REQUEST_BODY(HistoryImageAccessRPC)
VARN_PEER_REQUEST_BODY(CreationSelectorRequest)
VARN_PEER_REQUEST_BODY(PushControlRPC)
VARN_PEER_REQUEST_BODY(ServiceTierRPC)
VARN_PEER_REQUEST_BODY(ComposerOptionsRPC)
VARN_PEER_REQUEST_BODY(SessionCreationRPC)
VARN_PEER_REQUEST_BODY(MessageSendRPC)
VARN_PEER_REQUEST_BODY(MessageSendStreamHeader)
VARN_PEER_REQUEST_BODY(ApprovalResponseRPC)
VARN_PEER_REQUEST_BODY(QuestionResponseRPC)
VARN_PEER_REQUEST_BODY(QuestionRecoveryRPC)
VARN_PEER_REQUEST_BODY(TurnInterruptRPC)
VARN_PEER_REQUEST_BODY(LinkCheckRequest)
VARN_PEER_REQUEST_BODY(TimelineWatchRequest)
VARN_PEER_REQUEST_BODY(TimelineHistoryRequest)
VARN_PEER_REQUEST_BODY(GitDiffReadRPC)
VARN_PEER_REQUEST_BODY(WorkspaceFilesReadRPC)
VARN_PEER_REQUEST_BODY(TimelineForkRequest)
VARN_PEER_REQUEST_BODY(TurnDiffReadRPC)
#undef VARN_PEER_REQUEST_BODY

}  // namespace varn::peer_protocol
