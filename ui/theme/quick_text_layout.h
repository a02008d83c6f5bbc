#pragma once
// Where Qt Quick would put a plain text and what anchors centre, for items
// that draw in one node what Text items and anchored items drew: the diff
// viewer's code rows, a glyph's image, a prose row's marks. Main thread
// only (text layout).

#include <Qt>

class QFont;
class QString;
class QTextLayout;

namespace varn::ui {

// One line laid out as a Qt Quick Text lays out a plain, unwrapped text
// (design metrics, aligned left), at the layout's top left; read in
// `direction` (its own text's, by default), its left edge there either way.
void layOutAsText(QTextLayout& layout, const QString& text, const QFont& font,
                  Qt::LayoutDirection direction = Qt::LayoutDirectionAuto);

// Where a centre anchor puts an extent's centre: the centre of an odd whole
// number of points lies on a point's edge, half a point on.
double anchoredCentre(double extent);

}  // namespace varn::ui
