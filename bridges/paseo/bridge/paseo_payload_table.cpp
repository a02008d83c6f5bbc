/*
 * Keeps waiters, tracked operation ids and start marks in separate containers keyed by request id.
 * A waiter leaves through `take`, `settle` or `takeAll`, but its tracking can stay behind, so a
 * creation can still be looked up after its request is over.
 */
#include "bridges/paseo/bridge/paseo_payload_table.h"

namespace varn::paseo {

bool PaseoPayloadTable::admit(const std::string& requestId, PaseoPendingPayload pending) {
  // Tracking left by settled requests counts too: with capacity 2, two tracked creations refuse a
  // new request even when nothing waits.
  if (waiting_.size() >= capacity_ || operations_.size() >= capacity_ || waiting_.contains(requestId) ||
      operations_.contains(requestId)) {
    return false;
  }
  waiting_.emplace(requestId, std::move(pending));
  return true;
}

void PaseoPayloadTable::track(const std::string& requestId, std::string operationID, bool start) {
  operations_[requestId] = std::move(operationID);
  if (start) starts_.insert(requestId);
}

bool PaseoPayloadTable::waits(const std::string& requestId, const std::shared_ptr<PaseoBudgetOwner>& owner) const {
  const auto entry = waiting_.find(requestId);
  return entry != waiting_.end() && entry->second.owner == owner;
}

std::optional<PaseoPendingPayload> PaseoPayloadTable::take(const std::string& requestId,
                                                           const std::shared_ptr<PaseoBudgetOwner>& owner) {
  const auto entry = waiting_.find(requestId);
  // A null `owner` matches any waiter; a given one must be the same object, so a caller cannot
  // take another's waiter that reuses the id.
  if (entry == waiting_.end() || (owner && entry->second.owner != owner)) return std::nullopt;
  PaseoPendingPayload taken = std::move(entry->second);
  waiting_.erase(entry);
  if (taken.owner) taken.owner->finished = true;
  return taken;
}

std::optional<PaseoPendingPayload> PaseoPayloadTable::settle(const std::string& requestId, bool preserveCreation) {
  if (!preserveCreation) {
    starts_.erase(requestId);
    operations_.erase(requestId);
  }
  // The tracking above is forgotten even when no waiter is left under the id.
  return take(requestId, nullptr);
}

std::map<std::string, PaseoPendingPayload> PaseoPayloadTable::takeAll(bool forgetCreations) {
  std::map<std::string, PaseoPendingPayload> all;
  all.swap(waiting_);
  if (forgetCreations) {
    operations_.clear();
    starts_.clear();
  }
  return all;
}

std::optional<std::pair<std::string, bool>> PaseoPayloadTable::creation(const std::string& requestId) const {
  const auto operation = operations_.find(requestId);
  if (operation == operations_.end()) return std::nullopt;
  return std::pair{operation->second, starts_.contains(requestId)};
}

std::vector<std::string> PaseoPayloadTable::tracking(const std::string& operationID) const {
  std::vector<std::string> requests;
  for (const auto& [request, operation] : operations_) {
    if (operation == operationID) requests.push_back(request);
  }
  return requests;
}

bool PaseoPayloadTable::startTracks(const std::string& operationID) const {
  for (const std::string& request : starts_) {
    const auto operation = operations_.find(request);
    if (operation != operations_.end() && operation->second == operationID) return true;
  }
  return false;
}

std::optional<std::string> PaseoPayloadTable::expireStart(const std::string& requestId) {
  // A request that did not start its creation keeps its tracking.
  if (starts_.erase(requestId) == 0) return std::nullopt;
  const auto operation = operations_.find(requestId);
  if (operation == operations_.end()) return std::nullopt;
  std::string operationID = operation->second;
  operations_.erase(operation);
  // The request's own entries are gone by now, so only other starters count. If r1 and r2 both
  // started op, expiring r1 answers nothing and expiring r2 then answers op.
  if (startTracks(operationID)) return std::nullopt;
  return operationID;
}

}  // namespace varn::paseo
