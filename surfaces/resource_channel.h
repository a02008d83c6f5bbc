#pragma once
// The source of a host artifact's bytes for conversation views. Lookup
// order: a small memory cache, the on-disk artifact store, and last the
// host, via the artifact source registered for the request's route
// (ecosystem). Simultaneous requests for an artifact share a single fetch.
// When every requester has left, the fetch is cancelled, unless one of
// them set `cancelWhenUnused` to false to see it finish. Fetched
// bytes are stored in the artifact store, so later requests read the disk.
//
// The memory cache holds at most 24 artifacts and at most 64 MiB: the
// artifact stored longest ago goes first, and one larger than the byte bound
// is served without being kept.
//
// Thread-safety: an actor; every member may be called from any task. Hold it
// in a `std::shared_ptr` (`make`): a fetch that ends after its requesters
// finds the channel weakly.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/actor.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::domain {
class ArtifactSource;
}

namespace varn::surfaces {

class ArtifactStore;
struct ArtifactRecord;

// How the conversation views ask for attachment bytes.
class AttachmentResourceChannel {
 public:
  virtual ~AttachmentResourceChannel() = default;
  virtual support::Task<std::optional<support::Bytes>> bytes(std::string hostID, std::string ref,
                                                             std::string mimeType, std::string ecosystem) = 0;
  // `bytes` with the route "outbox"; the preview size and the attempt take no part.
  virtual support::Task<std::optional<support::Bytes>> historyImage(std::string hostID, std::string ref,
                                                                    std::string mimeType,
                                                                    std::optional<std::int64_t> previewPixels,
                                                                    support::Uuid attemptID);
  virtual std::optional<std::int64_t> historyImageByteCount(const std::string& ref);
  virtual void historyImageApplied(const std::string& ref, support::Uuid attemptID, bool isPreview,
                                   support::Duration elapsed);
};

class OutboxStore;

// The outbox as a channel: the staged file whose outbox key is `ref`, or
// none, whatever the host, type and route say; a history image is the same
// file read directly (not through the "outbox" route), preview or not. It
// never throws: an unreadable file is not available. The store outlives it.
class OutboxResourceChannel final : public AttachmentResourceChannel {
 public:
  explicit OutboxResourceChannel(OutboxStore& store) : store_(store) {}
  support::Task<std::optional<support::Bytes>> bytes(std::string hostID, std::string ref, std::string mimeType,
                                                     std::string ecosystem) override;
  support::Task<std::optional<support::Bytes>> historyImage(std::string hostID, std::string ref,
                                                            std::string mimeType,
                                                            std::optional<std::int64_t> previewPixels,
                                                            support::Uuid attemptID) override;

 private:
  support::Task<std::optional<support::Bytes>> staged(std::string ref);
  OutboxStore& store_;
};

// routeNotWired: no source for the route (the detail names it); noSource:
// for callers; fetchFailed: the fetch failed with another error (its text).
VARN_ENUM(ResourceChannelError, routeNotWired, noSource, fetchFailed)

class ResourceChannel final : public support::Actor,
                              public AttachmentResourceChannel,
                              public std::enable_shared_from_this<ResourceChannel> {
 public:
  static constexpr std::size_t kMemoryLimit = 24;
  static constexpr std::size_t kMemoryByteLimit = 64 * 1024 * 1024;

  static std::shared_ptr<ResourceChannel> make(const support::Executor& executor,
                                               std::shared_ptr<ArtifactStore> store);

  // Maps a route name to its source, replacing an earlier one.
  support::Task<void> registerSource(std::string ecosystem, std::shared_ptr<domain::ArtifactSource> source);

  support::Task<std::optional<support::Bytes>> bytes(std::string hostID, std::string ref, std::string mimeType,
                                                     std::string ecosystem) override;
  // A history image is the bytes this channel holds for the reference (its
  // memory, then the artifact store), preview or not; none when it holds
  // none. It fetches nothing, so no route has to be wired for it.
  support::Task<std::optional<support::Bytes>> historyImage(std::string hostID, std::string ref,
                                                            std::string mimeType,
                                                            std::optional<std::int64_t> previewPixels,
                                                            support::Uuid attemptID) override;
  // The artifact's bytes (always present on success). Fails with the
  // cancellation error, `ResourceChannelError`, or the store's error.
  support::Task<std::optional<support::Bytes>> bytes(std::string hostID, std::string ref, std::string mimeType,
                                                     std::string ecosystem, bool cancelWhenUnused);

  support::Task<void> registerArtifact(std::string hostID, std::string ref, std::string name, std::string mimeType);
  support::Task<void> pin(std::string contentKey);
  support::Task<std::optional<ArtifactRecord>> cachedRecord(std::string contentKey);

  // For tests and diagnostics.
  support::Task<std::size_t> inFlightCount();
  // Requests waiting for the fetch of a content key.
  support::Task<std::size_t> waiterCount(std::string contentKey);
  support::Task<std::vector<std::string>> memoryKeys();

  explicit ResourceChannel(const support::Executor& executor, std::shared_ptr<ArtifactStore> store);

 private:
  struct InFlight {
    support::Uuid id;
    support::TaskHandle<support::Bytes> task;
    std::set<support::Uuid> waiters;
    bool keepAlive = false;
  };

  void remember(const std::string& key, const support::Bytes& data);
  // After a waiter left: true when the entry has no waiters left.
  void removeWaiter(const std::string& key, const support::Uuid& fetchID, const support::Uuid& waiter,
                    bool cancelWhenIdle);
  void dropFinished(const std::string& key, const support::Uuid& fetchID);

  const support::Executor executor_;
  const std::shared_ptr<ArtifactStore> store_;
  // Strand only.
  std::map<std::string, std::shared_ptr<domain::ArtifactSource>> sources_;
  std::map<std::string, InFlight> inFlight_;
  std::map<std::string, support::Bytes> memoryCache_;
  std::deque<std::string> memoryOrder_;
  std::size_t memoryBytes_ = 0;
};

}  // namespace varn::surfaces
