#pragma once
// One message of the timeline as QML draws it. The owner (the timeline)
// builds one per displayed message and hands it newer inputs through
// `update`; the row keeps a child view model per presented row, by the row's
// identity, so the view state of a card (its own expansion, a thinking
// section's open state, a user segment the reader expanded) lives as long as
// the row shows it. Disclosure the owner keeps (tool cards, file-edit groups,
// step headers) reaches the row through the callbacks.
//
// `rows` holds one map per presented row: "kind" ("step", "thinking",
// "prose", "userText", "systemError", "toolCard", "fileGroup", "fileThumb",
// "fileStrip", "statusLine", "diff"), "key" (the row's identity), "dividerAfter" (the
// divider before the final answer follows this row), and per kind either a
// child "model" or its own fields. A "prose" row's "annotates" says whether
// a selection in it offers annotation: the owner's annotate action narrowed
// to this message, never on the open tail; its "model" is the part's text
// (a MarkdownTextSource, which its view reads), so a streamed delta changes
// the source and not the row.
//
// `parts` gives the same rows to QML as a list model kept by identity: a row
// that keeps its key keeps its delegate (a streamed step changes the one
// prose row, whose view and fade stay), and its roles are "key", a typed
// "kind" (`PartKind`), "dividerAfter" and "row" (the row's map).
//
// The row reports to its owner whether a text selection is presented in any
// of its parts (`textSelectionPresented`, what the timeline gathers as
// `TimelineTextSelectionPresented`). Main thread only.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "diff/file_edits_aggregation.h"
#include "diff/tool_group_disclosure.h"
#include "domain/conversation_annotation.h"
#include "renderer/display_message.h"
#include "timeline/step_presentation.h"
#include "ui/conversation/cards/tool_call_card_model.h"
#include "ui/conversation/composer/attachment_strip_model.h"
#include "ui/conversation/message_text_selection.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui {
class ConversationEnvironment;
}

namespace varn::ui::conversation {

class UserMessageExpansionHistory;
class VariantListModel;
class SentImageStripModel;
class SentAnnotationChipModel;

// What the owner shows of one message.
struct MessageRowInputs {
  renderer::DisplayMessage display{"", domain::MessageRole::agent, {}, false, std::nullopt,
                                   domain::MessageState::unknown, {}};
  bool isOpenTail = false;  // the conversation's live tail, still arriving
  bool aggregatesTools = false;
  bool allowsMessageShare = true;
  std::optional<std::string> userMessageCopyText;
  std::vector<domain::ConversationAnnotation> replyAnnotations;
  // Where the bytes of the images sent with a user message come from (none:
  // the squares stay placeholders) and the host that holds them.
  std::shared_ptr<surfaces::AttachmentResourceChannel> sentImageChannel;
  std::string sentImageHostID;
  // Where file attachments are fetched from; none: they are drawn as plain
  // file cards.
  std::optional<AttachmentSource> fileChannel;
  bool initiallyExpandedThinking = false;
  timeline::TimelineStepPresentation::Row stepPresentation;
  bool separatesFinalAnswer = false;
  bool rendersProcessText = false;  // agent prose in the muted ink of process text
  ArchivedToolFiles archivedToolFiles;
};

// A file-edit group's disclosure the owner keeps.
struct ToolGroupBinding {
  std::function<diff::ToolGroupDisclosure()> get;
  std::function<void(const diff::ToolGroupDisclosure&)> set;
};

struct MessageRowCallbacks {
  std::function<void(const std::string& messageID)> onResendUnknown;  // none: no resend button
  std::function<void(bool isOpen)> onThinkingManualToggle;
  std::function<std::optional<ExpansionBinding>(const renderer::ToolCardModel&)> toolDisclosure;
  std::function<std::optional<ToolGroupBinding>(const diff::FileEditsAggregation::Group&)> toolGroupDisclosure;
  std::function<void(const std::string& headerID)> onStepToggle;
  // Annotating a passage of agent prose: (message id, selected text).
  ConversationAnnotationAction annotate;
};

class MessageRowModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString messageID READ messageID NOTIFY changed)
  Q_PROPERTY(bool isUser READ isUser NOTIFY changed)
  // "message-<id>", the row's identifier for automation.
  Q_PROPERTY(QString identifier READ identifier NOTIFY changed)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)
  // The row's content stands at the trailing edge (sent images, annotations).
  Q_PROPERTY(bool stacksTrailing READ stacksTrailing NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QObject* parts READ parts CONSTANT)
  // The strip of images sent with a user message; null without inline images.
  Q_PROPERTY(QObject* sentImages READ sentImages NOTIFY changed)
  Q_PROPERTY(int annotationCount READ annotationCount NOTIFY changed)
  // The chip of a user message's annotations; null without any.
  Q_PROPERTY(QObject* annotationChip READ annotationChip NOTIFY changed)
  Q_PROPERTY(bool showsUnknownImagesNote READ showsUnknownImagesNote NOTIFY changed)
  Q_PROPERTY(bool showsResend READ showsResend NOTIFY changed)
  // The user's bubble's width cap; negative before the row was measured.
  Q_PROPERTY(double bubbleMaxWidth READ bubbleMaxWidth NOTIFY rowWidthChanged)
  Q_PROPERTY(double rowWidth READ rowWidth WRITE setRowWidth NOTIFY rowWidthChanged)
  // A text selection is presented in one of the row's parts.
  Q_PROPERTY(bool textSelectionPresented READ textSelectionPresented NOTIFY textSelectionPresentedChanged)

 public:
  // The kinds of presented row, as the parts' "kind" role gives them.
  enum class PartKind { Step, Thinking, Prose, UserText, SystemError, ToolCard, FileGroup, FileThumb, FileStrip, StatusLine, Diff };
  Q_ENUM(PartKind)

  MessageRowModel(MessageRowInputs inputs, MessageRowCallbacks callbacks, ConversationEnvironment* environment,
                  const ViewTasks& tasks, std::shared_ptr<UserMessageExpansionHistory> history = nullptr,
                  QObject* parent = nullptr);
  ~MessageRowModel() override;

  // Newer inputs for the same message: child view state stays with the rows
  // that keep their identity.
  void update(MessageRowInputs inputs);
  const MessageRowInputs& inputs() const { return inputs_; }

  QString messageID() const { return qs(inputs_.display.id); }
  bool isUser() const { return inputs_.display.role == domain::MessageRole::user; }
  QString identifier() const { return QStringLiteral("message-") + messageID(); }
  QString accessibilityLabel() const;
  bool stacksTrailing() const;
  QVariantList rows() const { return rows_; }
  QObject* parts() const;
  QObject* sentImages() const;
  SentImageStripModel* sentImageStrip() const { return strip_.get(); }
  QObject* annotationChip() const;
  SentAnnotationChipModel* annotationChipModel() const { return chip_.get(); }
  int annotationCount() const { return static_cast<int>(inputs_.display.annotations.size()); }
  bool showsUnknownImagesNote() const;
  bool showsResend() const { return showsUnknownImagesNote() && static_cast<bool>(callbacks_.onResendUnknown); }
  double bubbleMaxWidth() const;
  double rowWidth() const { return rowWidth_; }
  void setRowWidth(double width);

  Q_INVOKABLE void resendUnknown() const;
  Q_INVOKABLE void toggleStep(const QString& headerID) const;
  // The selected passage of this row's agent prose, to be annotated; does
  // nothing on the open tail.
  Q_INVOKABLE void annotate(const QString& selected) const;
  // A part of the row (by its row key) shows a text selection or no longer.
  Q_INVOKABLE void reportTextSelection(const QString& part, bool presented);
  bool textSelectionPresented() const { return !selectingParts_.empty(); }

 Q_SIGNALS:
  void changed();
  void rowWidthChanged();
  void textSelectionPresentedChanged();

 private:
  void rebuild();
  QObject* child(const std::string& key, const std::function<std::unique_ptr<QObject>()>& make);

  MessageRowInputs inputs_;
  MessageRowCallbacks callbacks_;
  ConversationEnvironment* environment_;
  ViewTasks tasks_;
  std::shared_ptr<UserMessageExpansionHistory> history_;
  double rowWidth_ = 0;
  QVariantList rows_;
  std::unique_ptr<VariantListModel> parts_;
  std::map<std::string, std::unique_ptr<QObject>> children_;  // by "<kind>:<row identity>"
  std::unique_ptr<SentImageStripModel> strip_;
  std::unique_ptr<SentAnnotationChipModel> chip_;
  std::set<std::string> selectingParts_;
};

}  // namespace varn::ui::conversation
