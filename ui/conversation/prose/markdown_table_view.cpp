#include "ui/conversation/prose/markdown_table_view.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml>

#include <algorithm>

#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/prose/markdown_block_row.h"
#include "ui/conversation/prose/markdown_table_layout.h"
#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/prose/prose_label_setup.h"
#include "ui/theme/qt_text.h"

namespace varn::ui {

namespace {

ConversationEnvironment* environmentOf(QQmlEngine& engine) {
  const int type = qmlTypeId("Varn.Conversation", 1, 0, "ConversationEnvironment");
  return type < 0 ? nullptr : engine.singletonInstance<ConversationEnvironment*>(type);
}

}  // namespace

MarkdownTableView::MarkdownTableView(QQuickItem* parent) : QQuickItem(parent) {
  setObjectName(QStringLiteral("markdown.table"));
}

// The scroll view's bindings read the table: it goes while the table is
// whole, not among the children a half-destroyed table deletes.
MarkdownTableView::~MarkdownTableView() {
  if (QQuickItem* scroll = scroll_.data()) {
    disconnect(scroll, nullptr, this, nullptr);
    scroll_ = nullptr;
    delete scroll;
  }
  if (QQuickItem* rest = rest_.data()) {
    disconnect(rest, nullptr, this, nullptr);
    rest_ = nullptr;
    delete rest;
  }
}

MarkdownTableView* MarkdownTableView::make(QQmlEngine& engine, QQuickItem* parent, QObject* shared, double width,
                                           std::shared_ptr<const ReadTable> read, std::string_view source,
                                           bool userBubble, bool marksAll, Around around) {
  auto* table = new MarkdownTableView;
  table->classBegin();
  table->setParent(parent);
  table->setParentItem(parent);
  table->shared_ = qobject_cast<conversation::ProseLabelShared*>(shared);
  if (read && read->drawn()) {
    table->readRest_ = read->rest(source);
  } else {
    table->source_ = qs(source);
  }
  table->read_ = std::move(read);
  table->userBubble_ = userBubble;
  table->marksAll_ = marksAll;
  table->around_ = around;
  table->setWidth(width);
  // The column's environment, as its labels have it.
  ConversationEnvironment* environment = table->shared_ ? table->shared_->environment() : nullptr;
  table->build(engine, environment ? environment : environmentOf(engine));
  table->QQuickItem::componentComplete();
  return table;
}

void MarkdownTableView::componentComplete() {
  QQuickItem::componentComplete();
  if (QQmlEngine* engine = qmlEngine(this)) build(*engine, environmentOf(*engine));
}

conversation::ProseLabelShared& MarkdownTableView::ownShared() {
  if (!shared_) {
    shared_ = new conversation::ProseLabelShared(this);
    ownsShared_ = true;
    connect(shared_, &conversation::ProseLabelShared::annotationActivated, this,
            &MarkdownTableView::annotationActivated);
  }
  return *shared_;
}

// The model, what the cells' labels share and the grid, given all they
// take before the grid completes: its cells are made once.
void MarkdownTableView::build(QQmlEngine& engine, ConversationEnvironment* environment) {
  if (model_) return;
  engine_ = &engine;
  environment_ = environment;
  conversation::ProseLabelShared& shared = shared_ ? *shared_ : ownShared();
  if (ownsShared_) shared.setEnvironment(environment);

  model_ = new MarkdownTableModel(this);
  model_->setEnvironment(environment);
  model_->setUserBubble(userBubble_);
  model_->setMarksAll(marksAll_);
  model_->setAround(around_.before, around_.after);
  if (read_) {
    model_->setRead(read_, readRest_);
  } else {
    model_->setSource(source_);
  }
  // Before the grid's own: the grid remakes its cells with the columns and
  // width the new cells take.
  connect(model_, &MarkdownTableModel::cellsChanged, this, &MarkdownTableView::cellsChanged);

  grid_ = new MarkdownTableLayout;
  // Completed once it has all it takes (a QML item's own order).
  QQmlParserStatus* const gridStatus = grid_;
  gridStatus->classBegin();
  grid_->setParent(this);
  grid_->setParentItem(this);
  grid_->setModel(model_);
  grid_->setLabelShared(&shared);
  drawn_ = model_->parsed() || model_->fallback();
  grid_->setColumns(model_->columns());
  sizeGrid();
  gridStatus->componentComplete();
  connect(grid_, &MarkdownTableLayout::idealWidthChanged, this, &MarkdownTableView::choose);
  connect(grid_, &MarkdownTableLayout::rightToLeftChanged, this, &MarkdownTableView::turned);
  connect(grid_, &QQuickItem::implicitHeightChanged, this, &MarkdownTableView::follow);
  if (drawn_) Q_EMIT drawnChanged();
  showRest();
  choose();
}

void MarkdownTableView::cellsChanged() {
  grid_->setColumns(model_->columns());
  sizeGrid();
  const bool drawn = model_->parsed() || model_->fallback();
  if (drawn != drawn_) {
    drawn_ = drawn;
    Q_EMIT drawnChanged();
  }
  showRest();
  choose();
}

// The grid without scrolling, as wide as the table; the renderer's own
// table keeps its columns at their ideal widths. Its cells are made once
// the table has a width, shown or not.
void MarkdownTableView::sizeGrid() {
  const double width = this->width();
  grid_->setWidth(width);
  grid_->setAvailableWidth(model_->parsed() ? width : -1);
  grid_->setActive(width > 0);
}

// The variant shown: the grid, or the scroll view, made only for a table
// that does not fit (or text that is no table): a table that fits, the
// common case, makes no scroll view, scroll bar or second grid.
void MarkdownTableView::choose() {
  if (!grid_) return;
  const bool fits = drawn_ && grid_->idealWidth() <= width();
  const bool changed = fits != fits_;
  fits_ = fits;
  grid_->setVisible(fits);
  if (fits && scroll_) {
    // Script may still run in it: it goes at the next turn, no longer the
    // table's child, and reads no table once the table is gone.
    disconnect(scroll_, nullptr, this, nullptr);
    scroll_->setParentItem(nullptr);
    scroll_->setParent(nullptr);
    scroll_->setProperty("table", QVariant::fromValue<QObject*>(nullptr));
    scroll_->deleteLater();
    scroll_ = nullptr;
  } else if (!fits && !scroll_ && engine_) {
    scroll_ = makeChildItem(conversation::proseComponent(*engine_, QStringLiteral("MarkdownTableScroll")), this,
                            {{"table", QVariant::fromValue<QObject*>(this)}});
    if (scroll_) {
      connect(scroll_, &QQuickItem::heightChanged, this, &MarkdownTableView::follow);
      openAtStart(scroll_);
    }
  }
  if (changed) Q_EMIT fitsChanged();
  follow();
}

// The rows not drawn as cells, as their source, below those drawn.
void MarkdownTableView::showRest() {
  const QString rest = model_->rest();
  if (rest.isEmpty() && rest_) {
    disconnect(rest_, nullptr, this, nullptr);
    rest_->setParentItem(nullptr);
    rest_->deleteLater();
    rest_ = nullptr;
  } else if (!rest.isEmpty() && !rest_ && engine_) {
    rest_ = makeChildItem(conversation::proseComponent(*engine_, QStringLiteral("MarkdownTableRest")), this,
                          {{"width", width()},
                           {"text", rest},
                           {"rightToLeft", model_->rightToLeft()},
                           {"labelShared", QVariant::fromValue<QObject*>(shared_.data())}});
    if (rest_) {
      connect(rest_, &QQuickItem::heightChanged, this, &MarkdownTableView::follow);
      openAtStart(rest_);
    }
  } else if (rest_) {
    rest_->setProperty("text", rest);
  }
}

void MarkdownTableView::openAtStart(QQuickItem* view) {
  connect(view, &QQuickItem::widthChanged, this, &MarkdownTableView::startScrolls);
  const int changed = view->metaObject()->indexOfSignal("contentWidthChanged()");
  const int slot = metaObject()->indexOfSlot("startScrolls()");
  if (changed >= 0 && slot >= 0) QMetaObject::connect(view, changed, this, slot);
  scrollToStart(view);
}

// Left to right a view starts at its left end, where it stays put as its
// widths change.
void MarkdownTableView::scrollToStart(QQuickItem* view) {
  if (!view || !model_->rightToLeft()) return;
  const double end = view->property("contentWidth").toDouble() - view->width();
  view->setProperty("contentX", std::max(0.0, end));
}

void MarkdownTableView::startScrolls() {
  scrollToStart(scroll_);
  scrollToStart(rest_);
}

// The table turned its direction: its views scrolled to its new start.
void MarkdownTableView::turned() {
  if (rest_) rest_->setProperty("rightToLeft", model_->rightToLeft());
  for (QQuickItem* view : {scroll_.data(), rest_.data()}) {
    if (view && !model_->rightToLeft()) view->setProperty("contentX", 0.0);
  }
  startScrolls();
}

void MarkdownTableView::follow() {
  if (!grid_) return;
  const double drawn = fits_ ? grid_->implicitHeight() : (scroll_ ? scroll_->height() : 0);
  if (rest_) rest_->setY(drawn);
  setImplicitHeight(drawn + (rest_ ? rest_->height() : 0));
}

void MarkdownTableView::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  if (!grid_ || next.width() == previous.width()) return;
  if (rest_) rest_->setWidth(next.width());
  sizeGrid();
  choose();
}

void MarkdownTableView::setSource(const QString& source) {
  if (source == source_) return;
  source_ = source;
  read_.reset();  // the new source is read anew
  readRest_.clear();
  Q_EMIT sourceChanged();
  if (model_) model_->setSource(source_);
}

void MarkdownTableView::setUserBubble(bool userBubble) {
  if (userBubble == userBubble_) return;
  userBubble_ = userBubble;
  Q_EMIT userBubbleChanged();
  if (model_) model_->setUserBubble(userBubble_);
}

QObject* MarkdownTableView::modelObject() const { return model_; }

QObject* MarkdownTableView::labelSharedObject() const { return shared_; }

bool MarkdownTableView::selectionEnabled() const { return shared_ && shared_->selectionEnabled(); }

QJSValue MarkdownTableView::messageAnnotationAction() const {
  return shared_ ? shared_->messageAnnotationAction() : QJSValue();
}

QJSValue MarkdownTableView::reportSelection() const { return shared_ ? shared_->reportSelection() : QJSValue(); }

bool MarkdownTableView::shareAllowed() const { return shared_ && shared_->shareAllowed(); }

// A table on its column's settings takes none of its own.
void MarkdownTableView::setSelectionEnabled(bool enabled) {
  if ((shared_ && !ownsShared_) || enabled == selectionEnabled()) return;
  ownShared().setSelectionEnabled(enabled);
  Q_EMIT sharedSettingsChanged();
}

void MarkdownTableView::setMessageAnnotationAction(const QJSValue& action) {
  if ((shared_ && !ownsShared_) || action.strictlyEquals(messageAnnotationAction())) return;
  ownShared().setMessageAnnotationAction(action);
  Q_EMIT sharedSettingsChanged();
}

void MarkdownTableView::setReportSelection(const QJSValue& report) {
  if ((shared_ && !ownsShared_) || report.strictlyEquals(reportSelection())) return;
  ownShared().setReportSelection(report);
  Q_EMIT sharedSettingsChanged();
}

void MarkdownTableView::setShareAllowed(bool allowed) {
  if ((shared_ && !ownsShared_) || allowed == shareAllowed()) return;
  ownShared().setShareAllowed(allowed);
  Q_EMIT sharedSettingsChanged();
}

}  // namespace varn::ui
