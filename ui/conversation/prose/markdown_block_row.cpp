/*
 * Builds the items that draw one row of a markdown model: a content view chosen by the row's kind,
 * with quote bars and a list marker beside it. MarkdownBlockViews supplies the model and the
 * components, and makes or renumbers rows for the column. Any change of index or views goes
 * through rebuild(), which clears the old items, makes the content, adds the marks and then places
 * everything. Values the later layout needs are copied out of the model, so place() and a change
 * of width work without reading the row again.
 */
#include "ui/conversation/prose/markdown_block_row.h"

#include <QMetaMethod>
#include <QQmlContext>
#include <QQmlEngine>
#include <QString>
#include <QTextDocument>
#include <QVariant>

#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "ui/conversation/lazy_column.h"
#include "ui/conversation/prose/agent_markdown_blocks_model.h"
#include "ui/conversation/prose/code_block_model.h"
#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/prose/markdown_table_view.h"
#include "ui/conversation/prose/painted_prose_label.h"
#include "ui/conversation/prose/row_marks.h"
#include "ui/conversation/styled_text.h"
#include "ui/conversation/user_bubble_geometry.h"
#include "ui/theme/qt_text.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui {

// Makes an item in two phases, so that its parents and properties are set between beginCreate()
// and completeCreate(). Gives null for a component that is missing or not ready, lacks a context,
// or makes something other than an item.
QQuickItem* makeChildItem(QQmlComponent* component, QQuickItem* parent,
                          const std::vector<std::pair<const char*, QVariant>>& properties) {
  if (!component || !component->isReady()) return nullptr;
  // A component compiled in C++ makes its items in the engine's root context.
  QQmlContext* context = component->creationContext();
  if (!context && component->engine()) context = component->engine()->rootContext();
  if (!context) return nullptr;
  QObject* made = component->beginCreate(context);
  auto* item = qobject_cast<QQuickItem*>(made);
  if (!item) {
    delete made;
    return nullptr;
  }
  // The first parent owns the item and deletes it with itself; the second puts it in the visual
  // tree.
  item->setParent(parent);
  item->setParentItem(parent);
  // Written as initial properties: a property's own default (a binding,
  // such as `undefined`) would otherwise be evaluated over them as the
  // object completes.
  QVariantMap initial;
  for (const auto& [name, value] : properties) initial.insert(QString::fromLatin1(name), value);
  component->setInitialProperties(item, initial);
  component->completeCreate();
  return item;
}

AgentMarkdownBlocksModel* MarkdownBlockViews::blocks() const { return blocks_; }

QObject* MarkdownBlockViews::blocksObject() const { return blocks_; }

void MarkdownBlockViews::setBlocks(QObject* blocks) {
  auto* model = qobject_cast<AgentMarkdownBlocksModel*>(blocks);
  if (model == blocks_) return;
  blocks_ = model;
  Q_EMIT changed();
}

// Made in C++, not by a Repeater's delegate model: the row is given its
// place before it completes, in the column's context (its views' labels and
// tables are made through its engine).
QQuickItem* MarkdownBlockViews::makeRow(LazyColumn& column, int sourceRow) {
  // The members are written directly between classBegin() and componentComplete(), so no change
  // signal is sent and the row is built once, with its width already known.
  auto* row = new MarkdownBlockRow;
  QQmlEngine::setContextForObject(row, qmlContext(&column));
  row->classBegin();
  row->views_ = this;
  row->sourceRow_ = sourceRow;
  row->setParent(&column);
  row->setParentItem(&column);
  row->setWidth(column.width());
  row->componentComplete();
  return row;
}

void MarkdownBlockViews::renumberRow(QQuickItem& row, int sourceRow) {
  if (auto* blockRow = qobject_cast<MarkdownBlockRow*>(&row)) blockRow->setSourceRow(sourceRow);
}

MarkdownBlockRow::MarkdownBlockRow(QQuickItem* parent) : QQuickItem(parent) {}

MarkdownBlockRow::~MarkdownBlockRow() = default;

// Before completion the index is only recorded; componentComplete() then builds from it.
// setViews() works the same way.
void MarkdownBlockRow::setSourceRow(int row) {
  if (row == sourceRow_) return;
  sourceRow_ = row;
  Q_EMIT sourceRowChanged();
  if (complete_) rebuild();
}

void MarkdownBlockRow::setViews(MarkdownBlockViews* views) {
  if (views == views_) return;
  views_ = views;
  Q_EMIT viewsChanged();
  if (complete_) rebuild();
}

void MarkdownBlockRow::componentComplete() {
  QQuickItem::componentComplete();
  complete_ = true;
  rebuild();
}

// Null for every other kind of row, even when it has content.
QQuickItem* MarkdownBlockRow::label() const { return draws_ == Draws::label ? content_.data() : nullptr; }

QVariantList MarkdownBlockRow::labelLines() const {
  QVariantList rects;
  const QTextDocument* document = draws_ == Draws::label ? conversation::proseLabelDocument(content_) : nullptr;
  if (!document) return rects;
  for (const QRectF& rect : conversation::UserBubbleMenuArea::lineRects(*document)) rects.push_back(rect);
  return rects;
}

// An omitted row has no content by intent, so it counts as made.
bool MarkdownBlockRow::made() const { return omitted_ || content_ != nullptr; }

// The width the row would like, indent included, for a bubble that fits its widest block. A table
// answers infinity, which exceeds any other row's width; a rule answers 0 and so never widens the
// bubble.
double MarkdownBlockRow::naturalWidth() const {
  if (!content_) return 0;
  switch (draws_) {
    case Draws::table:
      return std::numeric_limits<double>::infinity();
    case Draws::code:
      return indent_ + content_->property("contentWidth").toDouble();
    case Draws::label: {
      const QTextDocument* document = conversation::proseLabelDocument(content_);
      if (!document) return indent_;
      return indent_ + conversation::UserBubbleWidth::naturalWidth(*document);
    }
    case Draws::rule:
    case Draws::nothing:
      return 0;
  }
  return 0;
}

// Returns the row to its empty state. Items leave the visual tree at once, though their deletion
// waits for the event loop. The members are reset before contentChanged, so a listener finds no
// old view.
void MarkdownBlockRow::clear() {
  // Script may still hold the views (a selection's handler): they go once
  // it has returned.
  const auto drop = [](QQuickItem* item) {
    if (!item) return;
    item->setParentItem(nullptr);
    item->deleteLater();
  };
  for (const QPointer<QQuickItem>& bar : bars_) drop(bar);
  bars_.clear();
  drop(marker_);
  marker_ = nullptr;
  const bool hadContent = content_ != nullptr;
  drop(content_);
  content_ = nullptr;
  draws_ = Draws::nothing;
  omitted_ = false;
  if (hadContent) Q_EMIT contentChanged();
}

// Starts from an empty row each time, so nothing is reused from the earlier block. An index
// outside the model leaves the row without items and with height 0.
void MarkdownBlockRow::rebuild() {
  clear();
  AgentMarkdownBlocksModel* blocks = views_ ? views_->blocks() : nullptr;
  if (!blocks || sourceRow_ < 0 || static_cast<std::size_t>(sourceRow_) >= blocks->rows().size()) {
    setHeight(0);
    return;
  }
  const auto at = static_cast<std::size_t>(sourceRow_);
  const AgentMarkdownBlocksModel::Row& row = blocks->rows()[at];
  // Copied because place(), paintMarks() and geometryChange() run again later, when only the width
  // or the content's height has changed.
  indent_ = row.indent;
  spacing_ = row.spacing;
  bulletWidth_ = row.bulletWidth;
  omitted_ = row.kind == AgentMarkdownBlocksModel::Kind::omitted;
  rightToLeft_ = blocks->rightToLeft(at);

  // The indent is taken from the content's width on either side of the layout. A row narrower than
  // its indent, say 20 against 32, gives 0 and not a negative width.
  const double width = std::max(0.0, this->width() - indent_);
  QQuickItem* content = nullptr;
  if (row.drawsLabel()) {
    draws_ = Draws::label;
    std::vector<std::pair<const char*, QVariant>> properties{{"width", width},
                                                             {"styled", blocks->label(at)},
                                                             {"plain", qs(row.plain())},
                                                             {"selectionSemibold", row.selectionSemibold}};
    if (row.selectionPointSize) properties.emplace_back("selectionPointSize", *row.selectionPointSize);
    if (QObject* shared = views_->labelShared()) properties.emplace_back("shared", QVariant::fromValue(shared));
    // Without a QML engine the content stays null, and the row keeps only its spacing as height.
    if (QQmlEngine* engine = qmlEngine(this)) content = conversation::makeProseLabel(*engine, this, properties);
  } else if (row.kind == AgentMarkdownBlocksModel::Kind::code) {
    draws_ = Draws::code;
    // In a user's bubble the code arrives already styled by bubbleCodeText(); elsewhere the view
    // gets the raw code and, when the fence names one, its language.
    if (blocks->userBubble()) {
      const std::string code = row.code();
      content = makeChildItem(views_->bubbleCode(), this,
                              {{"width", width},
                               {"code", qs(code)},
                               {"styledCode", QVariant::fromValue(bubbleCodeText(code))}});
    } else {
      std::vector<std::pair<const char*, QVariant>> properties{{"width", width}, {"code", qs(row.code())}};
      if (const auto language = row.language()) properties.emplace_back("language", qs(*language));
      content = makeChildItem(views_->code(), this, properties);
    }
  } else if (row.kind == AgentMarkdownBlocksModel::Kind::table) {
    draws_ = Draws::table;
    if (QQmlEngine* engine = qmlEngine(this)) {
      // Read where its sections were prepared.
      const auto [before, after] = blocks->around(at);
      content = MarkdownTableView::make(*engine, this, views_->labelShared(), width, row.readTable(),
                                        row.tableSource(), blocks->userBubble(), blocks->marksAll(),
                                        {before, after});
    }
  } else if (row.kind == AgentMarkdownBlocksModel::Kind::rule) {
    draws_ = Draws::rule;
    content = makeChildItem(views_->rule(), this, {{"width", width}});
  }
  // Set before mark(), which looks at content_ to choose between painted marks and items, and
  // stacks the items against it.
  content_ = content;
  mark(at);
  if (content) {
    content->setPosition(QPointF(contentX(), spacing_));
    // The content's height can change after this, for instance when text wraps anew, and the row
    // and its marks have to follow.
    connect(content, &QQuickItem::heightChanged, this, &MarkdownBlockRow::place);
    if (blocks->userBubble()) {
      // The bubble hugs its widest block: a label's lines or a code's width
      // changing may change it.
      const QMetaMethod asked = QMetaMethod::fromSignal(&MarkdownBlockViews::measureAsked);
      // The content's type differs from row to row, so the signals are looked up by name and those
      // a type lacks are passed over. Each one found is forwarded straight to measureAsked.
      const QMetaObject* meta = content->metaObject();
      for (const char* signal : {"lineCountChanged()", "contentWidthChanged()"}) {
        const int index = meta->indexOfSignal(signal);
        if (index >= 0) connect(content, meta->method(index), views_.data(), asked);
      }
    }
    Q_EMIT contentChanged();
    Q_EMIT views_->measureAsked();
  }
  // Runs without content too, so that the height no longer comes from the previous block.
  place();
}

// The quote bars of the row's nesting and its item's marker: drawn by its
// painted label, or items below its view. A number drawn by the label has
// no accessible text, so it is an item while an assistive technology is on;
// a task item's marker is always one (a check box, done or not).
void MarkdownBlockRow::mark(std::size_t at) {
  // Dereferenced without a test: rebuild() calls this only after it has found the model and
  // checked the index.
  const AgentMarkdownBlocksModel& blocks = *views_->blocks();
  const AgentMarkdownBlocksModel::Row& row = blocks.rows()[at];
  auto* painted = qobject_cast<conversation::PaintedProseLabel*>(content_);
  // Earlier painted marks are forgotten first, since a label is not certain to follow a label when
  // the row is rebuilt.
  quoteDepth_ = row.quoteDepth;
  paintedBars_ = 0;
  paintedBullet_.clear();
  for (int depth = 0; depth < row.quoteDepth; ++depth) {
    if (painted) {
      // Only counted here; paintMarks() works out the positions, which depend on the width when
      // right to left.
      ++paintedBars_;
    } else if (QQuickItem* bar = makeChildItem(views_->quoteBar(), this, {{"depth", depth}})) {
      bars_.emplace_back(bar);
      // Among siblings this puts the bar beneath the content in drawing order.
      if (content_) bar->stackBefore(content_);
    }
  }
  // The check box takes the place of the bullet, so a task item never shows both.
  if (row.taskChecked) {
    marker_ = makeChildItem(views_->taskMarker(), this,
                            {{"bullet", qs(row.bullet)},
                             {"size", row.bulletSize},
                             {"checked", *row.taskChecked},
                             {"text", qs(row.plain())}});
    if (marker_ && content_) marker_->stackBefore(content_);
  } else if (!row.bullet.empty()) {
    // With accessibility on, "3." beside a painted label becomes an item, while an unnumbered
    // bullet is still painted.
    if (painted && !(row.bulletNumbered && accessibilityOn())) {
      paintedBullet_ = qs(row.bullet);
      paintedNumbered_ = row.bulletNumbered;
      paintedSize_ = row.bulletSize;
    } else {
      makeMarker(qs(row.bullet), row.bulletNumbered, row.bulletSize);
    }
  }
  paintMarks();
}

// Hands the painted label a fresh description of its marks, and does nothing for other content.
// Positions are relative to the label: left to right with an indent of 32, the first bar lies at 0
// - 32 = -32, outside the label's own left edge.
void MarkdownBlockRow::paintMarks() {
  auto* painted = qobject_cast<conversation::PaintedProseLabel*>(content_);
  if (!painted) return;
  if (paintedBars_ == 0 && paintedBullet_.isEmpty()) {
    // Old marks have to be taken away explicitly, as when describe() has turned the only painted
    // mark into an item.
    if (painted->marks()) painted->setMarks(nullptr);
    return;
  }
  conversation::RowMarks::Look look;
  look.userBubble = views_ && views_->blocks() && views_->blocks()->userBubble();
  look.rightToLeft = rightToLeft_;
  // In the label's coordinates.
  for (int depth = 0; depth < paintedBars_; ++depth) look.bars.push_back(barX(depth) - contentX());
  if (!paintedBullet_.isEmpty()) {
    look.bullet = paintedBullet_;
    look.numbered = paintedNumbered_;
    look.size = paintedSize_;
    // In the label's coordinates as the row's are subtracted, so that a
    // left-to-right marker ends exactly at the label's edge.
    look.markerX = rightToLeft_ ? markerX() - contentX() : -bulletWidth_;
    look.markerWidth = bulletWidth_;
  }
  // The marks are shared as const, so a change means a new object and never an edit of the one the
  // label holds.
  painted->setMarks(std::make_shared<const conversation::RowMarks>(std::move(look)));
}

void MarkdownBlockRow::makeMarker(const QString& bullet, bool numbered, double size) {
  marker_ = makeChildItem(numbered ? views_->numberMarker() : views_->bulletMarker(), this,
                          {{"bullet", bullet}, {"size", size}, {"rightToLeft", rightToLeft_}});
  if (marker_ && content_) marker_->stackBefore(content_);
}

void MarkdownBlockRow::describe() {
  // A number the label draws becomes an item, which reads as its text.
  if (paintedBullet_.isEmpty() || !paintedNumbered_ || marker_) return;
  // The order matters: the bullet is passed by reference, so it is cleared only after the item is
  // made, and before paintMarks(), which would otherwise draw the number a second time. place()
  // then gives the new item its position and size. A repeated call finds nothing painted and
  // returns.
  makeMarker(paintedBullet_, true, paintedSize_);
  paintedBullet_.clear();
  paintMarks();
  place();
}

// Right to left the indent is free space at the right, so the content begins at 0.
double MarkdownBlockRow::contentX() const { return rightToLeft_ ? 0 : indent_; }

// With a bar 3 wide and a gap of 12 the step is 15: the bar at depth 1 stands at 15, or right to
// left in a row of 300 at 300 - 15 - 3 = 282.
double MarkdownBlockRow::barX(int depth) const {
  constexpr double barStep = tokens::md_blockquote_marker::width + tokens::md_blockquote_marker::contentGap;
  return rightToLeft_ ? width() - depth * barStep - tokens::md_blockquote_marker::width : depth * barStep;
}

// The marker touches the content's edge. With an indent of 40 and a bullet width of 24 it spans 16
// to 40, or right to left in a row of 300 it spans 260 to 284.
double MarkdownBlockRow::markerX() const { return rightToLeft_ ? width() - indent_ : indent_ - bulletWidth_; }

// The row's height, and the marks beside its view as tall as it.
void MarkdownBlockRow::place() {
  const double contentHeight = content_ ? content_->height() : 0;
  for (std::size_t depth = 0; depth < bars_.size(); ++depth) {
    QQuickItem* bar = bars_[depth];
    // The guarded pointer is null if the bar was destroyed elsewhere.
    if (!bar) continue;
    bar->setPosition(QPointF(barX(static_cast<int>(depth)), spacing_));
    bar->setHeight(contentHeight);
  }
  if (marker_) {
    marker_->setPosition(QPointF(markerX(), spacing_));
    marker_->setSize(QSizeF(bulletWidth_, contentHeight));
  }
  // The spacing lies above the content, so 8 of spacing over a content of 20 gives 28. An omitted
  // row takes no room, not even its spacing.
  setHeight(omitted_ ? 0 : spacing_ + contentHeight);
}

void MarkdownBlockRow::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  // place() sets the row's height and so leads back here; only a change of width needs work.
  if (next.width() == previous.width()) return;
  // If the new width changes the content's height, the connection made in rebuild() calls place().
  if (content_) content_->setWidth(std::max(0.0, next.width() - indent_));
  // Marks at the right stand where the width puts them.
  if (rightToLeft_) {
    place();
    paintMarks();
  }
}

}  // namespace varn::ui
