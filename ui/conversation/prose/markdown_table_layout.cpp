#include "ui/conversation/prose/markdown_table_layout.h"

#include <QQmlEngine>

#include "markdown/markdown_table.h"
#include "ui/conversation/prose/markdown_table_cell.h"
#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/prose/prose_label_setup.h"

namespace varn::ui {

MarkdownTableLayout::MarkdownTableLayout(QQuickItem* parent) : QQuickItem(parent) {}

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

void MarkdownTableLayout::setCellRule(QQmlComponent* component) {
  if (component == cellRule_) return;
  cellRule_ = component;
  Q_EMIT cellComponentsChanged();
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
    QQmlComponent* label = conversation::proseLabelComponent(*engine);
    for (const QVariant& cell : model_->cells(overflow_)) {
      new MarkdownTableCell(this, cell.toMap(), label, cellRule_, labelShared_);
    }
  }
  laying_ = false;
  layOut();
}

void MarkdownTableLayout::setColumns(int columns) {
  if (columns == columns_) return;
  columns_ = columns;
  Q_EMIT columnsChanged();
  relayout();
}

void MarkdownTableLayout::setRightToLeft(bool rightToLeft) {
  if (rightToLeft == rightToLeft_) return;
  rightToLeft_ = rightToLeft;
  Q_EMIT rightToLeftChanged();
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
  if (ideal != idealWidth_) {
    idealWidth_ = ideal;
    Q_EMIT idealWidthChanged();
  }
}

}  // namespace varn::ui
