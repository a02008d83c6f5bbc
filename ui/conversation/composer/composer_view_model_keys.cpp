// The composer's view model: what a key pressed in the input field does
// (composer_keys.h), with the suggestions the arrows highlight.
#include "ui/conversation/composer/composer_view_model.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "support/enum_names.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_keys.h"
#include "ui/conversation/composer/composer_menu_controller.h"
#include "ui/conversation/composer/composer_send_model.h"
#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

QStringList ComposerViewModel::offeredSuggestions() const {
  QStringList out;
  if (sending_->dictating()) return out;
  const auto& evaluation = controller_->evaluate();
  if (evaluation.skillQuery) {
    for (const auto& entry : *evaluation.suggestions) out.push_back(QStringLiteral("skill:") + qs(entry.name));
  } else if (!fullscreen()) {
    for (const auto command : evaluation.slashCommands) {
      out.push_back(QStringLiteral("slash:") + qs(support::rawValue(command)));
    }
  }
  return out;
}

void ComposerViewModel::pickSuggestion() {
  const int index = suggestionMoved_ ? suggestionIndex_ : 0;
  if (index < 0 || index >= offered_.size()) return;
  const QString key = offered_.at(index);
  if (key.startsWith(QStringLiteral("skill:"))) {
    chooseSkill(key.mid(6));
  } else {
    selectSlashCommand(key.mid(6));
  }
}

QVariantMap ComposerViewModel::inputKey(int key, int modifiers, bool composingNow) {
  const auto count = static_cast<int>(offered_.size());
  const ComposerKeyState state{composingNow || composing(), count > 0};
  const ComposerKeyAction action = composerKeyAction(key, Qt::KeyboardModifiers::fromInt(modifiers), state);
  switch (action) {
    case ComposerKeyAction::send:
      sending_->send();
      break;
    case ComposerKeyAction::pickSuggestion:
      pickSuggestion();
      break;
    case ComposerKeyAction::nextSuggestion:
    case ComposerKeyAction::previousSuggestion:
      // From the first row, highlighted or not, when none was moved yet.
      suggestionIndex_ = movedSuggestion(suggestionIndex_, action == ComposerKeyAction::nextSuggestion ? 1 : -1, count);
      suggestionMoved_ = true;
      refresh();
      break;
    default:
      break;
  }
  return {{QStringLiteral("accepted"), action != ComposerKeyAction::field},
          {QStringLiteral("newLine"), action == ComposerKeyAction::newLine},
          {QStringLiteral("commit"), action == ComposerKeyAction::commitComposition},
          {QStringLiteral("focusNext"), action == ComposerKeyAction::focusNext},
          {QStringLiteral("focusPrevious"), action == ComposerKeyAction::focusPrevious}};
}

bool ComposerViewModel::escapePressed() {
  if (overlayOpen()) {
    dismissOverlay();
    return true;
  }
  return slashPanelShown() && controller_->menus().dismissSlashPanel();
}

}  // namespace varn::ui::conversation
