#pragma once
// The plain shapes of a code block card, as the QML type `CodeBlockFrame` of
// module "Varn.Conversation": its rounded ground, the header strip over its
// top (its top corners rounded with the card, square below), or the border
// round it. Each was a Rectangle item of its own, and a Rectangle drawn by
// Qt Quick's software renderer makes its corner image when its node is made,
// so every card made paid for four items, their bindings, three corner
// images and four nodes. This item draws its shapes in one node, as those
// Rectangles draw (the same painter calls, in the same order, at the same
// transform, so the same pixels), with a corner image made once for every
// card of a look.
//
// Under another renderer, or a render loop off the GUI thread, it draws
// nothing and makes `rectangles` as its child instead: Rectangle items that
// draw the same shapes.
//   CodeBlockFrame { radius: 24; color: ground; headerHeight: 40; headerColor: strip
//                    rectangles: Component { Item { Rectangle { ... } } } }
//   CodeBlockFrame { radius: 24; borderWidth: 1; borderColor: line }  // over the card
// The ground also draws the title and copy glyph of the header given as
// `header`, over its strip.
// Main thread only.

#include <QColor>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>

#include "ui/conversation/prose/code_block_header.h"

namespace varn::ui::conversation {

class CodeBlockFrame : public QQuickItem {
  Q_OBJECT
  // The corners' radius, of every shape.
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY shapeChanged)
  // The ground's fill (transparent: no ground).
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
  // The header strip over the top of the ground (0: none), and its fill.
  Q_PROPERTY(double headerHeight READ headerHeight WRITE setHeaderHeight NOTIFY shapeChanged)
  Q_PROPERTY(QColor headerColor READ headerColor WRITE setHeaderColor NOTIFY shapeChanged)
  // The border round the item, over the rest (0: none), and its colour.
  Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth NOTIFY shapeChanged)
  Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY shapeChanged)
  // What draws the shapes where this item cannot (made as its child).
  Q_PROPERTY(QQmlComponent* rectangles MEMBER rectangles_ NOTIFY rectanglesChanged)
  // The card's header, whose title and copy glyph this item draws over its
  // shapes where they stand (a sibling of this item; see
  // code_block_header.h).
  Q_PROPERTY(varn::ui::conversation::CodeBlockHeader* header READ header WRITE setHeader NOTIFY headerChanged)

 public:
  explicit CodeBlockFrame(QQuickItem* parent = nullptr);
  ~CodeBlockFrame() override;

  double radius() const { return radius_; }
  void setRadius(double radius);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  double headerHeight() const { return headerHeight_; }
  void setHeaderHeight(double height);
  QColor headerColor() const { return headerColor_; }
  void setHeaderColor(const QColor& color);
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width);
  QColor borderColor() const { return borderColor_; }
  void setBorderColor(const QColor& color);
  CodeBlockHeader* header() const { return header_; }
  void setHeader(CodeBlockHeader* header);

 Q_SIGNALS:
  void shapeChanged();
  void rectanglesChanged();
  void headerChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  void changed();
  void makeRectangles();

  double radius_ = 0;
  QColor color_ = Qt::transparent;
  double headerHeight_ = 0;
  QColor headerColor_ = Qt::transparent;
  double borderWidth_ = 0;
  QColor borderColor_ = Qt::transparent;
  QPointer<QQmlComponent> rectangles_;
  QPointer<QQuickItem> made_;
  QPointer<CodeBlockHeader> header_;
};

}  // namespace varn::ui::conversation
