#pragma once
// What the message views ask of C++ while they draw, as the QML singleton
// `MessageRules` of module "Varn.Conversation": the laid-out lines of a text
// edit, from which the user bubble cuts its copy menu's area, and what the
// typing row at the timeline's tail shows. Main thread only.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class QQuickTextDocument;

namespace varn::ui::conversation {

class MessageRulesObject : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // The lines of a text edit's document as rectangles in the edit's own
  // coordinates; none without a document.
  Q_INVOKABLE QVariantList lineRects(QQuickTextDocument* document) const;
  // For a typing indicator's phase ("awaitingFirstToken",
  // "thinkingNoContent", "resyncing"; anything else reads as the first):
  // {textKey, sweeps, labelKey}.
  Q_INVOKABLE QVariantMap typingRow(const QString& phase) const;
};

}  // namespace varn::ui::conversation
