#pragma once
// What a key pressed in the composer's input does, as a desktop chat client
// has it: Return sends (Control+Return and the keypad's Enter too),
// Shift+Return breaks the line, Return while an input method composes
// commits the composition and sends nothing, and while suggestions are
// offered (slash commands, skills) Return picks the highlighted one and the
// Up and Down arrows move the highlight. Tab and Shift+Tab (Control+Tab too,
// as a text area has it) move the focus on and back and never insert a tab.
// Page Up and Page Down page through a draft taller than the field shows
// (the caret a field's height of lines up or down); while its text needs no
// paging they are the conversation's, whose list they scroll, as Control+Home
// and Control+End are over an empty draft, where an owner takes them
// (`ownerScrolls`; the arrows, Home and End stay the field's).
// Every other key is the field's own.

#include <Qt>

namespace varn::ui::conversation {

enum class ComposerKeyAction {
  field,               // the field's own key: it edits, moves the caret, or nothing
  send,                // the send button's action (the send rules decide)
  newLine,             // a line break at the caret, over the selection
  commitComposition,   // the input method commits what it composes
  pickSuggestion,      // the highlighted suggestion is chosen
  nextSuggestion,      // the highlight moves down the list
  previousSuggestion,  // the highlight moves up the list
  focusNext,           // the focus moves to the next control
  focusPrevious,       // the focus moves to the previous control
  pageUp,              // the caret a page of the field's text up
  pageDown,            // and down
  conversation,        // the owner's: the conversation's list scrolls
};

struct ComposerKeyState {
  bool composing = false;          // an input method's text is uncommitted
  bool suggestionsOffered = false;  // a suggestion list with a row shows
  bool textOverflows = false;       // the draft is taller than the field shows
  bool draftEmpty = false;          // nothing typed (nor composing)
  bool ownerScrolls = false;        // the owner takes the conversation's keys
};

ComposerKeyAction composerKeyAction(int key, Qt::KeyboardModifiers modifiers, const ComposerKeyState& state);

// The highlighted row of `count` offered suggestions after a move by `step`
// (1 down, -1 up) from `current`: it wraps around at either end; 0 when
// nothing is offered.
int movedSuggestion(int current, int step, int count);

}  // namespace varn::ui::conversation
