#pragma once
// A text of the conversation views as a localisation key and its arguments,
// so that the rules choose texts without looking them up; the view model
// resolves it through `TolmL10n` when it draws.

#include <string>
#include <vector>

#include "ui/theme/l10n_format.h"

namespace varn::ui::conversation {

struct LocalizedText {
  std::string key;
  std::vector<L10nArgument> arguments;

  // The text in the current language, formatted with the arguments, each
  // text argument that could reorder it in an isolate of its own
  // (TextIsolation::amidText).
  std::string resolved() const;

  friend bool operator==(const LocalizedText&, const LocalizedText&) = default;
};

}  // namespace varn::ui::conversation
