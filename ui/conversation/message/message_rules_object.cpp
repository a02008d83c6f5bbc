/*
 * Wraps text geometry and typing-row rules in types QML can read: each method forwards to a rule
 * defined elsewhere and converts the result where needed, keeping no state of its own. The two
 * document methods accept a null pointer or one without a text document, and then answer with an
 * empty list or 0.
 */
#include "ui/conversation/message/message_rules_object.h"

#include <QQuickTextDocument>

#include "timeline/timeline_geometry.h"
#include "ui/conversation/shimmer_sweep.h"
#include "ui/conversation/user_bubble_geometry.h"
#include "ui/conversation/view_tasks.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

QVariantList MessageRulesObject::lineRects(QQuickTextDocument* document) const {
  QVariantList list;
  if (!document || !document->textDocument()) return list;
  for (const QRectF& rect : UserBubbleMenuArea::lineRects(*document->textDocument())) list.push_back(rect);
  return list;
}

double MessageRulesObject::naturalWidth(QQuickTextDocument* document) const {
  if (!document || !document->textDocument()) return 0;
  return UserBubbleWidth::naturalWidth(*document->textDocument());
}

double MessageRulesObject::turnHeaderHitHeight(double headerHeight) const {
  return timeline::turnHeaderHitHeight(headerHeight, tokens::spacing::minimumHit, tokens::timeline::headerTopGap);
}

QVariantMap MessageRulesObject::typingRow(const QString& phase) const {
  using Phase = renderer::TypingIndicator::Phase;
  // An unrecognised name, the empty one included, falls through to `awaitingFirstToken`, so a
  // misspelt phase shows that row and raises no error.
  const Phase value = phase == QLatin1String("thinkingNoContent") ? Phase::thinkingNoContent
                      : phase == QLatin1String("resyncing")       ? Phase::resyncing
                                                                  : Phase::awaitingFirstToken;
  const TypingRowRules::Content content = TypingRowRules::content(value);
  return {{"textKey", qs(content.textKey)}, {"sweeps", content.sweeps}, {"labelKey", qs(content.labelKey)}};
}

}  // namespace varn::ui::conversation
