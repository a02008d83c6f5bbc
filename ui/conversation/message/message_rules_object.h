#pragma once
// What the message views ask of C++ while they draw, as the QML singleton
// `MessageRules` of module "Varn.Conversation": the laid-out lines of a text
// edit, from which the user bubble cuts its copy menu's area, and the width
// its text asks for, what the
// typing row at the timeline's tail shows, and what a selection in message
// text offers. Main thread only.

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
  // How wide a bubble's text edit asks to be, from its document as laid
  // out (UserBubbleWidth::naturalWidth); 0 without a document.
  Q_INVOKABLE double naturalWidth(QQuickTextDocument* document) const;
  // For a typing indicator's phase ("awaitingFirstToken",
  // "thinkingNoContent", "resyncing"; anything else reads as the first):
  // {textKey, sweeps, labelKey}.
  Q_INVOKABLE QVariantMap typingRow(const QString& phase) const;
  // How high a turn's header of that height takes taps, up from its bottom
  // edge (timeline/timeline_geometry.h).
  Q_INVOKABLE double turnHeaderHitHeight(double headerHeight) const;
};

}  // namespace varn::ui::conversation
