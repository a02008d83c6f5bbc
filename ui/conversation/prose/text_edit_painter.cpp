#include "ui/conversation/prose/text_edit_painter.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QList>
#include <QMatrix4x4>
#include <QMetaProperty>
#include <QPainter>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFormat>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <vector>

#include "ui/conversation/prose/painter_node.h"

namespace varn::ui::conversation {

namespace {

// What the edit would draw, as the last update saw it; drawn by the
// software renderer with its painter.
class DocumentNode : public PainterNode {
 public:
  using PainterNode::PainterNode;

  QPointer<QTextDocument> document;
  QColor color;
  QColor selectionColor;
  QColor selectedTextColor;
  int selectionStart = 0;
  int selectionEnd = 0;
  QPointF offset;  // the document's top left in the edit
  // `bounds`: the edit and the text, which may overflow it.
  std::function<void(QPainter&, const QMatrix4x4&)> under;

 protected:
  void paint(QPainter& painter) override {
    if (under) under(painter, *matrix());
    if (!document) return;
    const QTransform toWindow = matrix()->toTransform();
    const qreal ratio = std::max<qreal>(1, painter.device()->devicePixelRatioF());
    const QRectF windowRect(0, 0, painter.device()->width() / ratio, painter.device()->height() / ratio);
    painter.setTransform(toWindow);
    QRectF shown = bounds & toWindow.inverted().mapRect(windowRect);
    if (painter.hasClipping()) shown &= painter.clipBoundingRect();
    if (!shown.isEmpty()) {
      painter.translate(offset);
      drawBlocks(painter, shown.translated(-offset));
    }
  }

 private:
  // Each block's lines in `clip` (the document's coordinates), as the
  // edit's nodes draw them: not clipped to the document's frame (a
  // glyph's overhang shows), rectangles (a selection, a code span's
  // ground) on whole pixels, and the inline images, which the edit's
  // document does not draw itself.
  void drawBlocks(QPainter& painter, const QRectF& clip) const {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(color);
    const int selectedFrom = std::min(selectionStart, selectionEnd);
    const int selectedTo = std::max(selectionStart, selectionEnd);
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
      const QRectF box = layout->blockBoundingRect(block);
      if (box.bottom() < clip.top()) continue;
      if (box.top() > clip.bottom()) break;
      QTextLayout* lines = block.layout();
      if (!lines) continue;
      QList<QTextLayout::FormatRange> selections;
      const int from = std::max(selectedFrom, block.position());
      const int to = std::min(selectedTo, block.position() + block.length());
      if (from < to) {
        QTextLayout::FormatRange selection;
        selection.start = from - block.position();
        selection.length = to - from;
        selection.format.setBackground(selectionColor);
        selection.format.setForeground(selectedTextColor);
        selections.append(selection);
      }
      lines->draw(&painter, QPointF(), selections, clip);
      drawImages(painter, block, clip, selectedFrom, selectedTo);
    }
  }

  // A block's inline images in `clip`, each standing on its line's
  // baseline at the whole points its layout gave it, under half the
  // selection's colour where selected.
  void drawImages(QPainter& painter, const QTextBlock& block, const QRectF& clip, int selectedFrom,
                  int selectedTo) const {
    const QTextLayout* lines = block.layout();
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isImageFormat()) continue;
      const QTextImageFormat format = fragment.charFormat().toImageFormat();
      const QImage image = document->resource(QTextDocument::ImageResource, QUrl(format.name())).value<QImage>();
      if (image.isNull()) continue;
      const QSizeF size(format.width() > 0 ? qRound(format.width()) : image.width(),
                        format.height() > 0 ? qRound(format.height()) : image.height());
      for (int at = fragment.position(); at < fragment.position() + fragment.length(); ++at) {
        const int inBlock = at - block.position();
        const QTextLine line = lines->lineForTextPosition(inBlock);
        if (!line.isValid()) continue;
        const QRectF rect(
            lines->position() + QPointF(line.cursorToX(inBlock), line.y() + line.ascent() - size.height()), size);
        if (!rect.intersects(clip)) continue;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect, image);
        if (at >= selectedFrom && at < selectedTo) {
          QColor over = selectionColor;
          over.setAlpha(128);
          painter.fillRect(rect, over);
        }
      }
    }
  }
};

// The edit's properties that change what is drawn, looked up once for each
// class of edit (a label makes one per paragraph): a QML type's own meta
// object adds only its own; TextEdit's class declares these.
struct EditProperties {
  QMetaProperty textDocument;
  QMetaProperty color;
  QMetaProperty selectionColor;
  QMetaProperty selectedTextColor;
  QMetaProperty selectionStart;
  QMetaProperty selectionEnd;
  QMetaProperty leftPadding;
  QMetaProperty topPadding;
  QMetaProperty rightPadding;
  QMetaProperty bottomPadding;
  QMetaProperty horizontalAlignment;  // the effective one
  QMetaProperty verticalAlignment;
  std::vector<int> notifySignals;  // of all these, the edit's size too
};

const EditProperties& editProperties(const QMetaObject* meta) {
  for (const QMetaObject* base = meta; base; base = base->superClass()) {
    if (qstrcmp(base->className(), "QQuickTextEdit") == 0) {
      meta = base;
      break;
    }
  }
  static std::vector<std::pair<const QMetaObject*, EditProperties>> known;  // the GUI thread's
  for (const auto& [of, properties] : known) {
    if (of == meta) return properties;
  }
  EditProperties found;
  const auto take = [&](const char* name) {
    const int index = meta->indexOfProperty(name);
    const QMetaProperty property = index >= 0 ? meta->property(index) : QMetaProperty();
    if (property.hasNotifySignal()) found.notifySignals.push_back(property.notifySignalIndex());
    return property;
  };
  found.textDocument = meta->property(meta->indexOfProperty("textDocument"));
  found.color = take("color");
  found.selectionColor = take("selectionColor");
  found.selectedTextColor = take("selectedTextColor");
  found.selectionStart = take("selectionStart");
  found.selectionEnd = take("selectionEnd");
  found.leftPadding = take("leftPadding");
  found.topPadding = take("topPadding");
  found.rightPadding = take("rightPadding");
  found.bottomPadding = take("bottomPadding");
  found.horizontalAlignment = take("effectiveHorizontalAlignment");
  found.verticalAlignment = take("verticalAlignment");
  take("width");
  take("height");
  known.emplace_back(meta, std::move(found));
  return known.back().second;
}

// Where the edit puts its document's top left, as the edit places it: past
// its paddings, aligned in the room left.
QPointF documentOffset(const QQuickItem& edit, const EditProperties& properties, const QSizeF& text) {
  const auto number = [&](const QMetaProperty& property) { return property.read(&edit).toReal(); };
  const double left = number(properties.leftPadding);
  const double top = number(properties.topPadding);
  const double roomX = edit.width() - left - number(properties.rightPadding) - text.width();
  const double roomY = edit.height() - top - number(properties.bottomPadding) - text.height();
  double x = 0;
  switch (properties.horizontalAlignment.read(&edit).toInt()) {
    case Qt::AlignRight: x = roomX; break;
    case Qt::AlignHCenter: x = roomX / 2; break;
    default: break;
  }
  double y = 0;
  switch (properties.verticalAlignment.read(&edit).toInt()) {
    case Qt::AlignBottom: y = roomY; break;
    case Qt::AlignVCenter: y = roomY / 2; break;
    default: break;
  }
  return {left + std::max(0.0, x), top + y};
}

}  // namespace

QSGNode* documentNode(QSGNode* old, QQuickWindow* window, const DocumentDrawing& drawing) {
  auto* node = static_cast<DocumentNode*>(old);
  if (!node) node = new DocumentNode(window);
  node->document = drawing.document;
  node->color = drawing.color;
  node->selectionColor = drawing.selectionColor;
  node->selectedTextColor = drawing.selectedTextColor;
  node->selectionStart = drawing.selectionStart;
  node->selectionEnd = drawing.selectionEnd;
  node->offset = drawing.offset;
  node->bounds = drawing.bounds;
  node->under = drawing.under;
  node->markDirty(QSGNode::DirtyMaterial);
  return node;
}

TextEditPainter::TextEditPainter(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents, true);
}

TextEditPainter::~TextEditPainter() { release(); }

bool TextEditPainter::paintsOnGuiThread(const QQuickWindow& window) {
  static const bool threaded = qEnvironmentVariable("QSG_RENDER_LOOP") == QLatin1String("threaded");
  return !threaded && window.rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
}

void TextEditPainter::release() {
  for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
  connections_.clear();
  const bool was = document_ != nullptr;
  if (document_ && edit_) {
    edit_->setFlag(ItemHasContents, true);
    edit_->update();
  }
  document_ = nullptr;
  if (was) {
    update();
    Q_EMIT drawingChanged();
  }
}

void TextEditPainter::setEdit(QQuickItem* edit) {
  if (edit == edit_) return;
  release();
  edit_ = edit;
  takeOver();
  Q_EMIT editChanged();
}

void TextEditPainter::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change == ItemSceneChange) takeOver();
}

void TextEditPainter::takeOver() {
  // Known once in a window: before its first frame, so the edit never made
  // nodes of its own.
  if (document_ || !edit_ || !window() || !paintsOnGuiThread(*window())) return;
  const EditProperties& properties = editProperties(edit_->metaObject());
  auto* handle = properties.textDocument.read(edit_).value<QQuickTextDocument*>();
  if (!handle || !handle->textDocument()) return;
  document_ = handle->textDocument();
  // Nothing asks the edit to draw.
  edit_->setFlag(ItemHasContents, false);
  QAbstractTextDocumentLayout* layout = document_->documentLayout();
  connections_.push_back(connect(layout, &QAbstractTextDocumentLayout::update, this, &TextEditPainter::update));
  connections_.push_back(
      connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, &TextEditPainter::update));
  static const int repaint = TextEditPainter::staticMetaObject.indexOfSlot("update()");
  for (const int signal : properties.notifySignals) {
    connections_.push_back(QMetaObject::connect(edit_, signal, this, repaint));
  }
  update();
  Q_EMIT drawingChanged();
}

QSGNode* TextEditPainter::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  if (!document_ || !edit_ || !window()) {
    delete old;
    return nullptr;
  }
  const EditProperties& properties = editProperties(edit_->metaObject());
  const QSizeF text = document_->size();
  DocumentDrawing drawing;
  drawing.document = document_;
  drawing.color = properties.color.read(edit_).value<QColor>();
  drawing.selectionColor = properties.selectionColor.read(edit_).value<QColor>();
  drawing.selectedTextColor = properties.selectedTextColor.read(edit_).value<QColor>();
  drawing.selectionStart = properties.selectionStart.read(edit_).toInt();
  drawing.selectionEnd = properties.selectionEnd.read(edit_).toInt();
  drawing.offset = documentOffset(*edit_, properties, text);
  // In this item's coordinates, which are the edit's; a glyph may stand
  // out at the sides (an italic's overhang).
  drawing.bounds = (QRectF(0, 0, edit_->width(), edit_->height()) | QRectF(drawing.offset, text))
                       .adjusted(-kGlyphOverhang, 0, kGlyphOverhang, 0);
  return documentNode(old, window(), drawing);
}

}  // namespace varn::ui::conversation
