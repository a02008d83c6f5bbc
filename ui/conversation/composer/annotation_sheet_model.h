#pragma once
// The sheet over the annotations of the composer's draft: their list, in the
// draft's order and following every change of it, and one annotation's
// comment at a time edited on a working copy that the session sees only on
// save. Saving writes the whole list back through the session (the copy in
// place of the first annotation with its id, or appended when none has it),
// which gives the draft a new revision and persists it, or changes nothing
// when the list is equal. Nothing is validated: an empty comment is saved
// as it is. The passage itself is never edited here. Main thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "domain/conversation_annotation.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

namespace AnnotationSheet {
// The session's list with `edited` saved into it.
std::vector<domain::ConversationAnnotation> saved(std::vector<domain::ConversationAnnotation> current,
                                                  const domain::ConversationAnnotation& edited);
}  // namespace AnnotationSheet

class ComposerAnnotationSheetModel : public QObject {
  Q_OBJECT
  // Per annotation: {id, number ("1." ...), selectedText, comment}.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool editing READ editing NOTIFY changed)
  Q_PROPERTY(QString editingSelectedText READ editingSelectedText NOTIFY changed)
  Q_PROPERTY(QString editingComment READ editingComment WRITE setEditingComment NOTIFY changed)
  Q_PROPERTY(bool commentFocused READ commentFocused WRITE setCommentFocused NOTIFY changed)
  // Medium and large while the list shows, large alone while editing.
  Q_PROPERTY(QStringList detents READ detents NOTIFY changed)

 public:
  ComposerAnnotationSheetModel(std::shared_ptr<ComposerEditingSession> editor,
                               std::optional<domain::ConversationAnnotation> initial, const ViewTasks& tasks,
                               QObject* parent = nullptr);

  const std::optional<domain::ConversationAnnotation>& editingCopy() const { return editing_; }

  QVariantList rows() const;
  bool editing() const { return editing_.has_value(); }
  QString editingSelectedText() const;
  QString editingComment() const;
  // Typing: only the working copy changes; dropped while the list shows.
  void setEditingComment(const QString& comment);
  bool commentFocused() const { return commentFocused_; }
  void setCommentFocused(bool focused);
  QStringList detents() const;

  // A row tapped: its annotation becomes the working copy.
  Q_INVOKABLE bool openRow(const QString& id);
  // Back: the copy is discarded.
  Q_INVOKABLE void back();
  Q_INVOKABLE void save();
  // The close button of the list.
  Q_INVOKABLE void close();

 Q_SIGNALS:
  void changed();
  void dismissRequested();

 private:
  void startEditing(domain::ConversationAnnotation annotation);
  void stopEditing();

  std::shared_ptr<ComposerEditingSession> editor_;
  ComposerEditingSession::Subscription subscription_;
  ViewTasks tasks_;
  std::optional<domain::ConversationAnnotation> editing_;
  bool commentFocused_ = false;
  std::uint64_t detailGeneration_ = 0;  // which detail the focus task belongs to
};

}  // namespace varn::ui::conversation
