/*
 * Turns a list of attachment items into cells and lets each cell fetch, decode and show its own
 * image. The strip's update() stores the items and has makeCells() match them to the cells it
 * already holds; showMore() uses makeCells() again to append cells. A cell fetches nothing until
 * appeared() starts its one load, whose outcome lands in state_ and image_. From these and the
 * item's type shown() derives what is drawn, and openViewer() goes by that same answer. The strip
 * signals when its cells or its item count change, a cell when its own text, load or viewer does.
 */
#include "ui/conversation/composer/attachment_strip_model.h"

#include "ui/conversation/shown_marks.h"

#include <QPointer>
#include <QQmlEngine>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "surfaces/resource_channel.h"
#include "ui/conversation/composer/image_viewer_model.h"
#include "ui/conversation/decoded_image.h"

namespace varn::ui::conversation {

// --- one cell ---------------------------------------------------------------------------

AttachmentCellModel::AttachmentCellModel(AttachmentStripItem item, AttachmentSource source,
                                         AttachmentLoadState initial, bool loadsAutomatically, const ViewTasks& tasks,
                                         QObject* parent)
    : QObject(parent),
      item_(std::move(item)),
      source_(std::move(source)),
      state_(initial),
      loadsAutomatically_(loadsAutomatically),
      tasks_(tasks) {}

QList<int> AttachmentCellModel::nameMarks() const { return shownMarks(ShownTextRules::shownName(item_.name)); }

// Defined here, where ImageViewerModel is a complete type; the header only forward-declares it,
// and destroying viewer_ needs the full definition.
AttachmentCellModel::~AttachmentCellModel() = default;

// The ref property is declared CONSTANT, so the new item must carry the same ref; makeCells()
// matches on it before calling. state_ and image_ stay untouched.
void AttachmentCellModel::setItem(AttachmentStripItem item) {
  if (item == item_) return;
  item_ = std::move(item);
  Q_EMIT changed();
}

QString AttachmentCellModel::accessibilityLabel() const {
  return qs(AttachmentStrip::cellLabel(item_).resolved());
}

// The type outranks the load state: a PDF cell is a placeholder even while state_ is still
// loading.
AttachmentCellModel::Content AttachmentCellModel::shown() const {
  if (!AttachmentStrip::isImageContent(item_.mimeType)) return Content::placeholder;
  switch (state_) {
    case AttachmentLoadState::loading: return Content::loading;
    case AttachmentLoadState::loaded: return image_ ? Content::image : Content::placeholder;
    case AttachmentLoadState::failed: return Content::placeholder;
  }
  return Content::placeholder;
}

QString AttachmentCellModel::content() const {
  switch (shown()) {
    case Content::image: return QStringLiteral("image");
    case Content::loading: return QStringLiteral("loading");
    case Content::placeholder: return QStringLiteral("placeholder");
  }
  return QStringLiteral("placeholder");
}

QString AttachmentCellModel::placeholderGlyph() const { return qs(AttachmentStrip::placeholderSymbol(item_)); }

void AttachmentCellModel::appeared() {
  if (!AttachmentStrip::isImageContent(item_.mimeType) || state_ != AttachmentLoadState::loading) return;
  if (!loadsAutomatically_ || loadStarted_) return;
  // Never reset, so a cell tries once at most: coming on screen again neither starts a second
  // fetch nor retries a failed one.
  loadStarted_ = true;
  if (!source_.channel) {
    state_ = AttachmentLoadState::failed;
    Q_EMIT changed();
    return;
  }
  // The task works on copies of the source and the item, since setItem() may replace item_ while
  // the fetch is suspended.
  load_ = support::ScopedTask<void>(support::spawn(
      tasks_.main, [guard = QPointer<AttachmentCellModel>(this), source = source_, item = item_,
                    background = tasks_.background]() -> support::Task<void> {
        std::optional<support::Bytes> bytes;
        try {
          bytes = co_await source.channel->bytes(source.hostID, item.ref, AttachmentStrip::requestMime(item),
                                                 source.ecosystem);
        } catch (const std::exception& error) {
          // Cancellation is not a failed fetch: it is passed on and leaves the cell's state as it
          // was.
          if (support::isCancellation(error)) throw;
          bytes.reset();  // a failed fetch leaves the cell failed, like a missing file
        }
        if (!guard) co_return;
        std::optional<QImage> image;
        if (bytes) image = co_await decodeImageForDisplay(std::move(*bytes), background);
        // The cell may have gone during the decode as well, so the guard is tested again after
        // this last suspension.
        if (support::isCancelled(co_await support::cancellationState) || !guard) co_return;
        // Moving the bytes out leaves the optional engaged, so it still tells whether the fetch
        // succeeded. Bytes that decode to no picture end as loaded without an image, which shown()
        // draws as a placeholder.
        guard->state_ = bytes ? AttachmentLoadState::loaded : AttachmentLoadState::failed;
        guard->image_ = std::move(image);
        Q_EMIT guard->changed();
      }));
}

QObject* AttachmentCellModel::viewer() const { return viewer_.get(); }

void AttachmentCellModel::openViewer() {
  // Content "image" implies that image_ holds a value, which the dereference below relies on.
  if (showViewer_ || content() != QLatin1String("image")) return;
  showViewer_ = true;
  viewer_ = std::make_unique<ImageViewerModel>(name(), std::nullopt, 1, false, false, tasks_);
  QQmlEngine::setObjectOwnership(viewer_.get(), QQmlEngine::CppOwnership);
  viewer_->setPreparedImage(*image_);
  Q_EMIT changed();
}

void AttachmentCellModel::dismissViewer() {
  if (!showViewer_) return;
  showViewer_ = false;
  // The viewer's view goes with the change; the viewer outlives it, so that
  // nothing the view still draws from reads a gone model.
  std::unique_ptr<ImageViewerModel> gone = std::move(viewer_);
  // viewer_ is already null and showViewer_ false, so whoever reads them on this signal finds the
  // viewer closed.
  Q_EMIT changed();
  if (gone) gone.release()->deleteLater();
}

// --- the strip ----------------------------------------------------------------------------

AttachmentStripModel::AttachmentStripModel(AttachmentSource source, AttachmentLoadState initial,
                                           bool loadsAutomatically, const ViewTasks& tasks, QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      initial_(initial),
      loadsAutomatically_(loadsAutomatically),
      tasks_(tasks) {}

AttachmentStripModel::~AttachmentStripModel() = default;

void AttachmentStripModel::update(std::vector<AttachmentStripItem> items) {
  std::vector<std::unique_ptr<AttachmentCellModel>> previous = std::move(cells_);
  cells_.clear();
  // Compared before items_ is replaced. With 24 of 30 items drawn, a list of 31 still draws 24
  // cells, but moreCount() goes from 6 to 7, so the item counts must match too.
  bool same = previous.size() == std::min(shown_, items.size()) && items_.size() == items.size();
  items_ = std::move(items);
  makeCells(std::move(previous), same);
  if (!same) Q_EMIT changed();
}

// The cells of the items shown that have none: a previous cell of the same
// attachment (the same reference asked for as the same type) is kept with
// its state; a new status line or name does not fetch the bytes again.
void AttachmentStripModel::makeCells(std::vector<std::unique_ptr<AttachmentCellModel>> previous, bool& same) {
  // The previous cells by reference, in order: a long strip is matched in
  // one pass.
  std::unordered_map<std::string, std::vector<std::size_t>> byRef;
  for (std::size_t p = 0; p < previous.size(); ++p) byRef[previous[p]->item().ref].push_back(p);
  const std::size_t shown = std::min(shown_, items_.size());
  cells_.reserve(shown);
  // Starts after the cells already there: at 0 from update(), which has emptied cells_, and at 24
  // for the first showMore().
  for (std::size_t i = cells_.size(); i < shown; ++i) {
    const AttachmentStripItem& item = items_[i];
    const auto sameAttachment = [&](const auto& cell) {
      // A cell already taken is null here, so two items with the same ref get two different cells.
      // Image treatment is compared as well, because an item without a type counts as an image.
      return cell && cell->item().ref == item.ref &&
             AttachmentStrip::requestMime(cell->item()) == AttachmentStrip::requestMime(item) &&
             AttachmentStrip::isImageContent(cell->item().mimeType) == AttachmentStrip::isImageContent(item.mimeType);
    };
    auto kept = previous.end();
    if (const auto found = byRef.find(item.ref); found != byRef.end()) {
      for (const std::size_t p : found->second) {
        if (sameAttachment(previous[p])) {
          kept = previous.begin() + static_cast<std::ptrdiff_t>(p);
          break;
        }
      }
    }
    if (kept != previous.end()) {
      // A kept cell in a new place still changes the list: going from a, b to b, a keeps both
      // cells but finds b at 1 instead of 0.
      same = same && kept == previous.begin() + static_cast<std::ptrdiff_t>(i);
      (*kept)->setItem(item);
      cells_.push_back(std::move(*kept));
      continue;
    }
    same = false;
    auto cell = std::make_unique<AttachmentCellModel>(item, source_, initial_, loadsAutomatically_, tasks_);
    // The cell has no parent and is owned by cells_; this mark keeps the QML engine from ever
    // deleting it.
    QQmlEngine::setObjectOwnership(cell.get(), QQmlEngine::CppOwnership);
    cells_.push_back(std::move(cell));
  }
}

// Reaches items not drawn too; an index past the end throws std::out_of_range.
const AttachmentStripItem& AttachmentStripModel::item(std::size_t i) const { return items_.at(i); }

QString AttachmentStripModel::groupLabel() const {
  const auto label = AttachmentStrip::groupLabel(items_.size());
  return label ? qs(label->resolved()) : QString();
}

QVariantList AttachmentStripModel::shownCells() const {
  QVariantList list;
  for (const auto& cell : cells_) list.push_back(QVariant::fromValue(static_cast<QObject*>(cell.get())));
  return list;
}

// makeCells() never makes more cells than there are items, so the unsigned subtraction cannot
// wrap.
int AttachmentStripModel::moreCount() const { return static_cast<int>(items_.size() - cells_.size()); }

void AttachmentStripModel::showMore() {
  if (moreCount() == 0) return;
  // Stays raised over later updates. With 60 items the first tap goes from 24 to 48 cells and
  // leaves 12; the next sets 72, which makeCells() caps at 60.
  shown_ += AttachmentStrip::kShownStep;
  bool same = true;
  makeCells({}, same);
  Q_EMIT changed();
}

}  // namespace varn::ui::conversation
