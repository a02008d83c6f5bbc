#include "ui/conversation/prose/painter_node.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace varn::ui::conversation {

void PainterNode::render(const RenderState* state) {
  if (!window_) return;
  auto* painter = static_cast<QPainter*>(
      window_->rendererInterface()->getResource(window_, QSGRendererInterface::PainterResource));
  if (!painter || !painter->device()) return;
  // What the renderer draws anew of the node, the clip of the items around
  // taken off it, in the window's coordinates: empty where they clip the
  // node away, and then nothing of it shows.
  const QRegion* clip = state->clipRegion();
  if (clip && clip->isEmpty()) return;
  painter->save();
  // Set before the node's own transform.
  if (clip) painter->setClipRegion(*clip, Qt::IntersectClip);
  painter->setOpacity(inheritedOpacity());
  paint(*painter);
  painter->restore();
}

}  // namespace varn::ui::conversation
