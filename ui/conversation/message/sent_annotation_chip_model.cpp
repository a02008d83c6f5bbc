/*
 * Keeps one sent message's annotations and whether their sheet is open, and gives both to the
 * views under a single change signal. The setters compare before they write, so a call that alters
 * nothing emits nothing. The list the views read is built from the stored annotations at each
 * read.
 */
#include "ui/conversation/message/sent_annotation_chip_model.h"

#include <QVariantMap>

#include "ui/conversation/view_tasks.h"
#include "ui/theme/l10n.h"

namespace varn::ui::conversation {

SentAnnotationChipModel::SentAnnotationChipModel(std::vector<domain::ConversationAnnotation> annotations,
                                                 QObject* parent)
    : QObject(parent), annotations_(std::move(annotations)) {}

// Replaces the list without touching the sheet's open state, so an open sheet stays open and shows
// the new list.
void SentAnnotationChipModel::update(std::vector<domain::ConversationAnnotation> annotations) {
  if (annotations == annotations_) return;
  annotations_ = std::move(annotations);
  Q_EMIT changed();
}

QString SentAnnotationChipModel::countText() const {
  return qs(TolmL10n::plural("annotation.count", static_cast<std::int64_t>(annotations_.size())));
}

QVariantList annotationList(const std::vector<domain::ConversationAnnotation>& annotations) {
  QVariantList list;
  for (const auto& annotation : annotations) {
    list.push_back(QVariantMap{{"id", qs(annotation.id.text())},
                               {"selectedText", qs(annotation.selectedText)},
                               {"comment", qs(annotation.comment)}});
  }
  return list;
}

QVariantList SentAnnotationChipModel::annotations() const { return annotationList(annotations_); }

void SentAnnotationChipModel::open() {
  if (shows_) return;
  shows_ = true;
  Q_EMIT changed();
}

void SentAnnotationChipModel::close() {
  if (!shows_) return;
  shows_ = false;
  Q_EMIT changed();
}

}  // namespace varn::ui::conversation
