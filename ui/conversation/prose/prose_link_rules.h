#pragma once
// The links of a prose label as the keyboard reaches them, as a browser
// has them: each link a Tab stop in the order its paragraph is read,
// Return opening it as a click does. What the label's document holds is
// read by its view (prose_link_stops.h); these are the rules.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation::ProseLinkRules {

// What opening a link does, by a click or by Return.
enum class LinkAction {
  none,          // nothing: a destination the views do not open
  opensOutside,  // http, https, mailto: the environment's outer open action
  annotation,    // "varn-annotation": the annotation it cites
  wholeCell,     // a table cell's cut word: the cell drawn whole
};

// A stretch of a label's text in one format: where it stands in the
// label's document (UTF-16 positions) and the destination of the link it
// belongs to (empty: none), with what opening that does.
struct Stretch {
  int start = 0;
  int length = 0;
  std::string destination;
  LinkAction action = LinkAction::none;
};

// One link: the document's positions [start, end) it covers.
struct LinkStop {
  int start = 0;
  int end = 0;
  std::string destination;
  LinkAction action = LinkAction::none;
  friend bool operator==(const LinkStop&, const LinkStop&) = default;
};

// The label's links, each a stop, in the order Tab goes through them: the
// document's, which is the order its paragraphs are read in whatever their
// direction. Adjacent stretches of one destination are one link (a link
// drawn in several formats: a code span in it, a look-alike letter's mark,
// the mark of where it goes); a stretch of no link or of another
// destination ends it. A link that opens nothing is no stop.
std::vector<LinkStop> linkStops(const std::vector<Stretch>& stretches);

// Which of a label's `count` stops Tab (`forward`) enters it at: its
// first; Shift+Tab its last. None for a label without stops.
std::optional<std::size_t> entryStop(std::size_t count, bool forward);

// What an assistive technology reads a stop as, from its text as the
// source holds it: a link that leaves the application its text and where
// it goes ("the notes, https://example.com/notes"), its text alone where
// that is its destination; an annotation reference its text ("Note 2");
// a cell's cut what it does. A link whose text holds nothing of its
// source reads as its destination.
LocalizedText accessibleName(const LinkStop& stop, const std::string& written);

}  // namespace varn::ui::conversation::ProseLinkRules
