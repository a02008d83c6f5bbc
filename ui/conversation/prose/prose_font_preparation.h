#pragma once
// Private to ui/conversation: the fonts settled agent prose draws in, made
// ready before a reply first settles. Loading a font's engine, measuring its
// advances and drawing its glyphs for the first time is work a process does
// once per font; done inside a reply's settle it was about half of the
// first one. Main thread only.

#include <QFont>

#include <vector>

namespace varn::ui::prose {

// The fonts the settled rows of agent prose at `bodyPointSize` draw and
// estimate their text in, the user's text size at `textScale`: each run
// style of a paragraph (strong, emphasis, code, a web link and its globe),
// the common ones of each heading level and of a table's header and body
// cells, a code card's code and title.
std::vector<QFont> settledProseFonts(double bodyPointSize, double textScale);

// Makes those fonts ready in the event loop's coming turns, one font a
// turn, once per process and size: each font's engine loaded, its advances
// measured for the rows' estimates, and its printable ASCII characters drawn
// once at the screens' device pixel ratio, so that its glyph cache holds
// them. Asked again for a size under way or done, it does nothing.
void prepareSettledProseFonts(double bodyPointSize, double textScale);

}  // namespace varn::ui::prose
