/*
 * Answers each peer request with fixed data, so that a client can be checked against known bytes.
 * start() hands the RPC server one callback per exchange; each callback passes the body through
 * receivePeerRequest with a grant check bound to the calling peer, then picks an answer by the
 * type the request variant holds. Plain requests get one body from replyTo, subscriptions get
 * frames from serveSubscription, and duplex streams either collect a message or count an upload.
 * The callbacks reach the grant set through a weak pointer and hold their own copy of the gate for
 * stalled reads.
 */
#include "peer-protocol/tests/canned_peer_server.h"

#include "pairing/workspace_files_wire.h"
#include "peer-protocol/chunked_read.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/message_json.h"
#include "support/json_codec.h"

namespace varn::peer_protocol::testing {

namespace {

using peer_bindings::IrohDuplex;
using peer_bindings::IrohServerReply;
using peer_bindings::IrohSubscriptionOutput;
using peer_bindings::TransportError;
using support::Bytes;
using support::Task;

// The canned texts are shorter than 1,024 bytes, the smallest body the frame compresses, so these
// frames equal their text byte for byte.
Bytes framed(std::string_view json) { return IRPCJSONFrame::encode(bytesOf(json)); }

// An invalid access is answered with a failure inside a normal reply, not thrown, so the client
// decodes it like a preview or a ticket. Validity is tested first, so an invalid preview request
// gets no image.
Bytes historyAccessReply(const HistoryImageAccessRPC& access) {
  HistoryImageAccessReply reply;
  if (!access.isValid()) {
    reply.failure = HistoryImageTransferFailure::invalidResponse;
  } else if (access.previewPixels) {
    reply.preview = cannedImage(16);
  } else {
    reply.detail = HistoryImageObjectTicket{
        HistoryImageSignedObject{"https://storage.test/varn-tolm/history-images/v1/" + std::string(32, 'a') + "?s=1",
                                 {},
                                 2'000'000'000,
                                 "GET"},
        Bytes(32, 7), std::string(64, 'f')};
  }
  // A request that leaves binaryPreview out is encoded as if it had said false.
  return reply.wireBytes(access.binaryPreview.value_or(false));
}

// The reply to one request.
Bytes replyTo(const PeerRequest& request) {
  // Each branch is compiled only for its own type, so a field such as payload need not exist on
  // the others. The return type is spelled out because the last branch has no return statement.
  return std::visit(
      [](const auto& record) -> Bytes {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ProjectCatalogRequest>) {
          return framed(kCatalogJson);
        } else if constexpr (std::is_same_v<T, ProjectCreationRequest>) {
          // A validation of the name "app" gives {"validated":{"directory":"/w/app"}}; a creation
          // gives the same object under "created".
          const std::string receipt = record.isValidation() ? "validated" : "created";
          return bytesOf(R"({")" + receipt + R"(":{"directory":"/w/)" + record.name + R"("}})");
        } else if constexpr (std::is_same_v<T, HomeConversationsRequest>) {
          // Sent plain here, while a home watch sends the same text through framed().
          return bytesOf(kGroupJson);
        } else if constexpr (std::is_same_v<T, HistoryImageAccessRPC>) {
          return historyAccessReply(record);
        } else if constexpr (std::is_same_v<T, CreationSelectorRequest>) {
          return bytesOf("[]");
        } else if constexpr (std::is_same_v<T, PushControlRPC> || std::is_same_v<T, ServiceTierRPC> ||
                             std::is_same_v<T, ComposerOptionsRPC>) {
          // The payload goes back as it came, so a client can see that it crossed unchanged.
          return record.payload;
        } else if constexpr (std::is_same_v<T, SessionCreationRPC>) {
          return bytesOf(record.method == SessionCreationMethod::confirm ? std::string_view("true") : kStatusJson);
        } else if constexpr (std::is_same_v<T, MessageSendRPC>) {
          // text() holds a value only for a valid message, so this dereference depends on the
          // receiving gate having refused the others.
          return bytesOf("sent:" + *record.text());
        } else if constexpr (std::is_same_v<T, QuestionRecoveryRPC>) {
          return bytesOf("true");
        } else if constexpr (std::is_same_v<T, ApprovalResponseRPC> || std::is_same_v<T, QuestionResponseRPC> ||
                             std::is_same_v<T, TurnInterruptRPC>) {
          return bytesOf(R"({"accepted":true})");
        } else if constexpr (std::is_same_v<T, LinkCheckRequest>) {
          // Anything but an explicit true gets the bare answer; only a request for the host name
          // gets the full response object.
          if (record.includeHostName != true) return bytesOf("true");
          return encodeMessageBytes(LinkCheckResponse{true, "test-mac", true, std::nullopt});
        } else if constexpr (std::is_same_v<T, TimelineHistoryRequest>) {
          if (!record.isServable()) support::raise(TransportError::Remote, "no page for this request");
          return framed(kHistoryJson);
        } else if constexpr (std::is_same_v<T, TimelineForkRequest>) {
          // The response is built from the request itself, so matches() in effect tests the
          // request: one with a foreign method name is refused although the response repeats it
          // faithfully.
          const TimelineForkResponse response(record, bytesOf(kForkText), 4);
          if (!response.matches(record)) refusePairing(IrohPairingFailure::invalidProof, "no matching response");
          return encodeMessageBytes(response, TimelineForkResponse::slashes);
        } else if constexpr (std::is_same_v<T, PairingCommand>) {
          return bytesOf(kPairedReply);
        } else {
          // A request type added to the variant without a branch above still compiles and ends in
          // this refusal at run time.
          refusePairing(IrohPairingFailure::invalidProof, "not a request of this exchange");
        }
      },
      request);
}

// Both parameters are taken by value so that the coroutine owns them while it is suspended. Each
// send is awaited before the next, which keeps the frames in order.
Task<void> sendAll(std::shared_ptr<IrohSubscriptionOutput> output, std::vector<Bytes> frames) {
  for (Bytes& frame : frames) {
    co_await output->send(std::move(frame));
  }
}

// The frames of one subscription.
Task<void> serveSubscription(const PeerRequest& request, std::shared_ptr<IrohSubscriptionOutput> output,
                             support::Go stalled) {
  // Has to come before the general git diff branch below, which would otherwise answer this path
  // with a complete body. A read without a path never equals kStalledPath and falls through.
  if (const auto* read = std::get_if<GitDiffReadRPC>(&request); read && read->path == CannedPeerServer::kStalledPath) {
    Bytes first = bytesOf("{");
    co_await output->send(std::move(first));
    // The client already holds one slice here, so it is in the middle of a reply. Once the gate
    // opens the subscription ends with nothing after the brace.
    co_await stalled.wait();
    co_return;
  }
  if (const auto* watch = std::get_if<ProjectCatalogWatchRequest>(&request)) {
    (void)watch;
    const ProjectCatalogWatchFrame first{1, JsonDocument::parse(kCatalogJson)};
    // The second frame carries no catalog, so a client meets both forms of the watch frame.
    const ProjectCatalogWatchFrame second{2, std::nullopt};
    std::vector<Bytes> frames{IRPCJSONFrame::encode(first.encodeFrame().bytes),
                              IRPCJSONFrame::encode(second.encodeFrame().bytes)};
    co_await sendAll(output, std::move(frames));
  } else if (std::holds_alternative<HomeWatchRequest>(request)) {
    std::vector<Bytes> frames{framed(kGroupJson)};
    co_await sendAll(output, std::move(frames));
  } else if (const auto* skills = std::get_if<SkillCatalogRequest>(&request)) {
    SkillCatalogReply reply{skills->attemptID, {{"review", "", "/u/review", "h1", false}}};
    // Without a project the reply has one item; with one it has two, and only the second comes
    // from a project directory.
    if (skills->projectID) reply.items.push_back({"lint", "Lints", "/w/app/lint", "h2", true});
    Bytes body = reply.encodeReply();
    co_await sendChunkedReply(output, std::move(body));
  } else if (const auto* download = std::get_if<AttachmentDownloadRPC>(&request)) {
    // Must precede the iterator arithmetic below, which needs offsets that lie inside the image.
    if (!download->isValid()) refusePairing(IrohPairingFailure::invalidProof, "an invalid download");
    // The image is made anew at the referenced size. A byte's value depends only on its index, so
    // a window equals the same range of cannedImage on the client's side.
    const Bytes image = cannedImage(static_cast<std::size_t>(download->reference.byteCount));
    Bytes window(image.begin() + download->startOffset(), image.begin() + download->endOffset());
    co_await sendChunkedReply(output, std::move(window), 16'384);
  } else if (std::holds_alternative<SessionCreationRPC>(request)) {
    std::vector<Bytes> frames{bytesOf(kStatusJson), bytesOf(kStatusJson)};
    co_await sendAll(output, std::move(frames));
  } else if (std::holds_alternative<TimelineWatchRequest>(request)) {
    std::vector<Bytes> frames{framed(kHeadJson), framed(kUpdateJson)};
    co_await sendAll(output, std::move(frames));
  } else if (std::holds_alternative<GitDiffReadRPC>(request)) {
    // The validity of a git diff request covers lengths only, so the path is confined here, before
    // any reply is sent.
    if (!std::get<GitDiffReadRPC>(request).hasConfinedPath()) {
      refusePairing(IrohPairingFailure::invalidProof, "a path that leaves the workspace");
    }
    Bytes body = bytesOf(kDiffJson);
    co_await sendChunkedReply(output, std::move(body));
  } else if (const auto* files = std::get_if<WorkspaceFilesReadRPC>(&request)) {
    pairing::WorkspaceFilesWire::Response response{files->attemptID,
                                                   pairing::WorkspaceFilesWire::CatalogContent{{"src/a.c", "README"}}};
    Bytes body = support::toBytes(support::encodeJsonText(response));
    co_await sendChunkedReply(output, std::move(body));
  } else if (const auto* diff = std::get_if<TurnDiffReadRPC>(&request)) {
    TurnDiffSnapshot snapshot;
    // front() needs at least one tool id, which the request's own rule demands. Further ids get no
    // entry in the reply.
    snapshot.toolFiles[diff->toolIDs.front()] = {{"src/a.c", "@@ -1 +1 @@"}};
    Bytes body = TurnDiffReply(diff->attemptID, snapshot).encodeReply();
    co_await sendChunkedReply(output, std::move(body), TurnDiffReadRPC::sliceBytes);
  } else {
    refusePairing(IrohPairingFailure::invalidProof, "not a subscription of this exchange");
  }
}

// Reads an upload's chunks up to the announced size and acknowledges it.
Task<void> serveUpload(const AttachmentUploadRPC& upload, std::shared_ptr<IrohDuplex> duplex) {
  // Counts bytes and drops their contents. The loop runs until next() yields no chunk, and only
  // then is the total compared: for an announced 3 bytes, chunks of 2 and 1 acknowledge 3 and
  // true, a lone chunk of 2 acknowledges 2 and false.
  std::int64_t held = 0;
  for (;;) {
    std::optional<Bytes> chunk = co_await duplex->next(15'000);
    if (!chunk) break;
    if (chunk->size() > AttachmentUploadRPC::chunkBytes) refusePairing(IrohPairingFailure::invalidProof, "a big chunk");
    held += static_cast<std::int64_t>(chunk->size());
  }
  Bytes acknowledgement = encodeMessageBytes(AttachmentUploadAcknowledgement{held, held == upload.byteCount});
  co_await duplex->send(std::move(acknowledgement), 15'000);
}

}  // namespace

Bytes bytesOf(std::string_view text) { return support::toBytes(text); }

Bytes cannedImage(std::size_t size) {
  Bytes image(size);
  // Gives 3, 10, 17 and so on, wrapping at a byte: index 36 gives 255 and index 37 gives 6. The
  // pattern repeats after 256 bytes.
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

Task<std::shared_ptr<CannedPeerServer>> CannedPeerServer::start(Bytes secret, std::string relay,
                                                                std::set<std::string> granted) {
  auto server = std::make_shared<CannedPeerServer>(std::move(granted));
  // The server owns rpc_, which is given the callbacks; a shared pointer in them would form a
  // cycle and keep the server alive for good.
  const std::weak_ptr<CannedPeerServer> weak = server;
  const auto grantsOf = [weak](const std::string& peer) -> GrantCheck {
    // The check ignores its argument and judges the peer id that came with the call. Once the
    // server is gone, lock() yields null and the grant is denied.
    return [weak, peer](std::string_view) {
      const auto self = weak.lock();
      return self && self->isGranted(peer);
    };
  };
  peer_bindings::IrohServer::RequestFunction receive = [grantsOf](std::string peer,
                                                                  Bytes body) -> Task<IrohServerReply> {
    const PeerRequest request = receivePeerRequest(PeerExchange::request, body, grantsOf(peer));
    co_return IrohServerReply{replyTo(request), support::Uuid::random()};
  };
  peer_bindings::IrohServer::SubscriptionFunction subscribe =
      [grantsOf, stalled = server->stalledReads()](std::string peer, Bytes body,
                                                   std::shared_ptr<IrohSubscriptionOutput> output) -> Task<void> {
    const PeerRequest request = receivePeerRequest(PeerExchange::subscription, body, grantsOf(peer));
    // The request is passed by reference across suspensions; it lives in this coroutine's frame,
    // which waits here until the serving ends.
    co_await serveSubscription(request, std::move(output), stalled);
  };
  peer_bindings::IrohServer::StreamFunction bidi = [grantsOf](std::string peer, Bytes body,
                                                              std::shared_ptr<IrohDuplex> duplex) -> Task<void> {
    const PeerRequest request = receivePeerRequest(PeerExchange::duplex, body, grantsOf(peer));
    if (const auto* header = std::get_if<MessageSendStreamHeader>(&request)) {
      const MessageSendRPC message = co_await receiveMessageStream(*header, duplex);
      Bytes reply = bytesOf("streamed:" + std::to_string(message.body.size()));
      co_await duplex->send(std::move(reply), 15'000);
    } else {
      // std::get throws for any other type, so this relies on the gate letting only these two
      // kinds through on a duplex exchange.
      co_await serveUpload(std::get<AttachmentUploadRPC>(request), duplex);
    }
  };
  peer_bindings::IrohServer::WriteTimingFunction noTimings;
  server->rpc_ = co_await peer_bindings::IRPCServer::start(std::move(secret), std::move(relay), std::move(subscribe),
                                                           std::move(bidi), std::move(noTimings), std::move(receive));
  co_return server;
}

}  // namespace varn::peer_protocol::testing
