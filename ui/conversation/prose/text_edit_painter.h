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
#include <QPointer>
#include <QQuickItem>

#include <vector>

class QQuickWindow;
class QTextDocument;

namespace varn::ui::conversation {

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
