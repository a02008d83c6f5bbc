#pragma once
// One cell of a table laid out by its content, as the QML type
// `MarkdownTableCell` of module "Varn.Conversation": the label at most the
// table's cell width wide, padded above and below and at the sides as the
// cell (MarkdownTableModel::cells) says, at least as high as its row asks
// with the label at the bottom, and the row's rule over its top (none over
// the header row). A table makes every cell of its grid at once, so a cell
// is not a QML box of bindings: it makes its label from the table's
// `label` component (compiled once per table, given the cell's text as it
// is made) and its rule from `rule`, and places them itself. The table's
// grid makes its cells in C++ (MarkdownTableLayout), each given its cell
// as the table model wrote it, never through script. Main thread only.

#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QVariantMap>

namespace varn::ui {

class MarkdownTableCell : public QQuickItem {
  Q_OBJECT
  // The cell as the table model gives it: {label, plain, selectionPointSize,
  // selectionSemibold, textAlignment, roomBefore, leading, trailing, top,
  // bottom, bottomAligned, minHeight, insetRuleLeading, insetRuleTrailing,
  // rule}.
  Q_PROPERTY(QVariantMap cell READ cell WRITE setCell NOTIFY cellChanged)
  // A prose label: takes `styled`, `plain`, `selectionPointSize` (when the
  // cell has one), `selectionSemibold`, `horizontalAlignment` and `width`.
  Q_PROPERTY(QQmlComponent* label READ labelComponent WRITE setLabelComponent NOTIFY labelChanged)
  // A rule: takes `color`; the cell gives it its place and width.
  Q_PROPERTY(QQmlComponent* rule READ ruleComponent WRITE setRuleComponent NOTIFY ruleChanged)
  // The label once made.
  Q_PROPERTY(QQuickItem* labelItem READ labelItem NOTIFY labelItemChanged)

 public:
  explicit MarkdownTableCell(QQuickItem* parent = nullptr);
  ~MarkdownTableCell() override;

  // A cell made outside QML: made at once from `cell`, its label from
  // `label` (given `shared` as its `shared`, if any) and its rule from `rule`.
  MarkdownTableCell(QQuickItem* parent, const QVariantMap& cell, QQmlComponent* label, QQmlComponent* rule,
                    QObject* shared);

  const QVariantMap& cell() const { return cell_; }
  void setCell(const QVariantMap& cell);
  QQmlComponent* labelComponent() const { return labelComponent_; }
  void setLabelComponent(QQmlComponent* component);
  QQmlComponent* ruleComponent() const { return ruleComponent_; }
  void setRuleComponent(QQmlComponent* component);
  QQuickItem* labelItem() const { return label_; }

 Q_SIGNALS:
  void cellChanged();
  void labelChanged();
  void ruleChanged();
  void labelItemChanged();

 protected:
  void componentComplete() override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;

 private:
  void rebuild();
  void measure();
  void place();
  double available() const;

  QVariantMap cell_;
  QPointer<QQmlComponent> labelComponent_;
  QPointer<QQmlComponent> ruleComponent_;
  QPointer<QQuickItem> label_;
  QPointer<QQuickItem> rule_;
  QPointer<QObject> shared_;
  bool complete_ = false;
  // The cell's paddings and place, read once from `cell`.
  double leading_ = 0;
  double trailing_ = 0;
  double top_ = 0;
  double bottom_ = 0;
  double minHeight_ = 0;
  double roomBefore_ = 0;
  bool bottomAligned_ = false;
  bool insetRuleLeading_ = false;
  bool insetRuleTrailing_ = false;
};

}  // namespace varn::ui
