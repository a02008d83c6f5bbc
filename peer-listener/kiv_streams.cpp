// The attachment and message streams: downloads of sent images in windows
// of at most 65,536 bytes, uploads of pictures into image staging, and long
// messages streamed in 16,384-byte frames.

#include "history-images/image_archive.h"
#include "peer-bindings/iroh_server.h"
#include "peer-listener/kiv_pairing_session.h"
#include "peer-listener/kiv_session_state.h"
#include "peer-protocol/message_json_impl.h"

namespace varn::peer_listener {

using namespace peer_protocol;
using session_detail::refuse;

namespace {

// Frames are cut from the requested window, and only the last one may be shorter: offset 0 with
// end 40,000 goes out as 16,384, 16,384 and 7,232 bytes. The size also sets how often a running
// download looks for cancellation and a changed grant.
constexpr std::int64_t kDownloadFrameBytes = 16'384;
constexpr std::uint64_t kMessageReplyDeadlineMs = 15'000;

}  // namespace

// `grantAtStart` is the grant the caller saw when it accepted the request; the loop compares
// against that value and does not adopt a newer one.
Task<void> KivPairingSession::serveDownload(std::string peer, Bytes body, Output output, std::string grantAtStart,
                                            std::shared_ptr<history_images::IrohImageArchive> archive) const {
  auto shared = shared_;
  const AttachmentDownloadRPC request = decodeMessage<AttachmentDownloadRPC>(body);
  const session_detail::Report report{*shared, request.attemptID, "attachment", shared->clock->monotonicNow()};
  const std::int64_t offset = request.startOffset();
  const std::int64_t end = request.endOffset();
  report("downloadRequestReceived", std::nullopt, offset, end - offset);
  // The failure is carried out of the handler because C++ allows no co_await inside a catch block,
  // and the cancellation state below has to be awaited.
  std::exception_ptr failure;
  try {
    // Refusing inside the try means that an invalid request or a missing archive is also reported
    // as "downloadFailed".
    if (!request.isValid() || !archive) refuse("the download request is not valid or there is no archive");
    const Bytes image = co_await archive->image(request.reference);
    for (std::int64_t position = offset; position < end; position += kDownloadFrameBytes) {
      co_await support::checkCancellation();
      // Checked again before each frame, so a grant that changes midway stops the rest of the
      // window. Frames already sent stay sent.
      co_await session_detail::requireSameGrant(*this, peer, grantAtStart);
      const std::int64_t stop = std::min(position + kDownloadFrameBytes, end);
      Bytes frame(image.begin() + position, image.begin() + stop);
      co_await output->send(std::move(frame));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    report("downloadFailed", HostAttemptDiagnostic::failureCode(failure, cancelled));
    std::rethrow_exception(failure);
  }
  report("downloadResponseWritten");
}

Task<void> KivPairingSession::serveDuplex(std::string peer, Bytes request, std::shared_ptr<peer_bindings::IrohDuplex> stream,
                                          std::shared_ptr<const KivHandlerContext> handlers) const {
  auto shared = shared_;
  // Only the method is decoded first, since the body's record type depends on it.
  const std::string method = decodeMessage<session_detail::MethodOnly>(request).method;
  if (method == MessageSendRPC::kMethod) {
    const auto header = decodeMessage<MessageSendStreamHeader>(request);
    if (!header.isValid()) refuse("the message stream header is not valid");
    const std::optional<std::string> granted = co_await grant(peer);
    if (!granted) refuse("the phone holds no grant");
    const MessageSendRPC message = co_await receiveMessageStream(header, stream);
    if (!message.text()) refuse("the message is not valid");
    std::vector<history_images::IrohUploadedImage> pictures;
    if (message.images && !message.images->empty()) {
      history_images::IrohImageStaging::Scope scope{peer, *granted, message.agentID, message.messageID};
      // The references are copied because `message` is still handed whole to sendMessage
      // afterwards.
      std::vector<UploadedImageReference> references = *message.images;
      pictures = co_await shared->images->images(std::move(references), std::move(scope));
    }
    // As for a message in one request: the second lookup follows the gate.
    const SharedPeerEngine engine = co_await session_detail::awaitBusiness(*handlers);
    // Receiving the text, collecting the pictures and waiting for the engine can each take time,
    // so the grant is compared once more before the message takes effect.
    co_await session_detail::requireSameGrant(*this, peer, *granted);
    co_await support::checkCancellation();
    Bytes reply = co_await kiv_handlers::sendMessage(handlers, engine, message, peer, std::move(pictures));
    co_await stream->send(std::move(reply), kMessageReplyDeadlineMs);
    co_return;
  }

  // Any other method is read as an upload.
  const auto upload = decodeMessage<AttachmentUploadRPC>(request);
  const session_detail::Report report{*shared, upload.attemptID, "attachment", shared->clock->monotonicNow()};
  report("uploadRequestReceived");
  std::exception_ptr failure;
  try {
    const std::optional<std::string> granted = co_await grant(peer);
    if (!granted || !upload.isValid()) refuse("no grant, or the upload request is not valid");
    const SharedPeerEngine engine = co_await session_detail::awaitBusiness(*handlers);
    const bool allowed = co_await kiv_handlers::imageUploadAllowed(engine, upload.agentID);
    if (!allowed) refuse("uploads are not offered for this agent");
    // The grant read at the start may have changed during the two awaits above, so it is compared
    // before any picture bytes are received.
    co_await session_detail::requireSameGrant(*this, peer, *granted);
    history_images::IrohImageStaging::Scope scope{peer, *granted, upload.agentID, upload.messageID};
    const KivPairingSession session = *this;
    const std::string expected = *granted;
    // The closure owns copies of the session, peer and grant. The coroutine reads them through the
    // closure, not from its own frame, so the closure must outlive each task it returns. A phone
    // with no grant compares unequal and yields false.
    history_images::IrohImageStaging::StillAuthorized stillAuthorized = [session, peer, expected]() -> Task<bool> {
      const std::optional<std::string> now = co_await session.grant(peer);
      co_return now == expected;
    };
    co_await shared->images->receive(upload, std::move(scope), stream, std::move(stillAuthorized));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    report("uploadFailed", HostAttemptDiagnostic::failureCode(failure, cancelled));
    // Reporting does not consume the failure; the caller still receives the original exception.
    std::rethrow_exception(failure);
  }
  report("uploadCommitted");
}

}  // namespace varn::peer_listener
