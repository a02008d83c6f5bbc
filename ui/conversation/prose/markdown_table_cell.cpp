#include "ui/conversation/prose/markdown_table_cell.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <utility>
#include <vector>

#include "ui/conversation/prose/markdown_block_row.h"
#include "ui/conversation/prose/painted_prose_label.h"
#include "ui/conversation/prose/prose_label_setup.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui {

namespace {
constexpr double kMaxTextWidth = tokens::md_table::cellMaxWidth;
constexpr double kRuleOuterInsetPixels = tokens::md_table::ruleOuterInsetPixels;
double number(const QVariantMap& cell, const char* key) { return cell.value(QLatin1String(key)).toDouble(); }
bool flag(const QVariantMap& cell, const char* key) { return cell.value(QLatin1String(key)).toBool(); }
}  // namespace

MarkdownTableCell::MarkdownTableCell(QQuickItem* parent) : QQuickItem(parent) {}

MarkdownTableCell::MarkdownTableCell(QQuickItem* parent, const QVariantMap& cell, QQmlComponent* label,
                                     QQmlComponent* rule, QObject* shared)
    : QQuickItem(parent), cell_(cell), labelComponent_(label), ruleComponent_(rule), shared_(shared), complete_(true) {
  // Its grid gives it its width, once every cell is measured: a width of
  // its own keeps its measures from widening it, which would lay its label
  // out at the text's width first, only to lay it out again at its column's.
  setWidth(0);
  rebuild();
}

MarkdownTableCell::~MarkdownTableCell() = default;

void MarkdownTableCell::setCell(const QVariantMap& cell) {
  cell_ = cell;
  Q_EMIT cellChanged();
  if (complete_) rebuild();
}

void MarkdownTableCell::setLabelComponent(QQmlComponent* component) {
  if (component == labelComponent_) return;
  labelComponent_ = component;
  Q_EMIT labelChanged();
  if (complete_) rebuild();
}

void MarkdownTableCell::setRuleComponent(QQmlComponent* component) {
  if (component == ruleComponent_) return;
  ruleComponent_ = component;
  Q_EMIT ruleChanged();
  if (complete_) rebuild();
}

void MarkdownTableCell::componentComplete() {
  QQuickItem::componentComplete();
  complete_ = true;
  rebuild();
}

double MarkdownTableCell::available() const { return width() - leading_ - trailing_; }

void MarkdownTableCell::rebuild() {
  // Script may still hold the old label (a selection's handler): it goes
  // once it has returned.
  for (QQuickItem* item : {label_.data(), rule_.data()}) {
    if (!item) continue;
    item->setParentItem(nullptr);
    item->deleteLater();
  }
  label_ = nullptr;
  rule_ = nullptr;
  leading_ = number(cell_, "leading");
  trailing_ = number(cell_, "trailing");
  top_ = number(cell_, "top");
  bottom_ = number(cell_, "bottom");
  minHeight_ = number(cell_, "minHeight");
  roomBefore_ = number(cell_, "roomBefore");
  bottomAligned_ = flag(cell_, "bottomAligned");
  insetRuleLeading_ = flag(cell_, "insetRuleLeading");
  insetRuleTrailing_ = flag(cell_, "insetRuleTrailing");

  std::vector<std::pair<const char*, QVariant>> properties{
      {"width", std::min(available(), kMaxTextWidth)},
      {"styled", cell_.value(QStringLiteral("label"))},
      {"plain", cell_.value(QStringLiteral("plain"))},
      {"selectionSemibold", flag(cell_, "selectionSemibold")},
      {"horizontalAlignment", cell_.value(QStringLiteral("textAlignment"))}};
  const QVariant selection = cell_.value(QStringLiteral("selectionPointSize"));
  if (selection.isValid()) properties.emplace_back("selectionPointSize", selection);
  if (shared_) properties.emplace_back("shared", QVariant::fromValue<QObject*>(shared_.data()));
  // The engine's own label component: a label painted until it is needed.
  QQmlEngine* engine = labelComponent_ ? labelComponent_->engine() : nullptr;
  if (engine && labelComponent_ == conversation::proseLabelComponent(*engine)) {
    label_ = conversation::makeProseLabel(*engine, this, properties, true);
  } else {
    label_ = makeChildItem(labelComponent_, this, properties);
  }
  if (label_) {
    connect(label_, &QQuickItem::implicitWidthChanged, this, &MarkdownTableCell::measure);
    connect(label_, &QQuickItem::implicitHeightChanged, this, &MarkdownTableCell::measure);
    connect(label_, &QQuickItem::widthChanged, this, &MarkdownTableCell::place);
    connect(label_, &QQuickItem::heightChanged, this, &MarkdownTableCell::place);
  }
  const QVariant rule = cell_.value(QStringLiteral("rule"));
  if (rule.isValid()) rule_ = makeChildItem(ruleComponent_, this, {{"color", rule}});
  measure();
  place();
  Q_EMIT labelItemChanged();
}

void MarkdownTableCell::measure() {
  const double labelWidth = label_ ? label_->implicitWidth() : 0;
  const double labelHeight = label_ ? label_->implicitHeight() : 0;
  setImplicitSize(std::min(labelWidth, kMaxTextWidth) + leading_ + trailing_,
                  std::max(minHeight_, labelHeight + top_ + bottom_));
}

// How far a rule stops short of the table's outer edges: whole pixels.
void MarkdownTableCell::place() {
  if (label_) {
    label_->setWidth(std::min(available(), kMaxTextWidth));
    label_->setX(leading_ + roomBefore_ * (available() - label_->width()));
    label_->setY(bottomAligned_ ? height() - bottom_ - label_->height() : top_);
  }
  if (rule_) {
    const QScreen* screen = window() ? window()->screen() : nullptr;
    const double pixel = kRuleOuterInsetPixels / (screen ? screen->devicePixelRatio() : 1.0);
    const double x = insetRuleLeading_ ? pixel : 0;
    rule_->setX(x);
    rule_->setWidth(width() - x - (insetRuleTrailing_ ? pixel : 0));
  }
}

void MarkdownTableCell::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  if (complete_) place();
}

}  // namespace varn::ui
