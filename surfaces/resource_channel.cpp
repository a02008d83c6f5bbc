/*
 * Serves attachment bytes by reference, either from the outbox or from a cache in front of the
 * registered artifact sources. ResourceChannel looks in memory, then in the artifact store, then
 * fetches, and requests for one key can share a running fetch. Its maps are touched only on the
 * actor's strand, while a fetch runs as a task of its own and posts its clean-up back. Fetched
 * bytes are stored before the waiters get them.
 */
#include "surfaces/resource_channel.h"

#include <algorithm>
#include <utility>

#include "domain/host_sources.h"
#include "support/error.h"
#include "surfaces/artifact_store.h"
#include "surfaces/outbox_store.h"

namespace varn::surfaces {

support::Task<std::optional<support::Bytes>> OutboxResourceChannel::staged(std::string ref) {
  try {
    co_return co_await store_.data(std::move(ref));
  } catch (const std::exception& e) {
    // Rethrown so that a cancelled caller does not take the file for missing.
    if (support::isCancellation(e)) throw;
    co_return std::nullopt;  // an unreadable staged file is not available
  }
}

// The outbox key alone names the file, so host, type and route are ignored.
support::Task<std::optional<support::Bytes>> OutboxResourceChannel::bytes(std::string, std::string ref, std::string,
                                                                          std::string) {
  co_return co_await staged(std::move(ref));
}

support::Task<std::optional<support::Bytes>> OutboxResourceChannel::historyImage(std::string, std::string ref,
                                                                                 std::string, std::optional<std::int64_t>,
                                                                                 support::Uuid) {
  co_return co_await staged(std::move(ref));
}

// Here a history image is an ordinary read under the route "outbox"; the preview size and the
// attempt play no part.
support::Task<std::optional<support::Bytes>> AttachmentResourceChannel::historyImage(
    std::string hostID, std::string ref, std::string mimeType, std::optional<std::int64_t> previewPixels,
    support::Uuid attemptID) {
  static_cast<void>(previewPixels);
  static_cast<void>(attemptID);
  std::string route = "outbox";
  co_return co_await bytes(std::move(hostID), std::move(ref), std::move(mimeType), std::move(route));
}

std::optional<std::int64_t> AttachmentResourceChannel::historyImageByteCount(const std::string& ref) {
  static_cast<void>(ref);
  return std::nullopt;
}

void AttachmentResourceChannel::historyImageApplied(const std::string& ref, support::Uuid attemptID, bool isPreview,
                                                    support::Duration elapsed) {
  static_cast<void>(ref);
  static_cast<void>(attemptID);
  static_cast<void>(isPreview);
  static_cast<void>(elapsed);
}

namespace {

// The fetch: the source's bytes, stored before they are handed out. Errors
// other than the store's, the channel's and cancellation become
// `fetchFailed` with their text.
support::Task<support::Bytes> fetchArtifact(std::shared_ptr<domain::ArtifactSource> source,
                                            std::shared_ptr<ArtifactStore> store, std::string hostID,
                                            std::string ref) {
  std::string failure;
  try {
    // Copies for the source, because the originals are still needed to name the bytes in the
    // store.
    std::string fetchHost = hostID;
    std::string fetchRef = ref;
    domain::ArtifactBlob blob = co_await source->fetch(std::move(fetchHost), std::move(fetchRef));
    // A fetch cancelled while the source was working stores nothing.
    co_await support::checkCancellation();
    // The store takes one copy and the caller the other. A store failure throws, so bytes that
    // were not kept are not handed out.
    support::Bytes copy = blob.data;
    co_await store->storeBytes(std::move(hostID), std::move(ref), std::move(blob.mimeType), std::move(copy));
    co_return std::move(blob.data);
  } catch (const support::Error& error) {
    if (error.as<ArtifactStoreError>() || error.as<ResourceChannelError>()) throw;
    failure = error.what();
  } catch (const std::exception& error) {
    if (support::isCancellation(error)) throw;
    failure = error.what();
  }
  support::raise(ResourceChannelError::fetchFailed, failure);
}

}  // namespace

// The channel must be owned by a shared_ptr: bytes uses weak_from_this, which would otherwise be
// empty, and finished fetches would not be cleared.
std::shared_ptr<ResourceChannel> ResourceChannel::make(const support::Executor& executor,
                                                       std::shared_ptr<ArtifactStore> store) {
  return std::make_shared<ResourceChannel>(executor, std::move(store));
}

ResourceChannel::ResourceChannel(const support::Executor& executor, std::shared_ptr<ArtifactStore> store)
    : Actor(executor), executor_(executor), store_(std::move(store)) {}

support::Task<void> ResourceChannel::registerSource(std::string ecosystem,
                                                    std::shared_ptr<domain::ArtifactSource> source) {
  return onStrandSync([this, ecosystem = std::move(ecosystem), source = std::move(source)]() mutable {
    // Replaces an earlier source of the same ecosystem; a fetch already running keeps the one it
    // captured.
    sources_[ecosystem] = std::move(source);
  });
}

support::Task<std::optional<support::Bytes>> ResourceChannel::bytes(std::string hostID, std::string ref,
                                                                    std::string mimeType, std::string ecosystem) {
  // With false, the fetch runs to its end even when its requesters have left, so the bytes still
  // reach the store.
  return bytes(std::move(hostID), std::move(ref), std::move(mimeType), std::move(ecosystem), false);
}

// Tries memory, then the store, then a running fetch, then a new one. A source is needed only for
// the last, so cached bytes are served even when the ecosystem has none registered.
support::Task<std::optional<support::Bytes>> ResourceChannel::bytes(std::string hostID, std::string ref,
                                                                    std::string mimeType, std::string ecosystem,
                                                                    bool cancelWhenUnused) {
  static_cast<void>(mimeType);  // the fetched bytes' type is the source's
  return onStrand([this, hostID = std::move(hostID), ref = std::move(ref), ecosystem = std::move(ecosystem),
                   cancelWhenUnused]() -> support::Task<std::optional<support::Bytes>> {
    co_await support::checkCancellation();
    const std::string key = artifact_content_key::make(hostID, ref);
    // A hit does not move the key in memoryOrder_, so eviction goes by when bytes were last
    // remembered, not last read.
    if (auto hit = memoryCache_.find(key); hit != memoryCache_.end()) co_return hit->second;
    std::optional<support::Bytes> disk = co_await store_->loadBytes(hostID, ref);
    co_await support::checkCancellation();
    if (disk) {
      remember(key, *disk);
      co_return disk;
    }
    // From the look-up to the wait nothing suspends: a second request for the
    // key joins the fetch the first one entered.
    const support::Uuid waiter = support::Uuid::random();
    support::Uuid fetchID;
    support::TaskHandle<support::Bytes> task;
    if (auto running = inFlight_.find(key); running != inFlight_.end()) {
      running->second.waiters.insert(waiter);
      // Set but never cleared: one requester that wants the fetch finished keeps it going after
      // the others cancel.
      if (!cancelWhenUnused) running->second.keepAlive = true;
      fetchID = running->second.id;
      task = running->second.task;
    } else if (auto source = sources_.find(ecosystem); source != sources_.end()) {
      fetchID = support::Uuid::random();
      // The channel holds the task in inFlight_, so a strong pointer inside the task would keep
      // the channel alive until the fetch ended.
      std::weak_ptr<ResourceChannel> weak = weak_from_this();
      task = support::spawn(
          executor_, [weak, key, fetchID, source = source->second, store = store_, hostID,
                      ref]() -> support::Task<support::Bytes> {
            std::exception_ptr failure;
            std::optional<support::Bytes> fetched;
            try {
              fetched = co_await fetchArtifact(source, store, hostID, ref);
            } catch (...) {
              failure = std::current_exception();
            }
            // A kept-alive fetch whose requesters all left is removed here.
            if (auto self = weak.lock()) {
              // The task runs outside the strand, so it reaches inFlight_ only through a post.
              // Waiters may wake before or after that; dropFinished leaves the entry to those that
              // remain.
              self->post([weak, key, fetchID] {
                if (auto channel = weak.lock()) channel->dropFinished(key, fetchID);
              });
            }
            if (failure) std::rethrow_exception(failure);
            co_return std::move(*fetched);
          });
      InFlight entry;
      entry.id = fetchID;
      entry.task = task;
      entry.waiters.insert(waiter);
      entry.keepAlive = !cancelWhenUnused;
      inFlight_.emplace(key, std::move(entry));
    } else {
      support::raise(ResourceChannelError::routeNotWired, ecosystem);
    }
    support::Bytes data;
    try {
      data = co_await task.value();
    } catch (const std::exception& error) {
      // The caller's cancellation ends its wait; the fetch goes on while
      // someone waits or asked for it to run to its end.
      removeWaiter(key, fetchID, waiter, support::isCancellation(error));
      throw;
    }
    // The waiter leaves before the cancellation check: if the check threw first, the entry would
    // keep a waiter that never leaves.
    removeWaiter(key, fetchID, waiter, false);
    const auto state = co_await support::cancellationState;
    if (support::isCancelled(state)) support::throwCancellation();
    remember(key, data);
    co_return data;
  });
}

// Takes one waiter off and settles the entry when it was the last. With waiters A and B, A's
// cancellation leaves the fetch running for B; B's then cancels the task and erases the entry,
// unless keepAlive is set and the fetch stays joinable.
void ResourceChannel::removeWaiter(const std::string& key, const support::Uuid& fetchID, const support::Uuid& waiter,
                                   bool cancelWhenIdle) {
  const auto entry = inFlight_.find(key);
  // The id tells this fetch from a later one under the same key, which a late waiter must not
  // disturb.
  if (entry == inFlight_.end() || entry->second.id != fetchID) return;
  entry->second.waiters.erase(waiter);
  if (!entry->second.waiters.empty()) return;
  if (!entry->second.task.isDone()) {
    if (!cancelWhenIdle || entry->second.keepAlive) return;  // joinable until its task ends
    // The entry is erased right after, so the next request starts anew instead of joining a
    // cancelled task.
    entry->second.task.cancel();
  }
  inFlight_.erase(entry);
}

// Waiters still present settle the entry themselves in removeWaiter, so this acts only on a fetch
// nobody waits for.
void ResourceChannel::dropFinished(const std::string& key, const support::Uuid& fetchID) {
  const auto entry = inFlight_.find(key);
  if (entry == inFlight_.end() || entry->second.id != fetchID || !entry->second.waiters.empty()) return;
  inFlight_.erase(entry);
}

// Keeps three values in step: memoryCache_ and memoryOrder_ hold the same keys, and memoryBytes_
// is the sum of the cached sizes. An old value is taken out completely before the new one goes in,
// so no key is counted twice.
void ResourceChannel::remember(const std::string& key, const support::Bytes& data) {
  if (auto old = memoryCache_.find(key); old != memoryCache_.end()) {
    memoryBytes_ -= old->second.size();
    memoryCache_.erase(old);
  }
  memoryOrder_.erase(std::remove(memoryOrder_.begin(), memoryOrder_.end(), key), memoryOrder_.end());
  // Too big to fit even alone: keeping it would push out everything else and then itself.
  if (data.size() > kMemoryByteLimit) return;
  memoryOrder_.push_back(key);
  memoryCache_[key] = data;
  memoryBytes_ += data.size();
  // Drops the oldest until both limits hold. With a byte limit of 10 and entries of 4 and 4,
  // adding 5 makes 13, so the first goes and 9 remain.
  while (memoryOrder_.size() > kMemoryLimit || memoryBytes_ > kMemoryByteLimit) {
    const auto oldest = memoryCache_.find(memoryOrder_.front());
    memoryBytes_ -= oldest->second.size();
    memoryCache_.erase(oldest);
    memoryOrder_.pop_front();
  }
}

// Looks in memory and in the store only: it neither starts a fetch nor joins one, and gives none
// when both lack the bytes.
support::Task<std::optional<support::Bytes>> ResourceChannel::historyImage(std::string hostID, std::string ref,
                                                                           std::string, std::optional<std::int64_t>,
                                                                           support::Uuid) {
  return onStrand([this, hostID = std::move(hostID),
                   ref = std::move(ref)]() -> support::Task<std::optional<support::Bytes>> {
    co_await support::checkCancellation();
    const std::string key = artifact_content_key::make(hostID, ref);
    if (auto hit = memoryCache_.find(key); hit != memoryCache_.end()) co_return hit->second;
    std::optional<support::Bytes> disk = co_await store_->loadBytes(hostID, ref);
    co_await support::checkCancellation();
    if (disk) remember(key, *disk);
    co_return disk;
  });
}

support::Task<void> ResourceChannel::registerArtifact(std::string hostID, std::string ref, std::string name,
                                                      std::string mimeType) {
  co_await store_->registerArtifact(std::move(hostID), std::move(ref), std::move(name), std::move(mimeType));
}

support::Task<void> ResourceChannel::pin(std::string contentKey) { co_await store_->pin(std::move(contentKey)); }

support::Task<std::optional<ArtifactRecord>> ResourceChannel::cachedRecord(std::string contentKey) {
  co_return co_await store_->record(std::move(contentKey));
}

support::Task<std::size_t> ResourceChannel::inFlightCount() {
  return onStrandSync([this] { return inFlight_.size(); });
}

support::Task<std::size_t> ResourceChannel::waiterCount(std::string contentKey) {
  return onStrandSync([this, contentKey = std::move(contentKey)]() -> std::size_t {
    const auto entry = inFlight_.find(contentKey);
    return entry == inFlight_.end() ? 0 : entry->second.waiters.size();
  });
}

// Oldest first, the order in which they would be evicted.
support::Task<std::vector<std::string>> ResourceChannel::memoryKeys() {
  return onStrandSync([this] { return std::vector<std::string>(memoryOrder_.begin(), memoryOrder_.end()); });
}

}  // namespace varn::surfaces
