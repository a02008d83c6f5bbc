#pragma once
// The grid of a table laid out by its content: its children are the cells,
// row by row; every column is as wide as its widest cell, spare width is
// shared equally, and a table wider than its space overflows it (the
// scrolling variant proposes no width at all). A table that reads right
// to left (its model's `rightToLeft`) has its columns mirrored. Rows are
// as tall as their tallest cell at the column's width.
// Its size follows its cells and width at once, not at the next layout pass.
//
// The cells are the table model's (`model`, a MarkdownTableModel; its
// scrolling variant's paddings where `overflow`), made by the grid itself
// while it is `active`, each a MarkdownTableCell with its label from the
// engine's label component (given `labelShared`), and made anew as the
// model's cells change. A table makes all its cells at once when it comes
// into sight: a cell's dozen numbers, texts and colours never pass through
// script on their way from the model to the cell.
//
// The grid draws its cells' rules itself, in one node: an item each (a
// Rectangle) cost every cell an object made through QML and the renderer a
// node. Under the software renderer on the GUI thread the node paints each
// rule as a Rectangle of its place paints it (the same painter calls at
// the same transform, so the same pixels); under another renderer it holds
// a rectangle node each.

#include <QPointer>
#include <QQuickItem>
#include <QVariantList>

namespace varn::ui {

class MarkdownTableModel;

class MarkdownTableLayout : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
  // Its model's, as its cells were made.
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY rightToLeftChanged)
  // The width offered; negative: none (inside the horizontal scroll view).
  Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY availableWidthChanged)
  // The sum of the cells' ideal column widths.
  Q_PROPERTY(double idealWidth READ idealWidth NOTIFY idealWidthChanged)
  Q_PROPERTY(QObject* model READ modelObject WRITE setModel NOTIFY modelChanged)
  Q_PROPERTY(bool overflow READ overflow WRITE setOverflow NOTIFY overflowChanged)
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
  // What every cell's label follows (a ProseLabelShared), or nothing.
  Q_PROPERTY(QObject* labelShared READ labelShared WRITE setLabelShared NOTIFY cellComponentsChanged)
  // The rules it draws, each {rect (in its own coordinates), color}.
  Q_PROPERTY(QVariantList rules READ ruleList)

 public:
  explicit MarkdownTableLayout(QQuickItem* parent = nullptr);

  int columns() const { return columns_; }
  void setColumns(int columns);
  bool rightToLeft() const { return rightToLeft_; }
  double availableWidth() const { return availableWidth_; }
  void setAvailableWidth(double width);
  double idealWidth() const { return idealWidth_; }
  QObject* modelObject() const;
  void setModel(QObject* model);
  bool overflow() const { return overflow_; }
  void setOverflow(bool overflow);
  bool active() const { return active_; }
  void setActive(bool active);
  QObject* labelShared() const { return labelShared_; }
  void setLabelShared(QObject* shared);
  QVariantList ruleList() const;

 Q_SIGNALS:
  void columnsChanged();
  void rightToLeftChanged();
  void availableWidthChanged();
  void idealWidthChanged();
  void modelChanged();
  void overflowChanged();
  void activeChanged();
  void cellComponentsChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void componentComplete() override;
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

 private:
  void relayout();
  void layOut();
  void remake();
  int columns_ = 0;
  bool rightToLeft_ = false;
  double availableWidth_ = -1;
  double idealWidth_ = 0;
  bool laying_ = false;
  QPointer<MarkdownTableModel> model_;
  bool overflow_ = false;
  bool active_ = false;
  QPointer<QObject> labelShared_;
};

}  // namespace varn::ui
