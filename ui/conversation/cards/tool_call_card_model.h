#pragma once
// The tool-call card as QML reads it: the expansion (the card's own, or the
// owner's through a binding), the header, and the detail it opens to: the
// archived file patches as diff views, the shell block or the body block. A
// task-list call is drawn as the task progress card instead. The owner
// rebuilds nothing on a change: it hands the new call to `update`, which
// keeps the expansion and derives the body's capped texts again only when
// the body changed.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "renderer/display_message.h"
#include "ui/conversation/cards/tool_call_rules.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui {
class ConversationEnvironment;
}

namespace varn::ui::conversation {

class DiffViewModel;
class TaskProgressCardModel;
class ToolCallHeaderModel;

// An expansion the owner keeps: read on every draw, written by the toggle.
struct ExpansionBinding {
  std::function<bool()> get;
  std::function<void(bool)> set;
};

// What the shell and body blocks draw of one call; rebuilt with the call.
class ToolCallBlocksModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString description READ description NOTIFY changed)
  Q_PROPERTY(bool descriptionProminent READ descriptionProminent NOTIFY changed)
  Q_PROPERTY(QStringList captions READ captions NOTIFY changed)
  Q_PROPERTY(bool truncated READ truncated NOTIFY changed)
  Q_PROPERTY(QString cutoffText READ cutoffText CONSTANT)
  // The shell block: the command line and the output, their invisible
  // controls as marks (`commandLineMarks`; the output's on their tint in
  // `styledOutput`, which a TextEdit's StyledDocument draws).
  Q_PROPERTY(QString commandLine READ commandLine NOTIFY changed)
  Q_PROPERTY(QList<int> commandLineMarks READ commandLineMarks NOTIFY changed)
  Q_PROPERTY(bool hasShellCommand READ hasShellCommand NOTIFY changed)
  Q_PROPERTY(bool showsCopyCommand READ showsCopyCommand NOTIFY changed)
  Q_PROPERTY(QString output READ output NOTIFY changed)
  Q_PROPERTY(QVariant styledOutput READ styledOutput NOTIFY bodyChanged)
  Q_PROPERTY(bool isLong READ isLong NOTIFY changed)
  Q_PROPERTY(QString resultLabel READ resultLabel NOTIFY changed)
  // The body block: "none", "plain", "parsedDiff", "diffLines", "replacement";
  // and which of its pieces show.
  Q_PROPERTY(QString contentKind READ contentKind NOTIFY changed)
  Q_PROPERTY(bool showsPlain READ showsPlain NOTIFY changed)
  Q_PROPERTY(bool showsMetadata READ showsMetadata NOTIFY changed)
  Q_PROPERTY(bool showsHunks READ showsHunks NOTIFY changed)
  Q_PROPERTY(bool showsLines READ showsLines NOTIFY changed)
  Q_PROPERTY(bool showsRemoved READ showsRemoved NOTIFY changed)
  Q_PROPERTY(bool showsWritten READ showsWritten NOTIFY changed)
  // The body's texts, and each as drawn (`styled…`: its invisible controls
  // and look-alike letters as marks on their tint, as code draws them).
  Q_PROPERTY(QString plain READ plain NOTIFY changed)
  Q_PROPERTY(QVariant styledPlain READ styledPlain NOTIFY bodyChanged)
  Q_PROPERTY(QString metadata READ metadata NOTIFY changed)
  Q_PROPERTY(QVariant styledMetadata READ styledMetadata NOTIFY bodyChanged)
  Q_PROPERTY(QVariantList hunks READ hunks NOTIFY changed)
  // {text, styled, tone: "neutral" | "removed" | "added", ink: the tone's
  // palette colour, "" for the plain text's} per line.
  Q_PROPERTY(QVariantList lines READ lines NOTIFY bodyChanged)
  Q_PROPERTY(QString removedLabel READ removedLabel NOTIFY changed)
  Q_PROPERTY(QString removed READ removed NOTIFY changed)
  Q_PROPERTY(QVariant styledRemoved READ styledRemoved NOTIFY bodyChanged)
  Q_PROPERTY(bool hasRemoved READ hasRemoved NOTIFY changed)
  Q_PROPERTY(QString writtenLabel READ writtenLabel NOTIFY changed)
  Q_PROPERTY(QString written READ written NOTIFY changed)
  Q_PROPERTY(QVariant styledWritten READ styledWritten NOTIFY bodyChanged)
  Q_PROPERTY(bool hasWritten READ hasWritten NOTIFY changed)

 public:
  explicit ToolCallBlocksModel(ConversationEnvironment* environment, QObject* parent = nullptr);
  // The card's call, read in place (the card outlives its blocks and keeps
  // the value at one address); the body's texts are derived again only when
  // the body changed.
  void update(const renderer::ToolCardModel& model);

  QString description() const;
  bool descriptionProminent() const { return model_->state == domain::ToolCallState::failed; }
  QStringList captions() const;
  bool truncated() const { return capped_.truncated; }
  QString cutoffText() const;
  QString commandLine() const { return qs(commandLine_.text); }
  QList<int> commandLineMarks() const;
  bool hasShellCommand() const { return model_->shellCommand.has_value(); }
  bool showsCopyCommand() const { return ShellBlock::showsCopyCommand(*model_); }
  QString output() const { return output_; }
  QVariant styledOutput() const { return styledOutput_; }
  bool isLong() const { return isLong_; }
  QString resultLabel() const;
  QString contentKind() const;
  bool showsPlain() const { return content_.kind == BodyBlock::Content::Kind::plain; }
  bool showsMetadata() const { return showsHunks() && content_.metadata && !content_.metadata->empty(); }
  bool showsHunks() const { return content_.kind == BodyBlock::Content::Kind::parsedDiff; }
  bool showsLines() const { return content_.kind == BodyBlock::Content::Kind::diffLines; }
  bool showsRemoved() const { return content_.kind == BodyBlock::Content::Kind::replacement && hasRemoved(); }
  bool showsWritten() const { return content_.kind == BodyBlock::Content::Kind::replacement && hasWritten(); }
  QString plain() const { return qs(content_.plain); }
  QString metadata() const { return qs(content_.metadata.value_or(std::string())); }
  QVariantList hunks() const { return hunks_; }
  QVariantList lines() const { return lines_; }
  QVariant styledPlain() const { return styledPlain_; }
  QVariant styledMetadata() const { return styledMetadata_; }
  QVariant styledRemoved() const { return styledRemoved_; }
  QVariant styledWritten() const { return styledWritten_; }
  QString removedLabel() const;
  QString removed() const { return qs(content_.removed.value_or(std::string())); }
  bool hasRemoved() const { return content_.removed.has_value(); }
  QString writtenLabel() const;
  QString written() const { return qs(content_.written.value_or(std::string())); }
  bool hasWritten() const { return content_.written.has_value(); }

  // The command as stored, and the output as shown, to the pasteboard.
  Q_INVOKABLE void copyCommand() const;
  Q_INVOKABLE void copyOutput() const;

  // How many times the body's texts were capped (for tests of caching).
  std::size_t derivations() const { return derivations_; }

 Q_SIGNALS:
  void changed();
  void bodyChanged();  // a new body: its texts drawn again

 private:
  ConversationEnvironment* environment_;
  const renderer::ToolCardModel* model_;
  std::optional<domain::ToolCallBody> body_;  // the body `capped_` was derived from
  CappedBody capped_;
  BodyBlock::Content content_;
  QString output_;
  QVariant styledOutput_;
  QVariant styledPlain_;
  QVariant styledMetadata_;
  QVariant styledRemoved_;
  QVariant styledWritten_;
  QVariantList lines_;
  ShownText commandLine_;
  bool isLong_ = false;
  QVariantList hunks_;
  std::size_t derivations_ = 0;
};

// The card: whether it is a task list, its expansion, the detail it opens
// to and its archived file patches; its faces are objects of their own that
// QML reaches through it (`header`, `blocks`, `task`).
class ToolCallCardViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool taskList READ taskList NOTIFY changed)
  Q_PROPERTY(bool expandable READ expandable NOTIFY changed)
  Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
  // "none", "archivedFiles", "shell" or "body": what shows while expanded.
  Q_PROPERTY(QString detail READ detail NOTIFY changed)
  // The same as finished values: which of the three details shows (none of
  // them for "none"), whether or not the card is open.
  Q_PROPERTY(bool showsArchivedFiles READ showsArchivedFiles NOTIFY changed)
  Q_PROPERTY(bool showsShell READ showsShell NOTIFY changed)
  Q_PROPERTY(bool showsBody READ showsBody NOTIFY changed)
  Q_PROPERTY(QVariantList archivedFiles READ archivedFiles NOTIFY changed)
  // The one-line header (ToolCallHeaderModel).
  Q_PROPERTY(QObject* header READ headerObject CONSTANT)
  // The shell and body blocks (ToolCallBlocksModel).
  Q_PROPERTY(QObject* blocks READ blocks CONSTANT)
  // The task progress card of a task-list call (TaskProgressCardModel).
  Q_PROPERTY(QObject* task READ taskObject CONSTANT)

 public:
  ToolCallCardViewModel(renderer::ToolCardModel model, std::optional<ExpansionBinding> expansion,
                        ArchivedToolFiles archived, ConversationEnvironment* environment, const ViewTasks& tasks,
                        QObject* parent = nullptr);
  ~ToolCallCardViewModel() override;

  // A newer value of the same call. A change to failed may open a card that
  // keeps its own expansion.
  void update(renderer::ToolCardModel model, ArchivedToolFiles archived);
  // The owner's expansion changed.
  void refreshExpansion() { expansionChanged(); }
  const renderer::ToolCardModel& model() const { return model_; }

  bool taskList() const;
  bool expandable() const { return header_.expandable; }
  bool expanded() const;
  QString detail() const;
  bool showsArchivedFiles() const { return shownDetail() == ToolCallCardRules::Detail::archivedFiles; }
  bool showsShell() const { return shownDetail() == ToolCallCardRules::Detail::shell; }
  bool showsBody() const { return shownDetail() == ToolCallCardRules::Detail::body; }
  QVariantList archivedFiles() const;
  ToolCallHeaderModel* header() const { return headerFace_; }
  QObject* headerObject() const;
  QObject* blocks() const;
  TaskProgressCardModel* task() const { return task_; }
  QObject* taskObject() const;

  // Flips the expansion (the owner's when it keeps it).
  Q_INVOKABLE void toggle();

 Q_SIGNALS:
  void changed();
  void expandedChanged();

 private:
  void derive();
  void expansionChanged();
  ToolCallCardRules::Detail shownDetail() const { return ToolCallCardRules::detail(model_, archived_); }

  renderer::ToolCardModel model_;
  std::optional<ExpansionBinding> expansion_;
  bool ownExpanded_ = false;
  ArchivedToolFiles archived_;
  ViewTasks tasks_;
  ToolCallCardRules::Header header_;
  // The faces, children of this object.
  ToolCallHeaderModel* headerFace_;
  ToolCallBlocksModel* blocks_;
  TaskProgressCardModel* task_;
  std::vector<diff::TimelineTurnDiff::FilePatch> files_;
  std::vector<std::unique_ptr<DiffViewModel>> fileViews_;
};

}  // namespace varn::ui::conversation
