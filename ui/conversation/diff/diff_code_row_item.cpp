/*
 * Lays out a row's number and code as text layouts, then paints their glyphs at a sideways shift.
 * Setters and row model reads end in one of two paths: changedLine, which lays the texts out
 * again, or changedScroll, which moves the child parts and repaints with the layouts it has. The
 * layouts and sizes in laid_ are what relayout writes and what placeParts and paint read. Nothing
 * is laid out until componentComplete has run and a style is set. Each new natural width is
 * compared with the group's, and a wider one goes back to the model.
 */
#include "ui/conversation/diff/diff_code_row_item.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/conversation/diff/diff_viewer_sheet_model.h"
#include "ui/conversation/quick_accessible.h"
#include "ui/theme/quick_text_layout.h"

namespace varn::ui::conversation {

namespace {

// The code's padding on each side.
constexpr double kCodePadding = 12;

// Measures the first line alone, so the layout must hold its text in one line. The natural width
// is the text's own, whatever width the line was given.
QSizeF laidSize(const QTextLayout& layout) {
  const QTextLine line = layout.lineCount() > 0 ? layout.lineAt(0) : QTextLine();
  return line.isValid() ? QSizeF(line.naturalTextWidth(), line.height()) : QSizeF();
}

// The glyph runs carry positions relative to the layout's origin, so `at` is the top left of the
// text, not its baseline.
void draw(QPainter* painter, const QTextLayout& layout, QPointF at, const QColor& ink) {
  painter->setPen(ink);
  for (const QGlyphRun& run : layout.glyphRuns()) painter->drawGlyphRun(at, run);
}

// Sets `member` to `value`; true when that changed it.
template <class T>
bool assign(T& member, const T& value) {
  if (member == value) return false;
  member = value;
  return true;
}

}  // namespace

// --- the shared looks ------------------------------------------------------------

void DiffCodeRowStyle::setFont(const QFont& font) {
  if (font == font_) return;
  font_ = font;
  // Measured before the signal: rows answer it by placing their parts, and scrollRoom reads this
  // average then.
  averageCharacterWidth_ = QFontMetricsF(font_).averageCharWidth();
  Q_EMIT changed();
}

void DiffCodeRowStyle::setTextScale(double scale) {
  if (assign(textScale_, scale)) Q_EMIT changed();
}

void DiffCodeRowStyle::setMinimumHeight(double height) {
  if (assign(minimumHeight_, height)) Q_EMIT changed();
}

void DiffCodeRowStyle::setMarked(bool marked) {
  if (assign(marked_, marked)) Q_EMIT changed();
}

void DiffCodeRowStyle::setAddedValue(const QString& value) {
  if (assign(addedValue_, value)) Q_EMIT changed();
}

void DiffCodeRowStyle::setRemovedValue(const QString& value) {
  if (assign(removedValue_, value)) Q_EMIT changed();
}

void DiffCodeRowStyle::setColor(QColor& member, const QColor& color) {
  if (assign(member, color)) Q_EMIT changed();
}

// --- a part --------------------------------------------------------------------

void DiffCodeRowPart::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  Q_EMIT textChanged();
}

// --- the row -------------------------------------------------------------------

struct DiffCodeRowItem::Laid {
  // Kept between relayouts so that scrolling and repainting need no text layout. The sizes are
  // unrounded; users round up where they need whole pixels.
  QTextLayout number;
  QTextLayout code;
  QSizeF numberSize;
  QSizeF codeSize;
};

DiffCodeRowItem::DiffCodeRowItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), numberPart_(new DiffCodeRowPart(this)), codePart_(new DiffCodeRowPart(this)) {
  numberPart_->setObjectName(QStringLiteral("diff-viewer.line-number"));
  codePart_->setObjectName(QStringLiteral("diff-viewer.code"));
  // The row draws its whole rectangle; it is moved by whole rows.
  setAntialiasing(false);
  setSmooth(false);
}

DiffCodeRowItem::~DiffCodeRowItem() = default;

void DiffCodeRowItem::followAccessibility() { AccessibleDescriber::followAccessibility(); }

void DiffCodeRowItem::setStyle(DiffCodeRowStyle* style) {
  if (style == style_) return;
  // Without this the former style would go on setting off relayouts of this row.
  QObject::disconnect(styleConnection_);
  style_ = style;
  if (style_) styleConnection_ = connect(style_, &DiffCodeRowStyle::changed, this, &DiffCodeRowItem::changedLine);
  Q_EMIT styleChanged();
  // With a null style the old layouts stay, but relayout, placeParts and paint return early until
  // a style is set.
  changedLine();
}

void DiffCodeRowItem::setAdded(bool added) {
  if (assign(added_, added)) changedLine();
}

void DiffCodeRowItem::setRemoved(bool removed) {
  if (assign(removed_, removed)) changedLine();
}

void DiffCodeRowItem::setNumber(const QString& number) {
  if (assign(number_, number)) changedLine();
}

void DiffCodeRowItem::setHasNumber(bool has) {
  if (assign(hasNumber_, has)) changedLine();
}

void DiffCodeRowItem::setText(const QString& text) {
  if (assign(text_, text)) changedLine();
}

void DiffCodeRowItem::setMarkedText(const QString& text) {
  if (assign(markedText_, text)) changedLine();
}

void DiffCodeRowItem::setLabel(const QString& label) {
  if (assign(label_, label)) changedLine();
}

void DiffCodeRowItem::setGutter(double gutter) {
  if (assign(gutter_, gutter)) changedLine();
}

void DiffCodeRowItem::setScrollX(double x) {
  // Stored as given, not clamped: shift() clamps on use, so a scroll past the room takes effect
  // once the group widens.
  if (assign(scrollX_, x)) changedScroll();
}

void DiffCodeRowItem::setGroupWidth(double width) {
  if (assign(groupWidth_, width)) changedScroll();
}

void DiffCodeRowItem::setGroupColumns(int columns) {
  if (assign(groupColumns_, columns)) changedScroll();
}

QObject* DiffCodeRowItem::rowModel() const { return rows_.data(); }

void DiffCodeRowItem::setRowModel(QObject* rows) {
  // An object of another type becomes null, which detaches the row; it then keeps the last line it
  // read.
  auto* model = qobject_cast<DiffViewerRowsModel*>(rows);
  if (model == rows_) return;
  QObject::disconnect(rowsConnection_);
  rows_ = model;
  if (rows_) {
    rowsConnection_ = connect(rows_, &QAbstractItemModel::dataChanged, this,
                              [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                                // Both ends of the range are inclusive: for rows 3 to 5, row 5
                                // reads again and row 6 does not.
                                if (row_ < from.row() || row_ > to.row()) return;
                                // An empty role list means that any role may have changed.
                                // std::all_of is true for an empty list, so it needs its own test,
                                // or such a change would refresh the place alone.
                                const bool placeOnly = !roles.isEmpty() && std::all_of(roles.begin(), roles.end(), [](int role) {
                                  return role == DiffViewerRowsModel::ScrollXRole || role == DiffViewerRowsModel::GroupWidthRole;
                                });
                                if (placeOnly) {
                                  readPlace();
                                } else {
                                  readLine();
                                }
                              });
  }
  Q_EMIT rowModelChanged();
  readLine();
}

void DiffCodeRowItem::setRowIndex(int row) {
  if (!assign(row_, row)) return;
  Q_EMIT rowModelChanged();
  readLine();
}

void DiffCodeRowItem::readLine() {
  if (!rows_ || row_ < 0) return;
  const std::optional<DiffViewerRowsModel::CodeLine> line = rows_->codeLine(row_);
  // A row the model has no code line for leaves the previous line in the members.
  if (!line) return;
  // Every member first, then one relayout.
  bool changed = assign(added_, line->added);
  // The assignment stands left of || so that short-circuiting cannot skip it once an earlier
  // member has changed.
  changed = assign(removed_, line->removed) || changed;
  changed = assign(hasNumber_, line->hasNumber) || changed;
  changed = assign(number_, line->number) || changed;
  changed = assign(text_, line->text) || changed;
  changed = assign(markedText_, line->markedText) || changed;
  changed = assign(label_, line->label) || changed;
  changed = assign(gutter_, line->gutter) || changed;
  // Kept out of `changed` because it affects the scroll room and not the layout. It is set before
  // changedLine, as relayout compares the natural width with an estimate made from it.
  const bool columns = assign(groupColumns_, line->groupColumns);
  if (changed) changedLine();
  readPlace();
  if (columns) changedScroll();
}

void DiffCodeRowItem::readPlace() {
  if (!rows_ || row_ < 0) return;
  const DiffViewerRowsModel::GroupPlace place = rows_->groupPlace(row_);
  // Assigned on its own first, so both values are stored before the single changedScroll.
  const bool width = assign(groupWidth_, place.width);
  if ((assign(scrollX_, place.scrollX) || width)) changedScroll();
}

double DiffCodeRowItem::scrollRoom() const {
  const double scale = style_ ? style_->textScale() : 1;
  // With a gutter of 28, scale 1, 100 columns and an average width of 8, the estimate is 28 + 24 +
  // 800 = 852. A measured group width of 900 wins over it, and a row 600 wide has 300 of room. The
  // result is negative when the row is wider than its group.
  const double estimate = gutter_ * scale + 2 * kCodePadding +
                          groupColumns_ * (style_ ? style_->averageCharacterWidth() : 0);
  return std::max({0.0, groupWidth_, estimate}) - width();
}

// With 300 of room a scroll of 450 shifts by 300. The outer max turns a negative room into 0;
// std::clamp would be undefined with an upper bound below the lower one.
double DiffCodeRowItem::shift() const { return std::max(0.0, std::min(scrollX_, scrollRoom())); }

const QString& DiffCodeRowItem::shownText() const { return style_ && style_->marked() ? markedText_ : text_; }

void DiffCodeRowItem::componentComplete() {
  QQuickPaintedItem::componentComplete();
  // Until here the setters store and signal without laying out, so creating a row costs one layout
  // however many properties are set.
  complete_ = true;
  relayout();
}

void DiffCodeRowItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  // A view moves its rows as it scrolls; a change of position alone needs neither new places nor a
  // repaint.
  if (newGeometry.size() == oldGeometry.size()) return;
  placeParts();
  update();
  // The scroll room, and with it the shift, depends on the width but not on the height.
  if (newGeometry.width() != oldGeometry.width()) Q_EMIT scrollChanged();
}

void DiffCodeRowItem::changedLine() {
  Q_EMIT lineChanged();
  if (complete_) relayout();
}

void DiffCodeRowItem::changedScroll() {
  Q_EMIT scrollChanged();
  placeParts();
  update();
}

void DiffCodeRowItem::relayout() {
  if (!style_) return;
  if (!laid_) laid_ = std::make_unique<Laid>();
  const QFont& font = style_->font();
  layOutAsText(laid_->number, number_, font);
  layOutAsText(laid_->code, shownText(), font);
  laid_->numberSize = laidSize(laid_->number);
  laid_->codeSize = laidSize(laid_->code);
  const double gutter = gutter_ * style_->textScale();
  // The gutter scales with the text and the padding does not: a gutter of 28 at scale 1.5 is 42,
  // and code 300.2 wide makes 42 + 301 + 24 = 367.
  const double natural = gutter + std::ceil(laid_->codeSize.width()) + 2 * kCodePadding;
  const QColor& fill = added_ ? style_->addedFill() : removed_ ? style_->removedFill() : style_->patchFill();
  // Opaque painting holds because paint covers the whole rectangle with this fill; a translucent
  // fill must let what lies behind show through.
  setOpaquePainting(fill.alpha() == 255);
  setImplicitSize(natural, std::max(style_->minimumHeight() * style_->textScale(), std::ceil(laid_->codeSize.height())));
  numberPart_->setText(number_);
  codePart_->setText(shownText());
  // After setImplicitSize, which can change the height the parts are centred in.
  placeParts();
  describe();
  update();
  if (natural != naturalWidth_) {
    // Stored before the signal and noteWidth, so a relayout they set off finds the width unchanged
    // and does not report it again.
    naturalWidth_ = natural;
    Q_EMIT naturalWidthChanged();
    // A row wider than its group was thought to be widens the group.
    if (rows_ && natural > scrollRoom() + width()) rows_->noteWidth(row_, natural);
  }
}

// Uses the same shift, rounding and centring as paint, so the parts stay over the drawn text;
// change the two together.
void DiffCodeRowItem::placeParts() {
  if (!laid_ || !style_) return;
  const double x = -shift();
  const double gutter = gutter_ * style_->textScale();
  numberPart_->setPosition(QPointF(x, 0));
  numberPart_->setSize(QSizeF(gutter, height()));
  const QSizeF code(std::ceil(laid_->codeSize.width()), std::ceil(laid_->codeSize.height()));
  codePart_->setPosition(QPointF(x + gutter + kCodePadding, anchoredCentre(height()) - anchoredCentre(code.height())));
  codePart_->setSize(code);
}

void DiffCodeRowItem::describe() {
  if (!accessibilityOn() || !style_) return;
  // The name is the raw label rather than the shown text, so the row's kind is given by the
  // description instead of a mark.
  describe(codePart_, label_, added_ ? style_->addedValue() : removed_ ? style_->removedValue() : QString(), false);
  describe(numberPart_, number_, QString(), !hasNumber_);
}

void DiffCodeRowItem::describe(QQuickItem* part, const QString& name, const QString& value, bool ignored) {
  QObject* accessible = quickAccessibleOf(part);
  if (!accessible) return;
  accessible->setProperty("role", QVariant::fromValue(QAccessible::StaticText));
  accessible->setProperty("name", name);
  accessible->setProperty("description", value);
  accessible->setProperty("ignored", ignored);
}

void DiffCodeRowItem::paint(QPainter* painter) {
  if (!laid_ || !style_) return;
  const double w = width();
  const double h = height();
  const double x = -shift();
  const double gutter = gutter_ * style_->textScale();
  // The tint starts at 0 and ignores the shift, while the gutter moves with it: shifted by 40, a
  // gutter of 42 leaves 2 in sight.
  painter->fillRect(QRectF(0, 0, w, h),
                    added_ ? style_->addedFill() : removed_ ? style_->removedFill() : style_->patchFill());
  painter->fillRect(QRectF(x, 0, gutter, h),
                    added_ ? style_->addedGutter() : removed_ ? style_->removedGutter() : style_->gutterFill());
  const QSizeF number = laid_->numberSize;
  draw(painter, laid_->number, QPointF(x + anchoredCentre(gutter) - anchoredCentre(number.width()), anchoredCentre(h) - anchoredCentre(number.height())),
       added_ || removed_ ? style_->changedGutterInk() : style_->gutterInk());
  const QSizeF code(std::ceil(laid_->codeSize.width()), std::ceil(laid_->codeSize.height()));
  draw(painter, laid_->code, QPointF(x + gutter + kCodePadding, anchoredCentre(h) - anchoredCentre(code.height())), style_->codeInk());
}

}  // namespace varn::ui::conversation
