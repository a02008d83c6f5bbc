#pragma once
// The chip under a sent user message that counts its annotations, and the
// read-only sheet it opens: each annotated passage as written, with its
// comment under it when there is one. The sheet's open state is the chip's
// own. Main thread only.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <vector>

#include "domain/conversation_annotation.h"

namespace varn::ui::conversation {

// Annotations as the views read them, in list order: {id, selectedText,
// comment ("" when none)}.
QVariantList annotationList(const std::vector<domain::ConversationAnnotation>& annotations);

class SentAnnotationChipModel : public QObject {
  Q_OBJECT
  // The plural-aware count ("annotation.count").
  Q_PROPERTY(QString countText READ countText NOTIFY changed)
  Q_PROPERTY(bool showsAnnotations READ showsAnnotations NOTIFY changed)
  // In list order: {id, selectedText, comment ("" when none)}.
  Q_PROPERTY(QVariantList annotations READ annotations NOTIFY changed)

 public:
  explicit SentAnnotationChipModel(std::vector<domain::ConversationAnnotation> annotations, QObject* parent = nullptr);

  void update(std::vector<domain::ConversationAnnotation> annotations);
  QString countText() const;
  bool showsAnnotations() const { return shows_; }
  QVariantList annotations() const;

  Q_INVOKABLE void open();
  // The close button or any other dismissal.
  Q_INVOKABLE void close();

 Q_SIGNALS:
  void changed();

 private:
  std::vector<domain::ConversationAnnotation> annotations_;
  bool shows_ = false;
};

}  // namespace varn::ui::conversation
