#pragma once
// When a text field's caret blinks, as the Linux desktop has it: from a
// change of focus or an input (a key, the input method, the pointer) it
// blinks for the desktop's blink timeout, then it stands still, shown, until
// the next one. The timeout is GNOME's org.gnome.desktop.interface
// "cursor-blink-timeout" (whole seconds, at least one), 10 s where the
// desktop gives none. Plain C++; times come from the caller's clock.

#include <chrono>
#include <cstdint>
#include <optional>

#include "support/clock.h"

namespace varn::ui {

inline constexpr std::chrono::seconds kDefaultCaretBlinkTimeout{10};

// The timeout of the desktop's setting `seconds`; none when the value is not
// of the setting's form (less than a second).
std::optional<support::Duration> caretBlinkTimeoutOf(std::int64_t seconds);

class CaretBlinkRules {
 public:
  // Blinking from `now`, as after a change of focus.
  CaretBlinkRules(support::Duration timeout, support::Instant now);

  // An input or a change of focus at `now`; true when it starts the blink
  // again (the caret stood still).
  bool input(support::Instant now);
  // The desktop's new timeout, counted from the last input; a caret that
  // stands still stays so until the next input.
  void setTimeout(support::Duration timeout);
  // When the blink stops if no input comes first.
  support::Instant stopsAt() const;
  // Looks at `now`: true when the blink stops now (it ran, and the timeout
  // has passed since the last input).
  bool stopsNow(support::Instant now);
  bool blinking() const { return blinking_; }

 private:
  support::Duration timeout_;
  support::Instant lastInput_;
  bool blinking_ = true;
};

}  // namespace varn::ui
