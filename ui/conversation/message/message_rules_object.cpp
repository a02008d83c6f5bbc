#include "ui/conversation/message/message_rules_object.h"

#include <QQuickTextDocument>

#include "ui/conversation/message/user_message_model.h"

namespace varn::ui::conversation {

QVariantList MessageRulesObject::lineRects(QQuickTextDocument* document) const {
  QVariantList list;
  if (!document || !document->textDocument()) return list;
  for (const QRectF& rect : UserBubbleMenuArea::lineRects(*document->textDocument())) list.push_back(rect);
  return list;
}

}  // namespace varn::ui::conversation
