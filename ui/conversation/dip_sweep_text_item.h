#pragma once
// One line of text with the conversation's sweep (shimmer_sweep.h): while
// swept, the text at 0.8 with a darker band cut out of it at the phase;
// otherwise the plain text at full opacity. QML animates the phase. Main
// thread only.

#include <QPointF>

#include "ui/theme/painted_items.h"

namespace varn::ui::conversation {

class DipSweepTextItem : public SweepTextItem {
  Q_OBJECT

 public:
  using SweepTextItem::SweepTextItem;

 protected:
  void paintSwept(QPainter* painter, QPointF baseline) override;
};

}  // namespace varn::ui::conversation
