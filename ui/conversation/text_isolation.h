#pragma once
// A host string that stands among other text (a name in a sentence, a host
// beside a preview, an argument of a localised text) in an isolate of its
// own, its unmatched controls closed, so that it reorders nothing after it
// while a right-to-left string still reads right. Pure functions.

#include <string>
#include <string_view>

namespace varn::ui::conversation {

struct TextIsolation {
  // A host string to stand among other text: in a first-strong isolate
  // (U+2068 ... U+2069), the embeddings, overrides and isolates it leaves
  // open closed before each of its line breaks and at its end, a closing
  // control it never opened left out.
  static std::string isolated(std::string_view text);
  // A host string among other text as it stands there: isolated when it
  // holds a character that can reorder (any from U+0590 on: the
  // right-to-left scripts, the controls and all after them), as it is
  // otherwise (Latin, Greek, Cyrillic, digits and punctuation read the
  // same in an isolate or out of one).
  static std::string amidText(std::string_view text);
  // What closes the embeddings, overrides and isolates `text` leaves open at
  // its end (those its last line opened: a line break ends them all), the
  // innermost first; empty when it leaves none open. Text drawn after it
  // (an ellipsis where it was cut) then reads in the paragraph's own order.
  static std::string closers(std::string_view text);
};

}  // namespace varn::ui::conversation
