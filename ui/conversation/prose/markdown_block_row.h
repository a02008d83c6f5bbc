#pragma once
// One settled Markdown block's row of the prose column, as the QML type
// `MarkdownBlockRow` of module "Varn.Conversation". A settle makes dozens of
// these rows at once, so a row is not a QML delegate tree with a property
// per role: it reads its block from the blocks model by its row, makes its
// view from the column's components (compiled once per column, given the
// block's texts as they are made), and places it at the block's indent
// below its spacing, with the quote bars of its nesting and its item's
// marker beside it, on the side its paragraph starts (the right for one
// that reads right to left, the indent there too): drawn by its view where that is a painted label
// (RowMarks), else items of their own (a number is one while an assistive
// technology is on, which reads it). The row is as tall as its spacing and
// its view; an omitted block has no height.
//
// The views and looks every row of a column shares come from one
// `MarkdownBlockViews`: the blocks model, what the labels share, and a
// component per kind of view (code, bubble code, rule) and per mark
// (quote bar, number or bullet marker); the labels come from the engine's
// one label component. A component may leave out what a row needs none
// of. A table is made in C++ (MarkdownTableView), its labels following
// what the column's share. The views make the column's rows too (its
// LazyColumn's `rowMaker`). Main thread only.

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QVariantList>

#include <cstddef>
#include <utility>
#include <vector>

#include "ui/conversation/quick_accessible.h"
#include "ui/conversation/row_maker.h"

namespace varn::ui {

class AgentMarkdownBlocksModel;

// An item of `component` made in the component's own context (the
// engine's root context for one compiled in C++), parented to
// `parent` and given `properties` before it completes (a label laid out at
// its width once, not first at none); none if the component is not ready
// or makes no item.
QQuickItem* makeChildItem(QQmlComponent* component, QQuickItem* parent,
                          const std::vector<std::pair<const char*, QVariant>>& properties);

class MarkdownBlockViews : public QObject, public RowMaker {
  Q_OBJECT
  // An AgentMarkdownBlocksModel.
  Q_PROPERTY(QObject* blocks READ blocksObject WRITE setBlocks NOTIFY changed)
  // What every label follows (a ProseLabelShared), given to each as it is
  // made: its `shared`. A paragraph's or heading's label is a prose label
  // (makeProseLabel: painted until a reader reaches for it, or an
  // AgentProseLabel), given `styled`, `plain`, `selectionPointSize` (when
  // the block has one), `selectionSemibold` and `shared`.
  Q_PROPERTY(QObject* labelShared MEMBER labelShared_ NOTIFY changed)
  // Fenced code: takes `code` and `language`; in the user bubble,
  // `bubbleCode` takes `code`.
  Q_PROPERTY(QQmlComponent* code MEMBER code_ NOTIFY changed)
  Q_PROPERTY(QQmlComponent* bubbleCode MEMBER bubbleCode_ NOTIFY changed)
  Q_PROPERTY(QQmlComponent* rule MEMBER rule_ NOTIFY changed)
  // One quote bar, given its `depth` (0 outermost); the row gives it its
  // top and height. The marks' components make items only beside a view
  // that does not draw them (RowMarks draws them as these items do).
  Q_PROPERTY(QQmlComponent* quoteBar MEMBER quoteBar_ NOTIFY changed)
  // An item's marker in the column before its first block, one kind a
  // component so that a row makes only what it shows (a settle makes one
  // for every item in sight): `numberMarker` takes `bullet`, the number's
  // text, `bulletMarker` takes `bullet`, a glyph's name; both take `size`;
  // the row gives them their place and size.
  Q_PROPERTY(QQmlComponent* numberMarker MEMBER numberMarker_ NOTIFY changed)
  Q_PROPERTY(QQmlComponent* bulletMarker MEMBER bulletMarker_ NOTIFY changed)
  // A task-list item's marker, always an item (it reads as a check box):
  // takes `bullet`, its glyph's name, `size`, `checked` and `text`, the
  // item's text.
  Q_PROPERTY(QQmlComponent* taskMarker MEMBER taskMarker_ NOTIFY changed)

 public:
  using QObject::QObject;

  AgentMarkdownBlocksModel* blocks() const;
  QObject* blocksObject() const;
  void setBlocks(QObject* blocks);
  QObject* labelShared() const { return labelShared_; }
  QQmlComponent* code() const { return code_; }
  QQmlComponent* bubbleCode() const { return bubbleCode_; }
  QQmlComponent* rule() const { return rule_; }
  QQmlComponent* quoteBar() const { return quoteBar_; }
  QQmlComponent* numberMarker() const { return numberMarker_; }
  QQmlComponent* bulletMarker() const { return bulletMarker_; }
  QQmlComponent* taskMarker() const { return taskMarker_; }

  // A MarkdownBlockRow of these views.
  QQuickItem* makeRow(LazyColumn& column, int sourceRow) override;
  void renumberRow(QQuickItem& row, int sourceRow) override;

 Q_SIGNALS:
  void changed();
  // A row made its view, or (in the user bubble) its view's lines or
  // width changed: the widest block may be another.
  void measureAsked();

 private:
  QPointer<AgentMarkdownBlocksModel> blocks_;
  QPointer<QObject> labelShared_;
  QPointer<QQmlComponent> code_;
  QPointer<QQmlComponent> bubbleCode_;
  QPointer<QQmlComponent> rule_;
  QPointer<QQmlComponent> quoteBar_;
  QPointer<QQmlComponent> numberMarker_;
  QPointer<QQmlComponent> bulletMarker_;
  QPointer<QQmlComponent> taskMarker_;
};

class MarkdownBlockRow : public QQuickItem, public AccessibleDescriber {
  Q_OBJECT
  Q_PROPERTY(int sourceRow READ sourceRow WRITE setSourceRow NOTIFY sourceRowChanged)
  Q_PROPERTY(varn::ui::MarkdownBlockViews* views READ views WRITE setViews NOTIFY viewsChanged)
  // The block's view once made (a label, a code card, a table, a rule).
  Q_PROPERTY(QQuickItem* content READ content NOTIFY contentChanged)

 public:
  explicit MarkdownBlockRow(QQuickItem* parent = nullptr);
  ~MarkdownBlockRow() override;

  int sourceRow() const { return sourceRow_; }
  void setSourceRow(int row);
  MarkdownBlockViews* views() const { return views_; }
  void setViews(MarkdownBlockViews* views);
  QQuickItem* content() const { return content_; }

  // The row's prose label, if it draws one and has made it.
  Q_INVOKABLE QQuickItem* label() const;
  // The laid-out lines of the row's label, in the label's coordinates
  // (painted or full, without making the full one); none without a label.
  Q_INVOKABLE QVariantList labelLines() const;
  // Whether the row has made what it draws (an omitted block draws nothing).
  Q_INVOKABLE bool made() const;
  // How wide the block is unwrapped, past its indent, as read off its view:
  // a label's widest line (infinite when a line wrapped), code's one-line
  // width, a table's infinite; 0 for a rule or before the view is made.
  Q_INVOKABLE double naturalWidth() const;

 Q_SIGNALS:
  void sourceRowChanged();
  void viewsChanged();
  void contentChanged();

 protected:
  friend class MarkdownBlockViews;
  void componentComplete() override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;
  void describe() override;

 private:
  enum class Draws { nothing, label, code, table, rule };
  void rebuild();
  void mark(std::size_t row);
  void makeMarker(const QString& bullet, bool numbered, double size);
  // The marks the painted label draws, at the row's width.
  void paintMarks();
  void clear();
  void place();
  // Where the view, a quote bar and the marker stand in the row.
  double contentX() const;
  double barX(int depth) const;
  double markerX() const;

  QPointer<MarkdownBlockViews> views_;
  int sourceRow_ = -1;
  bool complete_ = false;
  Draws draws_ = Draws::nothing;
  bool omitted_ = false;
  double indent_ = 0;
  double spacing_ = 0;
  double bulletWidth_ = 0;
  bool rightToLeft_ = false;
  int quoteDepth_ = 0;
  // What the painted label draws beside it (no bullet: none).
  QString paintedBullet_;
  bool paintedNumbered_ = false;
  double paintedSize_ = 0;
  int paintedBars_ = 0;
  QPointer<QQuickItem> content_;
  QPointer<QQuickItem> marker_;
  std::vector<QPointer<QQuickItem>> bars_;
};

}  // namespace varn::ui
