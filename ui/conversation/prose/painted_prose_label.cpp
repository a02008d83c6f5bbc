/*
 * Shows styled text from a private QTextDocument and swaps in a full QML text edit on demand.
 * makeProseLabel picks the painted or the full kind; the painted one copies its properties into a
 * document, lays it out in layOut and hands it to the scene graph in updatePaintNode. Text is held
 * in one of two places: document_ before promote, edit_ after it, and the accessors test edit_
 * first and forward to it once it exists. Width changes take the same fork in geometryChange. Row
 * marks are drawn in both states.
 */
#include "ui/conversation/prose/painted_prose_label.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextObjectInterface>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/prose/markdown_block_row.h"
#include "ui/conversation/prose/prose_label_setup.h"
#include "ui/conversation/prose/prose_link_stops.h"
#include "ui/conversation/prose/row_marks.h"
#include "ui/conversation/prose/text_edit_painter.h"
#include "ui/conversation/quick_accessible.h"
#include "ui/conversation/styled_text.h"
#include "ui/theme/theme_object.h"

namespace varn::ui::conversation {

namespace {

// An inline image's size as a TextEdit's document gives it: the format's
// whole points, else the image's own.
class LabelImageSizes : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  // Returns whole units, rounding the format's numbers first. A single given side keeps the
  // picture's proportions: width 100 with a 400 by 200 picture gives height 100 * (200 / 400) =
  // 50. With neither side given the picture's own size is used, and a picture that is not found
  // counts as 16 for each side left open.
  QSizeF intrinsicSize(QTextDocument* document, int, const QTextFormat& format) override {
    if (!format.isImageFormat()) return {};
    const QTextImageFormat image = format.toImageFormat();
    const int width = qRound(image.width());
    const int height = qRound(image.height());
    const bool hasWidth = image.hasProperty(QTextFormat::ImageWidth) && width > 0;
    const bool hasHeight = image.hasProperty(QTextFormat::ImageHeight) && height > 0;
    if (hasWidth && hasHeight) return QSizeF(width, height);
    const QImage picture = document->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
    if (picture.isNull()) return QSizeF(hasWidth ? width : 16, hasHeight ? height : 16);
    const QSize own = picture.size();
    QSizeF size(width, height);
    // A side of 0 in `size` means not given, and is overwritten here. The divisions need a picture
    // with both sides above 0, which the null test before them ensures.
    if (!hasWidth) {
      size.setWidth(hasHeight ? qRound(height * (own.width() / static_cast<qreal>(own.height()))) : own.width());
    }
    if (!hasHeight) {
      size.setHeight(hasWidth ? qRound(width * (own.height() / static_cast<qreal>(own.width()))) : own.height());
    }
    return size;
  }
  // The label's painter draws the images.
  void drawObject(QPainter*, const QRectF&, QTextDocument*, int, const QTextFormat&) override {}
};

// One handler can serve many documents because it keeps no state. It is never deleted, so it
// outlasts the layouts it is registered with.
QObject* labelImageSizes() {
  // The GUI thread's, for every painted label's document.
  static auto* sizes = new LabelImageSizes;
  return sizes;
}

// With text 120 wide in a room of 200, right gives 80, centre 40 and the rest 0. Text wider than
// the room gives a negative result, which the caller has to clamp.
double labelAlignedX(double textWidth, double room, int alignment) {
  switch (alignment & Qt::AlignHorizontal_Mask) {
    case Qt::AlignRight: return room - textWidth;
    case Qt::AlignHCenter: return (room - textWidth) / 2;
    default: return 0;
  }
}

// The lines the document's layout made, whatever breaks them.
int laidOutLines(const QTextDocument& document) {
  // Counts lines, not blocks: one paragraph with a forced break inside it adds two. layOut relies
  // on this to tell whether right-aligned text really stands on one line.
  int lines = 0;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (const QTextLayout* layout = block.layout()) lines += layout->lineCount();
  }
  return lines;
}

// Compares the names' characters, not their addresses. The result points into `properties`, so it
// is valid only while that vector is unchanged.
const QVariant* labelProperty(const std::vector<std::pair<const char*, QVariant>>& properties, const char* name) {
  for (const auto& [key, value] : properties) {
    if (qstrcmp(key, name) == 0) return &value;
  }
  return nullptr;
}

}  // namespace

QQuickItem* makeProseLabel(QQmlEngine& engine, QQuickItem* parent,
                           const std::vector<std::pair<const char*, QVariant>>& properties, bool measured) {
  const QVariant* shared = labelProperty(properties, "shared");
  // `parent` must not be null. One that is in no window yet has no renderer to ask, so it passes
  // as paintable; a missing or wrongly typed `shared` always leads to the full label.
  const bool painted = shared && qobject_cast<ProseLabelShared*>(shared->value<QObject*>()) &&
                       (!parent->window() || TextEditPainter::paintsOnGuiThread(*parent->window()));
  QQuickItem* label = painted ? new PaintedProseLabel(engine, parent, properties, measured)
                              : makeChildItem(proseLabelComponent(engine), parent, properties);
  // Its links, Tab stops.
  if (label) attachLinkStops(*label);
  return label;
}

// Do not keep the result across a promote: a painted label destroys its own document there, and
// from then on this returns the edit's.
QTextDocument* proseLabelDocument(const QQuickItem* label) {
  if (!label) return nullptr;
  if (const auto* painted = qobject_cast<const PaintedProseLabel*>(label)) return painted->document();
  auto* document = label->property("textDocument").value<QQuickTextDocument*>();
  return document ? document->textDocument() : nullptr;
}

PaintedProseLabel::PaintedProseLabel(QQmlEngine& engine, QQuickItem* parent,
                                     std::vector<std::pair<const char*, QVariant>> properties, bool measured)
    : StandInItem(parent, false), engine_(&engine), properties_(std::move(properties)), measured_(measured) {
  // Ownership in the QObject sense: the item made with plain `new` in makeProseLabel is deleted
  // with its parent.
  setParent(parent);
  StyledText styled;
  std::optional<int> alignment;
  double width = 0;
  std::optional<double> points;
  bool semibold = false;
  for (const auto& [name, value] : properties_) {
    if (qstrcmp(name, "styled") == 0) styled = value.value<StyledText>();
    else if (qstrcmp(name, "plain") == 0) plain_ = value.toString();
    else if (qstrcmp(name, "width") == 0) width = value.toDouble();
    else if (qstrcmp(name, "selectionSemibold") == 0) semibold = value.toBool();
    else if (qstrcmp(name, "horizontalAlignment") == 0) alignment = value.toInt();
    else if (qstrcmp(name, "selectionPointSize") == 0 && value.isValid() && !value.isNull()) points = value.toDouble();
    else if (qstrcmp(name, "shared") == 0) shared_ = qobject_cast<ProseLabelShared*>(value.value<QObject*>());
  }
  // The label's font (ProseLabelSetup's): the selection's size and weight.
  if (points) {
    // The fraction is dropped, so 13.6 becomes 13 pixels. With no size given the font stays the
    // default one and selectionSemibold has no effect.
    font_.setPixelSize(static_cast<int>(*points));
    font_.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
  }
  if (shared_) {
    // Colours are read from the theme at paint time and do not enter the layout, so a repaint is
    // enough here.
    connect(shared_, &ProseLabelShared::colorsChanged, this, [this] {
      update();
      Q_EMIT colorChanged();
    });
  }

  // The document as a read-only TextEdit sets its own up, then filled as
  // the label fills it (DocumentFiller): laid out once, at its width.
  document_ = std::make_unique<QTextDocument>();
  document_->setDocumentMargin(0);
  document_->setDefaultFont(font_);
  const Qt::LayoutDirection content = editContentDirection(styled);
  const Qt::LayoutDirection input = QGuiApplication::inputMethod()->inputDirection();
  const Qt::LayoutDirection direction = content == Qt::LayoutDirectionAuto ? input : content;
  // This keeps the side where the text visibly stands, for documentOffset. The document's own
  // option can hold the opposite side, as set below.
  alignment_ = alignment ? *alignment : direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
  QTextOption option = document_->defaultTextOption();
  if (alignment) {
    // The edit gives its document the alignment of right-to-left text
    // mirrored.
    int inDocument = *alignment;
    // Qt's layout mirrors left and right for right-to-left text, so the swap cancels that out: a
    // requested left goes in as right and comes out on the left. Centre needs no swap.
    if (content == Qt::RightToLeft && inDocument == Qt::AlignLeft) inDocument = Qt::AlignRight;
    else if (content == Qt::RightToLeft && inDocument == Qt::AlignRight) inDocument = Qt::AlignLeft;
    option.setAlignment(Qt::Alignment(inDocument | Qt::AlignTop));
  } else {
    option.setAlignment(Qt::AlignTop);
  }
  option.setTextDirection(direction);
  if (direction == Qt::LeftToRight) {
    const int horizontal = option.alignment() & Qt::AlignHorizontal_Mask;
    // A horizontal part of 0 means no alignment was asked for, which left-to-right text treats as
    // left. Centred and right-to-left text keeps Unwrapped::moves, so layOut always lays it out
    // again at its real width.
    if (horizontal == 0 || horizontal == Qt::AlignLeft) unwrapped_ = Unwrapped::stays;
    else if (horizontal == Qt::AlignRight) unwrapped_ = Unwrapped::staysOnOneLine;
  }
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(true);
  document_->setDefaultTextOption(option);
  document_->setPageSize(QSizeF(0, 0));
  // Its layout made once it is set up: each setting would lay the empty
  // document out anew.
  document_->documentLayout()->registerHandler(QTextFormat::ImageObject, labelImageSizes());
  // Filled only after the image handler is registered, so inline images already have their size in
  // the first layout.
  fillDocument(*document_, styled);
  // Any width other than 0 reaches layOut through geometryChange, which also sets built_. A width
  // of 0 equals the item's current one and triggers nothing, hence the direct call that follows.
  setWidth(width);
  // Laid out once the width is given; a width of none changes nothing.
  if (!built_) layOut(width);
  built_ = true;

  describe();
}

// Defined here because the header only forward-declares QTextDocument, and unique_ptr needs the
// complete type to delete it.
PaintedProseLabel::~PaintedProseLabel() = default;

// Shifts text that is narrower than the item: a document 120 wide in an item 200 wide, aligned
// right, starts at 80. The clamp makes text that is too wide start at the left edge.
QPointF PaintedProseLabel::documentOffset() const {
  if (edit_ || !document_) return {};
  return {std::max(0.0, labelAlignedX(document_->size().width(), width(), alignment_)), 0};
}

QTextDocument* PaintedProseLabel::document() const {
  if (edit_) {
    auto* handle = edit_->property("textDocument").value<QQuickTextDocument*>();
    return handle ? handle->textDocument() : nullptr;
  }
  return document_.get();
}

void PaintedProseLabel::layOut(double width) {
  if (!document_) return;
  // Measured once and kept, since the document's text does not change after the constructor. It
  // must come before the width is applied, because the test for `fits` expects the unwrapped
  // layout.
  if (measured_ && !natural_) {
    // The edit's implicit width: its text unwrapped, whatever its width.
    document_->setTextWidth(-1);
    natural_ = document_->idealWidth();
  }
  // A width below none (a cell not placed yet) leaves the text unwrapped,
  // as no width does: no layout of its own.
  const double textWidth = width < 0 ? -1 : width;
  // Laid out unwrapped for its measure, text that fits its width keeps
  // those lines: at that width they break and stand the same (a cell's
  // column is as wide as its widest cell), and a second layout would
  // shape the text again.
  const bool fits = natural_ && document_->textWidth() < 0 && textWidth >= *natural_ &&
                    (unwrapped_ == Unwrapped::stays ||
                     (unwrapped_ == Unwrapped::staysOnOneLine && laidOutLines(*document_) == 1));
  // For a left-aligned cell with a natural width of 120, a column of 200 keeps the unwrapped
  // layout. A later 80 wraps it; going back to 200 then lays it out again, as the text width is no
  // longer negative.
  if (!fits && document_->textWidth() != textWidth) document_->setTextWidth(textWidth);
  // An empty label still takes the height of one line, rounded up: 16.3 gives 17.
  const double height =
      document_->isEmpty() ? std::ceil(QFontMetricsF(font_).height()) : document_->size().height();
  if (natural_) setImplicitSize(*natural_, height);
  else setImplicitHeight(height);
  const int lines = document_->lineCount();
  if (lines != lineCount_) {
    lineCount_ = lines;
    Q_EMIT lineCountChanged();
  }
  update();
}

// characterCount includes the closing paragraph separator: "abc" counts 4 and gives 3, an empty
// document counts 1 and gives 0.
int PaintedProseLabel::length() const {
  if (edit_) return edit_->property("length").toInt();
  return document_ ? document_->characterCount() - 1 : 0;
}

QColor PaintedProseLabel::color() const {
  if (edit_) return edit_->property("color").value<QColor>();
  const ConversationEnvironment* environment = shared_ ? shared_->environment() : nullptr;
  return environment ? environment->theme().primaryText() : QColor(Qt::black);
}

QColor PaintedProseLabel::selectionColor() const {
  if (edit_) return edit_->property("selectionColor").value<QColor>();
  const ConversationEnvironment* environment = shared_ ? shared_->environment() : nullptr;
  return environment ? environment->theme().highlight() : QColor();
}

QString PaintedProseLabel::selectedText() const {
  return edit_ ? edit_->property("selectedText").toString() : QString();
}

int PaintedProseLabel::lineCount() const { return edit_ ? edit_->property("lineCount").toInt() : lineCount_; }

// The painted answer carries the same keys with nothing on offer, so readers need no special case
// for a label without a selection.
QVariantMap PaintedProseLabel::selectionOffer() const {
  if (edit_) return edit_->property("selectionOffer").toMap();
  return {{QStringLiteral("annotate"), false},
          {QStringLiteral("savePrompt"), false},
          {QStringLiteral("share"), false},
          {QStringLiteral("any"), false},
          {QStringLiteral("passage"), QString()}};
}

void PaintedProseLabel::promote() {
  // Makes repeated calls harmless, which lets select, selectAll and positionToRectangle call
  // promote every time.
  if (edit_ || !engine_) return;
  std::vector<std::pair<const char*, QVariant>> properties = properties_;
  for (auto& [name, value] : properties) {
    // The item may have been resized since it was made, so the edit gets the current width instead
    // of the original one. properties_ itself stays as given.
    if (qstrcmp(name, "width") == 0) value = width();
  }
  edit_ = makeChildItem(proseLabelComponent(*engine_), this, properties);
  // On failure document_ is still in place and the item goes on painting its text. That is why the
  // document is released only further down.
  if (!edit_) return;
  // The label's alignment is where its text stands; an edit in a mirrored
  // layout turns the alignment it is given (a table cell's).
  for (const auto& [name, value] : properties) {
    if (qstrcmp(name, "horizontalAlignment") != 0) continue;
    const int given = value.toInt();
    // Compares the side in effect with the one wanted. If left was given and the edit reports
    // right, it is mirroring, so right is set to make it come out left.
    if (edit_->property("effectiveHorizontalAlignment").toInt() == given) break;
    if (given == Qt::AlignLeft) edit_->setProperty("horizontalAlignment", static_cast<int>(Qt::AlignRight));
    else if (given == Qt::AlignRight) edit_->setProperty("horizontalAlignment", static_cast<int>(Qt::AlignLeft));
    break;
  }
  document_.reset();
  handOver();
  const auto follow = [this] {
    if (!edit_) return;
    if (measured_) setImplicitSize(edit_->implicitWidth(), edit_->implicitHeight());
    else setImplicitHeight(edit_->implicitHeight());
  };
  connect(edit_, &QQuickItem::implicitHeightChanged, this, follow);
  if (measured_) connect(edit_, &QQuickItem::implicitWidthChanged, this, follow);
  follow();
  const QMetaObject* meta = edit_->metaObject();
  for (const auto& [from, to] : {std::pair{"selectedTextChanged()", &PaintedProseLabel::selectedTextChanged},
                                 std::pair{"selectionOfferChanged()", &PaintedProseLabel::selectionOfferChanged},
                                 std::pair{"lineCountChanged()", &PaintedProseLabel::lineCountChanged},
                                 std::pair{"colorChanged()", &PaintedProseLabel::colorChanged},
                                 std::pair{"fontChanged()", &PaintedProseLabel::fontChanged}}) {
    // The signals are looked up by name at run time, and one the edit lacks is skipped. Each is
    // chained to this item's own signal, so bindings made before the swap keep updating.
    const int index = meta->indexOfSignal(from);
    if (index >= 0) connect(edit_, meta->method(index), this, QMetaMethod::fromSignal(to));
  }
  // The label reads for itself now.
  if (accessibilityOn()) {
    if (QObject* accessible = quickAccessibleOf(this)) accessible->setProperty("ignored", true);
  }
  // Repaints without the text, which the edit draws now, while marks stay. `promoted` is emitted
  // last, so its listeners find sizes and signals already connected.
  update();
  Q_EMIT promoted();
}

void PaintedProseLabel::describe() {
  if (edit_ || !accessibilityOn()) return;
  QObject* accessible = quickAccessibleOf(this);
  if (!accessible) return;
  accessible->setProperty("role", QVariant::fromValue(QAccessible::StaticText));
  accessible->setProperty("name", plain_);
}

void PaintedProseLabel::select(int start, int end) {
  promote();
  if (edit_) QMetaObject::invokeMethod(edit_, "select", Q_ARG(int, start), Q_ARG(int, end));
}

void PaintedProseLabel::selectAll() {
  promote();
  if (edit_) QMetaObject::invokeMethod(edit_, "selectAll");
}

// Unlike select, this does not promote: without an edit there is no selection to clear.
void PaintedProseLabel::deselect() {
  if (edit_) QMetaObject::invokeMethod(edit_, "deselect");
}

QRectF PaintedProseLabel::positionToRectangle(int position) {
  promote();
  QRectF rect;
  if (edit_) QMetaObject::invokeMethod(edit_, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, position));
  return rect;
}

QString PaintedProseLabel::getText(int start, int end) const {
  if (edit_) {
    QString text;
    QMetaObject::invokeMethod(edit_, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, start), Q_ARG(int, end));
    return text;
  }
  if (!document_) return {};
  // The last valid cursor position. In a text of 5 characters, a request from 2 to 99 is clamped
  // to 2 to 5, and a start after the end selects the same stretch.
  const int last = document_->characterCount() - 1;
  QTextCursor cursor(document_.get());
  cursor.setPosition(std::clamp(start, 0, last));
  cursor.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
  return cursor.selection().toPlainText();
}

QVariant PaintedProseLabel::annotateSelection() { return invoke("annotateSelection").toBool(); }
QVariant PaintedProseLabel::saveSelectionAsPrompt() { return invoke("saveSelectionAsPrompt").toBool(); }
QVariant PaintedProseLabel::shareSelection() { return invoke("shareSelection").toBool(); }

// Never promotes. If the call does not go through, the result stays an invalid variant, which the
// callers' toBool turns into false.
QVariant PaintedProseLabel::invoke(const char* method) {
  // Without a full label there is no selection to act on.
  if (!edit_) return false;
  QVariant result;
  QMetaObject::invokeMethod(edit_, method, Q_RETURN_ARG(QVariant, result));
  return result;
}

void PaintedProseLabel::setMarks(std::shared_ptr<const RowMarks> marks) {
  marks_ = std::move(marks);
  update();
}

QSGNode* PaintedProseLabel::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  const bool drawsText = !edit_ && document_;
  // Returning null tells the scene graph that the item has no node, so the old one must be deleted
  // here or it would leak.
  if (!window() || (!drawsText && !marks_)) {
    delete old;
    return nullptr;
  }
  DocumentDrawing drawing;
  if (drawsText) {
    const QSizeF text = document_->size();
    drawing.document = document_.get();
    drawing.color = color();
    drawing.selectionColor = selectionColor();
    drawing.selectedTextColor = Qt::white;
    drawing.offset = documentOffset();
    // Covers both the item and its text, since text can be wider or taller than the item. The
    // extra at both sides leaves room for glyphs that reach past their advance.
    drawing.bounds = (QRectF(0, 0, width(), height()) | QRectF(drawing.offset, text))
                         .adjusted(-kGlyphOverhang, 0, kGlyphOverhang, 0);
  }
  if (marks_) {
    const double height = this->height();
    drawing.bounds |= marks_->bounds(height);
    RowMarks::Colors colors;
    if (const ConversationEnvironment* environment = shared_ ? shared_->environment() : nullptr) {
      const ThemeObject& theme = environment->theme();
      colors.bar = theme.color(QStringLiteral("blockquoteMarker"));
      colors.ink = marks_->look().userBubble ? theme.color(QStringLiteral("bubbleUserForeground")) : theme.primaryText();
    }
    // Runs later, during painting, so it captures values and not `this`. Its copy of the shared
    // pointer keeps the marks alive even if setMarks replaces them meanwhile.
    drawing.under = [marks = marks_, height, colors, engine = engine_](QPainter& painter, const QMatrix4x4& label) {
      marks->paint(painter, label, height, colors, engine);
    };
  }
  return documentNode(old, window(), drawing);
}

void PaintedProseLabel::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  // Marks span the height, so a change of height alone needs a repaint; the text's layout depends
  // only on width.
  if (marks_ && next.height() != previous.height()) update();
  // Also ends the nested call that arises when layOut sets the implicit height and the item's
  // height follows: the width is then unchanged, so no second layout starts.
  if (next.width() == previous.width()) return;
  if (edit_) edit_->setWidth(next.width());
  else layOut(next.width());
  built_ = true;
}

}  // namespace varn::ui::conversation

#include "painted_prose_label.moc"
