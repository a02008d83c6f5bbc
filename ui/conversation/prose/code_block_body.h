#pragma once
// The body of a code block card, as the QML type `CodeBlockBody` of module
// "Varn.Conversation": its rows drawn until a reader reaches for them. A
// settle makes a card for every code block in sight, and the body the
// reader selects and scrolls (`full`: a Flickable holding a read-only
// TextEdit the rows fill, made through the engine) costs most of a card's
// making, and lays the rows out three times (filled, unwrapped for its
// implicit width, at its width), while few bodies are ever hovered, pressed
// or scrolled. This item lays the rows out once in a document of its own,
// set up as that TextEdit sets up its own (no wrapping, the same font,
// direction and metrics, so the same lines), and draws it where the body
// draws its rows (past the insets, clipped to the body) as the prose
// labels' painter does, under the software renderer on the GUI thread.
//
// It makes `full` as its child, as wide, once the reader needs it: the
// pointer over it, a press (handed on to the body's TextEdit, which
// selects as it would have), a wheel (handed on to the body, which
// scrolls), keyboard focus, or a window that does not draw with the
// software renderer on the GUI thread. It then draws nothing and is as
// tall as the body. Until then an assistive technology reads it as the
// body reads: static text named by its code. Rows wider than the body,
// which scroll sideways, take Tab: this item until it makes the body
// (which keyboard focus does), then the body's own rows, whose Left,
// Right, Home and End scroll them.
//   CodeBlockBody { styled: model.styledText; code: model.code
//                   full: Component { Flickable { readonly property Item edit: rows ... } } }
// Main thread only.

#include <QColor>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QString>
#include <QVariant>

#include <memory>

#include "ui/conversation/prose/stand_in_item.h"
#include "ui/conversation/quick_accessible.h"

class QTextDocument;
class QFocusEvent;
class QWheelEvent;

namespace varn::ui::conversation {

class CodeBlockBody : public StandInItem, public AccessibleDescriber {
  Q_OBJECT
  // The rows (a StyledText).
  Q_PROPERTY(QVariant styled READ styled WRITE setStyled NOTIFY styledChanged)
  // What an assistive technology reads.
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
  // The ink of text without a colour of its own.
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  // Where the rows stand in the body.
  Q_PROPERTY(double horizontalInset READ horizontalInset WRITE setHorizontalInset NOTIFY insetsChanged)
  Q_PROPERTY(double topInset READ topInset WRITE setTopInset NOTIFY insetsChanged)
  Q_PROPERTY(double bottomInset READ bottomInset WRITE setBottomInset NOTIFY insetsChanged)
  // The body the reader selects and scrolls: an item as tall as it is
  // implicitly, whose `edit` is the TextEdit the press goes to and whose
  // `contentWidth` is its scrolled width.
  Q_PROPERTY(QQmlComponent* full MEMBER full_ NOTIFY fullChanged)
  // The rows' width unwrapped, past both insets.
  Q_PROPERTY(double contentWidth READ contentWidth NOTIFY contentWidthChanged)
  // The body made of `full`, once made.
  Q_PROPERTY(QQuickItem* body READ body NOTIFY promoted)

 public:
  explicit CodeBlockBody(QQuickItem* parent = nullptr);
  ~CodeBlockBody() override;

  QVariant styled() const { return styled_; }
  void setStyled(const QVariant& styled);
  QString code() const { return code_; }
  void setCode(const QString& code);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  double horizontalInset() const { return horizontalInset_; }
  void setHorizontalInset(double inset);
  double topInset() const { return topInset_; }
  void setTopInset(double inset);
  double bottomInset() const { return bottomInset_; }
  void setBottomInset(double inset);
  double contentWidth() const { return contentWidth_; }
  QQuickItem* body() const { return body_; }
  // The document this item draws; none once the body is made.
  QTextDocument* document() const { return document_.get(); }

  // Makes the body, if it is not made yet.
  Q_INVOKABLE void promote() override;

 Q_SIGNALS:
  void styledChanged();
  void codeChanged();
  void colorChanged();
  void insetsChanged();
  void fullChanged();
  void contentWidthChanged();
  void promoted();

 protected:
  void componentComplete() override;
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;
  bool made() const override { return body_ != nullptr; }
  QQuickItem* handedTo() const override { return edit(); }
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

  void describe() override;

 private Q_SLOTS:
  void follow();
  // A Tab stop while its rows, not made into the body yet, scroll sideways.
  void followScroll();

 private:
  void layOut();
  QQuickItem* edit() const;

  QVariant styled_;
  QString code_;
  QColor color_;
  double horizontalInset_ = 0;
  double topInset_ = 0;
  double bottomInset_ = 0;
  double contentWidth_ = 0;
  QPointer<QQmlComponent> full_;
  std::unique_ptr<QTextDocument> document_;
  bool leftToRight_ = true;  // every row laid out left to right
  bool complete_ = false;
  QPointer<QQuickItem> body_;
};

}  // namespace varn::ui::conversation
