#pragma once
// The tool-call card as QML reads it: the expansion (the card's own, or the
// owner's through a binding), the header, and the detail it opens to: the
// archived file patches as diff views, the shell block or the body block. A
// task-list call is drawn as the task progress card instead. The owner
// rebuilds nothing on a change: it hands the new call to `update`, which
// keeps the expansion and derives the body's capped texts again only when
// the body changed.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "renderer/display_message.h"
#include "ui/conversation/cards/tool_call_rules.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui {
class ConversationEnvironment;
}

namespace varn::ui::conversation {

class DiffViewModel;
class TaskProgressCardModel;
class ToolCallBlocksModel;
class ToolCallHeaderModel;

// An expansion the owner keeps: read on every draw, written by the toggle.
struct ExpansionBinding {
  std::function<bool()> get;
  std::function<void(bool)> set;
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
  Q_PROPERTY(QObject* blocks READ blocksObject CONSTANT)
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
  ToolCallBlocksModel* blocks() const { return blocks_; }
  QObject* blocksObject() const;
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
