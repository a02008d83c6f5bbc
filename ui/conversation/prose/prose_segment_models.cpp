/*
 * Keeps two nested lists for a QML view, segments and the paragraphs of each light segment, and
 * updates both by position. An update compares the stored row with the new value and emits
 * dataChanged for the roles that differ, so a delegate survives as long as its row does.
 * Paragraphs set past the end wait until commit() inserts them together, while segments go in at
 * once. Paragraph models of removed rows move to a holding list, because delegates can outlive
 * their rows. When a delegate has been parked with freeAfterFrame(), both are freed after the next
 * frame; otherwise the models go at the next segment set() or truncate().
 */
#include "ui/conversation/prose/prose_segment_models.h"

#include <QEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>

#include <algorithm>

#include "ui/conversation/prose/agent_markdown_blocks_model.h"
#include "ui/conversation/styled_text.h"

namespace varn::ui {

namespace {

// Turns the batches into plain maps that QML can read by key, with the arrival as a bare number of
// seconds.
QVariantList batchList(const std::vector<renderer::StreamingTextFade::Batch>& batches) {
  QVariantList out;
  out.reserve(static_cast<qsizetype>(batches.size()));
  for (const auto& batch : batches) {
    QVariantMap entry;
    entry.insert(QStringLiteral("lower"), static_cast<qlonglong>(batch.lower));
    entry.insert(QStringLiteral("upper"), static_cast<qlonglong>(batch.upper));
    entry.insert(QStringLiteral("arrival"), batch.arrival.secondsSince2001);
    out.push_back(entry);
  }
  return out;
}

}  // namespace

// --- paragraphs -------------------------------------------------------------

void ProseParagraphsModel::set(std::size_t index, Paragraph next, bool sourceSame) {
  // A paragraph past the end is only parked: size() and rowCount() leave it out until commit().
  // With 3 rows, set(3) and then set(4) both land here and keep the order of the calls, not of
  // their indexes.
  if (index >= rows_.size()) {
    appended_.push_back(std::move(next));
    return;
  }
  Paragraph& row = rows_[index];
  QList<int> roles;
  // With `sourceSame` the new source is not read at all, so the row keeps its own.
  if (!sourceSame && row.source != next.source) {
    row.source = std::move(next.source);
    roles.push_back(sourceRole);
  }
  // A new styled text is a new value: the caller made it because something
  // it depends on changed.
  if (next.styled.isValid()) {
    // An invalid `styled` means the row keeps the one it has. A valid one is announced without
    // being compared, even if it equals the old.
    row.styled = std::move(next.styled);
    roles.push_back(styledRole);
  }
  if (row.stylesInline != next.stylesInline) {
    row.stylesInline = next.stylesInline;
    roles.push_back(stylesInlineRole);
  }
  if (row.selectable != next.selectable) {
    row.selectable = next.selectable;
    roles.push_back(selectableRole);
  }
  if (row.continues != next.continues) {
    row.continues = next.continues;
    roles.push_back(continuesRole);
  }
  if (row.batches != next.batches) {
    row.batches = std::move(next.batches);
    roles.push_back(batchesRole);
  }
  if (roles.isEmpty()) return;
  // The parameter hides the model's index() method, hence `this->`.
  const QModelIndex at = this->index(static_cast<int>(index));
  Q_EMIT dataChanged(at, at, roles);
}

// Must follow a run of set() calls that went past the end, or the view never hears of those
// paragraphs. The range given to Qt includes its last row: 3 rows and 2 waiting paragraphs
// announce 3 to 4. With nothing waiting it returns early, since that range would end before it
// starts.
void ProseParagraphsModel::commit() {
  if (appended_.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(appended_.size()) - 1);
  for (Paragraph& paragraph : appended_) rows_.push_back(std::move(paragraph));
  appended_.clear();
  endInsertRows();
  Q_EMIT countChanged();
}

// Cuts committed rows only; paragraphs still waiting for commit() stay. Keeping 2 of 5 rows
// announces the removal of 2 to 4.
void ProseParagraphsModel::truncate(std::size_t count) {
  if (count >= rows_.size()) return;
  beginRemoveRows({}, static_cast<int>(count), static_cast<int>(rows_.size()) - 1);
  rows_.resize(count);
  endRemoveRows();
  Q_EMIT countChanged();
}

// A flat list: rows have no children, so a valid parent counts none.
int ProseParagraphsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ProseParagraphsModel::data(const QModelIndex& index, int role) const {
  // The negative test comes before the cast, which would turn -1 into a huge unsigned number.
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
  const Paragraph& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case styledRole:
      return row.styled;
    case batchesRole:
      return batchList(row.batches);
    case sourceRole:
      return qs(row.source);
    case stylesInlineRole:
      return row.stylesInline;
    case selectableRole:
      return row.selectable;
    case continuesRole:
      return row.continues;
    default:
      return {};
  }
}

QHash<int, QByteArray> ProseParagraphsModel::roleNames() const {
  return {{styledRole, "styled"},         {batchesRole, "batches"},       {sourceRole, "source"},
          {stylesInlineRole, "stylesInline"}, {selectableRole, "selectable"}, {continuesRole, "continues"}};
}

// Announces nothing; the new font and spacing count from the next estimate asked for.
void ProseParagraphsModel::setTextFont(const QFont& font, double lineSpacing) {
  font_ = font;
  lineSpacing_ = lineSpacing;
}

// Measures the raw source rather than the styled text, so a row needs no delegate to get a height.
double ProseParagraphsModel::estimatedHeight(int row, double width) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return 0;
  return estimatedTextHeight(rows_[static_cast<std::size_t>(row)].source, font_, width, lineSpacing_);
}

// The first row has no gap. For a paragraph in two pieces followed by another paragraph, the gaps
// are 0, 0 and 28.
double ProseParagraphsModel::gapAbove(int row) const {
  if (row <= 0 || static_cast<std::size_t>(row) >= rows_.size()) return 0;
  return rows_[static_cast<std::size_t>(row)].continues ? 0 : kParagraphGap;
}

// --- segments ---------------------------------------------------------------

ProseSegmentsModel::ProseSegmentsModel(QObject* parent) : QAbstractListModel(parent) {}

// Parked delegates are deleted here, while the paragraph models they may read still exist; the
// members holding those go after this body. A delegate that died earlier has left a null pointer,
// and deleting that does nothing.
ProseSegmentsModel::~ProseSegmentsModel() {
  disconnect(drawn_);
  for (const QPointer<QQuickItem>& item : parked_) delete item.data();
}

// Takes the paragraph model out of a departing row, so it must run before the row is erased, which
// would destroy the model.
void ProseSegmentsModel::leave(Row& row) {
  // Its delegate may still read it until it goes.
  if (row.paragraphs) left_.push_back(std::move(row.paragraphs));
}

void ProseSegmentsModel::freeAfterFrame(QQuickItem* delegate) {
  // A window that draws no frame (hidden, minimised) would hold it.
  QQuickWindow* window = delegate ? delegate->window() : nullptr;
  // Nothing is parked in this case, so the event filter lets the view's own deferred delete
  // through.
  if (!window || !window->isExposed()) return;
  delegate->installEventFilter(this);
  parked_.emplace_back(delegate);
  // One connection serves all delegates parked before the frame ends. While it stands, set() and
  // truncate() leave the departed paragraph models alone.
  if (!drawn_) {
    // Queued: a threaded render loop ends its frames on its own thread.
    drawn_ = connect(window, &QQuickWindow::afterFrameEnd, this, &ProseSegmentsModel::freeLeft, Qt::QueuedConnection);
  }
}

bool ProseSegmentsModel::eventFilter(QObject* watched, QEvent* event) {
  // The view's own deferred delete of a parked delegate waits for the frame.
  if (event->type() == QEvent::DeferredDelete &&
      std::any_of(parked_.begin(), parked_.end(), [&](const QPointer<QQuickItem>& item) { return item == watched; })) {
    // The swallowed event does not come again, so freeLeft() or the destructor has to delete the
    // delegate.
    return true;
  }
  return QAbstractListModel::eventFilter(watched, event);
}

void ProseSegmentsModel::freeLeft() {
  // Works once per batch: the next parked delegate connects afresh.
  disconnect(drawn_);
  drawn_ = {};
  // The delegates first: a paragraph model freed under its column would
  // have the column let go of its rows one by one.
  std::vector<QPointer<QQuickItem>> parked = std::move(parked_);
  // The list was moved to a local first, so a deletion that causes another delegate to be parked
  // cannot change the list being walked.
  parked_.clear();
  for (const QPointer<QQuickItem>& item : parked) delete item.data();
  left_.clear();
}

// The view borrows the text, so it must not be kept past a change to the segment.
std::string_view ProseSegmentsModel::sourceOf(const Segment& segment) {
  if (const auto prepared = segment.prepared.value<PreparedSectionsPointer>()) return preparedSource(prepared);
  return segment.source;
}

ProseSegmentsModel::Row ProseSegmentsModel::makeRow(Segment segment) {
  Row row{std::move(segment), nullptr};
  if (row.segment.kind == Kind::Light) {
    row.paragraphs = std::make_unique<ProseParagraphsModel>();
    // The model has no parent and reaches QML through data(). Without this the engine could claim
    // it and delete it while the row still owns it.
    QQmlEngine::setObjectOwnership(row.paragraphs.get(), QQmlEngine::CppOwnership);
  }
  return row;
}

void ProseSegmentsModel::set(std::size_t index, Segment next) {
  // Outside a window, what went before goes now.
  if (!drawn_) left_.clear();
  if (index >= rows_.size()) {
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back(makeRow(std::move(next)));
    endInsertRows();
    Q_EMIT countChanged();
    return;
  }
  Row& row = rows_[index];
  const int at = static_cast<int>(index);
  // Since the kind decides whether a row has a paragraph model, the row is rebuilt rather than
  // altered. The removal and the insertion are announced separately, and countChanged is not
  // emitted because the count ends as it began.
  if (row.segment.kind != next.kind) {
    // Another kind of drawing: the row's delegate goes with it.
    beginRemoveRows({}, at, at);
    // `row` refers into the vector and is invalid after the erase below, so its model is taken out
    // first.
    leave(row);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    endRemoveRows();
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(index), makeRow(std::move(next)));
    endInsertRows();
    return;
  }
  // All comparisons come before `prepared` is assigned. sourceOf() reads through it, so afterwards
  // the old row would already show the new source and the change would go unnoticed.
  QList<int> roles;
  if (row.segment.tag != next.tag) roles.push_back(tagRole);
  if (row.segment.body != next.body) roles.push_back(bodyRole);
  if (sourceOf(row.segment) != sourceOf(next)) roles.push_back(sourceRole);
  const QModelIndex changed = this->index(at);
  // Sections parsed ahead are announced before the source they were parsed
  // from, so that a view handed the new source has them already.
  if (row.segment.prepared != next.prepared) {
    // Copied, not moved, because `next` is still moved into the row as a whole below.
    row.segment.prepared = next.prepared;
    Q_EMIT dataChanged(changed, changed, {preparedRole});
  }
  if (roles.isEmpty()) return;
  row.segment = std::move(next);
  Q_EMIT dataChanged(changed, changed, roles);
}

void ProseSegmentsModel::truncate(std::size_t count) {
  if (count >= rows_.size()) return;
  if (!drawn_) left_.clear();
  beginRemoveRows({}, static_cast<int>(count), static_cast<int>(rows_.size()) - 1);
  // The paragraph models live until their delegates let go of them.
  for (std::size_t i = count; i < rows_.size(); ++i) leave(rows_[i]);
  rows_.resize(count);
  endRemoveRows();
  Q_EMIT countChanged();
}

int ProseSegmentsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ProseSegmentsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case kindRole:
      return QVariant::fromValue(static_cast<int>(row.segment.kind));
    case tagRole:
      return qs(row.segment.tag);
    case bodyRole:
      return qs(row.segment.body);
    case sourceRole:
      return qs(sourceOf(row.segment));
    case paragraphsRole:
      // Null for folded and closed segments, which have no paragraph model.
      return QVariant::fromValue(static_cast<QObject*>(row.paragraphs.get()));
    case preparedRole:
      return row.segment.prepared;
    default:
      return {};
  }
}

QHash<int, QByteArray> ProseSegmentsModel::roleNames() const {
  return {{kindRole, "kind"}, {tagRole, "tag"}, {bodyRole, "body"}, {sourceRole, "source"}, {paragraphsRole, "paragraphs"},
          {preparedRole, "prepared"}};
}

}  // namespace varn::ui
