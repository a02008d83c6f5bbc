#include "peer-protocol/peer_asking.h"

#include "peer-bindings/irpc_client.h"
#include "peer-protocol/chunked_read.h"
#include "peer-protocol/peer_request.h"

namespace varn::peer_protocol {

namespace {

constexpr std::uint64_t kDeadlineMs = 15'000;

support::Task<support::Bytes> call(peer_bindings::IRPCClient& client, support::Bytes body) {
  const peer_bindings::IrohReceipt receipt = co_await client.call(std::move(body), kDeadlineMs);
  co_return receipt.bytes;
}

support::Task<support::Bytes> chunked(peer_bindings::IRPCClient& client, support::Bytes body, std::size_t limit) {
  auto subscription = co_await client.subscribe(std::move(body), kDeadlineMs);
  co_return co_await readChunkedReply(std::move(subscription), limit);
}

}  // namespace

support::Task<LinkCheckResponse> checkLink(peer_bindings::IRPCClient& client, std::optional<support::Uuid> attemptID) {
  support::Bytes body = requestBody(LinkCheckRequest(true, attemptID));
  const support::Bytes reply = co_await call(client, std::move(body));
  const auto response = decodeMessage<LinkCheckResponse>(reply);
  if (!response.authorized) refusePairing(IrohPairingFailure::invalidProof, "the link is not authorized");
  co_return response;
}

support::Task<TimelineForkResponse> askForkContext(peer_bindings::IRPCClient& client, TimelineForkRequest request) {
  support::Bytes body = requestBody(request);
  const support::Bytes reply = co_await call(client, std::move(body));
  TimelineForkResponse response = decodeMessage<TimelineForkResponse>(reply);
  if (!response.matches(request)) refusePairing(IrohPairingFailure::invalidProof, "the response does not match");
  if (response.failure) support::raise(*response.failure, "the companion gave no fork context");
  co_return response;
}

support::Task<std::optional<TurnDiffSnapshot>> askTurnDiff(peer_bindings::IRPCClient& client, TurnDiffReadRPC request) {
  support::Bytes body = requestBody(request);
  const support::Bytes joined = co_await chunked(client, std::move(body), TurnDiffReadRPC::maximumReplyBytes);
  co_return TurnDiffReply::resultOf(joined, request.attemptID);
}

support::Task<SkillCatalogReply> askSkillCatalog(peer_bindings::IRPCClient& client, SkillCatalogRequest request) {
  support::Bytes body = requestBody(request);
  const support::Bytes joined = co_await chunked(client, std::move(body), SkillCatalogRequest::maximumReplyBytes);
  co_return SkillCatalogReply::decodeReply(joined, request.attemptID);
}

support::Task<support::Bytes> readGitDiff(peer_bindings::IRPCClient& client, GitDiffReadRPC request) {
  support::Bytes body = requestBody(request);
  co_return co_await chunked(client, std::move(body), GitDiffReadRPC::maximumReplyBytes);
}

support::Task<support::Bytes> readWorkspaceFiles(peer_bindings::IRPCClient& client, WorkspaceFilesReadRPC request) {
  support::Bytes body = requestBody(request);
  co_return co_await chunked(client, std::move(body), request.replyLimit());
}

}  // namespace varn::peer_protocol
