/*
 * Shows one toast at a time and hides it again, either through a task that sleeps on the clock or
 * at once on a tap or dismissal. Presenting retires the earlier dismissal, swaps in the action and
 * the message, then spawns a new task. The `cancelled` flag in the shared record is what the task
 * checks on waking, so a retired one cannot hide a newer toast.
 */
#include "ui/theme/toast_presenter.h"

#include "support/task_handle.h"
#include "ui/theme/qt_text.h"

namespace varn::ui {

struct ToastPresenter::Dismissal {
  support::TaskHandle<void> task;
  bool cancelled = false;
};

ToastPresenter::ToastPresenter(support::Executor executor, support::Clock& clock, support::Duration duration,
                               QObject* parent)
    : QObject(parent),
      executor_(std::move(executor)),
      clock_(clock),
      duration_(duration),
      alive_(std::make_shared<ToastPresenter*>(this)) {}

ToastPresenter::~ToastPresenter() {
  if (dismissal_) {
    dismissal_->cancelled = true;
    dismissal_->task.cancel();
  }
}

QString ToastPresenter::message() const {
  return current_ ? qs(current_->message) : QString();
}

bool ToastPresenter::dismissalPending() const { return dismissal_ != nullptr; }

void ToastPresenter::setCurrent(std::optional<Toast> toast) {
  if (toast == current_) return;
  current_ = std::move(toast);
  Q_EMIT currentChanged();
}

void ToastPresenter::setAction(std::function<void()> action) {
  const bool had = static_cast<bool>(action_);
  action_ = std::move(action);
  if (had != static_cast<bool>(action_)) Q_EMIT actionChanged();
}

void ToastPresenter::present(Toast toast, std::function<void()> action) {
  if (dismissal_) {
    dismissal_->cancelled = true;
    dismissal_->task.cancel();
  }
  setAction(std::move(action));
  setCurrent(std::move(toast));
  auto dismissal = std::make_shared<Dismissal>();
  std::weak_ptr<ToastPresenter*> alive = alive_;
  std::weak_ptr<Dismissal> self = dismissal;
  // The task captures the clock and the duration themselves, because the presenter may be gone by
  // the time the sleep ends.
  support::Clock& clock = clock_;
  const support::Duration duration = duration_;
  dismissal->task = support::spawn(executor_, [alive, self, &clock, duration]() -> support::Task<void> {
    // A failed sleep (its cancellation) is not an error: the checks decide.
    const bool reached = co_await clock.reached(duration);
    (void)reached;
    auto presenter = alive.lock();
    auto mine = self.lock();
    if (!presenter || !mine || mine->cancelled) co_return;
    (*presenter)->dismiss();
  });
  dismissal_ = std::move(dismissal);
}

void ToastPresenter::dismiss() {
  if (dismissal_) {
    dismissal_->cancelled = true;
    dismissal_->task.cancel();
    dismissal_.reset();
  }
  setCurrent(std::nullopt);
  setAction({});
}

void ToastPresenter::tap() {
  // Taken out first because `dismiss` clears `action_`. With the member already empty `dismiss`
  // sees no change in it, so the signal is emitted here. Running the action last lets it present a
  // new toast that stays up.
  std::function<void()> action = std::move(action_);
  action_ = {};
  dismiss();
  if (action) {
    Q_EMIT actionChanged();
    action();
  }
}

}  // namespace varn::ui
