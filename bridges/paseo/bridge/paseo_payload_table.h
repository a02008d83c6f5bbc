#pragma once
// The Paseo bridge's raw payload requests that wait for the daemon's reply,
// by request id, and the thread creations they track: the creation's
// operation id (its idempotency key) under each request that carries one,
// and which of those requests started it. Each of the two is bounded by the
// capacity given.
//
// Not thread-safe: the bridge holds it under its own mutex. A waiter taken
// out is resolved by the caller, outside that mutex.

#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/async_stream.h"
#include "support/json_fwd.h"

namespace varn::paseo {

// What a waiter receives: the reply's payload, or the error it ends with.
struct PaseoPayloadReply {
  std::shared_ptr<const support::Json> payload;
  std::exception_ptr error;
};

// The caller of a budgeted request: whether its request was admitted, and
// whether it is over (answered, failed, timed out or cancelled).
struct PaseoBudgetOwner {
  bool admitted = false;
  bool finished = false;
};

struct PaseoPendingPayload {
  std::shared_ptr<PaseoBudgetOwner> owner;  // null for an unbudgeted request
  support::StreamContinuation<PaseoPayloadReply> continuation;
};

class PaseoPayloadTable {
 public:
  explicit PaseoPayloadTable(std::size_t capacity) : capacity_(capacity) {}

  // Puts the waiter under `requestId`; false, leaving the table as it was,
  // when the waiters or the tracked creations are at the capacity, or the
  // id already waits or tracks a creation.
  bool admit(const std::string& requestId, PaseoPendingPayload pending);
  // Tracks the creation `operationID` under the request; `start` when the
  // request started it.
  void track(const std::string& requestId, std::string operationID, bool start);

  // Whether the waiter under the id is `owner`'s.
  bool waits(const std::string& requestId, const std::shared_ptr<PaseoBudgetOwner>& owner) const;
  // The waiter under the id (only `owner`'s, when given), out of the table;
  // its owner is then finished.
  std::optional<PaseoPendingPayload> take(const std::string& requestId,
                                          const std::shared_ptr<PaseoBudgetOwner>& owner);
  // The same for any owner, after forgetting the id's creation tracking
  // unless `preserveCreation`.
  std::optional<PaseoPendingPayload> settle(const std::string& requestId, bool preserveCreation);
  // Every waiter, out of the table; with `forgetCreations`, every tracked
  // creation too.
  std::map<std::string, PaseoPendingPayload> takeAll(bool forgetCreations);

  // The creation the request tracks, and whether the request started it.
  std::optional<std::pair<std::string, bool>> creation(const std::string& requestId) const;
  bool startedCreation(const std::string& requestId) const { return starts_.contains(requestId); }
  // The requests that track the creation.
  std::vector<std::string> tracking(const std::string& operationID) const;
  // Whether a request that started a creation tracks it.
  bool startTracks(const std::string& operationID) const;
  // Forgets the tracking of a request that started a creation; answers the
  // creation's operation id when no other such request tracks it.
  std::optional<std::string> expireStart(const std::string& requestId);

 private:
  const std::size_t capacity_;
  std::map<std::string, PaseoPendingPayload> waiting_;
  std::map<std::string, std::string> operations_;  // request id → operation id
  std::set<std::string> starts_;                   // the requests that started their creation
};

}  // namespace varn::paseo
