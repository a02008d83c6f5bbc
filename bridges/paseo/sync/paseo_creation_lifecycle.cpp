/*
 * Turns daemon creation records into stored statuses and hands them on to watchers. A record is
 * fully checked before the mutex is taken, then compared with the stored status of its operation;
 * an accepted one replaces it and is yielded to the operation's watchers under the same lock. The
 * status map and the order queue change together, so both hold the same operation ids. A stream
 * that ends does not touch the observer map from its own callback: it posts the removal to the
 * executor, because the end may come while the mutex is held.
 */
#include "bridges/paseo/sync/paseo_creation_lifecycle.h"
#include "support/json_library.h"

#include <boost/asio/post.hpp>
#include <cmath>
#include <vector>

#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_reply_reads.h"
#include "support/whole_number.h"

namespace varn::paseo {

using domain::ThreadCreationStatus;
using Phase = domain::ThreadCreationStatus::Phase;

namespace {

[[noreturn]] void malformedRecord(std::string detail) {
  support::raise(PaseoCreationError::malformedResponse, std::move(detail));
}

// Unlike the set that ends watchers in `record`, this leaves out `unknown`: an operation of
// unknown outcome may still be replaced by a record of a higher revision.
bool isTerminal(Phase phase) { return phase == Phase::completed || phase == Phase::failed; }

bool isErrorCode(const std::string& code) {
  if (code.empty() || code.size() > PaseoCreationLifecycle::kMaxErrorCodeBytes) return false;
  for (const char c : code) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

PaseoCreationLifecycle::PaseoCreationLifecycle(support::Executor executor) : executor_(std::move(executor)) {}

bool PaseoCreationLifecycle::supported() const {
  std::lock_guard lock(mutex_);
  return supported_;
}

// The watchers are moved out under the lock and finished after it is released. Stored statuses
// stay, so `status` still answers after support is turned off.
void PaseoCreationLifecycle::negotiate(bool supported) {
  std::vector<Watcher> ended;
  {
    std::lock_guard lock(mutex_);
    supported_ = supported;
    if (!supported) {
      for (auto& [operation, watchers] : observers_) {
        for (auto& [id, watcher] : watchers) ended.push_back(std::move(watcher));
      }
      observers_.clear();
    }
  }
  for (Watcher& watcher : ended) watcher.finish();
}

ThreadCreationStatus PaseoCreationLifecycle::record(const support::Json& record, const std::string& operationID,
                                                    const std::string& hostID) {
  if (!record.is_object() || record.empty()) malformedRecord("empty creation record");
  const support::Json* kind = reply::member(record, "kind");
  if (!kind || !kind->is_string() || kind->get_ref<const std::string&>() != "agent") malformedRecord("creation kind");
  const support::Json* key = reply::member(record, "idempotencyKey");
  // An empty operation id is refused even if the record carries an empty key too, so no status is
  // ever stored under an empty id.
  if (operationID.empty() || !key || !key->is_string() || key->get_ref<const std::string&>() != operationID) {
    malformedRecord("creation of another operation");
  }
  const support::Json* revisionValue = reply::member(record, "revision");
  if (!revisionValue || !revisionValue->is_number()) malformedRecord("creation revision");
  const auto whole = support::wholeInt64(*revisionValue, support::Int64Range::nonNegative);
  if (!whole) malformedRecord("creation revision");
  const std::int64_t revision = *whole;

  const support::Json* phaseValue = reply::member(record, "phase");
  if (!phaseValue || !phaseValue->is_string()) malformedRecord("creation phase");
  const std::string& phaseText = phaseValue->get_ref<const std::string&>();
  std::optional<std::string> failureCode;
  Phase phase;
  if (phaseText == "accepted") {
    phase = Phase::accepted;
  } else if (phaseText == "workspace_ready") {
    phase = Phase::workspaceReady;
  } else if (phaseText == "agent_ready" || phaseText == "prompt_started") {
    phase = Phase::agentReady;
  } else if (phaseText == "completed") {
    phase = Phase::completed;
  } else if (phaseText == "failed") {
    const support::Json* unknown = reply::member(record, "outcomeUnknown");
    // Only a boolean true makes the outcome unknown, and then no failure code is set. A missing or
    // non-boolean value counts as a definite failure, which is terminal.
    if (unknown && unknown->is_boolean() && unknown->get<bool>()) {
      phase = Phase::unknown;
    } else {
      phase = Phase::failed;
      const support::Json* code = reply::member(record, "errorCode");
      // A code that is missing, empty, over 80 bytes or has other characters is replaced, not
      // refused: "quota_exceeded" is kept, while "no space" becomes "create-failed" because of its
      // blank.
      failureCode = code && code->is_string() && isErrorCode(code->get_ref<const std::string&>())
                        ? code->get<std::string>()
                        : std::string("create-failed");
    }
  } else {
    malformedRecord("creation phase");
  }
  std::optional<std::string> agentID;
  if (const support::Json* agent = reply::member(record, "agentId"); agent && agent->is_string() &&
                                                              !agent->get_ref<const std::string&>().empty()) {
    agentID = agent->get<std::string>();
  }
  // A completed status can never be replaced, so one stored without an agent would leave the
  // operation without a key for good.
  if (phase == Phase::completed && !agentID) malformedRecord("completed creation without agent");

  ThreadCreationStatus status;
  status.operationID = operationID;
  status.revision = revision;
  status.phase = phase;
  if (agentID) status.key = domain::ConversationKey{hostID, *agentID};
  status.failureCode = failureCode;
  status.supportsIdempotentStart = true;
  const bool endsWatchers = phase == Phase::completed || phase == Phase::failed || phase == Phase::unknown;

  std::lock_guard lock(mutex_);
  const auto stored = statuses_.find(operationID);
  if (stored != statuses_.end()) {
    // With revision 7 stored in a phase that is not terminal, records of revision 5 or 7 get the
    // stored status back and 8 replaces it. Once completed at 8, even revision 9 changes nothing.
    // Watchers hear nothing of an ignored record.
    if (isTerminal(stored->second.phase)) return stored->second;
    if (stored->second.revision && *stored->second.revision >= revision) return stored->second;
  } else {
    // An id is queued only when it has no stored status, so updates don't move it back in the
    // queue. The 257th operation pushes out the one first recorded earliest, even if that one was
    // updated a moment ago.
    if (order_.size() >= kMaxOperations) {
      statuses_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(operationID);
  }
  statuses_[operationID] = status;
  if (const auto watchers = observers_.find(operationID); watchers != observers_.end()) {
    for (auto& [id, watcher] : watchers->second) {
      watcher.yield(status);
      // Finishing under the lock relies on the termination callback only posting: a direct call to
      // `removeObserver` would lock the same mutex again and change the map being walked.
      if (endsWatchers) watcher.finish();
    }
    if (endsWatchers) observers_.erase(watchers);
  }
  return status;
}

std::optional<ThreadCreationStatus> PaseoCreationLifecycle::status(const std::string& operationID) const {
  std::lock_guard lock(mutex_);
  const auto stored = statuses_.find(operationID);
  if (stored == statuses_.end()) return std::nullopt;
  return stored->second;
}

support::AsyncStream<ThreadCreationStatus> PaseoCreationLifecycle::watch(const std::string& operationID) {
  auto [stream, continuation] = support::makeAsyncStream<ThreadCreationStatus>(support::StreamBuffering::newest(1));
  const support::Uuid id = support::Uuid::random();
  continuation.setOnTermination([weak = weak_from_this(), operationID, id, executor = executor_](support::StreamTermination) {
    // The weak reference keeps an open stream from prolonging the life of this object; if it is
    // gone by then, nothing is left to remove.
    boost::asio::post(executor, [weak, operationID, id] {
      if (auto self = weak.lock()) self->removeObserver(operationID, id);
    });
  });
  bool finish = false;
  {
    std::lock_guard lock(mutex_);
    // Yielding the stored status and registering happen under one lock, so no record can slip
    // between them and be missed. A stored `unknown` does not end the new stream, since a later
    // revision may follow.
    if (const auto stored = statuses_.find(operationID); stored != statuses_.end()) {
      continuation.yield(stored->second);
      finish = isTerminal(stored->second.phase);
    }
    if (!finish) {
      if (supported_) {
        observers_[operationID].emplace(id, continuation);
      } else {
        finish = true;
      }
    }
  }
  if (finish) continuation.finish();
  return std::move(stream);
}

void PaseoCreationLifecycle::finishWatching(const std::string& operationID) {
  std::map<support::Uuid, Watcher> ended;
  {
    std::lock_guard lock(mutex_);
    const auto found = observers_.find(operationID);
    if (found == observers_.end()) return;
    // The entry is gone before the streams end, so the removals they post later find nothing and
    // return.
    ended = std::move(found->second);
    observers_.erase(found);
  }
  for (auto& [id, watcher] : ended) watcher.finish();
}

std::size_t PaseoCreationLifecycle::observerCount(const std::string& operationID) const {
  std::lock_guard lock(mutex_);
  const auto found = observers_.find(operationID);
  return found == observers_.end() ? 0 : found->second.size();
}

void PaseoCreationLifecycle::removeObserver(const std::string& operationID, const support::Uuid& id) {
  std::lock_guard lock(mutex_);
  const auto found = observers_.find(operationID);
  if (found == observers_.end()) return;
  found->second.erase(id);
  // Dropping the emptied inner map keeps `observers_` from growing with each operation that was
  // ever watched.
  if (found->second.empty()) observers_.erase(found);
}

}  // namespace varn::paseo
