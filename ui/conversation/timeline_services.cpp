/*
 * Adapts two needs of the timeline to Qt and the localisation tables: a repeating callback that
 * runs for as long as the caller keeps the returned timer, and a lookup function that holds no
 * state of its own.
 */
#include "ui/conversation/timeline_services.h"

#include <QTimer>

#include <algorithm>

#include "support/visit.h"
#include "ui/theme/l10n.h"

namespace varn::ui::conversation {
namespace {

class QtFrameTimer final : public timeline::FrameTimer {
 public:
  QtFrameTimer(std::chrono::milliseconds interval, std::function<void()> fire) : fire_(std::move(fire)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval);
    // The connection has no receiver object and ends with its sender. timer_ is declared after
    // fire_, so it is destroyed first and no timeout reaches a dead callback.
    QObject::connect(&timer_, &QTimer::timeout, [this] { fire_(); });
    timer_.start();
  }

 private:
  std::function<void()> fire_;
  QTimer timer_;  // stops when destroyed
};

}  // namespace

std::unique_ptr<timeline::FrameTimer> QtFrameTimerSource::startRepeating(std::chrono::nanoseconds interval,
                                                                         std::function<void()> fire) {
  // The cast drops the fraction: 16,666,667 ns gives 16 ms. 500,000 ns would give 0, with which a
  // QTimer fires on every pass of the event loop, hence the floor of 1 ms.
  const auto milliseconds =
      std::max(std::chrono::duration_cast<std::chrono::milliseconds>(interval), std::chrono::milliseconds(1));
  return std::make_unique<QtFrameTimer>(milliseconds, std::move(fire));
}

timeline::TextLookup timelineTexts() {
  return [](std::string_view key, const std::vector<timeline::TextArgument>& arguments) {
    if (arguments.empty()) return TolmL10n::string(key);
    std::vector<L10nArgument> converted;
    converted.reserve(arguments.size());
    for (const timeline::TextArgument& argument : arguments) {
      std::visit(support::Overloaded{[&](std::int64_t n) { converted.emplace_back(n); },
                                     [&](const std::string& s) { converted.emplace_back(s); }},
                 argument);
    }
    // The span only borrows converted, which lives until the call has returned.
    return TolmL10n::shared().string(key, std::span<const L10nArgument>(converted.data(), converted.size()));
  };
}

}  // namespace varn::ui::conversation
