#pragma once
// Where the conversation views' models run their work: tasks that await the
// owner's callbacks run on the interface thread's executor, parsing and
// diffing on a background one, and time comes from the injected clock.
// Texts cross into Qt through `qs`, a catalogue key's text through `keyText`.

#include <QString>

#include <string>
#include <string_view>

#include "support/task.h"

namespace varn::support {
class Clock;
}

namespace varn::ui::conversation {

struct ViewTasks {
  support::Executor main;        // the interface thread's executor
  support::Executor background;  // parsing, diffing, splitting
  support::Clock* clock = nullptr;
};

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string us(const QString& text) { return text.toStdString(); }

// The text of a key in the current language (`TolmL10n`), unformatted; a key
// the catalogue lacks reads as the key itself.
QString keyText(std::string_view key);

}  // namespace varn::ui::conversation
