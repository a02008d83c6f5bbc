#pragma once
// A scene graph node that Qt Quick's software renderer draws with its own
// painter, on the GUI thread: the painted labels' text and the code card's
// frame. `paint` gets that painter clipped to what the renderer draws anew
// (the clip of the items around taken off it) and at the node's opacity,
// its transform left for `paint` to set from `matrix()`; it is not called
// where the items around clip the node away wholly, or in a window whose
// renderer has no painter. Main thread only.

#include <QPointer>
#include <QQuickWindow>
#include <QRectF>
#include <QSGRenderNode>

class QPainter;

namespace varn::ui::conversation {

class PainterNode : public QSGRenderNode {
 public:
  explicit PainterNode(QQuickWindow* window) : window_(window) {}

  // What the node may cover, in its item's coordinates.
  QRectF bounds;

  RenderingFlags flags() const override { return BoundedRectRendering; }
  QRectF rect() const override { return bounds; }
  void render(const RenderState* state) final;

 protected:
  virtual void paint(QPainter& painter) = 0;

 private:
  QPointer<QQuickWindow> window_;
};

}  // namespace varn::ui::conversation
