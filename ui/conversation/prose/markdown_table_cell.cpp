#include "ui/conversation/prose/markdown_table_cell.h"

#include <QQmlEngine>

#include <algorithm>
#include <utility>
#include <vector>

#include "ui/conversation/prose/painted_prose_label.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui {

namespace {
constexpr double kMaxTextWidth = tokens::md_table::cellMaxWidth;
}  // namespace

MarkdownTableCell::MarkdownTableCell(QQuickItem* parent, const MarkdownTableModel::Cell& cell, QQmlEngine& engine,
                                     QObject* shared, MarkdownTableModel* model)
    : QQuickItem(parent), box_(cell.box), model_(model), row_(cell.row), column_(cell.column) {
  // Its grid gives it its width, once every cell is measured: a width of
  // its own keeps its measures from widening it, which would lay its label
  // out at the text's width first, only to lay it out again at its column's.
  setWidth(0);
  std::vector<std::pair<const char*, QVariant>> properties{
      {"width", std::min(available(), kMaxTextWidth)},
      {"styled", QVariant::fromValue(cell.label)},
      {"plain", cell.plain},
      {"selectionSemibold", cell.selectionSemibold},
      {"horizontalAlignment", static_cast<int>(cell.textAlignment)}};
  if (cell.selectionPointSize) properties.emplace_back("selectionPointSize", *cell.selectionPointSize);
  if (shared) properties.emplace_back("shared", QVariant::fromValue(shared));
  // A label painted until it is needed.
  label_ = conversation::makeProseLabel(engine, this, properties, true);
  if (label_) {
    connect(label_, &QQuickItem::implicitWidthChanged, this, &MarkdownTableCell::measure);
    connect(label_, &QQuickItem::implicitHeightChanged, this, &MarkdownTableCell::measure);
    connect(label_, &QQuickItem::widthChanged, this, &MarkdownTableCell::place);
    connect(label_, &QQuickItem::heightChanged, this, &MarkdownTableCell::place);
  }
  measure();
  place();
}

MarkdownTableCell::~MarkdownTableCell() = default;

// Later: the link's tap is still being handled by the label, which the
// table's cells made anew take with them.
void MarkdownTableCell::showWhole() {
  if (!model_) return;
  QMetaObject::invokeMethod(model_, [model = model_, row = row_, column = column_] {
    if (model) model->showWholeCell(row, column);
  }, Qt::QueuedConnection);
}

double MarkdownTableCell::available() const { return width() - box_.left - box_.right; }

void MarkdownTableCell::measure() {
  const double labelWidth = label_ ? label_->implicitWidth() : 0;
  const double labelHeight = label_ ? label_->implicitHeight() : 0;
  setImplicitSize(std::min(labelWidth, kMaxTextWidth) + box_.left + box_.right,
                  std::max(box_.minHeight, labelHeight + box_.top + box_.bottom));
}

void MarkdownTableCell::place() {
  if (!label_) return;
  label_->setWidth(std::min(available(), kMaxTextWidth));
  label_->setX(box_.left + box_.roomLeft * (available() - label_->width()));
  label_->setY(box_.bottomAligned ? height() - box_.bottom - label_->height() : box_.top);
}

std::optional<QRectF> MarkdownTableCell::ruleRect(double inset) const {
  if (!box_.rule) return std::nullopt;
  const double x = box_.insetRuleLeft ? inset : 0;
  return QRectF(x, 0, width() - x - (box_.insetRuleRight ? inset : 0), tokens::md_table::ruleThickness);
}

void MarkdownTableCell::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  place();
}

}  // namespace varn::ui
