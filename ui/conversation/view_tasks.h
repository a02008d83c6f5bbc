#pragma once
// Where the conversation views' models run their work: tasks that await the
// owner's callbacks run on the interface thread's executor, parsing and
// diffing on a background one, and time comes from the injected clock.
// Texts cross into Qt through `qs` and back through `us`, a catalogue key's
// text through `keyText` (ui/theme/qt_text.h).

#include "support/task.h"
#include "ui/theme/qt_text.h"

namespace varn::support {
class Clock;
}

namespace varn::ui::conversation {

struct ViewTasks {
  support::Executor main;        // the interface thread's executor
  support::Executor background;  // parsing, diffing, splitting
  support::Clock* clock = nullptr;
};

// The views' names for the one conversion (also reached as conversation::qs).
using ui::keyText;
using ui::qs;
using ui::us;

}  // namespace varn::ui::conversation
