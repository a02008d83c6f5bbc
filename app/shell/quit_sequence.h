#pragma once
// Quitting, and where the window opener moves the user.
//
// A quit waits for the Kiv listener to close, for at most 4 s; without an
// enabled listener it happens at once. A second request while one waits
// changes nothing. The outcome ("closed", "failed" with the stop's error, or
// "deadline") is logged as "kivQuitRelayFinished" in "iroh.host". The connector engine is not stopped
// at quit. Main executor only.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/model_ports.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace varn::observability {
class LogSink;
}

namespace varn::app {

class QuitSequence : public std::enable_shared_from_this<QuitSequence> {
 public:
  static constexpr auto deadline = std::chrono::seconds(4);

  QuitSequence(support::Executor executor, std::shared_ptr<support::Clock> clock,
               std::function<std::shared_ptr<KivListener>()> listener, std::function<void()> terminate,
               std::shared_ptr<observability::LogSink> log);
  // Terminates now, or once the listener closed or the deadline passed.
  void requestQuit();
  bool deferring() const { return deferring_; }
  // Where the outcome is logged (the composition's sink, once there is one).
  void setLog(std::shared_ptr<observability::LogSink> log) { log_ = std::move(log); }

 private:
  void finish(const std::string& outcome, const std::exception_ptr& failure = nullptr);

  support::Executor executor_;
  std::shared_ptr<support::Clock> clock_;
  std::function<std::shared_ptr<KivListener>()> listener_;
  std::function<void()> terminate_;
  std::shared_ptr<observability::LogSink> log_;
  bool deferring_ = false;
  bool finished_ = false;
  // The deadline and the listener's stop: cancelled when the sequence goes.
  std::optional<support::ScopedTask<void>> deadlineTask_;
  std::optional<support::ScopedTask<void>> stopTask_;
};

// The panes of the window, in the sidebar's order.
enum class CompanionPane { pairing, devices, advanced };
// The window identifiers the opener knows, in this order: "main",
// "pairing", "connection", "devices", "advanced".
std::vector<std::string> windowIdentifiers();
// The pane a window identifier selects: "main", "pairing" and "connection"
// the pairing pane, "devices", "advanced"; none for anything else (exact,
// case-sensitive).
std::optional<CompanionPane> paneForWindowIdentifier(const std::string& identifier);
// The opener's answer: "opened", or "unknown window id: " and the identifier.
std::string windowOpenerAnswer(const std::string& identifier);

}  // namespace varn::app
