/*
 * Serves previews and download tickets for archived images, and limits how much of that work runs
 * at once. thumbnail answers from the cache, joins a render already running, or starts one; detail
 * obtains a grant, has upload run the sealing and sending when needed, and builds the ticket. The
 * maps of running tasks are what lets callers share work, so each task removes its own entry when
 * it ends, on success and on failure. IrohHistoryImageDownloads is separate and counts running
 * downloads with one atomic.
 */
#include "history-images/history_image_assets.h"

#include "history-images/history_image_cipher.h"
#include "history-images/history_image_http.h"
#include "history-images/image_archive.h"
#include "support/error.h"

namespace varn::history_images {

using peer_protocol::HistoryImageObjectTicket;
using peer_protocol::HistoryImageSignedObject;
using peer_protocol::HistoryImageTransferFailure;
using peer_protocol::IrohHistoryImageReference;
using support::Bytes;
using support::Task;

// Rendering and sealing share this one serial queue, so a seal waits behind previews queued before
// it, and the other way round.
IrohHistoryImageAssets::IrohHistoryImageAssets(const support::Executor& executor,
                                               std::shared_ptr<IrohHistoryImageHTTP> transfer,
                                               std::shared_ptr<support::Clock> clock)
    : Actor(executor),
      transfer_(std::move(transfer)),
      clock_(std::move(clock)),
      imageWork_(std::make_shared<WorkQueue>("varn.iroh.history-image.prepare", 1)) {}

// Counts finished previews only; those still rendering are in preparing_.
Task<std::size_t> IrohHistoryImageAssets::cachedPreviewCount() {
  return onStrandSync([this] { return thumbnails_.size(); });
}

// A caller that finds its preview cached or already rendering gets the same bytes, but its
// reportPreparation is not called: only the caller that starts a render has the fields reported.
Task<Bytes> IrohHistoryImageAssets::thumbnail(IrohHistoryImageReference reference, std::int64_t pixels,
                                              std::shared_ptr<IrohImageArchive> archive,
                                              ReportPreparation reportPreparation) {
  return onStrand([self = shared_from_this(), reference = std::move(reference), pixels, archive = std::move(archive),
                   reportPreparation = std::move(reportPreparation)]() -> Task<Bytes> {
    const std::string version = IrohHistoryImageCipher::version(reference);
    const std::string key = version + "-thumbnail-v1-" + std::to_string(pixels);
    if (const auto cached = self->thumbnails_.find(key); cached != self->thumbnails_.end()) co_return cached->second;
    support::TaskHandle<IrohHistoryThumbnail::Prepared> task;
    if (const auto running = self->preparing_.find(key); running != self->preparing_.end()) {
      task = running->second;
    } else {
      if (self->preparing_.size() >= maximumPreparing) {
        support::raise(HistoryImageTransferFailure::busy, "four previews are being rendered");
      }
      // The task holds self, so the actor outlives the render even when the callers have let go of
      // it.
      task = support::spawn(self->executor(), [self, key, reference, pixels, archive,
                                               reportPreparation]() -> Task<IrohHistoryThumbnail::Prepared> {
        std::exception_ptr failure;
        IrohHistoryThumbnail::Prepared prepared;
        try {
          const Bytes image = co_await archive->image(reference);
          auto clock = self->clock_;
          // render borrows image from this coroutine's frame, so the frame has to stay suspended
          // until the queue is done with it. The clock is held by its own shared pointer.
          std::function<IrohHistoryThumbnail::Prepared()> render = [&image, pixels, clock] {
            return IrohHistoryThumbnail::prepare(image, pixels, *clock);
          };
          prepared = co_await self->imageWork_->perform(std::move(render));
        } catch (...) {
          failure = std::current_exception();
        }
        // The exception is kept aside so that this line runs on both paths. Without it a failed
        // render would keep its slot, and later requests for the key would join the failed task
        // instead of trying again.
        self->preparing_.erase(key);
        if (failure) std::rethrow_exception(failure);
        // Nothing is evicted singly: with 32 previews stored, the next one empties the map and is
        // then its only entry.
        if (self->thumbnails_.size() >= maximumCachedPreviews) self->thumbnails_.clear();
        self->thumbnails_[key] = prepared.data;
        if (reportPreparation) reportPreparation(prepared.fields);
        co_return prepared;
      });
      // There is no await between the lookup above and this store, so on the strand two requests
      // for one key cannot both start a render.
      self->preparing_[key] = task;
    }
    // task is a copy of the handle, so it stays usable after the render has erased its entry from
    // preparing_.
    const IrohHistoryThumbnail::Prepared prepared = co_await task.value();
    co_return prepared.data;
  });
}

// Runs work at most once at a time for a version. A caller that finds an upload running waits for
// that one and shares its outcome; its own work is dropped unrun, and with it the grant and the
// report captured there.
Task<void> IrohHistoryImageAssets::upload(std::string version, std::function<Task<void>()> work) {
  return onStrand([self = shared_from_this(), version = std::move(version), work = std::move(work)]() -> Task<void> {
    support::TaskHandle<void> task;
    if (const auto running = self->uploading_.find(version); running != self->uploading_.end()) {
      task = running->second;
    } else {
      if (self->uploading_.size() >= maximumUploading) {
        support::raise(HistoryImageTransferFailure::busy, "two uploads are in flight");
      }
      task = support::spawn(self->executor(), [self, version, work]() -> Task<void> {
        std::exception_ptr failure;
        try {
          co_await work();
        } catch (...) {
          failure = std::current_exception();
        }
        // Erased before the rethrow, so that a failure frees the slot and the next request for
        // this version starts anew.
        self->uploading_.erase(version);
        if (failure) std::rethrow_exception(failure);
      });
      self->uploading_[version] = task;
    }
    co_await task.value();
  });
}

// The first grant decides the path: "GET" goes straight to the final check, while "PUT" uploads
// and then fetches a second grant. The key and the version are computed before the first grant is
// asked for, so a failure there costs no request.
Task<HistoryImageObjectTicket> IrohHistoryImageAssets::detail(IrohHistoryImageReference reference,
                                                              std::shared_ptr<IrohImageArchive> archive, Bytes secret,
                                                              Authorize authorize, Report report) {
  return onStrand([self = shared_from_this(), reference = std::move(reference), archive = std::move(archive),
                   secret = std::move(secret), authorize = std::move(authorize),
                   report = std::move(report)]() -> Task<HistoryImageObjectTicket> {
    const std::string version = IrohHistoryImageCipher::version(reference);
    const Bytes key = IrohHistoryImageCipher::key(secret, version);
    // Taken from the size stated in the reference: 1,000 bytes must seal to 1,028. The cipher
    // compares with the bytes it was given, so only this value exposes an archive image whose
    // length differs from its reference.
    const auto expected = static_cast<std::size_t>(reference.byteCount) + IrohHistoryImageCipher::sealOverhead;
    std::string preparing = "prepare";
    HistoryImageSignedObject grant = co_await authorize(std::move(preparing));
    if (report) report(grant.method == "GET" ? "ossObjectReused" : "ossUploadAuthorized");
    if (grant.method == "PUT") {
      // A copy, since grant is overwritten by the download grant further down.
      const HistoryImageSignedObject put = grant;
      auto transfer = self->transfer_;
      auto imageWork = self->imageWork_;
      // The captures are copies or shared pointers, because the upload may run on after the caller
      // that started it has gone.
      std::function<Task<void>()> work = [reference, archive, key, version, expected, put, transfer, imageWork,
                                          report]() -> Task<void> {
        const Bytes image = co_await archive->image(reference);
        co_await support::checkCancellation();
        // Borrows image, key and version, which must stay alive until perform returns.
        std::function<Bytes()> sealing = [&image, &key, &version] {
          return IrohHistoryImageCipher::seal(image, key, version);
        };
        Bytes sealed = co_await imageWork->perform(std::move(sealing));
        co_await support::checkCancellation();
        // Tested before anything is sent, so a sealed image of the wrong length is not uploaded.
        if (sealed.size() != expected) support::raise(HistoryImageTransferFailure::integrity, "the sealed length is wrong");
        if (report) {
          report("ossCiphertextPrepared");
          report("ossUploadStarted");
        }
        co_await transfer->put(std::move(sealed), put);
        if (report) report("ossUploadFinished");
      };
      co_await self->upload(version, std::move(work));
      // The shared upload can finish although this caller was cancelled meanwhile; the test spares
      // such a caller the second request.
      co_await support::checkCancellation();
      std::string downloading = "download";
      grant = co_await authorize(std::move(downloading));
    }
    // Both paths meet here, so a reused object's grant is held to the same rule as one given after
    // an upload. A first grant that is neither "GET" nor "PUT" skips the upload and fails here, as
    // does a second "PUT".
    if (grant.method != "GET" || !grant.isAllowed(self->transfer_->settings().host)) {
      support::raise(HistoryImageTransferFailure::invalidResponse, "the download grant is not allowed");
    }
    if (report) report("ossDownloadAuthorized");
    // The ticket carries the key and the version, which the cipher's open needs besides the
    // downloaded bytes.
    co_return HistoryImageObjectTicket{std::move(grant), key, version};
  });
}

// Cancellation is tested before a slot is taken, so a throw there leaves the count untouched.
Task<Bytes> IrohHistoryImageDownloads::perform(std::function<Task<Bytes>()> download) {
  co_await support::checkCancellation();
  int current = active_.load();
  // A failed exchange reloads current, so the limit is tested again on each round. If two callers
  // both read 3, one stores 4 and the other then sees 4 and is refused; the count does not pass 4
  // even for a moment.
  do {
    if (current >= maximumActive) support::raise(HistoryImageTransferFailure::busy, "four downloads are running");
  } while (!active_.compare_exchange_weak(current, current + 1));
  std::exception_ptr failure;
  Bytes bytes;
  try {
    bytes = co_await download();
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached after success and failure alike; a slot not given back would be lost for the life of
  // the object.
  active_.fetch_sub(1);
  if (failure) std::rethrow_exception(failure);
  co_return bytes;
}

}  // namespace varn::history_images
