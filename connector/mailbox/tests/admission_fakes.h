/*
 * Gives operation admission collaborators whose answers a test sets through public fields and
 * whose calls it can inspect afterwards. The engine reads those fields when it is asked, so a test
 * can change an answer between steps, and log records and git works collect behind one mutex. The
 * two recorders note a call before deciding its outcome, so refused or failing calls still leave a
 * trace. Works handed back are coroutines with fixed answers that touch no repository.
 */
#pragma once
// Operation admission's test faces: the engine face over a test's registry,
// upload pool, organisation-state store and manual clock, recording its log
// records and the git facts works it makes; action admission and the read
// works as recorders.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connector/keys/org_state_store.h"
#include "connector/mailbox/http_action_tasks.h"
#include "connector/mailbox/http_git_operation_publisher.h"
#include "connector/mailbox/operation_admission_engine.h"
#include "connector/mailbox/operation_road.h"
#include "support/text.h"

namespace admission_fakes {

using namespace varn;
using namespace varn::connector;

// Keeps only what log() retains: the level, the category string and the trailing integer are
// dropped, and an absent event becomes an empty string.
struct Record {
  std::string event;
  std::string message;
  observability::LogFields fields;
  std::optional<std::string> corr;
};

class FakeAdmissionEngine final : public OperationAdmissionEngine, public EngineLogging {
 public:
  struct GitWork {
    support::Bytes data;
    support::Uuid connID;
    support::Uuid generation;
    support::Duration limit{};
  };

  // The clock is shared so that the test can keep its own handle and move time while the engine
  // holds it. It must not be null, because clock() and now() dereference it unchecked.
  explicit FakeAdmissionEngine(std::shared_ptr<support::ManualClock> clock) : clock_(std::move(clock)) {}

  // --- EngineLogging ---
  support::Clock& clock() const override { return *clock_; }
  support::Date now() const override { return clock_->now(); }
  void log(observability::LogLevel, std::string_view, std::string message, std::optional<std::string> event,
           observability::LogFields fields, std::optional<std::string> corr, std::optional<std::int64_t>) const override {
    // The interface makes log() const, which is why both the mutex and the record list are
    // mutable.
    std::lock_guard lock(mutex_);
    records_.push_back(Record{event.value_or(""), std::move(message), std::move(fields), std::move(corr)});
  }
  // Caught exceptions leave no entry in records(), so a test cannot assert on them there.
  void logCaught(std::string_view, const std::exception_ptr&) const override {}

  // --- OperationAdmissionEngine ---
  EngineLogging& logging() override { return *this; }
  std::function<bool()> readAuthorization(const std::string& fingerprint) override {
    ++authorizationsMade;
    // The check is evaluated at each call, not when it is made, so clearing `authorized` or naming
    // this fingerprint as revoked turns an authorization already handed out. It captures the
    // engine by pointer, so the engine must outlive it.
    return [this, fingerprint] { return authorized.load() && fingerprint != revokedFingerprint; };
  }
  // Three outcomes can be staged: a throw when `keyFails` is set, even if a key is present;
  // nullopt when no key is set; otherwise the key, whatever the two arguments are.
  std::optional<support::Bytes> pairingKey(const std::string&, const std::string&) override {
    if (keyFails) throw std::runtime_error("ledger unreadable");
    return key;
  }
  std::shared_ptr<HTTPActionTasks> uploadTasks() override { return uploads; }
  std::shared_ptr<git::GitOperationRegistry> gitOperations() override { return registry; }
  std::optional<std::uint64_t> gitReadBudget() override { return budget; }
  git::GitOperationRegistry::Work gitOperationWork(support::Bytes data, support::Uuid connID,
                                                   support::Uuid generation, support::Duration limit) override {
    std::lock_guard lock(mutex_);
    // Recorded when the work is made, not when it runs, so gitWorks() also lists works that are
    // never started.
    gitWorks_.push_back(GitWork{data, connID, generation, limit});
    // The coroutine lambda captures nothing, so its frame stays valid even if the closure is
    // destroyed before the task finishes.
    return [] () -> support::Task<git::GitOperationRegistry::WorkResult> {
      co_return std::vector<support::Bytes>{support::toBytes("git facts answer")};
    };
  }
  void logOperationRejected(const support::Uuid& connID, const support::Uuid& requestID) override {
    // Goes through log(), so the rejection shows up in records() with the first 12 characters of
    // the connection id as `corr`. log() takes the mutex itself; holding it here would lock it
    // twice.
    log(observability::LogLevel::info, "relay.data", "invalid git operation parameters",
        std::string("gitOperationRejected"), {{"request", observability::public_(requestID.text().substr(0, 12))}},
        connID.text().substr(0, 12), std::nullopt);
  }
  std::optional<std::vector<OrgStateEntry>> orgStatePage(const std::string& hostID, const std::string& deviceID,
                                                         const std::optional<std::string>& afterAgentID,
                                                         std::size_t limit) override {
    // Runs before `orgState` is looked at, so the hook can change the store, or replace or clear
    // the pointer, and the same call sees the result.
    if (beforePage) beforePage();
    if (!orgState) return std::nullopt;
    return orgState->page(hostID, deviceID, afterAgentID, limit);
  }

  // Returns a copy taken under the lock, so a test can walk it while further records arrive.
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<GitWork> gitWorks() const {
    std::lock_guard lock(mutex_);
    return gitWorks_;
  }

  std::atomic<bool> authorized{true};
  std::string revokedFingerprint;
  // Counts authorizations made, not how often the returned checks are called.
  std::atomic<int> authorizationsMade{0};
  std::optional<support::Bytes> key;
  bool keyFails = false;
  std::shared_ptr<HTTPActionTasks> uploads;
  std::shared_ptr<git::GitOperationRegistry> registry;
  std::optional<std::uint64_t> budget;
  std::shared_ptr<OrgStateStoring> orgState;
  std::function<void()> beforePage;

 private:
  std::shared_ptr<support::ManualClock> clock_;
  mutable std::mutex mutex_;
  mutable std::vector<Record> records_;
  std::vector<GitWork> gitWorks_;
};

// Records each action handed over; `fails` makes admission throw.
class RecordingActions final : public HTTPActionAdmitting {
 public:
  struct Call {
    OperationClaim claim;
    support::Bytes payload;
  };
  support::Task<void> admitHTTPAction(OperationClaim claim, support::Bytes payload,
                                      std::shared_ptr<HTTPGitOperationPublisher>, OperationAuthorization) override {
    {
      std::lock_guard lock(mutex);
      calls.push_back(Call{std::move(claim), std::move(payload)});
    }
    if (fails) throw std::runtime_error("not an admissible action");
    co_return;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  // Public along with `calls`: a test that reads `calls` directly while admissions may still run
  // has to hold it, as count() does.
  std::mutex mutex;
  std::vector<Call> calls;
  std::atomic<bool> fails{false};
};

// Takes the text by value so that the coroutine frame owns it; a reference could dangle once the
// caller's string is gone.
inline support::Task<git::GitOperationRegistry::WorkResult> answerWith(std::string text) {
  co_return std::vector<support::Bytes>{support::toBytes(text)};
}

// Records which read works were asked, in order, with what; the one named
// `answering` yields a work that answers `answer`.
class RecordingReads final : public HTTPReadWorks {
 public:
  std::optional<ReadWork> paseoPlanHTTPReadWork(support::Bytes data, std::string device,
                                                OperationAuthorization) override {
    return asked("paseoPlan:" + device, data);
  }
  std::optional<ReadWork> paseoThinkingHTTPReadWork(support::Bytes data, OperationAuthorization) override {
    return asked("paseoThinking", data);
  }
  std::optional<ReadWork> paseoServiceTierHTTPReadWork(support::Bytes data, OperationAuthorization) override {
    return asked("paseoServiceTier", data);
  }
  std::optional<ReadWork> paseoSessionModelHTTPReadWork(support::Bytes data, std::string device,
                                                        OperationAuthorization) override {
    return asked("paseoSessionModel:" + device, data);
  }
  std::optional<ReadWork> workspaceFilesHTTPWork(support::Bytes data, support::Uuid operation,
                                                 OperationAuthorization) override {
    return asked("workspaceFiles:" + operation.text(), data);
  }
  std::optional<ReadWork> gitDiffHTTPWork(support::Bytes data, support::Uuid operation, OperationAuthorization,
                                          support::Duration testDelay) override {
    // The delay is part of the name as a raw tick count, so a delay of 250 ticks is recorded as
    // "gitDiff:", the operation's text, then ":250".
    return asked("gitDiff:" + operation.text() + ":" + std::to_string(testDelay.count()), data);
  }

  std::vector<std::string> asks;
  // Matched as a prefix of the recorded name; while empty, every ask is declined with nullopt.
  std::string answering;
  std::string answer = "read work answer";

 private:
  std::optional<ReadWork> asked(std::string name, const support::Bytes&) {
    asks.push_back(name);
    // rfind with position 0 can match only at the start. "gitDiff" therefore answers any operation
    // and delay, while "paseoPlan:dev1" answers device dev1 but also dev10.
    if (answering.empty() || name.rfind(answering, 0) != 0) return std::nullopt;
    // Copies `answer` at the time of asking, so later changes affect only later asks, and the work
    // does not depend on this object's lifetime.
    return ReadWork([text = answer] { return answerWith(text); });
  }
};

}  // namespace admission_fakes
