/*
 * Turns one key press into one action, choosing first by key, then by modifiers and the composer's
 * state, and works out where the suggestion highlight lands. Both functions are pure: they keep
 * nothing and perform nothing.
 */
#include "ui/conversation/composer/composer_keys.h"

namespace varn::ui::conversation {

ComposerKeyAction composerKeyAction(int key, Qt::KeyboardModifiers modifiers, const ComposerKeyState& state) {
  // The keypad bit goes first, because the arrows, paging keys, Home and End compare `held`
  // exactly, and a keypad key would otherwise fail those tests.
  const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
  const bool shift = held.testFlag(Qt::ShiftModifier);
  const bool alternative = held.testFlag(Qt::AltModifier) || held.testFlag(Qt::MetaModifier);
  switch (key) {
    case Qt::Key_Tab:
      return shift ? ComposerKeyAction::focusPrevious : ComposerKeyAction::focusNext;
    case Qt::Key_Backtab:
      return ComposerKeyAction::focusPrevious;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Composition is tested before the modifiers, so Shift+Return also commits while composing.
      if (state.composing) return ComposerKeyAction::commitComposition;
      if (alternative) return ComposerKeyAction::field;
      if (shift) return held.testFlag(Qt::ControlModifier) ? ComposerKeyAction::field : ComposerKeyAction::newLine;
      return state.suggestionsOffered ? ComposerKeyAction::pickSuggestion : ComposerKeyAction::send;
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (state.composing || !state.suggestionsOffered || held != Qt::NoModifier) return ComposerKeyAction::field;
      return key == Qt::Key_Down ? ComposerKeyAction::nextSuggestion : ComposerKeyAction::previousSuggestion;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      if (state.composing || held != Qt::NoModifier) return ComposerKeyAction::field;
      if (state.textOverflows) return key == Qt::Key_PageUp ? ComposerKeyAction::pageUp : ComposerKeyAction::pageDown;
      return state.ownerScrolls ? ComposerKeyAction::conversation : ComposerKeyAction::field;
    case Qt::Key_Home:
    case Qt::Key_End:
      return held == Qt::ControlModifier && state.draftEmpty && !state.composing && state.ownerScrolls
                 ? ComposerKeyAction::conversation
                 : ComposerKeyAction::field;
    default:
      return ComposerKeyAction::field;
  }
}

int movedSuggestion(int current, int step, int count) {
  if (count <= 0) return 0;
  // The remainder keeps the sign of the dividend: of 3 rows, 2 + 1 gives 0, while 0 - 1 gives -1,
  // which the next line turns into 2.
  const int moved = (current + step) % count;
  return moved < 0 ? moved + count : moved;
}

}  // namespace varn::ui::conversation
