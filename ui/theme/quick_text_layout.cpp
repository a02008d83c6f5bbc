/*
 * Lays out one unwrapped line in the caller's QTextLayout, and separately computes where an
 * anchored extent has its centre.
 */
#include "ui/theme/quick_text_layout.h"

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <cfloat>

namespace varn::ui {

void layOutAsText(QTextLayout& layout, const QString& text, const QFont& font, Qt::LayoutDirection direction) {
  layout.setFont(font);
  layout.setText(text);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setUseDesignMetrics(true);
  if (direction != Qt::LayoutDirectionAuto) {
    option.setTextDirection(direction);
    // AlignAbsolute keeps left meaning left; without it Qt mirrors AlignLeft for right-to-left
    // text, which would push the line to the far end of the FLT_MAX width.
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  }
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) {
    line.setLineWidth(FLT_MAX);
    line.setPosition(QPointF(0, 0));
  }
  layout.endLayout();
}

double anchoredCentre(double extent) {
  // The cast drops the fraction before the parity test: 7.6 counts as odd 7 and gives (7.6 + 1) /
  // 2 = 4.3.
  const auto whole = static_cast<long long>(extent);
  return whole % 2 != 0 ? (extent + 1) / 2 : extent / 2;
}

}  // namespace varn::ui
