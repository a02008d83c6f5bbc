// The composer's view model: what a key pressed in the input field does
// (composer_keys.h), with the suggestions the arrows highlight.
#include "ui/conversation/composer/composer_view_model.h"

#include <QString>
#include <QVariantMap>

#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_keys.h"
#include "ui/conversation/composer/composer_menu_controller.h"
#include "ui/conversation/composer/composer_menus_model.h"
#include "ui/conversation/composer/composer_placement_model.h"
#include "ui/conversation/composer/composer_send_model.h"

namespace varn::ui::conversation {

// Turns one key press into an action. The flags in `field` and the state of the menus go to
// composerKeyAction, which picks the action. Sending and the suggestion moves are done here, and
// the rest goes back as flags for the caller to carry out.
QVariantMap ComposerViewModel::inputKey(int key, int modifiers, bool composingNow, const QVariantMap& field) {
  const int count = menus_->offeredCount();
  // A flag left out of `field` reads as false, because an invalid QVariant converts to false.
  const auto fact = [&field](const char* name) { return field.value(QString::fromLatin1(name)).toBool(); };
  // Composition counts if either the caller or the view model itself reports it.
  const ComposerKeyState state{composingNow || composing(), count > 0, fact("overflows"), fact("empty"),
                               fact("ownerScrolls")};
  const ComposerKeyAction action = composerKeyAction(key, Qt::KeyboardModifiers::fromInt(modifiers), state);
  switch (action) {
    case ComposerKeyAction::send:
      sending_->send();
      break;
    case ComposerKeyAction::pickSuggestion:
      menus_->pickSuggestion();
      break;
    case ComposerKeyAction::nextSuggestion:
    case ComposerKeyAction::previousSuggestion:
      menus_->moveSuggestion(action == ComposerKeyAction::nextSuggestion ? 1 : -1);
      refresh();
      break;
    default:
      break;
  }
  // At most one flag besides `accepted` is true. A send gives `accepted` alone, since it is
  // already done; `field` gives none, which leaves the key to the input field.
  return {{QStringLiteral("accepted"), action != ComposerKeyAction::field},
          {QStringLiteral("newLine"), action == ComposerKeyAction::newLine},
          {QStringLiteral("commit"), action == ComposerKeyAction::commitComposition},
          {QStringLiteral("focusNext"), action == ComposerKeyAction::focusNext},
          {QStringLiteral("focusPrevious"), action == ComposerKeyAction::focusPrevious},
          {QStringLiteral("pageUp"), action == ComposerKeyAction::pageUp},
          {QStringLiteral("pageDown"), action == ComposerKeyAction::pageDown},
          {QStringLiteral("conversation"), action == ComposerKeyAction::conversation}};
}

// Closes one layer per press, the overlay before the slash panel, and returns whether the press
// was used.
bool ComposerViewModel::escapePressed() {
  if (overlayOpen()) {
    menus_->dismissOverlay();
    return true;
  }
  // The panel is asked to close only while it is shown; otherwise the result is false.
  return placement_->slashPanelShown() && controller_->menus().dismissSlashPanel();
}

}  // namespace varn::ui::conversation
