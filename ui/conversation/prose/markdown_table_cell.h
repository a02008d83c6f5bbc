#pragma once
// One cell of a table laid out by its content: the label at most the
// table's cell width wide, padded above and below and at the sides as the
// cell (MarkdownTableModel::Cell) says, at least as high as its row asks
// with the label at the bottom. A table makes every cell of its grid at
// once, so a cell is not a QML box of bindings: its grid
// (MarkdownTableLayout) makes it in C++ from the table model's cell, never
// through script, and it makes its label (a prose label, measured) and
// places it itself. The rule over its top (none over the header row) is
// drawn by its grid, with every other cell's. Main thread only.

#include <QPointer>
#include <QQuickItem>
#include <QRectF>

#include <optional>

#include "ui/conversation/prose/markdown_table_model.h"

class QQmlEngine;

namespace varn::ui {

class MarkdownTableCell : public QQuickItem {
  Q_OBJECT
  // The label.
  Q_PROPERTY(QQuickItem* labelItem READ labelItem CONSTANT)

 public:
  // Its label is made at once, given `shared` (a ProseLabelShared) as its
  // `shared`, if any; `model` is the table's, which draws it whole when
  // asked.
  MarkdownTableCell(QQuickItem* parent, const MarkdownTableModel::Cell& cell, QQmlEngine& engine, QObject* shared,
                    MarkdownTableModel* model);
  ~MarkdownTableCell() override;

  QQuickItem* labelItem() const { return label_; }

  // Where its rule runs, in its own coordinates, where it has one: over
  // its top, `inset` short of the table's outer edges.
  std::optional<QRectF> ruleRect(double inset) const;
  const std::optional<QColor>& ruleColor() const { return box_.rule; }
  // Its cut word's link tapped: the table draws it whole.
  void showWhole();

 protected:
  void geometryChange(const QRectF& next, const QRectF& previous) override;

 private:
  void measure();
  void place();
  double available() const;

  QPointer<QQuickItem> label_;
  MarkdownTableModel::Cell::Box box_;
  QPointer<MarkdownTableModel> model_;
  int row_ = 0;
  int column_ = 0;
};

}  // namespace varn::ui
