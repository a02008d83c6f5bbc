#pragma once
// The latest known status of every thread creation the Paseo daemon reports,
// and the watchers that follow them. The daemon client records the creation
// updates, responses and snapshots it receives; the thread creation records
// the answers to its own requests and reads stored statuses; a device follows
// a creation through `watch`.
//
// Until the daemon announces lifecycle support (`negotiate(true)`), statuses
// are stored but no watcher stays open. Memory is bounded to the 256 most
// recently started operations. A status of phase completed or failed never
// changes again.
//
// Thread-safety: every operation may be called from any thread; one mutex
// guards all state, held only for short sections (yields to watchers happen
// under it, which only enqueue). Create with `std::make_shared`: a watcher's
// end removes it later, on `executor`, through a weak reference.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/thread_creation_status.h"
#include "support/async_stream.h"
#include "support/json_fwd.h"
#include "support/uuid.h"

namespace varn::paseo {

class PaseoCreationLifecycle : public std::enable_shared_from_this<PaseoCreationLifecycle> {
 public:
  static constexpr std::size_t kMaxOperations = 256;
  static constexpr std::size_t kMaxErrorCodeBytes = 80;

  explicit PaseoCreationLifecycle(support::Executor executor);

  bool supported() const;
  // Sets lifecycle support; turning it off ends every watcher.
  void negotiate(bool supported);
  // Validates a creation record (an "agent.create.update" payload, a
  // response's "creation", a subscription's "snapshot") of the operation and
  // stores it unless a terminal status or one of the same or a newer revision
  // is stored; answers the status stored afterwards. Throws
  // `PaseoCreationError::malformedResponse`, changing nothing, when the record
  // is broken or is another operation's.
  domain::ThreadCreationStatus record(const support::Json& record, const std::string& operationID,
                                      const std::string& hostID);
  std::optional<domain::ThreadCreationStatus> status(const std::string& operationID) const;
  // The stored status first (if any), then every accepted update; the stream
  // keeps only the newest undelivered status and ends after a status that
  // ends the watchers, at once when support is off, or on `finishWatching`.
  support::AsyncStream<domain::ThreadCreationStatus> watch(const std::string& operationID);
  // Ends every watcher of the operation; its status stays.
  void finishWatching(const std::string& operationID);

  std::size_t observerCount(const std::string& operationID) const;

 private:
  using Watcher = support::StreamContinuation<domain::ThreadCreationStatus>;
  void removeObserver(const std::string& operationID, const support::Uuid& id);

  support::Executor executor_;
  mutable std::mutex mutex_;  // guards everything below
  bool supported_ = false;
  std::map<std::string, domain::ThreadCreationStatus> statuses_;
  std::deque<std::string> order_;
  std::map<std::string, std::map<support::Uuid, Watcher>> observers_;
};

}  // namespace varn::paseo
