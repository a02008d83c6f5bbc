#pragma once
// The UI automation channel: a driver outside the process works the
// application by way of files in a control directory. It puts one request
// at a time in "request.json"; about once a second the channel reads it, refuses
// it when its idempotency key was seen before or the per-minute budget is
// spent, has it carried out, writes back what it produced and then deletes
// the request, so the driver sees the written file before the request goes:
//
//   result-<ms>-<safe key>.json   every ordinary action and every refusal
//   state-<ms>-<safe key>.json    dumpState
//   ui-state-<ms>.json            dumpUIObservation (its probe wired)
//   ui-motion-<ms>.json           dumpUIMotionTrace (its probe wired)
//   semantic-actions.jsonl        one audit line per carried-out action and
//                                 per refusal but the budget's, when the host
//                                 gives no audit hook
//
// <ms> is the wall-clock time of the write in milliseconds since 1970; the
// safe key keeps letters, digits, "-" and "_" of the key's first eight
// characters, at most `maxSafeKeyBytes` of them ("key" when none is left). Every document is written whole and
// atomically with `SemanticWireCoding`; only the audit file is appended to.
//
// The channel knows nothing of the screens: the host gives it a state
// provider, an action executor, two optional probes and an optional audit
// hook, and it only moves files, admits requests and dispatches. It logs
// under "semantic.probe" and never reads a request's params or schema.
//
// Safety: the control directory is made 0700 and used only while it is a real
// directory of this user with no access for others (another user's
// directory, or a link in its place, is refused and never read or written;
// one that stops being so after the start is logged once each time it does,
// and counted for the host's state document); "request.json" is read without
// following a link and without blocking on a FIFO, and one of more than
// `maxRequestBytes` is treated as undecodable; the audit file is appended to
// only while it is a regular file, never waiting on a FIFO in its place.
//
// The answers (every file but the audit file) are the driver's to take: a
// driver may remove one once it has read it, and the channel removes each
// of its own answers `answerLifetime` after writing it (on the monotonic
// clock, at a tick), and keeps only the latest `maxAnswers` of them, so that
// a driver that runs for days keeps a small directory. A driver that takes
// each answer before it writes its next request never misses one.
//
// A request that does not decode (no JSON, empty, no idempotency key, an
// unknown action, nested too deep, too large) is answered with a refusal
// ("action_rejected") that says why, under the key it names if any (else
// the safe key "key"), neither consumed nor counted nor audited, and removed;
// as a driver writing the file in place may not have finished, that is done
// once a later tick finds the file as it was.
//
// An idempotency key of more than `maxIdempotencyKeyBytes` is refused
// ("action_rejected", neither consumed nor counted nor audited). A consumed
// key is kept for `consumedKeyLifetime`, and only the latest
// `maxConsumedKeys` of them: a driver's retry comes within seconds, and the
// keys of a long session must not grow without end.
//
// The budget counts requests in a 60-second window that opens with the first
// request admitted after the last window ran out; that first request is
// admitted whatever the budget (so one below 1 admits one a minute). The
// window runs on the monotonic clock: a wall clock set back would hold the
// window shut until it caught up again, and one set forward would open a
// window at will.
//
// An actor: its state lives on its strand, and `start`, `stop` and `tick`
// enter it. The poll loop is one task (a tick, then a second of sleep on the
// clock's monotonic time), so requests are taken one at a time; a host may
// call `tick` directly to take a pending request at once. While a tick awaits
// a provider, a second reading of the same request (a direct tick) finds its
// key consumed and answers "duplicate".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "observability/automation/consumed_keys.h"
#include "observability/automation/semantic_action.h"
#include "observability/automation/semantic_state.h"
#include "observability/automation/ui_motion_trace.h"
#include "observability/automation/ui_observation.h"
#include "observability/semantic_action_audit_line.h"
#include "support/actor.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"

namespace varn::observability {

// The host's side. Each operation is awaited on the channel's strand; an
// implementation that lives on another executor hops there itself.
class SemanticStateProvider {
 public:
  virtual ~SemanticStateProvider() = default;
  virtual support::Task<SemanticState> currentState() = 0;
};

class SemanticActionExecutor {
 public:
  virtual ~SemanticActionExecutor() = default;
  // Carries out an ordinary action (the whole request) and reports how it went.
  virtual support::Task<SemanticActionResult> execute(SemanticActionRequest request) = 0;
};

class UIObservationProvider {
 public:
  virtual ~UIObservationProvider() = default;
  virtual support::Task<UIObservationSnapshot> observationSnapshot() = 0;
};

class UIMotionTraceProvider {
 public:
  virtual ~UIMotionTraceProvider() = default;
  virtual support::Task<UIMotionTrace> motionTrace() = 0;
};

class SemanticControlChannel final : public support::Actor,
                                     public std::enable_shared_from_this<SemanticControlChannel> {
  class Passkey {
    Passkey() = default;
    friend class SemanticControlChannel;
  };

 public:
  static constexpr std::string_view requestFileName = "request.json";
  static constexpr std::string_view auditFileName = "semantic-actions.jsonl";
  static constexpr support::Duration pollInterval = std::chrono::seconds(1);
  static constexpr support::Duration rateWindow = std::chrono::seconds(60);
  // A request file larger than this is not read.
  static constexpr std::int64_t maxRequestBytes = 1 << 20;
  // The most bytes of a safe key in a file name (whole characters).
  static constexpr std::size_t maxSafeKeyBytes = 64;
  // The longest idempotency key taken, in bytes.
  static constexpr std::size_t maxIdempotencyKeyBytes = 256;
  // How many consumed keys are kept, and for how long.
  static constexpr std::size_t maxConsumedKeys = 4096;
  static constexpr support::Duration consumedKeyLifetime = std::chrono::hours(1);
  // How long an answer file stays, and how many of them stay at most.
  static constexpr support::Duration answerLifetime = std::chrono::minutes(5);
  static constexpr std::size_t maxAnswers = 256;

  // Called on the channel's strand; must tolerate any thread.
  using ActionLog = std::function<void(const SemanticActionAuditLine&)>;

  struct Providers {
    std::shared_ptr<SemanticStateProvider> state;
    std::shared_ptr<SemanticActionExecutor> actions;
    std::shared_ptr<UIObservationProvider> uiObservation;  // optional: absent is "not wired"
    std::shared_ptr<UIMotionTraceProvider> uiMotionTrace;  // optional
  };

  // Prepares the control directory (a plain file or a link standing in its
  // place is deleted; missing parents are made) and leaves the channel
  // stopped. A directory that cannot be made, or that is refused, leaves a
  // channel whose ticks find nothing. `clock` serves the file names, the audit
  // lines, the budget and the poll loop's sleep.
  static std::shared_ptr<SemanticControlChannel> make(const support::Executor& executor,
                                                      std::shared_ptr<support::Clock> clock,
                                                      std::string controlDirectory, Providers providers,
                                                      ActionLog actionLog, std::int64_t rateLimitPerMinute);

  SemanticControlChannel(Passkey, const support::Executor& executor, std::shared_ptr<support::Clock> clock,
                         std::string controlDirectory, Providers providers, ActionLog actionLog,
                         std::int64_t rateLimitPerMinute);
  ~SemanticControlChannel();

  // Starts the poll loop unless it runs; its first tick comes at once.
  support::Task<void> start();
  // Stops the poll loop; a tick under way finishes first. Keys, the budget's
  // window and what the last tick saw stay.
  support::Task<void> stop();
  // One poll step.
  support::Task<void> tick();

  const std::string& controlDirectory() const { return controlDirectory_; }
  // How often a tick has found the control directory refused after it had
  // been usable (or at its first look); any thread.
  std::uint64_t controlDirectoryRefusals() const { return directoryRefusals_.load(); }

  // "<prefix>-<epochMs>-<safe key>.json".
  static std::string artifactFileName(std::string_view prefix, std::string_view key, std::int64_t epochMs);

 private:
  support::Task<void> tickOnStrand();
  support::Task<void> process(SemanticActionRequest request);
  bool admitIntoWindow(support::Instant now);
  // Whether the directory may be used now; logs a change to refused once.
  bool controlDirectoryUsable();
  void writeState(const SemanticState& state, const std::string& key);
  void writeUIObservation(const UIObservationSnapshot& snapshot);
  void writeUIMotionTrace(const UIMotionTrace& trace);
  void writeResult(const SemanticActionResult& result);
  void recordAudit(const SemanticActionRequest& request, const SemanticActionResult& result);
  // Writes `encode()` to the file `name`; logs `failureMessage` on failure.
  void writeDocument(const std::string& name, const std::function<std::string()>& encode,
                     std::string_view failureMessage);
  std::string pathOf(std::string_view name) const;
  // Removes the answers past their lifetime at `now` and the oldest beyond
  // `maxAnswers`.
  void removeOldAnswers(support::Instant now);

  const std::shared_ptr<support::Clock> clock_;
  const std::string controlDirectory_;
  const Providers providers_;
  const ActionLog actionLog_;
  const std::int64_t rateLimitPerMinute_;
  // Strand only, below.
  std::optional<support::Instant> windowStart_;
  std::int64_t windowCount_ = 0;
  ConsumedKeys consumedKeys_{maxConsumedKeys, consumedKeyLifetime};
  // The answer files written, oldest first, with when.
  std::deque<std::pair<support::Instant, std::string>> answers_;
  std::optional<support::TaskHandle<void>> loopTask_;
  bool lastTickSawFile_ = false;
  // What the last tick read of a request that did not decode (its bytes'
  // hash, its size when too large): none while the request decodes.
  std::optional<std::size_t> undecodableSeen_;
  bool directoryRefused_ = false;
  std::atomic<std::uint64_t> directoryRefusals_ = 0;
};

}  // namespace varn::observability
