#pragma once
// A window's toast: a short message at its top, dismissed after a fixed
// time or straight away on a tap, with at most one action run by that tap.
//
// States: hidden (no toast, no action, nothing pending) and shown (a toast,
// its action if any, one pending dismissal). `present` replaces whatever is
// shown and restarts the full duration; the duration's end, a tap and
// `dismiss` hide. A cancelled dismissal never hides, even when its sleep had
// already ended; a presenter that goes away while a dismissal sleeps is not
// kept alive by it, and the dismissal then does nothing.
//
// Main thread only (the window's thread); the dismissal runs as a task on the
// given executor, which must be that thread's, sleeping on the given clock
// (both must outlive the presenter's pending dismissal). `currentChanged` is
// announced only when the message shown changes (the same message presented
// again is not announced and does not animate); `actionChanged` when whether
// a tap runs an action changes.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/clock.h"
#include "support/task.h"

namespace varn::ui {

struct Toast {
  std::string message;  // already localised
  friend bool operator==(const Toast&, const Toast&) = default;
};

class ToastPresenter : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY currentChanged)
  Q_PROPERTY(QString message READ message NOTIFY currentChanged)
  Q_PROPERTY(bool hasAction READ hasAction NOTIFY actionChanged)

 public:
  ToastPresenter(support::Executor executor, support::Clock& clock, support::Duration duration,
                 QObject* parent = nullptr);
  ~ToastPresenter() override;

  void present(Toast toast, std::function<void()> action = {});
  // Hides the toast at once and forgets its action and pending dismissal.
  Q_INVOKABLE void dismiss();
  // A tap on the toast: takes the action, dismisses, then runs the action.
  Q_INVOKABLE void tap();

  const std::optional<Toast>& current() const { return current_; }
  support::Duration duration() const { return duration_; }
  bool shown() const { return current_.has_value(); }
  QString message() const;
  bool hasAction() const { return static_cast<bool>(action_); }
  // Whether an automatic dismissal is pending (for tests).
  bool dismissalPending() const;

 Q_SIGNALS:
  void currentChanged();
  void actionChanged();

 private:
  void setCurrent(std::optional<Toast> toast);
  void setAction(std::function<void()> action);

  struct Dismissal;
  support::Executor executor_;
  support::Clock& clock_;
  const support::Duration duration_;
  std::optional<Toast> current_;
  std::function<void()> action_;
  std::shared_ptr<Dismissal> dismissal_;     // the pending one
  std::shared_ptr<ToastPresenter*> alive_;  // weakly held by dismissals
};

}  // namespace varn::ui
