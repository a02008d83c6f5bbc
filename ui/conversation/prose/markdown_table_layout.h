#pragma once
// The grid of a table laid out by its content: its children are the cells,
// row by row; every column is as wide as its widest cell, spare width is
// shared equally, and a table wider than its space overflows it (the
// scrolling variant proposes no width at all). Right to left mirrors the
// columns. Rows are as tall as their tallest cell at the column's width.
// Its size follows its cells and width at once, not at the next layout pass.

#include <QQuickItem>

namespace varn::ui {

class MarkdownTableLayout : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY rightToLeftChanged)
  // The width offered; negative: none (inside the horizontal scroll view).
  Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY availableWidthChanged)
  // The sum of the cells' ideal column widths.
  Q_PROPERTY(double idealWidth READ idealWidth NOTIFY idealWidthChanged)

 public:
  explicit MarkdownTableLayout(QQuickItem* parent = nullptr);

  int columns() const { return columns_; }
  void setColumns(int columns);
  bool rightToLeft() const { return rightToLeft_; }
  void setRightToLeft(bool rightToLeft);
  double availableWidth() const { return availableWidth_; }
  void setAvailableWidth(double width);
  double idealWidth() const { return idealWidth_; }

 Q_SIGNALS:
  void columnsChanged();
  void rightToLeftChanged();
  void availableWidthChanged();
  void idealWidthChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void componentComplete() override;

 private:
  void relayout();
  void layOut();
  int columns_ = 0;
  bool rightToLeft_ = false;
  double availableWidth_ = -1;
  double idealWidth_ = 0;
  bool laying_ = false;
};

}  // namespace varn::ui
