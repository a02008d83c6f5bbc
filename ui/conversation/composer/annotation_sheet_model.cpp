/*
 * Switches one sheet between a list and a detail: `editing_` holds the working copy, and its
 * presence alone decides which of the two shows. Annotations come in from the session through
 * `rows` and `openRow`, and go back only through `save`. Leaving a detail or opening another
 * raises `detailGeneration_`, by which a pending focus request can tell whether its detail is
 * still the one shown.
 */
#include "ui/conversation/composer/annotation_sheet_model.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>

#include "support/task_handle.h"

namespace varn::ui::conversation {

namespace AnnotationSheet {

// Works on its own copy of the list, so nothing changes for the session until the result is handed
// to it.
std::vector<domain::ConversationAnnotation> saved(std::vector<domain::ConversationAnnotation> current,
                                                  const domain::ConversationAnnotation& edited) {
  const auto found = std::find_if(current.begin(), current.end(),
                                  [&](const domain::ConversationAnnotation& a) { return a.id == edited.id; });
  if (found == current.end()) {
    current.push_back(edited);
  } else {
    *found = edited;
  }
  return current;
}

}  // namespace AnnotationSheet

ComposerAnnotationSheetModel::ComposerAnnotationSheetModel(std::shared_ptr<ComposerEditingSession> editor,
                                                           std::optional<domain::ConversationAnnotation> initial,
                                                           const ViewTasks& tasks, QObject* parent)
    : QObject(parent), editor_(std::move(editor)), tasks_(tasks) {
  // The list follows every change of the draft's annotations.
  subscription_ = editor_->observe([this](ComposerEditingSession::Property property) {
    // `rows` reads the session afresh on each call, so the signal is enough and no list is cached
    // here.
    if (property == ComposerEditingSession::Property::annotations) Q_EMIT changed();
  });
  if (initial) startEditing(std::move(*initial));
}

QVariantList ComposerAnnotationSheetModel::rows() const {
  QVariantList rows;
  int number = 0;
  // Numbers follow the position: once the first of three is removed, the other two read "1." and
  // "2.".
  for (const domain::ConversationAnnotation& annotation : editor_->annotations()) {
    rows.push_back(QVariantMap{{"id", qs(annotation.id.text())},
                               {"number", QString::number(++number) + QLatin1Char('.')},
                               {"selectedText", qs(annotation.selectedText)},
                               {"comment", qs(annotation.comment)}});
  }
  return rows;
}

QString ComposerAnnotationSheetModel::editingSelectedText() const {
  return editing_ ? qs(editing_->selectedText) : QString();
}

QString ComposerAnnotationSheetModel::editingComment() const { return editing_ ? qs(editing_->comment) : QString(); }

void ComposerAnnotationSheetModel::setEditingComment(const QString& comment) {
  // Writing back the text already held ends here, so a two-way binding causes no further
  // `changed`.
  if (!editing_ || editingComment() == comment) return;
  editing_->comment = us(comment);
  Q_EMIT changed();
}

void ComposerAnnotationSheetModel::setCommentFocused(bool focused) {
  if (commentFocused_ == focused) return;
  commentFocused_ = focused;
  Q_EMIT changed();
}

QStringList ComposerAnnotationSheetModel::detents() const {
  if (editing_) return {QStringLiteral("large")};
  return {QStringLiteral("medium"), QStringLiteral("large")};
}

bool ComposerAnnotationSheetModel::openRow(const QString& id) {
  for (const domain::ConversationAnnotation& annotation : editor_->annotations()) {
    // Ids are compared in the converted form that `rows` handed out. An id whose annotation has
    // since gone matches nothing, and the sheet stays as it is.
    if (qs(annotation.id.text()) == id) {
      startEditing(annotation);
      return true;
    }
  }
  return false;
}

void ComposerAnnotationSheetModel::back() {
  setCommentFocused(false);
  stopEditing();
}

void ComposerAnnotationSheetModel::save() {
  if (!editing_) return;
  // Has to come before `stopEditing`, which clears the copy being saved.
  editor_->setAnnotations(AnnotationSheet::saved(editor_->annotations(), *editing_));
  setCommentFocused(false);
  stopEditing();
}

void ComposerAnnotationSheetModel::close() {
  // Does nothing while a detail is open; `back` or `save` has to end the edit first.
  if (!editing_) Q_EMIT dismissRequested();
}

void ComposerAnnotationSheetModel::startEditing(domain::ConversationAnnotation annotation) {
  // Read before `editing_` is overwritten. Opening the annotation already being edited replaces
  // the copy, unsaved typing included, but asks for no new focus.
  const bool sameDetail = editing_ && editing_->id == annotation.id;
  editing_ = std::move(annotation);
  Q_EMIT changed();
  if (sameDetail) return;
  // The comment editor takes focus once the detail is shown; a detail left
  // or replaced before then drops the request.
  const std::uint64_t generation = ++detailGeneration_;
  // The guarded pointer covers a model destroyed before the task runs. Opening A takes generation
  // 1, going back makes it 2 and opening B makes it 3, so a task of A still holding 1 leaves the
  // focus alone.
  support::spawn(tasks_.main, [guard = QPointer<ComposerAnnotationSheetModel>(this), generation]() -> support::Task<void> {
    if (guard && guard->editing_ && guard->detailGeneration_ == generation) guard->setCommentFocused(true);
    co_return;
  });
}

void ComposerAnnotationSheetModel::stopEditing() {
  ++detailGeneration_;
  editing_.reset();
  Q_EMIT changed();
}

}  // namespace varn::ui::conversation
