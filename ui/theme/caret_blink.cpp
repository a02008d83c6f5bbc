#include "ui/theme/caret_blink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

#include "support/task_handle.h"
#include "ui/theme/caret_blink_rules.h"

namespace varn::ui {

namespace {

// An event that counts as the user's input: what the platform hands a
// window from the keyboard and the pointer (not the copies Qt Quick hands
// on to items, nor the hover it makes up as items move under a still
// pointer), what the input method sends the focused field, and the focus
// coming to a window or an item (in any window: the focus object of the
// application follows only its active one).
bool countsAsInput(const QEvent& event) {
  switch (event.type()) {
    case QEvent::InputMethod:
    case QEvent::FocusIn:
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
      return event.spontaneous();
    default:
      return false;
  }
}

}  // namespace

struct CaretBlink::State {
  State(CaretBlink& o, support::Instant now) : owner(o), rules(kDefaultCaretBlinkTimeout, now) {}
  CaretBlink& owner;
  CaretBlinkRules rules;
  // The platform's flash time, which a blinking caret has.
  int flashTime = 0;
  // Whether the flash time changing now is this one's own doing.
  bool applying = false;
  support::ScopedTask<void> wait;  // until the rules' stop, while the caret blinks
};

CaretBlink::CaretBlink(support::Executor executor, support::Clock& clock, QObject* parent)
    : QObject(parent),
      executor_(std::move(executor)),
      clock_(clock),
      state_(std::make_shared<State>(*this, clock_.monotonicNow())) {
  QStyleHints* hints = QGuiApplication::styleHints();
  state_->flashTime = hints->cursorFlashTime();
  connect(hints, &QStyleHints::cursorFlashTimeChanged, this, [this](int flashTime) {
    if (state_->applying) return;
    state_->flashTime = flashTime;
    if (!state_->rules.blinking()) applyFlashTime();
  });
  qGuiApp->installEventFilter(this);
  waitForTheTimeout();
}

CaretBlink::~CaretBlink() {
  // The application's carets blink again as the platform has them.
  if (!state_->rules.blinking()) {
    state_->rules.input(clock_.monotonicNow());
    applyFlashTime();
  }
}

void CaretBlink::setTimeout(support::Duration timeout) {
  state_->rules.setTimeout(timeout);
  if (state_->rules.blinking()) waitForTheTimeout();
}

bool CaretBlink::blinking() const { return state_->rules.blinking(); }

bool CaretBlink::eventFilter(QObject* watched, QEvent* event) {
  if (countsAsInput(*event)) input();
  return QObject::eventFilter(watched, event);
}

void CaretBlink::input() {
  if (!state_->rules.input(clock_.monotonicNow())) return;
  applyFlashTime();
  waitForTheTimeout();
}

void CaretBlink::applyFlashTime() {
  State& s = *state_;
  s.applying = true;
  QGuiApplication::styleHints()->setCursorFlashTime(s.rules.blinking() ? s.flashTime : 0);
  s.applying = false;
}

// Sleeps until the rules' stop, and again while inputs move it on; stops
// the blink once it is due.
void CaretBlink::waitForTheTimeout() {
  support::Clock& clock = clock_;
  state_->wait = support::ScopedTask<void>(support::spawnWeak(
      executor_, std::weak_ptr<State>(state_), [&clock](std::weak_ptr<State> weak) -> support::Task<void> {
        for (;;) {
          support::Instant until;
          {
            const std::shared_ptr<State> state = weak.lock();
            if (!state) co_return;
            if (state->rules.stopsNow(clock.monotonicNow())) {
              state->owner.applyFlashTime();
              co_return;
            }
            until = state->rules.stopsAt();
          }
          if (!co_await clock.reachedUntil(until)) co_return;
        }
      }));
}

}  // namespace varn::ui
