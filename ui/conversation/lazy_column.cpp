#include "ui/conversation/lazy_column.h"

#include <QFontMetricsF>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQuickWindow>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "ui/conversation/row_estimates.h"

namespace varn::ui {

namespace {

constexpr double kMinimumMargin = 200;
// A column with no width yet estimates at this one.
constexpr double kNominalWidth = 400;
// Rounds of placing and choosing in one polish: new rows measure, and the
// rows that then meet the viewport are made in the same frame.
constexpr int kRounds = 8;

double estimateWidth(double width) { return width > 0 ? width : kNominalWidth; }

// Wrapping at word ends leaves a line short by about this share of the
// text's mean word (its advance over its spaces and one): measured against
// laid-out emphasis spans, bold, italic and code spans at three widths, it
// keeps the estimate of long styled paragraphs from falling lines short.
constexpr double kWrapShare = 0.45;

// A hard line of styled text: its advance, characters and spaces.
struct LineMeasure {
  double advance = 0;
  std::size_t characters = 0;
  std::size_t spaces = 0;

  void add(std::string_view part, const FontAdvances& font) {
    float sum = 0;
    std::size_t first = 0;
    std::size_t blank = 0;
    for (const char c : part) {
      const auto byte = static_cast<unsigned char>(c);
      sum += font.byByte[byte];
      first += (byte & 0xC0) != 0x80 ? 1 : 0;  // a character's first byte
      blank += byte == ' ' ? 1 : 0;
    }
    advance += sum;
    characters += first;
    spaces += blank;
  }

  double lines(double width) const {
    if (characters == 0) return 1;
    const double word = advance / static_cast<double>(spaces + 1);
    const double fill = std::max(1.0, width - kWrapShare * word);
    return std::max(1.0, std::min(static_cast<double>(characters), std::ceil(advance / fill)));
  }
};

}  // namespace

const FontAdvances& advancesOf(const QFont& font) {
  static std::map<std::tuple<QString, double, int, bool, bool>, FontAdvances> measures;
  const auto key = std::make_tuple(font.family(), font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize(),
                                   static_cast<int>(font.weight()), font.italic(), font.fixedPitch());
  auto found = measures.find(key);
  if (found != measures.end()) return found->second;
  const QFontMetricsF metrics(font);
  static const QString sample = QStringLiteral(
      "The reading anchor stays where the reader left it, and the list measures each row again when it shows.");
  FontAdvances advances;
  advances.mean = metrics.horizontalAdvance(sample) / static_cast<double>(sample.size());
  if (!(advances.mean > 0)) advances.mean = std::max(1.0, metrics.averageCharWidth());
  for (int byte = 0x20; byte < 0x7F; ++byte) {
    advances.byByte[byte] = static_cast<float>(metrics.horizontalAdvance(QChar(byte)));
  }
  advances.byByte[static_cast<unsigned char>('\t')] = advances.byByte[static_cast<unsigned char>(' ')];
  for (int byte = 0xC0; byte < 0x100; ++byte) advances.byByte[byte] = static_cast<float>(advances.mean);
  advances.line = metrics.lineSpacing();
  // A laid-out line's height, which can round above the font's spacing.
  QTextLayout layout(QStringLiteral("x"), font);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  advances.laidOutLine = line.isValid() ? std::max(line.height(), advances.line) : advances.line;
  return measures.emplace(key, advances).first->second;
}

double estimatedTextHeight(std::string_view text, const QFont& font, double width, double lineSpacing) {
  return estimatedTextHeight(text, advancesOf(font), width, lineSpacing);
}

double estimatedTextHeight(std::string_view text, const FontAdvances& measure, double width, double lineSpacing) {
  const double perLine = std::max(1.0, std::floor(std::max(width, 1.0) / measure.mean));
  // Every row of a long paragraph is estimated when its column is given
  // rows, so the text is read a line at a time and its characters counted
  // without a branch a byte.
  double lines = 0;
  for (;;) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::size_t characters = 0;
    for (const char c : text.substr(0, end)) {
      characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;  // a character's first byte
    }
    lines += std::max(1.0, std::ceil(static_cast<double>(characters) / perLine));
    if (end == text.size()) break;
    text.remove_prefix(end + 1);
  }
  return lines * (measure.line + lineSpacing);
}

double estimatedTextHeight(std::string_view text, std::span<const FontStretch> stretches, const FontAdvances& body,
                           double width, double lineSpacing) {
  width = std::max(width, 1.0);
  double lines = 0;
  std::size_t at = 0;  // in the whole text
  std::size_t stretch = 0;
  std::size_t lineBreak = text.find('\n');  // the next one, found once
  LineMeasure line;
  while (at < text.size()) {
    if (lineBreak < at) lineBreak = text.find('\n', at);
    while (stretch + 1 < stretches.size() && stretches[stretch + 1].at <= at) ++stretch;
    const FontAdvances& font = stretches.empty() || !stretches[stretch].font ? body : *stretches[stretch].font;
    const std::size_t stretchEnd =
        stretch + 1 < stretches.size() ? std::min(stretches[stretch + 1].at, text.size()) : text.size();
    const std::size_t lineEnd = std::min(lineBreak, stretchEnd);
    line.add(text.substr(at, lineEnd - at), font);
    at = lineEnd;
    if (at < text.size() && text[at] == '\n') {
      lines += line.lines(width);
      line = LineMeasure{};
      ++at;
      if (at == text.size()) lines += 1;  // the empty line after a final break
    }
  }
  if (text.empty() || text.back() != '\n') lines += line.lines(width);
  return lines * (body.laidOutLine + lineSpacing);
}

// --- the window's rows --------------------------------------------------------

int LazyColumnRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : last_ - first_; }

void LazyColumnRows::setSource(QAbstractItemModel* source) {
  source_ = source;
  // One past the model's own roles; its roles are fixed once it is set.
  sourceRowRole_ = Qt::UserRole + 1;
  if (source) {
    const auto roles = source->roleNames();
    for (auto role = roles.begin(); role != roles.end(); ++role) sourceRowRole_ = std::max(sourceRowRole_, role.key() + 1);
  }
}

QVariant LazyColumnRows::data(const QModelIndex& index, int role) const {
  if (!source_ || !index.isValid() || index.row() < 0 || index.row() >= last_ - first_) return {};
  const int row = first_ + index.row();
  if (role == sourceRowRole_) return row;
  return source_->data(source_->index(row, 0), role);
}

QHash<int, QByteArray> LazyColumnRows::roleNames() const {
  QHash<int, QByteArray> roles = source_ ? source_->roleNames() : QHash<int, QByteArray>{};
  roles.insert(sourceRowRole_, "sourceRow");
  return roles;
}

// --- the column ---------------------------------------------------------------

LazyColumn::LazyColumn(QQuickItem* parent) : QQuickItem(parent), rows_(new LazyColumnRows(this)) {}

LazyColumn::~LazyColumn() = default;

void LazyColumn::setModel(QAbstractItemModel* model) {
  if (model == model_) return;
  rows_->beginResetModel();
  freeItems(0, static_cast<int>(items_.size()));
  if (model_) disconnect(model_, nullptr, this, nullptr);
  model_ = model;
  rows_->setSource(model);
  estimates_ = dynamic_cast<const RowEstimates*>(model);
  rows_->first_ = rows_->last_ = 0;
  if (model) {
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
              if (!parent.isValid()) aboutToInsert(first, last);
            });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
      if (!parent.isValid()) inserted(first, last);
    });
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
              if (!parent.isValid()) aboutToRemove(first, last);
            });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent, int first, int last) {
      if (!parent.isValid()) removed(first, last);
    });
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &LazyColumn::aboutToReset);
    connect(model, &QAbstractItemModel::modelReset, this, &LazyColumn::reset);
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, &LazyColumn::aboutToReset);
    connect(model, &QAbstractItemModel::layoutChanged, this, &LazyColumn::reset);
    connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, &LazyColumn::aboutToReset);
    connect(model, &QAbstractItemModel::rowsMoved, this, &LazyColumn::reset);
    connect(model, &QAbstractItemModel::dataChanged, this, &LazyColumn::changed);
    connect(model, &QObject::destroyed, this, [this] { setModel(nullptr); });
  }
  heights_.clear();
  if (model) heights_.insert(0, static_cast<std::size_t>(model->rowCount()));
  estimateAll();
  sized();
  anchorless_ = true;
  rows_->endResetModel();
  Q_EMIT modelChanged();
  Q_EMIT madeRowsChanged();
  polish();
}

void LazyColumn::setMargin(qreal margin) {
  if (margin == margin_) return;
  margin_ = margin;
  Q_EMIT marginChanged();
  polish();
}

void LazyColumn::setSpacing(qreal spacing) {
  if (spacing == spacing_) return;
  spacing_ = spacing;
  for (std::size_t row = 0; row < heights_.size(); ++row) estimateGap(static_cast<int>(row));
  sized();
  Q_EMIT spacingChanged();
  polish();
}

void LazyColumn::setRowMaker(QObject* maker) {
  if (maker == makerObject_) return;
  freeItems(0, static_cast<int>(items_.size()));
  makerObject_ = maker;
  maker_ = dynamic_cast<RowMaker*>(maker);
  makeItems(0, rows_->last_ - rows_->first_);
  Q_EMIT rowMakerChanged();
  Q_EMIT madeRowsChanged();
  polish();
}

QQuickItem* LazyColumn::madeItem(int row) const {
  const int at = row - rows_->first_;
  if (row >= rows_->last_ || at < 0 || static_cast<std::size_t>(at) >= items_.size()) return nullptr;
  return items_[static_cast<std::size_t>(at)];
}

void LazyColumn::makeItems(int at, int count) {
  RowMaker* maker = makerObject_ ? maker_ : nullptr;
  if (!maker || count <= 0) return;
  const auto from = static_cast<std::size_t>(at);
  // The made rows stand among the children in the model's order (the order
  // of focus and accessibility): the new ones before the next made one.
  QQuickItem* next = nullptr;
  for (std::size_t i = from; i < items_.size() && !next; ++i) next = items_[i];
  std::vector<QPointer<QQuickItem>> made;
  made.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    QQuickItem* item = maker->makeRow(*this, rows_->first_ + at + i);
    if (item && next) item->stackBefore(next);
    made.emplace_back(item);
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(from), made.begin(), made.end());
}

void LazyColumn::freeItems(int at, int count) {
  if (count <= 0 || items_.empty()) return;  // none made, or a Repeater's
  const auto begin = items_.begin() + at;
  const std::vector<QPointer<QQuickItem>> gone(begin, begin + count);
  items_.erase(begin, begin + count);
  // Script may still hold a row (a handler of its view's): it goes once
  // the events in progress have run.
  for (const QPointer<QQuickItem>& item : gone) {
    if (!item) continue;
    item->setParentItem(nullptr);
    item->deleteLater();
  }
}

void LazyColumn::renumberItems() {
  RowMaker* maker = makerObject_ ? maker_ : nullptr;
  if (!maker) return;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]) maker->renumberRow(*items_[i], rows_->first_ + static_cast<int>(i));
  }
}

qreal LazyColumn::rowTop(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= heights_.size()) return 0;
  return heights_.top(static_cast<std::size_t>(row));
}

void LazyColumn::estimate(int row) {
  if (estimates_) {
    heights_.setEstimate(static_cast<std::size_t>(row), std::max(0.0, estimates_->estimatedHeight(row, estimatedWidth_)));
  }
  estimateGap(row);
}

// The model's gap above the row and the column's spacing.
void LazyColumn::estimateGap(int row) {
  const double own = estimates_ ? std::max(0.0, estimates_->gapAbove(row)) : 0.0;
  heights_.setGap(static_cast<std::size_t>(row), own + std::max(0.0, static_cast<double>(spacing_)));
}

void LazyColumn::estimateAll() {
  estimatedWidth_ = estimateWidth(width());
  for (std::size_t row = 0; row < heights_.size(); ++row) estimate(static_cast<int>(row));
}

void LazyColumn::rewidth() {
  if (estimatedWidth_ == estimateWidth(width())) return;
  // Rows measured at another width are guesses again.
  for (std::size_t row = 0; row < heights_.size(); ++row) {
    const int at = static_cast<int>(row);
    if (at < rows_->first_ || at >= rows_->last_) heights_.forget(row);
  }
  estimateAll();
  sized();
}

// The column is as tall as its rows are known or expected to be from the
// moment it has them, not from its first placement: a column made anew
// inside a list (a row's delegate made again) would otherwise come in empty
// and grow by all of its height at its first frame, which a list that holds
// its bottom cannot take back, since the growth lies behind what it has laid
// out already.
void LazyColumn::sized() { setImplicitHeight(heights_.total()); }

// --- the model's changes -------------------------------------------------------

void LazyColumn::aboutToInsert(int first, int last) {
  pendingCount_ = last - first + 1;
  if (first > rows_->first_ && first < rows_->last_) {
    pending_ = Pending::inside;
    rows_->beginInsertRows({}, first - rows_->first_, last - rows_->first_);
  } else {
    pending_ = first <= rows_->first_ ? Pending::before : Pending::none;
  }
}

void LazyColumn::inserted(int first, int last) {
  heights_.insert(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
  for (int row = first; row <= last; ++row) estimate(row);
  // The row after the new ones may take a gap now.
  if (static_cast<std::size_t>(last + 1) < heights_.size()) estimate(last + 1);
  switch (pending_) {
    case Pending::inside:
      rows_->last_ += pendingCount_;
      rows_->endInsertRows();
      makeItems(first - rows_->first_, pendingCount_);
      renumberItems();
      Q_EMIT madeRowsChanged();
      break;
    case Pending::before:
      rows_->first_ += pendingCount_;
      rows_->last_ += pendingCount_;
      if (rows_->last_ > rows_->first_) {
        Q_EMIT rows_->dataChanged(rows_->index(0), rows_->index(rows_->last_ - rows_->first_ - 1),
                                  {rows_->sourceRowRole_});
      }
      renumberItems();
      Q_EMIT madeRowsChanged();
      break;
    case Pending::none:
      break;
  }
  pending_ = Pending::none;
  sized();
  polish();
}

void LazyColumn::aboutToRemove(int first, int last) {
  const int low = std::max(first, rows_->first_);
  const int high = std::min(last + 1, rows_->last_);
  pendingCount_ = 0;
  pending_ = Pending::none;
  if (low < high) {
    pending_ = Pending::inside;
    rows_->beginRemoveRows({}, low - rows_->first_, high - 1 - rows_->first_);
  }
}

void LazyColumn::removed(int first, int last) {
  const int count = last - first + 1;
  heights_.erase(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
  if (static_cast<std::size_t>(first) < heights_.size()) estimate(first);
  const int before = std::max(0, std::min(last + 1, rows_->first_) - first);
  const int inside = std::max(0, std::min(last + 1, rows_->last_) - std::max(first, rows_->first_));
  if (inside > 0) freeItems(std::max(first, rows_->first_) - rows_->first_, inside);
  rows_->first_ -= before;
  rows_->last_ -= before + inside;
  if (pending_ == Pending::inside) rows_->endRemoveRows();
  if (before > 0 && rows_->last_ > rows_->first_) {
    Q_EMIT rows_->dataChanged(rows_->index(0), rows_->index(rows_->last_ - rows_->first_ - 1),
                              {rows_->sourceRowRole_});
  }
  if (before > 0 || inside > 0) {
    renumberItems();
    Q_EMIT madeRowsChanged();
  }
  pending_ = Pending::none;
  sized();
  polish();
}

void LazyColumn::aboutToReset() { rows_->beginResetModel(); }

void LazyColumn::reset() {
  freeItems(0, static_cast<int>(items_.size()));
  heights_.clear();
  if (model_) heights_.insert(0, static_cast<std::size_t>(model_->rowCount()));
  estimateAll();
  sized();
  rows_->first_ = rows_->last_ = 0;
  anchorless_ = true;
  rows_->endResetModel();
  Q_EMIT madeRowsChanged();
  polish();
}

void LazyColumn::changed(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  if (!topLeft.isValid() || !bottomRight.isValid()) return;
  const int first = std::max(0, topLeft.row());
  const int last = std::min(bottomRight.row(), static_cast<int>(heights_.size()) - 1);
  for (int row = first; row <= last; ++row) {
    // A made row measures itself; another's height is a guess again.
    if (row < rows_->first_ || row >= rows_->last_) heights_.forget(static_cast<std::size_t>(row));
    estimate(row);
  }
  const int low = std::max(first, rows_->first_);
  const int high = std::min(last + 1, rows_->last_);
  if (low < high) Q_EMIT rows_->dataChanged(rows_->index(low - rows_->first_), rows_->index(high - 1 - rows_->first_), roles);
  sized();
  polish();
}

// --- placing and choosing -----------------------------------------------------

namespace {
// What of a scrolling list's foot an opaque ground covers (a dock over its
// last rows): its `hiddenFoot` property, in points; 0 without one.
double hiddenFootOf(const QQuickItem& flickable) {
  const QVariant foot = flickable.property("hiddenFoot");
  const double height = foot.isValid() ? foot.toDouble() : 0;
  return std::isfinite(height) ? std::max(height, 0.0) : 0;
}
}  // namespace

std::optional<std::pair<double, double>> LazyColumn::visibleRange(QQuickItem** flickable) const {
  QQuickWindow* shown = window();
  if (flickable) *flickable = nullptr;
  if (!shown || !isVisible()) return std::nullopt;
  QRectF area = mapRectFromScene(QRectF(0, 0, shown->width(), shown->height()));
  for (QQuickItem* above = parentItem(); above; above = above->parentItem()) {
    const bool scrolls = above->inherits("QQuickFlickable");
    if (scrolls && flickable && !*flickable) *flickable = above;
    if (above->clip() || scrolls) {
      area = area.intersected(mapRectFromItem(above, QRectF(0, 0, above->width(), above->height())));
    }
    // Its hidden foot shows nothing: what is seen ends at its top edge, and
    // where the foot hides all of it, the rows near that edge are near.
    const double foot = scrolls ? hiddenFootOf(*above) : 0;
    if (foot > 0 && area.height() > 0) {
      const double edge = mapFromItem(above, QPointF(0, std::max(above->height() - foot, 0.0))).y();
      area.setBottom(std::min(area.bottom(), edge));
      if (area.bottom() < area.top()) area.setTop(area.bottom());
    }
  }
  if (area.height() <= 0) return std::make_pair(area.top(), area.top());
  return std::make_pair(area.top(), area.bottom());
}

namespace {
// Whether the enclosing list holds its bottom still (a conversation kept at
// its latest line): it says so through a `keepsBottom()` function of its own.
bool keepsBottom(QObject* flickable) {
  if (!flickable || flickable->metaObject()->indexOfMethod("keepsBottom()") < 0) return false;
  QVariant held;
  QMetaObject::invokeMethod(flickable, "keepsBottom", Q_RETURN_ARG(QVariant, held));
  return held.toBool();
}
// Scrolls `flickable` by `delta`, never above its content's top: a column
// that shrinks by more than what stands above the viewport (a list too short
// to scroll yet, its rows' estimates far taller than they measure) leaves
// the list at its top rather than scrolled off its content, where a list
// view frees every row it made and makes none again.
void scrollBy(QQuickItem& flickable, double delta) {
  const double top = flickable.property("originY").toReal() - flickable.property("topMargin").toReal();
  const double contentY = flickable.property("contentY").toReal();
  const double target = std::max(contentY + delta, std::min(contentY, top));
  if (std::abs(target - contentY) > 0.01) flickable.setProperty("contentY", target);
}
}  // namespace

// Under a list that holds its bottom, rows that measure taller or shorter
// than their guess move what stands above, not the bottom: otherwise the
// growth pushes the list's last row out of reach, and pinning it again makes
// this column anew from its guesses, without end.
void LazyColumn::place(bool holdBottom) {
  QQuickItem* flickable = nullptr;
  const auto viewport = visibleRange(&flickable);
  holdBottom = holdBottom && viewport && flickable;
  const double totalBefore = heights_.total();
  // The reader's first visible row, and where it stands before the made
  // rows measure.
  std::optional<std::size_t> anchor;
  double anchorTop = 0;
  if (viewport && flickable && !anchorless_ && viewport->first > 0 && heights_.size() > 0) {
    const auto meeting = heights_.meeting(viewport->first, viewport->first + 1);
    if (meeting.first < heights_.size()) {
      anchor = meeting.first;
      anchorTop = heights_.top(*anchor);
    }
  }
  // The made rows and their model rows: the maker's, or the children a
  // Repeater made, which say their row.
  std::vector<std::pair<QQuickItem*, std::size_t>> made;
  if (makerObject_ && maker_) {
    made.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i]) made.emplace_back(items_[i], static_cast<std::size_t>(rows_->first_) + i);
    }
  } else {
    for (QQuickItem* child : childItems()) {
      const QVariant row = child->property("sourceRow");
      if (!row.isValid()) continue;
      const int at = row.toInt();
      if (at < rows_->first_ || at >= rows_->last_) continue;
      made.emplace_back(child, static_cast<std::size_t>(at));
    }
  }
  for (const auto& [item, at] : made) heights_.setMeasured(at, item->height());
  for (const auto& [item, at] : made) item->setY(heights_.top(at));
  sized();
  if (rows_->last_ > rows_->first_) anchorless_ = false;
  if (holdBottom) {
    const double grown = heights_.total() - totalBefore;
    if (std::abs(grown) > 0.01) scrollBy(*flickable, grown);
  } else if (anchor) {
    const double moved = heights_.top(*anchor) - anchorTop;
    if (std::abs(moved) > 0.01) scrollBy(*flickable, moved);
  }
  seen_ = visibleRange(nullptr);
}

double LazyColumn::marginFor(const std::pair<double, double>& viewport) const {
  return margin_ >= 0 ? margin_ : std::max(kMinimumMargin, (viewport.second - viewport.first) / 2);
}

renderer::ViewportRows::Window LazyColumn::made() const {
  return {static_cast<std::size_t>(rows_->first_), static_cast<std::size_t>(rows_->last_)};
}

// The rows the window shows are made now; made rows stay while they are
// within twice the margin.
bool LazyColumn::choose() {
  const auto viewport = seen_;
  if (!viewport) return false;  // not shown: what is made stays, nothing more is made
  const double margin = marginFor(*viewport);
  const renderer::ViewportRows::Window current = made();
  const renderer::ViewportRows::Window keep =
      heights_.meeting(viewport->first - 2 * margin, viewport->second + 2 * margin);
  renderer::ViewportRows::Window next = heights_.meeting(viewport->first, viewport->second);
  if (current.empty()) {
    // nothing made: the rows in sight, if any
  } else if (next.empty()) {
    // none in sight: the made rows within reach stay
    const std::size_t first = std::max(current.first, keep.first);
    next = {first, std::max(first, std::min(current.last, keep.last))};
  } else if (current.last > next.first && current.first < next.last) {
    next = {std::clamp(current.first, keep.first, next.first), std::clamp(current.last, next.last, keep.last)};
  }
  if (next == current || (next.empty() && current.empty())) return false;
  setWindow(next);
  return true;
}

// The margin's rows, once a frame has shown the window's. All of them in
// one frame: each frame that makes rows places and draws the column again
// (rows that measure above the reader scroll the list), which costs more
// than the rows it makes when they come a few at a time.
bool LazyColumn::widen() {
  const std::optional<renderer::ViewportRows::Window> target = withMargin();
  if (!target || target->empty() || *target == made()) return false;
  setWindow(*target);
  return true;
}

// Whether the margin has no row left to make (rows beyond it go in the
// next polish that chooses).
bool LazyColumn::marginMade() const {
  const std::optional<renderer::ViewportRows::Window> target = withMargin();
  if (!target || target->empty()) return true;
  const renderer::ViewportRows::Window current = made();
  return !current.empty() && target->first >= current.first && target->last <= current.last;
}

// The rows to make with the margin's around what the window shows, none
// while it is not shown.
std::optional<renderer::ViewportRows::Window> LazyColumn::withMargin() const {
  if (!seen_) return std::nullopt;
  return heights_.chosen(made(), seen_->first, seen_->second, marginFor(*seen_));
}

void LazyColumn::setWindow(renderer::ViewportRows::Window next) {
  const int first = static_cast<int>(next.first);
  const int last = static_cast<int>(next.last);
  LazyColumnRows& rows = *rows_;
  if (next.empty() || rows.last_ <= first || rows.first_ >= last || rows.last_ == rows.first_) {
    // Nothing in common: the made rows go, the new ones come.
    if (rows.last_ > rows.first_) {
      freeItems(0, rows.last_ - rows.first_);
      rows.beginRemoveRows({}, 0, rows.last_ - rows.first_ - 1);
      rows.first_ = rows.last_ = first;
      rows.endRemoveRows();
    }
    rows.first_ = rows.last_ = first;
    if (last > first) {
      rows.beginInsertRows({}, 0, last - first - 1);
      rows.last_ = last;
      rows.endInsertRows();
      makeItems(0, last - first);
    }
  } else {
    if (first > rows.first_) {
      freeItems(0, first - rows.first_);
      rows.beginRemoveRows({}, 0, first - rows.first_ - 1);
      rows.first_ = first;
      rows.endRemoveRows();
    }
    if (last < rows.last_) {
      freeItems(last - rows.first_, rows.last_ - last);
      rows.beginRemoveRows({}, last - rows.first_, rows.last_ - rows.first_ - 1);
      rows.last_ = last;
      rows.endRemoveRows();
    }
    if (first < rows.first_) {
      const int count = rows.first_ - first;
      rows.beginInsertRows({}, 0, count - 1);
      rows.first_ = first;
      rows.endInsertRows();
      makeItems(0, count);
    }
    if (last > rows.last_) {
      const int at = rows.last_ - rows.first_;
      rows.beginInsertRows({}, at, last - rows.first_ - 1);
      rows.last_ = last;
      rows.endInsertRows();
      makeItems(at, last - rows.first_ - at);
    }
  }
  Q_EMIT madeRowsChanged();
}

void LazyColumn::updatePolish() {
  rewidth();
  watchScrolling();
  // The positioners around the column place their children in their own
  // polish, which may come after this one: until then what stands around
  // the column (a list's content height, and so a scroll that follows its
  // end) is as it was before this column's height changed, and rows would
  // be made for a viewport that is about to move. Placed first, they are
  // placed once all the same (a positioner with nothing new to place does
  // nothing).
  for (QQuickItem* above = parentItem(); above; above = above->parentItem()) {
    if (above->inherits("QQuickBasePositioner")) above->ensurePolished();
  }
  // Asked once a polish: the answer runs script in the list. A column in a
  // row of another (a reply's prose among its parts) leaves the bottom to
  // the outer one, whose row takes in this one's growth: held by both, the
  // list would scroll twice as far as the rows grew.
  QQuickItem* flickable = nullptr;
  visibleRange(&flickable);
  const bool holdBottom = keepsBottom(flickable) && !insideAnother(flickable);
  const auto rounds = [&] {
    for (int round = 0; round < kRounds; ++round) {
      place(holdBottom);
      if (!choose()) break;
    }
  };
  rounds();
  // The margin's rows come once a frame has shown the window's: the frame
  // a reader waits for does not wait for them.
  if (marginDue_) {
    marginDue_ = false;
    if (widen()) rounds();
  }
  marginPending_ = !marginMade();
}

bool LazyColumn::insideAnother(const QQuickItem* flickable) const {
  for (const QQuickItem* above = parentItem(); above && above != flickable; above = above->parentItem()) {
    if (qobject_cast<const LazyColumn*>(above)) return true;
  }
  return false;
}

void LazyColumn::watchScrolling() {
  // A scroll of any enclosing area is seen at once (the frame's check sees
  // every other move a frame later).
  std::vector<QQuickItem*> areas;
  for (QQuickItem* above = parentItem(); above; above = above->parentItem()) {
    if (above->inherits("QQuickFlickable")) areas.push_back(above);
  }
  if (areas.size() == scrolling_.size() &&
      std::equal(areas.begin(), areas.end(), scrolling_.begin(),
                 [](QQuickItem* a, const QPointer<QQuickItem>& b) { return a == b.data(); })) {
    return;
  }
  for (const QMetaObject::Connection& connection : scrollConnections_) disconnect(connection);
  scrollConnections_.clear();
  scrolling_.assign(areas.begin(), areas.end());
  for (QQuickItem* area : areas) {
    const QMetaObject* meta = area->metaObject();
    const QMetaMethod polishing = metaObject()->method(metaObject()->indexOfSlot("schedule()"));
    for (const char* property : {"contentY", "contentX"}) {
      const QMetaProperty moved = meta->property(meta->indexOfProperty(property));
      if (moved.hasNotifySignal()) scrollConnections_.push_back(connect(area, moved.notifySignal(), this, polishing));
    }
  }
}

void LazyColumn::schedule() { polish(); }

void LazyColumn::frameCheck() {
  // Called once this frame's polish is done: the next one may make more
  // of the margin.
  if (marginPending_) {
    marginDue_ = true;
    polish();
    return;
  }
  const auto viewport = visibleRange(nullptr);

  if (viewport == seen_) return;
  if (viewport && seen_ && std::abs(viewport->first - seen_->first) < 0.5 &&
      std::abs(viewport->second - seen_->second) < 0.5) {
    return;
  }
  polish();
}

void LazyColumn::watch(QQuickItem* child) {
  connect(child, &QQuickItem::heightChanged, this, [this] { polish(); });
}

void LazyColumn::itemChange(ItemChange change, const ItemChangeData& data) {
  switch (change) {
    case ItemChildAddedChange:
      watch(data.item);
      polish();
      break;
    case ItemChildRemovedChange:
      disconnect(data.item, nullptr, this, nullptr);
      break;
    case ItemSceneChange:
      disconnect(frame_);
      if (data.window) {
        frame_ = connect(data.window, &QQuickWindow::afterAnimating, this, &LazyColumn::frameCheck);
      }
      polish();
      break;
    case ItemVisibleHasChanged:
    case ItemParentHasChanged:
      polish();
      break;
    default:
      break;
  }
  QQuickItem::itemChange(change, data);
}

void LazyColumn::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  if (next.width() != previous.width()) {
    for (const QPointer<QQuickItem>& item : items_) {
      if (item) item->setWidth(next.width());
    }
    rewidth();
    polish();
  }
}

}  // namespace varn::ui
