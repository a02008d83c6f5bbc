#include "ui/conversation/prose/markdown_table_layout.h"

#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRectangleNode>
#include <QScreen>
#include <QTransform>

#include <vector>

#include "markdown/markdown_table.h"
#include "ui/conversation/prose/markdown_table_cell.h"
#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/prose/painter_node.h"
#include "ui/conversation/prose/rectangle_painting.h"
#include "ui/conversation/prose/text_edit_painter.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui {

namespace {

// A cell's rule: where its cell stands in the grid, where the rule stands
// in its cell, its size and colour.
struct CellRule {
  QPointF cell;
  QRectF rect;
  QColor color;
};

std::vector<CellRule> cellRules(const QQuickItem& grid) {
  // How far a rule stops short of the table's outer edges: whole pixels.
  const QScreen* screen = grid.window() ? grid.window()->screen() : nullptr;
  const double inset = tokens::md_table::ruleOuterInsetPixels / (screen ? screen->devicePixelRatio() : 1.0);
  std::vector<CellRule> rules;
  for (const QQuickItem* child : grid.childItems()) {
    const auto* cell = qobject_cast<const MarkdownTableCell*>(child);
    if (!cell || !cell->isVisible()) continue;
    if (const auto rect = cell->ruleRect(inset)) rules.push_back({cell->position(), *rect, *cell->ruleColor()});
  }
  return rules;
}

// The rules drawn as the software renderer draws a Rectangle of each, at
// its item's transform (each item's place taken as its node's matrix takes
// it, in single precision, and added to its parent's in double).
class RulesNode : public conversation::PainterNode {
 public:
  using PainterNode::PainterNode;

  std::vector<CellRule> rules;

 protected:
  void paint(QPainter& painter) override {
    const QTransform grid = matrix()->toTransform();
    const auto place = [](QPointF at) {
      return QTransform::fromTranslate(static_cast<float>(at.x()), static_cast<float>(at.y()));
    };
    for (const CellRule& rule : rules) {
      painter.setTransform(place(rule.rect.topLeft()) * (place(rule.cell) * grid));
      conversation::paintRectangle(painter, conversation::RectangleLook{{}, rule.rect.size(), 0, rule.color, 0, {}});
    }
  }
};

}  // namespace

MarkdownTableLayout::MarkdownTableLayout(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

QObject* MarkdownTableLayout::modelObject() const { return model_; }

void MarkdownTableLayout::setModel(QObject* model) {
  auto* table = qobject_cast<MarkdownTableModel*>(model);
  if (table == model_) return;
  if (model_) disconnect(model_, nullptr, this, nullptr);
  model_ = table;
  if (model_) connect(model_, &MarkdownTableModel::cellsChanged, this, &MarkdownTableLayout::remake);
  Q_EMIT modelChanged();
  remake();
}

void MarkdownTableLayout::setOverflow(bool overflow) {
  if (overflow == overflow_) return;
  overflow_ = overflow;
  Q_EMIT overflowChanged();
  remake();
}

void MarkdownTableLayout::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  Q_EMIT activeChanged();
  remake();
}

void MarkdownTableLayout::setLabelShared(QObject* shared) {
  if (shared == labelShared_) return;
  labelShared_ = shared;
  Q_EMIT cellComponentsChanged();
  remake();
}

// The model's cells made anew, laid out once they all stand; while it is
// built, once it completes.
void MarkdownTableLayout::remake() {
  if (!isComponentComplete()) return;
  laying_ = true;
  // Script may still hold an old cell's label (a selection's handler): the
  // cells go once it has returned.
  for (QQuickItem* child : childItems()) {
    if (!qobject_cast<MarkdownTableCell*>(child)) continue;
    child->setParentItem(nullptr);
    child->deleteLater();
  }
  // A grid made in C++ (by its table) has no context of its own: the
  // engine is that of the nearest item QML made.
  QQmlEngine* engine = nullptr;
  for (const QQuickItem* item = this; item && !engine; item = item->parentItem()) engine = qmlEngine(item);
  if (active_ && model_ && engine) {
    for (const MarkdownTableModel::Cell& cell : model_->cells(overflow_)) {
      new MarkdownTableCell(this, cell, *engine, labelShared_, model_);
    }
  }
  const bool rightToLeft = model_ && model_->rightToLeft();
  const bool turned = rightToLeft != rightToLeft_;
  rightToLeft_ = rightToLeft;
  laying_ = false;
  layOut();
  if (turned) Q_EMIT rightToLeftChanged();
}

void MarkdownTableLayout::setColumns(int columns) {
  if (columns == columns_) return;
  columns_ = columns;
  Q_EMIT columnsChanged();
  relayout();
}

void MarkdownTableLayout::setAvailableWidth(double width) {
  if (width == availableWidth_) return;
  availableWidth_ = width;
  Q_EMIT availableWidthChanged();
  relayout();
}

void MarkdownTableLayout::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemChildAddedChange && value.item) {
    connect(value.item, &QQuickItem::implicitWidthChanged, this, &MarkdownTableLayout::relayout);
    connect(value.item, &QQuickItem::implicitHeightChanged, this, &MarkdownTableLayout::relayout);
    relayout();
  } else if (change == ItemChildRemovedChange && value.item) {
    disconnect(value.item, nullptr, this, nullptr);
    relayout();
  }
}

// The grid lays out as soon as its cells, their measures or its width change,
// not in a later layout pass: a table made anew inside a list (a row's
// delegate made again) would otherwise read as empty until that pass, and a
// list that holds its bottom takes the difference to its row's guess as a
// move of the rows above, makes the row anew, and so on within one pass.
// The cells a component makes together are laid out once, as it completes.
void MarkdownTableLayout::relayout() {
  if (!laying_ && isComponentComplete()) layOut();
}

void MarkdownTableLayout::componentComplete() {
  QQuickItem::componentComplete();
  remake();
}

void MarkdownTableLayout::layOut() {
  const QList<QQuickItem*> cells = childItems();
  laying_ = true;  // measuring sets widths, which must not ask for another pass
  const auto metrics = markdown::MarkdownTableMetrics::measure(
      columns_ > 0 ? static_cast<std::size_t>(columns_) : 0, static_cast<std::size_t>(cells.size()),
      [&](std::size_t i) { return cells[static_cast<qsizetype>(i)]->implicitWidth(); },
      [&](std::size_t i, double width) {
        QQuickItem* cell = cells[static_cast<qsizetype>(i)];
        cell->setWidth(width);
        return cell->implicitHeight();
      },
      availableWidth_ < 0 ? std::nullopt : std::optional<double>(availableWidth_));
  double ideal = 0;
  if (columns_ > 0) {
    std::vector<double> widths(static_cast<std::size_t>(columns_), 0.0);
    for (qsizetype i = 0; i < cells.size(); ++i) {
      double& column = widths[static_cast<std::size_t>(i % columns_)];
      column = std::max(column, cells[i]->implicitWidth());
    }
    for (const double width : widths) ideal += width;
  }
  for (qsizetype i = 0; i < cells.size(); ++i) {
    const auto place = metrics.place(static_cast<std::size_t>(i), 0, 0, metrics.width(), rightToLeft_);
    cells[i]->setPosition(QPointF(place.x, place.y));
    cells[i]->setSize(QSizeF(place.width, place.height));
  }
  setImplicitSize(metrics.width(), metrics.height());
  laying_ = false;
  update();  // the rules
  if (ideal != idealWidth_) {
    idealWidth_ = ideal;
    Q_EMIT idealWidthChanged();
  }
}

QVariantList MarkdownTableLayout::ruleList() const {
  QVariantList out;
  for (const CellRule& rule : cellRules(*this)) {
    out.push_back(QVariantMap{{QStringLiteral("rect"), rule.rect.translated(rule.cell)},
                              {QStringLiteral("color"), rule.color}});
  }
  return out;
}

QSGNode* MarkdownTableLayout::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  std::vector<CellRule> rules = window() ? cellRules(*this) : std::vector<CellRule>{};
  if (rules.empty()) {
    delete old;
    return nullptr;
  }
  if (conversation::TextEditPainter::paintsOnGuiThread(*window())) {
    // (A window keeps its renderer: a node of the other kind is not this.)
    auto* node = old && old->type() == QSGNode::RenderNodeType ? static_cast<RulesNode*>(old) : nullptr;
    if (!node) {
      delete old;
      node = new RulesNode(window());
    }
    // What the rules cover: on whole points each, which may run a point
    // past where they stand between pixels.
    QRectF bounds;
    for (const CellRule& rule : rules) bounds |= rule.rect.translated(rule.cell);
    node->bounds = QRectF(bounds.toAlignedRect()).adjusted(-1, -1, 1, 1);
    node->rules = std::move(rules);
    node->markDirty(QSGNode::DirtyMaterial);
    return node;
  }
  QSGNode* node = old && old->type() == QSGNode::BasicNodeType ? old : nullptr;
  if (!node) {
    delete old;
    node = new QSGNode;
  }
  while (QSGNode* child = node->firstChild()) {
    node->removeChildNode(child);
    delete child;
  }
  for (const CellRule& rule : rules) {
    QSGRectangleNode* drawn = window()->createRectangleNode();
    drawn->setRect(rule.rect.translated(rule.cell));
    drawn->setColor(rule.color);
    node->appendChildNode(drawn);
  }
  return node;
}

}  // namespace varn::ui
