#pragma once
// History image assets: what the Mac gives a phone for the images of older
// messages. `thumbnail` renders previews (on a serial queue of its own) and
// caches them; `detail` returns the download ticket of the sealed image,
// first sealing and uploading it if the storage service says it lacks it.
// One instance per pairing session.
//
// Preview key: "<version>-thumbnail-v1-<pixels>". Limits of one instance:
// 32 cached previews (the cache is emptied before a 33rd is stored), 4
// previews rendering (a fifth distinct one: busy), 2 uploads in flight (a
// third distinct one: busy). Requests for the same preview, or the same
// image's upload, share one task; such a task runs to its end even when every
// caller waiting for it was cancelled, and leaves no entry behind when it
// fails, so the next request tries again.
//
// `detail`: asks `authorize` for a grant for "prepare" (reported
// "ossObjectReused" for a "GET" grant, "ossUploadAuthorized" for "PUT"); for
// "PUT" it seals (`history_image_cipher.h`) and uploads the image
// ("ossCiphertextPrepared", "ossUploadStarted", "ossUploadFinished"), tests
// for cancellation, and asks again for "download"; the grant must then be an
// allowed "GET" ("ossDownloadAuthorized"). Failures are those of the
// archive, the cipher, the transfer and `authorize`, and
// HistoryImageTransferFailure busy, integrity (a sealed length other than
// the image's + 28) and invalidResponse (a grant of another method, or a
// "GET" grant of another form).
//
// An actor (the maps live on its strand; archive reads, rendering, sealing
// and uploads run outside it). Held by std::shared_ptr.
//
// `IrohHistoryImageDownloads` is the phone's gate for full-image downloads:
// at most 4 at once in a process, a fifth fails with busy at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "history-images/history_thumbnail.h"
#include "history-images/work_queue.h"
#include "peer-protocol/history_image_messages.h"
#include "support/actor.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace varn::history_images {

class IrohImageArchive;
class IrohHistoryImageHTTP;

class IrohHistoryImageAssets : public support::Actor, public std::enable_shared_from_this<IrohHistoryImageAssets> {
 public:
  static constexpr std::size_t maximumCachedPreviews = 32;
  static constexpr std::size_t maximumPreparing = 4;
  static constexpr std::size_t maximumUploading = 2;

  using ReportPreparation = std::function<void(const std::map<std::string, std::string>& fields)>;
  using Authorize = std::function<support::Task<peer_protocol::HistoryImageSignedObject>(std::string purpose)>;
  using Report = std::function<void(std::string_view event)>;

  IrohHistoryImageAssets(const support::Executor& executor, std::shared_ptr<IrohHistoryImageHTTP> transfer,
                         std::shared_ptr<support::Clock> clock);

  support::Task<support::Bytes> thumbnail(peer_protocol::IrohHistoryImageReference reference, std::int64_t pixels,
                                          std::shared_ptr<IrohImageArchive> archive,
                                          ReportPreparation reportPreparation);
  support::Task<peer_protocol::HistoryImageObjectTicket> detail(peer_protocol::IrohHistoryImageReference reference,
                                                                std::shared_ptr<IrohImageArchive> archive,
                                                                support::Bytes secret, Authorize authorize,
                                                                Report report);

  // Runs `work` on `queue` and hands its value back, testing for
  // cancellation before and after (the work itself is never interrupted).
  template <class F>
  static auto prepare(WorkQueue& queue, F work) {
    return queue.perform(std::move(work));
  }

  // For tests: previews cached, previews rendering, uploads in flight.
  support::Task<std::size_t> cachedPreviewCount();

 private:
  support::Task<void> upload(std::string version, std::function<support::Task<void>()> work);

  const std::shared_ptr<IrohHistoryImageHTTP> transfer_;  // fixed at construction
  const std::shared_ptr<support::Clock> clock_;           // fixed at construction
  const std::shared_ptr<WorkQueue> imageWork_;            // serial
  std::map<std::string, support::Bytes> thumbnails_;                                      // strand only
  std::map<std::string, support::TaskHandle<IrohHistoryThumbnail::Prepared>> preparing_;  // strand only
  std::map<std::string, support::TaskHandle<void>> uploading_;                            // strand only
};

class IrohHistoryImageDownloads {
 public:
  static constexpr int maximumActive = 4;

  // Runs `download` when fewer than 4 run; busy otherwise.
  support::Task<support::Bytes> perform(std::function<support::Task<support::Bytes>()> download);
  int active() const { return active_.load(); }

 private:
  std::atomic<int> active_{0};
};

}  // namespace varn::history_images
