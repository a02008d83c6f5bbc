#pragma once
// Draws a read-only TextEdit's document in the edit's stead, under Qt
// Quick's software renderer: straight into the window's painter, and only
// the lines the window shows. The edit's own drawing asks its layout a
// glyph run of every format run on every line of its text (the lines
// beyond the window too: a long paragraph's piece is twice the window's
// height) and keeps a node of each; for a label of many short styled runs
// that is as much work as laying it out. The edit keeps everything but its
// drawing: its layout and size, selection by mouse, links and their hover
// cursor, accessibility; this item draws its text, its selection and the
// document's images as the edit would, and follows every change of them
// (an underline stands where Qt's painter puts it, a pixel below the edit's
// nodes' one).
// Under another renderer, or a render loop off the GUI thread (the
// document is the GUI thread's), the edit draws itself and this item draws
// nothing.
//   TextEdit { id: edit; readOnly: true; TextEditPainter { edit: edit } }
#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QTextDocument>

#include <functional>
#include <vector>

class QMatrix4x4;
class QPainter;
class QQuickWindow;

namespace varn::ui::conversation {

// What a read-only text item shows of its document, drawn as a TextEdit
// draws it (see below): its ink and selection, the document's top left in
// the item, and the rectangle the text may cover in the item (it may
// overflow it).
struct DocumentDrawing {
  QTextDocument* document = nullptr;
  QColor color;
  QColor selectionColor;
  QColor selectedTextColor;
  int selectionStart = 0;
  int selectionEnd = 0;
  QPointF offset;
  QRectF bounds;
  // Drawn first, given the node's matrix (a painted label's row marks);
  // with no document, alone.
  std::function<void(QPainter&, const QMatrix4x4&)> under;
};

// The node that draws `drawing` in `window` with the software renderer's
// painter, `old` (this function's) updated or made anew.
QSGNode* documentNode(QSGNode* old, QQuickWindow* window, const DocumentDrawing& drawing);

// How far a glyph may stand out of its line at the sides, in points.
inline constexpr double kGlyphOverhang = 8;

class TextEditPainter : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QQuickItem* edit READ edit WRITE setEdit NOTIFY editChanged)
  // Whether this item draws the edit's text (else the edit does).
  Q_PROPERTY(bool drawing READ drawing NOTIFY drawingChanged)

 public:
  explicit TextEditPainter(QQuickItem* parent = nullptr);
  ~TextEditPainter() override;

  QQuickItem* edit() const { return edit_; }
  void setEdit(QQuickItem* edit);
  bool drawing() const { return document_ != nullptr; }

  // Whether the window's renderer draws with a painter on the GUI thread.
  static bool paintsOnGuiThread(const QQuickWindow& window);

 Q_SIGNALS:
  void editChanged();
  void drawingChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  void takeOver();
  void release();
  QPointer<QQuickItem> edit_;
  QPointer<QTextDocument> document_;
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace varn::ui::conversation
