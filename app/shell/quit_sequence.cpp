#include "app/shell/quit_sequence.h"

#include "observability/log_record.h"
#include "observability/log_store.h"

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
  std::weak_ptr<QuitSequence> weak = weak_from_this();
  auto clock = clock_;
  deadlineTask_.emplace(support::spawn(executor_, [weak, clock]() -> support::Task<void> {
    co_await clock->sleep(deadline);
    if (auto self = weak.lock()) self->finish("deadline");
  }));
  stopTask_.emplace(support::spawn(executor_, [weak, listener]() -> support::Task<void> {
    try {
      co_await listener->stop();
    } catch (...) {
      // A stop that failed ends the wait as a close does (a cancelled one
      // finds the sequence gone).
    }
    if (auto self = weak.lock()) self->finish("closed");
  }));
}

void QuitSequence::finish(const std::string& outcome) {
  if (finished_) return;
  finished_ = true;
  deferring_ = false;
  if (deadlineTask_) deadlineTask_->cancel();
  if (log_) {
    observability::LogRecord record;
    record.ts = clock_->now();
    record.level = observability::LogLevel::info;
    record.category = "iroh.host";
    record.message = "kivQuitRelayFinished";
    record.event = "kivQuitRelayFinished";
    record.fields.emplace("outcome", observability::public_(outcome));
    log_->write(record);
  }
  terminate_();
}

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
