#include "ui/theme/focus_chain.h"

#include <QMetaObject>
#include <QQuickItem>
#include <QVariant>

namespace varn::ui::focus_chain {

// The nearest scrolling view above `item`, none when there is none.
QQuickItem* scrollingViewOf(QQuickItem& item) {
  for (QQuickItem* view = item.parentItem(); view; view = view->parentItem()) {
    if (view->inherits("QQuickFlickable")) return view;
  }
  return nullptr;
}

double lengthNamed(const QQuickItem& view, const char* name) {
  const QVariant value = view.property(name);
  return value.isValid() ? value.toDouble() : 0.0;
}

// A view's room: its height less what it says covers its top and its foot
// (`revealBottom`, else `coveredBottom`).
ScrollRoom roomOf(const QQuickItem& view) {
  const QVariant reveal = view.property("revealBottom");
  return ScrollRoom::of(view.height(), lengthNamed(view, "coveredTop"),
                        reveal.isValid() ? reveal.toDouble() : lengthNamed(view, "coveredBottom"));
}

ScrollRoom uncoveredOf(const QQuickItem& view) {
  return ScrollRoom::of(view.height(), lengthNamed(view, "coveredTop"), lengthNamed(view, "coveredBottom"));
}

// The offsets a Flickable takes: from its content's top (its top margin
// above it) to its end (its bottom margin below it).
ScrollBounds boundsOf(const QQuickItem& view) {
  const double least = lengthNamed(view, "originY") - lengthNamed(view, "topMargin");
  const double end =
      lengthNamed(view, "originY") + lengthNamed(view, "contentHeight") + lengthNamed(view, "bottomMargin");
  return {least, end - view.height()};
}

double contentYOf(const QQuickItem& view) { return view.property("contentY").toDouble(); }

// A view that keeps a reading place is told a move is the reader's own
// (`readerMoves`), so that it does not put the list back under the focus.
void tellReaderMoves(QQuickItem& view, bool moving) {
  if (view.metaObject()->indexOfMethod("readerMoves(QVariant)") < 0) return;
  QMetaObject::invokeMethod(&view, "readerMoves", Q_ARG(QVariant, QVariant(moving)));
}

// Sets the view's content offset and has a list make the rows it now shows.
void placeContent(QQuickItem& view, double contentY) {
  view.setProperty("contentY", contentY);
  if (view.metaObject()->indexOfMethod("forceLayout()") >= 0) {
    // The first layout makes the rows that came into view; the second asks
    // for those just beyond it, which a list asks for only after a pause
    // once its scroll made rows (the next Tab finishes them).
    QMetaObject::invokeMethod(&view, "forceLayout");
    QMetaObject::invokeMethod(&view, "forceLayout");
  }
}

void scrollTo(QQuickItem& view, double contentY) {
  tellReaderMoves(view, true);
  placeContent(view, contentY);
  tellReaderMoves(view, false);
}

QRectF frameIn(const QQuickItem& item, const QQuickItem& in) {
  return item.mapRectToItem(&in, QRectF(0, 0, item.width(), item.height()));
}

}  // namespace varn::ui::focus_chain
