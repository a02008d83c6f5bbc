#pragma once
// The desktop's caret convention for every text field of the application
// (caret_blink_rules.h). Qt blinks a focused field's caret for as long as it
// has the focus, every window drawn twice a second; GTK's programs stop it
// after the desktop's blink timeout. This watches the application's input
// (an event filter on it: the platform's key and pointer events, the input
// method's, and the focus coming to a window or an item) and, once the
// timeout has passed without any, sets the application's cursor flash time
// to 0, which Qt Quick's TextInput and TextEdit take at once: their caret
// stops blinking and stays shown. The next input sets the platform's flash
// time back and they blink again. A flash time set by anyone else becomes
// the one it sets back (0 keeps the caret still throughout).
//
// One per application, held by what makes the application's windows (the
// shell's QtShell, the views host), made once the QGuiApplication exists and
// before its windows show; two at once would each set the flash time. Main
// thread only: `executor` is that thread's, and the wait for the timeout
// sleeps on `clock`, which must outlive it.

#include <QObject>

#include <memory>

#include "support/clock.h"
#include "support/task.h"

class QEvent;

namespace varn::ui {

class CaretBlink : public QObject {
  Q_OBJECT

 public:
  // Blinking from now, for kDefaultCaretBlinkTimeout.
  CaretBlink(support::Executor executor, support::Clock& clock, QObject* parent = nullptr);
  ~CaretBlink() override;

  // The desktop's timeout (caretBlinkTimeoutOf).
  void setTimeout(support::Duration timeout);
  // Whether the carets blink now, as far as the timeout goes.
  bool blinking() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct State;
  void input();
  void waitForTheTimeout();
  void applyFlashTime();

  support::Executor executor_;
  support::Clock& clock_;
  std::shared_ptr<State> state_;
};

}  // namespace varn::ui
