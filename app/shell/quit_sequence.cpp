/*
 * Runs a quit as a race between two spawned tasks, the listener's stop and a sleep on the clock.
 * Both end in finish(): the first to arrive logs its outcome and calls the terminate callback, and
 * finished_ turns the later one away. Without an enabled listener requestQuit() terminates
 * directly and logs no outcome. The free functions at the end map window identifiers to panes, and
 * the opener's answer is built on that same map.
 */
#include "app/shell/quit_sequence.h"

#include "observability/caught_error.h"
#include "observability/log_record.h"
#include "observability/log_store.h"
#include "support/task.h"

namespace varn::app {

QuitSequence::QuitSequence(support::Executor executor, std::shared_ptr<support::Clock> clock,
                           std::function<std::shared_ptr<KivListener>()> listener, std::function<void()> terminate,
                           std::shared_ptr<observability::LogSink> log)
    : executor_(std::move(executor)),
      clock_(std::move(clock)),
      listener_(std::move(listener)),
      terminate_(std::move(terminate)),
      log_(std::move(log)) {}

void QuitSequence::requestQuit() {
  if (deferring_ || finished_) return;
  auto listener = listener_ ? listener_() : nullptr;
  if (!listener || !listener->enabled()) {
    finished_ = true;
    terminate_();
    return;
  }
  deferring_ = true;
  // The tasks hold a weak pointer because the sequence owns their handles; a strong one would make
  // a cycle. weak_from_this() needs a shared_ptr to own the sequence: otherwise it is empty and
  // neither task reaches finish().
  std::weak_ptr<QuitSequence> weak = weak_from_this();
  auto clock = clock_;
  deadlineTask_.emplace(support::spawn(executor_, [weak, clock]() -> support::Task<void> {
    co_await clock->sleep(deadline);
    if (auto self = weak.lock()) self->finish("deadline");
  }));
  stopTask_.emplace(support::spawn(executor_, [weak, listener]() -> support::Task<void> {
    std::exception_ptr failure;
    try {
      co_await listener->stop();
    } catch (...) {
      // A cancelled stop ends here; the deadline still ends the wait.
      if (support::isCancellation(std::current_exception())) throw;
      failure = std::current_exception();
    }
    // A stop that failed ends the wait too, and says so.
    if (auto self = weak.lock()) self->finish(failure ? "failed" : "closed", failure);
  }));
}

void QuitSequence::finish(const std::string& outcome, const std::exception_ptr& failure) {
  if (finished_) return;
  finished_ = true;
  deferring_ = false;
  // This ends the sleep once the stop has won. A stop still running when the deadline wins is not
  // cancelled here; if it completes later, its finish() returns at the first check.
  if (deadlineTask_) deadlineTask_->cancel();
  if (log_) {
    observability::LogRecord record;
    record.ts = clock_->now();
    record.level = failure ? observability::LogLevel::warning : observability::LogLevel::info;
    record.category = "iroh.host";
    record.message = "kivQuitRelayFinished";
    record.event = "kivQuitRelayFinished";
    record.fields.emplace("outcome", observability::public_(outcome));
    if (const auto caught = observability::caughtErrorFields("QuitSequence.stop", failure)) {
      for (const auto& [key, value] : *caught) record.fields.emplace(key, value);
    }
    log_->write(record);
  }
  terminate_();
}

std::vector<std::string> windowIdentifiers() { return {"main", "pairing", "connection", "devices", "advanced"}; }

std::optional<CompanionPane> paneForWindowIdentifier(const std::string& identifier) {
  if (identifier == "main" || identifier == "pairing" || identifier == "connection") return CompanionPane::pairing;
  if (identifier == "devices") return CompanionPane::devices;
  if (identifier == "advanced") return CompanionPane::advanced;
  return std::nullopt;
}

std::string windowOpenerAnswer(const std::string& identifier) {
  return paneForWindowIdentifier(identifier) ? "opened" : "unknown window id: " + identifier;
}

}  // namespace varn::app
