// The peer client's history image reads, message sends and image uploads.

#include <algorithm>

#include "crypto/key_agreement.h"
#include "history-images/history_image_assets.h"
#include "history-images/history_image_cipher.h"
#include "history-images/history_image_http.h"
#include "history-images/image_codec.h"
#include "history-images/image_staging.h"
#include "history-images/work_queue.h"
#include "peer-bindings/iroh_server.h"
#include "peer-client/projects_client.h"
#include "peer-client/race.h"
#include "peer-protocol/message_json_impl.h"
#include "peer-protocol/pairing_records.h"
#include "support/error.h"

namespace varn::peer_client {

using namespace peer_protocol;
using history_images::IrohImageUploadError;

namespace {

// Reads history images, either as a preview inside the Mac's reply or as a sealed object fetched
// with a ticket, and uploads images over a two-way stream. A full read asks for access, checks the
// ticket, fetches the object inside the download gate, then opens and verifies it on a shared
// queue; an expired or missing object repeats that path once with a new ticket. An upload runs a
// sending task and an acknowledgement-reading task side by side on one duplex, under one deadline.
// Where a coroutine must await after a failure, it saves the exception first, because C++ forbids
// co_await inside a handler.
constexpr std::uint64_t kMessageTimeoutMs = 15'000;
constexpr std::uint64_t kStreamOpenTimeoutMs = 8'000;
constexpr std::size_t kAcknowledgementBytes = 256;
constexpr auto kUploadDeadline = std::chrono::seconds(60);

[[noreturn]] void transferFailure(HistoryImageTransferFailure failure, const char* why) { support::raise(failure, why); }

// Opens and checks downloaded images one at a time, off the calling task.
history_images::WorkQueue& verification() {
  // Built on the first call and shared by every later one, so downloads of different clients wait
  // for each other here.
  static history_images::WorkQueue queue("varn.iroh.history-image.verify", 1);
  return queue;
}

Bytes verified(const Bytes& sealed, const HistoryImageObjectTicket& ticket, const std::string& version,
               const IrohHistoryImageReference& reference) {
  Bytes image = history_images::IrohHistoryImageCipher::open(sealed, ticket.key, version);
  namespace codec = history_images::image_codec;
  const auto info = codec::probe(image);
  // The order matters: the checks short-circuit, so the complete decode runs last, and only on
  // bytes that already have the referenced length, digest and type and lie within the pixel
  // limits. `info` is tested before it is dereferenced, since a failed probe leaves it empty.
  if (image.size() != static_cast<std::size_t>(reference.byteCount) || crypto::sha256(image) != reference.image.sha256 ||
      !codec::matchesMimeType(image, reference.mimeType) || !info || !codec::withinPixelLimits(info->width, info->height) ||
      !codec::decodesCompletely(image)) {
    transferFailure(HistoryImageTransferFailure::integrity, "the opened image is not the one referenced");
  }
  return image;
}

// The time left until `deadline`, as a transport time-out (1 ms to 15 s).
std::uint64_t waitUntil(support::Clock& clock, support::Instant deadline) {
  // The cast drops fractions of a millisecond, so a remainder of 0.4 ms counts as 0 and raises the
  // deadline failure. With 40 s left the result is 15,000; with 300 ms left it is 300.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.monotonicNow()).count();
  if (left <= 0) support::raise(IrohImageUploadError::deadline, "the upload ran past its deadline");
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(left, 1, 15'000));
}

[[noreturn]] void noAcknowledgement() {
  support::raise(IrohImageUploadError::invalidFrame, "no acknowledgement, or one over 256 bytes");
}

// The duplex is borrowed, so the caller has to hold its shared pointer until this finishes. The
// end of the stream and an oversized frame give the same invalidFrame failure; a frame that does
// not decode throws the decoder's error instead.
Task<AttachmentUploadAcknowledgement> readAcknowledgement(peer_bindings::IrohDuplex& duplex, std::uint64_t timeout) {
  std::optional<Bytes> frame = co_await duplex.next(timeout);
  if (!frame) noAcknowledgement();
  co_return ProjectsClient::uploadAcknowledgementOf(*frame);
}

}  // namespace

AttachmentUploadAcknowledgement ProjectsClient::uploadAcknowledgementOf(support::ByteView frame) {
  // The size is checked before decoding, so a large frame is never parsed; exactly 256 bytes still
  // passes.
  if (frame.size() > kAcknowledgementBytes) noAcknowledgement();
  return decodeMessage<AttachmentUploadAcknowledgement>(frame);
}

HistoryImageObjectTicket ProjectsClient::objectTicketOf(support::ByteView reply, std::string_view version) {
  const HistoryImageAccessReply decoded = HistoryImageAccessReply::decodeJSON(reply);
  // A usable ticket is for the expected version, has a 32-byte key and comes without a preview. A
  // reply carrying both a ticket and a preview is refused, because the full read asked for no
  // preview.
  if (!decoded.detail || decoded.detail->version != version || decoded.detail->key.size() != 32 || decoded.preview) {
    transferFailure(HistoryImageTransferFailure::invalidResponse, "the reply holds no usable ticket");
  }
  return *decoded.detail;
}

Task<Bytes> ProjectsClient::historyImageAccess(HistoryImageAccessRPC request, std::uint64_t timeoutMilliseconds) const {
  std::exception_ptr failure;
  try {
    Bytes body = encodeMessageBytes(request);
    co_return co_await call(std::move(body), timeoutMilliseconds);
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancellation is checked before the failure is looked at, so a cancelled caller sees the
  // cancellation and not `stalled`. Of the remaining failures only deadlineExceeded is renamed;
  // the others leave unchanged.
  co_await support::checkCancellation();
  if (peer_bindings::diagnosticCode(failure) == std::optional<std::string>("deadlineExceeded")) {
    transferFailure(HistoryImageTransferFailure::stalled, "the access request ran out of time");
  }
  std::rethrow_exception(failure);
}

Task<Bytes> ProjectsClient::historyThumbnail(HistoryImageAccessRPC request) const {
  // A request without a preview size is refused before anything is sent. The request is then
  // rebuilt from its reference, size and attempt, so whatever the caller set in the last argument
  // is replaced by true.
  if (!request.previewPixels) transferFailure(HistoryImageTransferFailure::invalidResponse, "no preview size");
  const HistoryImageAccessRPC asking(request.reference, request.previewPixels, request.attemptID, true);
  const Bytes reply = co_await historyImageAccess(asking, 30'000);
  co_return HistoryImageAccessReply::decodePreview(reply);
}

Task<Bytes> ProjectsClient::readImageObject(const AttachmentDownloadRPC& request,
                                            std::function<void(std::string_view, std::int64_t)> report) const {
  // Leaving out the preview size is what makes this a request for the full image, the counterpart
  // of historyThumbnail. The version is computed here from the reference, not taken from the
  // reply, so objectTicketOf compares the ticket with an independent value.
  const HistoryImageAccessRPC asking(request.reference, std::nullopt, request.attemptID, std::nullopt);
  const Bytes body = co_await historyImageAccess(asking, 45'000);
  const std::string version = history_images::IrohHistoryImageCipher::version(request.reference);
  const HistoryImageObjectTicket ticket = objectTicketOf(body, version);
  if (report) report("ossGrantReceived", 0);
  if (!services_.objectStore || !services_.downloads) {
    transferFailure(HistoryImageTransferFailure::storageUnavailable, "no object storage is configured");
  }
  const IrohHistoryImageReference reference = request.reference;
  auto store = services_.objectStore;
  // The download closure owns copies of all it needs, because the gate may start it later.
  // Fetching and verifying both happen inside it, so a download keeps its place in the gate until
  // its image is verified.
  std::function<Task<Bytes>()> download = [store, ticket, version, reference, report]() -> Task<Bytes> {
    const Bytes sealed = co_await store->get(ticket.object, reference.byteCount + 28, report);
    // `opening` borrows the sealed bytes and the ticket by reference to avoid copying them, so the
    // queued work must end before this coroutine does. For a reference of 1,000 bytes, the store
    // is given 1,028 as its size argument.
    std::function<Bytes()> opening = [&sealed, &ticket, &version, &reference] {
      return verified(sealed, ticket, version, reference);
    };
    co_return co_await verification().perform(std::move(opening));
  };
  Bytes image = co_await services_.downloads->perform(std::move(download));
  if (report) report("ossVerified", static_cast<std::int64_t>(image.size()));
  co_return image;
}

Task<Bytes> ProjectsClient::downloadImageFromOSS(AttachmentDownloadRPC request,
                                                 std::function<void(std::string_view, std::int64_t)> report) const {
  std::exception_ptr failure;
  try {
    co_return co_await readImageObject(request, report);
  } catch (const support::Error& e) {
    // An error of another kind yields no transfer failure here, differs from all three codes and
    // is thrown on. Only the three failures that a new ticket can cure fall through to the second
    // attempt.
    const auto code = e.as<HistoryImageTransferFailure>();
    if (code != HistoryImageTransferFailure::signatureExpired && code != HistoryImageTransferFailure::objectExpired &&
        code != HistoryImageTransferFailure::objectMissing) {
      throw;
    }
    failure = std::current_exception();
  }
  co_await support::checkCancellation();
  if (report) report("ossGrantRefreshing", 0);
  // The second attempt starts over with a new access request, since the old ticket is what failed.
  // It stands outside the try, so its failure reaches the caller unchanged and there is no third
  // attempt.
  co_return co_await readImageObject(request, report);
}

// The call has to be qualified: inside this class the plain name would find this member and not
// the free function.
Task<Bytes> ProjectsClient::sendMessage(MessageSendRPC message) const {
  // The message path of the message set: one request, or a stream in frames
  // of 16,384 bytes behind its header.
  co_return co_await peer_protocol::sendMessage(*irpc_, std::move(message));
}

Task<void> ProjectsClient::uploadImage(AttachmentUploadRPC request, Bytes data,
                                       std::function<void(std::int64_t)> reportProgress) const {
  if (!request.isValid() || request.byteCount != static_cast<std::int64_t>(data.size())) {
    support::raise(IrohImageUploadError::invalidImage, "the upload request does not describe the image");
  }
  Bytes opening = encodeMessageBytes(request);
  auto clock = services_.clock;
  // The sender, the reader and the stream operation share one immutable copy of the image. The
  // length was compared with the request above, before this move empties `data`.
  auto image = std::make_shared<const Bytes>(std::move(data));
  std::function<Task<void>(std::shared_ptr<peer_bindings::IrohDuplex>)> operation =
      [clock, image, reportProgress](std::shared_ptr<peer_bindings::IrohDuplex> duplex) -> Task<void> {
    const auto length = static_cast<std::int64_t>(image->size());
    const AttachmentUploadAcknowledgement first = co_await readAcknowledgement(*duplex, kMessageTimeoutMs);
    // The Mac speaks first. For an image of 40,000 bytes, a complete acknowledgement at 40,000
    // ends the upload with nothing sent, an incomplete one at 0 starts it, and any other offset is
    // refused.
    if (first.complete) {
      if (first.offset == length) co_return;
      support::raise(IrohImageUploadError::invalidFrame, "a complete acknowledgement of another length");
    }
    if (first.offset != 0) support::raise(IrohImageUploadError::invalidFrame, "an upload starts at byte 0");
    // The deadline starts once the first acknowledgement has arrived, so neither the opening of
    // the stream nor that wait uses up the 60 s. Sender and reader measure against this same
    // instant.
    const support::Instant deadline = support::addSaturating(clock->monotonicNow(), kUploadDeadline);
    std::function<Task<void>()> sender = [duplex, image, clock, deadline]() -> Task<void> {
      for (std::size_t at = 0; at < image->size(); at += AttachmentUploadRPC::chunkBytes) {
        co_await support::checkCancellation();
        const std::uint64_t timeout = waitUntil(*clock, deadline);
        // The last frame is cut at the end of the image, so it may be shorter than chunkBytes.
        Bytes frame(image->begin() + static_cast<std::ptrdiff_t>(at),
                    image->begin() + static_cast<std::ptrdiff_t>(std::min(image->size(), at + AttachmentUploadRPC::chunkBytes)));
        co_await duplex->send(std::move(frame), timeout);
      }
      co_await duplex->finishSending();
    };
    std::function<Task<void>()> reader = [duplex, clock, deadline, length, reportProgress]() -> Task<void> {
      std::int64_t acknowledged = 0;
      for (;;) {
        co_await support::checkCancellation();
        const std::uint64_t timeout = waitUntil(*clock, deadline);
        const AttachmentUploadAcknowledgement ack = co_await readAcknowledgement(*duplex, timeout);
        if (ack.complete) {
          // Completion is accepted only after an ordinary acknowledgement has covered the whole
          // image. For 100 bytes, the offsets 60, 100 and then a complete 100 succeed, while a
          // complete 100 straight after 60 is refused.
          if (ack.offset == length && acknowledged == length) co_return;
          support::raise(IrohImageUploadError::invalidFrame, "a premature or wrong completion");
        }
        // Offsets must grow strictly and stay within the image, so a repeated acknowledgement
        // fails the upload and reported progress never goes backwards.
        if (ack.offset <= acknowledged || ack.offset > length) {
          support::raise(IrohImageUploadError::invalidFrame, "an acknowledgement that does not advance");
        }
        if (reportProgress) reportProgress(ack.offset);
        co_await support::checkCancellation();
        acknowledged = ack.offset;
      }
    };
    // Both run to their end; the first failure cancels the other.
    const support::Executor executor = co_await boost::asio::this_coro::executor;
    support::TaskGroup<void> group(executor);
    group.spawn(std::move(sender));
    group.spawn(std::move(reader));
    std::exception_ptr failure;
    for (;;) {
      bool more = false;
      try {
        more = co_await group.next();
      } catch (...) {
        // Only the first failure is kept, since those that follow may just be the result of
        // cancelling. Cancelling the duplex as well releases a task that waits on the stream, and
        // `more` stays true so the loop goes on until both tasks have ended.
        if (!failure) failure = std::current_exception();
        group.cancelAll();
        duplex->cancel();
        more = true;
      }
      // A cancellation of the upload itself takes precedence over a failure already saved, so it
      // is checked on every pass, before the loop can end.
      const bool stopped = support::isCancelled(co_await support::cancellationState);
      if (stopped) {
        group.cancelAll();
        duplex->cancel();
        support::throwCancellation();
      }
      if (!more) break;
    }
    if (failure) std::rethrow_exception(failure);
  };
  co_await irpc_->withBidi(std::move(opening), kStreamOpenTimeoutMs, std::move(operation));
}

}  // namespace varn::peer_client
