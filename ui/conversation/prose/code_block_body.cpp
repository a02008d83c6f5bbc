#include "ui/conversation/prose/code_block_body.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QQuickWindow>
#include <QTextDocument>
#include <QTextOption>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "ui/conversation/prose/markdown_block_row.h"
#include "ui/conversation/prose/painted_prose_label.h"
#include "ui/conversation/prose/text_edit_painter.h"
#include "ui/conversation/styled_text.h"

namespace varn::ui::conversation {

// A press goes on at its own time: at none, the body's TextEdit would take
// it for a third click and select the line at its cursor.
CodeBlockBody::CodeBlockBody(QQuickItem* parent) : StandInItem(parent, true) {
  // The body's scroll view clips its rows.
  setClip(true);
}

CodeBlockBody::~CodeBlockBody() = default;

void CodeBlockBody::setStyled(const QVariant& styled) {
  styled_ = styled;
  Q_EMIT styledChanged();
  if (complete_ && !body_) layOut();
}

void CodeBlockBody::setCode(const QString& code) {
  if (code == code_) return;
  code_ = code;
  Q_EMIT codeChanged();
  describe();
}

void CodeBlockBody::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT colorChanged();
  update();
}

void CodeBlockBody::setHorizontalInset(double inset) {
  if (inset == horizontalInset_) return;
  horizontalInset_ = inset;
  Q_EMIT insetsChanged();
  if (complete_ && !body_) layOut();
}

void CodeBlockBody::setTopInset(double inset) {
  if (inset == topInset_) return;
  topInset_ = inset;
  Q_EMIT insetsChanged();
  if (complete_ && !body_) layOut();
}

void CodeBlockBody::setBottomInset(double inset) {
  if (inset == bottomInset_) return;
  bottomInset_ = inset;
  Q_EMIT insetsChanged();
  if (complete_ && !body_) layOut();
}

void CodeBlockBody::componentComplete() {
  QQuickItem::componentComplete();
  complete_ = true;
  if (!body_) layOut();
  connect(this, &CodeBlockBody::contentWidthChanged, this, &CodeBlockBody::followScroll);
  followScroll();
  describe();
}

// Rows wider than the body scroll sideways, by the keys too: Tab comes to
// them (the made body's rows take it once made).
void CodeBlockBody::followScroll() {
  const bool stop = !body_ && contentWidth_ > width() + 0.5;
  // Made as the focus comes: no stop once the focus has gone on to the
  // body's rows.
  if (!stop && hasActiveFocus()) return;
  setActiveFocusOnTab(stop);
}

void CodeBlockBody::focusInEvent(QFocusEvent* event) {
  StandInItem::focusInEvent(event);
  followScroll();
}

// The rows filled into a document set up as the body's TextEdit sets up its
// own (read-only, no wrapping, its default font, the direction of its
// content), and laid out once, unwrapped: without wrapping, lines that run
// left to right stand where they stand at any width. The TextEdit lays
// them out again at its width, which moves right-to-left lines: so does
// this item's.
void CodeBlockBody::layOut() {
  // No rows yet (their model is not complete).
  if (!styled_.canConvert<StyledText>()) return;
  const StyledText text = styled_.value<StyledText>();
  if (!document_) document_ = std::make_unique<QTextDocument>();
  document_->setDocumentMargin(0);
  document_->setDefaultFont(QFont());
  const Qt::LayoutDirection content = editContentDirection(text);
  const Qt::LayoutDirection direction =
      content == Qt::LayoutDirectionAuto ? QGuiApplication::inputMethod()->inputDirection() : content;
  leftToRight_ = direction != Qt::RightToLeft;
  QTextOption option = document_->defaultTextOption();
  option.setAlignment(Qt::AlignTop);
  option.setTextDirection(direction);
  option.setWrapMode(QTextOption::NoWrap);
  option.setUseDesignMetrics(true);
  document_->setDefaultTextOption(option);
  // Laid out once, below: Qt lays out no document without a page size.
  document_->setPageSize(QSizeF(0, 0));
  fillDocument(*document_, text);
  document_->setTextWidth(-1);
  const double natural = document_->idealWidth();
  if (!leftToRight_) document_->setTextWidth(std::max(natural, width() - 2 * horizontalInset_));
  const double rows = document_->isEmpty() ? std::ceil(QFontMetricsF(QFont()).height()) : document_->size().height();
  setImplicitHeight(rows + topInset_ + bottomInset_);
  const double contentWidth = natural + 2 * horizontalInset_;
  if (contentWidth != contentWidth_) {
    contentWidth_ = contentWidth;
    Q_EMIT contentWidthChanged();
  }
  update();
}

QQuickItem* CodeBlockBody::edit() const {
  return body_ ? body_->property("edit").value<QQuickItem*>() : nullptr;
}

void CodeBlockBody::promote() {
  if (body_ || !full_) return;
  body_ = makeChildItem(full_, this, {});
  if (!body_) return;
  document_.reset();
  handOver();
  followScroll();
  connect(body_, &QQuickItem::implicitHeightChanged, this, &CodeBlockBody::follow);
  const QMetaObject* meta = body_->metaObject();
  if (const int changed = meta->indexOfSignal("contentWidthChanged()"); changed >= 0) {
    static const int following = staticMetaObject.indexOfMethod("follow()");
    QMetaObject::connect(body_, changed, this, following);
  }
  follow();
  // The body reads for itself now.
  if (accessibilityOn()) {
    if (QObject* accessible = quickAccessibleOf(this)) accessible->setProperty("ignored", true);
  }
  update();
  Q_EMIT promoted();
}

void CodeBlockBody::follow() {
  if (!body_) return;
  setImplicitHeight(body_->implicitHeight());
  const double contentWidth = body_->property("contentWidth").toDouble();
  if (contentWidth != contentWidth_) {
    contentWidth_ = contentWidth;
    Q_EMIT contentWidthChanged();
  }
}

void CodeBlockBody::describe() {
  if (body_ || !accessibilityOn()) return;
  QObject* accessible = quickAccessibleOf(this);
  if (!accessible) return;
  accessible->setProperty("role", QVariant::fromValue(QAccessible::StaticText));
  accessible->setProperty("name", code_);
}

QSGNode* CodeBlockBody::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  if (body_ || !document_ || !window()) {
    delete old;
    return nullptr;
  }
  DocumentDrawing drawing;
  drawing.document = document_.get();
  drawing.color = color_;
  drawing.selectedTextColor = Qt::white;
  drawing.offset = QPointF(horizontalInset_, topInset_);
  // What the rows may cover: the body, which clips them.
  drawing.bounds = QRectF(0, 0, width(), height());
  return documentNode(old, window(), drawing);
}

void CodeBlockBody::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  if (next.width() != previous.width() && complete_) followScroll();
  if (next.width() == previous.width() || body_ || !document_ || leftToRight_) return;
  // Right-to-left rows stand at the TextEdit's width.
  const double natural = contentWidth_ - 2 * horizontalInset_;
  document_->setTextWidth(std::max(natural, next.width() - 2 * horizontalInset_));
  update();
}

void CodeBlockBody::wheelEvent(QWheelEvent* event) {
  const bool wasMade = made();
  promote();
  // Once made, the body under the pointer has had the wheel before this item.
  if (wasMade || !made()) {
    event->ignore();
    return;
  }
  QWheelEvent handed(mapToItem(body_, event->position()), event->globalPosition(), event->pixelDelta(),
                     event->angleDelta(), event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                     event->source(), event->pointingDevice());
  handed.setTimestamp(event->timestamp());
  QCoreApplication::sendEvent(body_, &handed);
  event->setAccepted(handed.isAccepted());
}

}  // namespace varn::ui::conversation
