#pragma once
// What a user's bubble reads off its text as laid out, for the bubble's model
// and for the prose rows that draw its Markdown: where a secondary click
// opens the copy menu, and how wide the text asks to be. Main thread only
// (a document's layout).

#include <QPointF>
#include <QRectF>

#include <vector>

class QTextDocument;

namespace varn::ui::conversation {

// Where a secondary click on the bubble opens its copy menu: inside the
// bubble and outside every text line and control.
namespace UserBubbleMenuArea {
bool opensMenu(QPointF point, QRectF bubble, const std::vector<QRectF>& excluded);
// The laid-out lines of a text edit's document, in its own coordinates: each
// from its left edge as far as its text goes, from its top through its
// ascent and descent.
std::vector<QRectF> lineRects(const QTextDocument& document);
}  // namespace UserBubbleMenuArea

// How wide a bubble's text asks to be, read off its document as laid out
// at its present width, so that the bubble never has it laid out a second
// time unwrapped: its widest line where no line wrapped, else infinity (it
// wants more than it was given). A line that ends in a line separator broke
// there, it did not wrap.
namespace UserBubbleWidth {
double naturalWidth(const QTextDocument& document);
}  // namespace UserBubbleWidth

}  // namespace varn::ui::conversation
