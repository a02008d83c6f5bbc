#include "ui/conversation/prose/code_block_header.h"

#include <QAccessible>
#include <QBrush>
#include <QMatrix4x4>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTextLayout>

#include <algorithm>
#include <utility>
#include <vector>

#include "ui/conversation/prose/markdown_block_row.h"
#include "ui/conversation/prose/prose_label_setup.h"
#include "ui/conversation/prose/text_edit_painter.h"
#include "ui/theme/glyph_item.h"
#include "ui/theme/keyboard_focus.h"
#include "ui/theme/quick_text_layout.h"

namespace varn::ui::conversation {

namespace {

// The copy glyph, and the check mark shown once the code is copied (as
// CodeBlockCopyGlyph.qml draws them where the ground cannot).
constexpr const char* kCopyGlyph = "square.on.square";
constexpr double kCopyGlyphSize = 14.75;
constexpr const char* kCopiedGlyph = "checkmark";
constexpr double kCopiedGlyphSize = 16;

// What the title and the glyph are where the ground cannot draw them,
// bound to the header they are made for.
QQuickItem* makeStandIn(QQuickItem* in, QObject* header, const QString& name) {
  QQmlEngine* engine = qmlEngine(header);
  if (!engine) return nullptr;
  return makeChildItem(proseComponent(*engine, name), in, {{"header", QVariant::fromValue(header)}});
}

bool groundCanDraw(const QQuickWindow* window) { return !window || TextEditPainter::paintsOnGuiThread(*window); }

// `from` moved, as the scene graph moves each item's node by its position,
// down the items from below `top` to `item`.
QMatrix4x4 movedDown(QMatrix4x4 from, const QQuickItem* top, const QQuickItem& item) {
  std::vector<const QQuickItem*> chain;
  for (const QQuickItem* at = &item; at && at != top; at = at->parentItem()) chain.push_back(at);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    from.translate(static_cast<float>((*it)->x()), static_cast<float>((*it)->y()));
  }
  return from;
}

}  // namespace

CodeBlockTitle::CodeBlockTitle(QQuickItem* parent) : QQuickItem(parent) {
  setObjectName(QStringLiteral("code-block.language"));
}

CodeBlockTitle::~CodeBlockTitle() = default;

void CodeBlockTitle::setText(const QString& text, const QFont& font) {
  QTextLayout layout;
  layOutAsText(layout, text, font);
  runs_.clear();
  inked_ = QRectF();
  double width = 0;
  double height = 0;
  if (layout.lineCount() > 0) {
    const QTextLine line = layout.lineAt(0);
    width = line.naturalTextWidth();
    height = line.height();
    runs_ = layout.glyphRuns();
    for (const QGlyphRun& run : runs_) inked_ |= run.boundingRect();
  }
  setImplicitSize(width, height);
  setSize(QSizeF(width, height));
}

QRectF CodeBlockTitle::covered() const {
  // Whole points each, past the line's ink and box.
  return (inked_ | QRectF(0, 0, width(), height())).adjusted(-2, -2, 2, 2);
}

void CodeBlockTitle::paint(QPainter& painter, const QMatrix4x4& at, const QColor& ink) const {
  if (runs_.isEmpty()) return;
  painter.save();
  // As the software renderer's glyph node draws a Text's runs: at the
  // origin, where their glyphs' own positions place them.
  painter.setTransform(at.toTransform());
  painter.setBrush(QBrush());
  painter.setPen(ink);
  for (const QGlyphRun& run : runs_) painter.drawGlyphRun(QPointF(0, 0), run);
  painter.restore();
}

CodeBlockCopyButton::CodeBlockCopyButton(QQuickItem* parent) : QQuickItem(parent) {
  setObjectName(QStringLiteral("code-block.copy"));
  setAcceptedMouseButtons(Qt::LeftButton);
  setActiveFocusOnTab(true);
}

CodeBlockCopyButton::~CodeBlockCopyButton() = default;

QRectF CodeBlockCopyButton::covered() const {
  // The glyph is centred in the button, standing out of it no further than
  // a glyph may.
  return QRectF(0, 0, width(), height()).adjusted(-kGlyphOverhang, -kGlyphOverhang, kGlyphOverhang, kGlyphOverhang);
}

void CodeBlockCopyButton::paint(QPainter& painter, const QMatrix4x4& at, const QColor& ink, bool copied,
                                QQmlEngine& engine) const {
  const double size = copied ? kCopiedGlyphSize : kCopyGlyphSize;
  const qreal ratio = std::max<qreal>(1, painter.device()->devicePixelRatioF());
  const auto picture =
      TolmGlyphItem::picture(engine, QLatin1String(copied ? kCopiedGlyph : kCopyGlyph), ink, size, ratio);
  if (!picture) return;
  // As the glyph item's image node: its item centred in the button, the
  // copy glyph then mirrored across the middle of its size (as a Scale
  // would), drawn smooth and not antialiased.
  QMatrix4x4 glyph = at;
  glyph.translate(static_cast<float>(anchoredCentre(width()) - anchoredCentre(picture->side)),
                  static_cast<float>(anchoredCentre(height()) - anchoredCentre(picture->side)));
  if (!copied) {
    QMatrix4x4 mirror;
    const auto origin = static_cast<float>(kCopyGlyphSize / 2);
    mirror.translate(origin, 0);
    mirror.scale(-1, 1, 1);
    mirror.translate(-origin, 0);
    glyph = glyph * mirror;
  }
  painter.save();
  painter.setTransform(glyph.toTransform());
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.drawPixmap(picture->rect, picture->pixmap, QRectF(QPointF(0, 0), picture->pixmap.size()));
  painter.restore();
}

// As a MouseArea filling it: a left press, released inside, clicks.
void CodeBlockCopyButton::mousePressEvent(QMouseEvent* event) {
  pressed_ = true;
  event->accept();
}

void CodeBlockCopyButton::mouseReleaseEvent(QMouseEvent* event) {
  const bool wasPressed = std::exchange(pressed_, false);
  event->accept();
  if (wasPressed && contains(event->position())) Q_EMIT clicked();
}

void CodeBlockCopyButton::mouseUngrabEvent() { pressed_ = false; }

void CodeBlockCopyButton::keyPressEvent(QKeyEvent* event) {
  if (!pressesFocusedControl(event->key(), event->modifiers(), event->isAutoRepeat())) {
    QQuickItem::keyPressEvent(event);
    return;
  }
  event->accept();
  Q_EMIT clicked();
}

CodeBlockHeader::CodeBlockHeader(QQuickItem* parent)
    : QQuickItem(parent),
      row_(new QQuickItem(this)),
      title_(new CodeBlockTitle(row_)),
      button_(new CodeBlockCopyButton(row_)) {
  connect(button_, &CodeBlockCopyButton::clicked, this, &CodeBlockHeader::copy);
}

CodeBlockHeader::~CodeBlockHeader() = default;

void CodeBlockHeader::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  Q_EMIT textChanged();
  layOut();
  describe();
}

void CodeBlockHeader::setFont(const QFont& font) {
  if (font == font_ && font.resolveMask() == font_.resolveMask()) return;
  font_ = font;
  Q_EMIT fontChanged();
  layOut();
}

void CodeBlockHeader::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT colorChanged();
  Q_EMIT drawingChanged();
}

void CodeBlockHeader::setCopied(bool copied) {
  if (copied == copied_) return;
  copied_ = copied;
  Q_EMIT copiedChanged();
  Q_EMIT drawingChanged();
}

void CodeBlockHeader::setCopyLabel(const QString& label) {
  if (label == copyLabel_) return;
  copyLabel_ = label;
  Q_EMIT copyLabelChanged();
  describe();
}

void CodeBlockHeader::setTopInset(double inset) {
  if (inset == topInset_) return;
  topInset_ = inset;
  Q_EMIT insetsChanged();
  place();
}

void CodeBlockHeader::setLeadingInset(double inset) {
  if (inset == leadingInset_) return;
  leadingInset_ = inset;
  Q_EMIT insetsChanged();
  place();
}

void CodeBlockHeader::setTrailingInset(double inset) {
  if (inset == trailingInset_) return;
  trailingInset_ = inset;
  Q_EMIT insetsChanged();
  place();
}

void CodeBlockHeader::setButtonSide(double side) {
  if (side == buttonSide_) return;
  buttonSide_ = side;
  Q_EMIT insetsChanged();
  place();
}

void CodeBlockHeader::classBegin() {
  QQuickItem::classBegin();
  complete_ = false;
}

void CodeBlockHeader::componentComplete() {
  QQuickItem::componentComplete();
  complete_ = true;
  layOut();
  describe();
}

void CodeBlockHeader::layOut() {
  if (!complete_) return;
  title_->setText(text_, font_);
  place();
}

// Where the anchors put them: the row along the bottom between the insets,
// as tall as the taller of the two; the title at its leading edge and the
// button at its trailing edge, each centred in it.
void CodeBlockHeader::place() {
  if (!complete_) return;
  button_->setSize(QSizeF(buttonSide_, buttonSide_));
  const double rowHeight = std::max(title_->height(), buttonSide_);
  setImplicitSize(title_->width() + buttonSide_ + leadingInset_ + trailingInset_, rowHeight + topInset_);
  const double rowWidth = width() - leadingInset_ - trailingInset_;
  row_->setPosition(QPointF(leadingInset_, height() - rowHeight));
  row_->setSize(QSizeF(rowWidth, rowHeight));
  title_->setPosition(QPointF(0, anchoredCentre(rowHeight) - anchoredCentre(title_->height())));
  button_->setPosition(QPointF(rowWidth - buttonSide_, anchoredCentre(rowHeight) - anchoredCentre(buttonSide_)));
  Q_EMIT drawingChanged();
}

void CodeBlockHeader::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  if (next.size() != previous.size()) place();
  else Q_EMIT drawingChanged();
}

QRectF CodeBlockHeader::covered(const QQuickItem& item) const {
  const QQuickItem* top = item.parentItem();
  const QPointF title = title_->mapToItem(top, QPointF(0, 0));
  const QPointF button = button_->mapToItem(top, QPointF(0, 0));
  return title_->covered().translated(title) | button_->covered().translated(button);
}

void CodeBlockHeader::paint(QPainter& painter, const QMatrix4x4& frame, const QQuickItem& item) const {
  // The frame's node stands where `item` does; the title's and the glyph's
  // stood where their items do, in the same parent.
  QMatrix4x4 top = frame;
  top.translate(static_cast<float>(-item.x()), static_cast<float>(-item.y()));
  const QQuickItem* parent = item.parentItem();
  title_->paint(painter, movedDown(top, parent, *title_), color_);
  if (QQmlEngine* engine = qmlEngine(this)) button_->paint(painter, movedDown(top, parent, *button_), color_, copied_, *engine);
}

void CodeBlockHeader::describe() {
  if (!complete_ || !accessibilityOn()) return;
  // The title reads as its Text (or is one), the button as a button that
  // copies.
  QObject* accessible = madeTitle_ ? nullptr : quickAccessibleOf(title_);
  if (accessible) {
    accessible->setProperty("role", QVariant::fromValue(QAccessible::StaticText));
    accessible->setProperty("name", text_);
  }
  accessible = quickAccessibleOf(button_);
  if (accessible) {
    accessible->setProperty("role", QVariant::fromValue(QAccessible::Button));
    accessible->setProperty("name", copyLabel_);
    if (!pressConnected_) {
      pressConnected_ = connect(accessible, SIGNAL(pressAction()), this, SIGNAL(copy()));
    }
  }
}

void CodeBlockHeader::makeStandIns() {
  if (madeTitle_) return;
  madeTitle_ = makeStandIn(title_, this, QStringLiteral("CodeBlockTitleText"));
  madeGlyph_ = makeStandIn(button_, this, QStringLiteral("CodeBlockCopyGlyph"));
  Q_EMIT drawingChanged();
}

void CodeBlockHeader::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change == ItemSceneChange && !groundCanDraw(data.window)) makeStandIns();
}

}  // namespace varn::ui::conversation
