/*
 * Holds a tool call and keeps the card's parts in step with it: header, opened blocks, task list
 * and one diff view per archived file. Construction and each update() go through derive(), which
 * pushes the stored call into the parts and then emits changed(). The parts read that call by
 * address, so it is replaced by assignment into the same member. Whether the card is open comes
 * from the owner's binding if there is one, else from the card's own flag.
 */
#include "ui/conversation/cards/tool_call_card_model.h"

#include <QQmlEngine>

#include <initializer_list>
#include <utility>

#include "ui/conversation/cards/task_progress_card_model.h"
#include "ui/conversation/cards/tool_call_blocks_model.h"
#include "ui/conversation/cards/tool_call_header_model.h"
#include "ui/conversation/diff/diff_view_model.h"

namespace varn::ui::conversation {

// The initial expansion is worked out from the member `model_`, since the parameter has been moved
// from by then; `model_` must therefore be initialized before `ownExpanded_`.
ToolCallCardViewModel::ToolCallCardViewModel(renderer::ToolCardModel model, std::optional<ExpansionBinding> expansion,
                                             ArchivedToolFiles archived, ConversationEnvironment* environment,
                                             const ViewTasks& tasks, QObject* parent)
    : QObject(parent),
      model_(std::move(model)),
      expansion_(std::move(expansion)),
      ownExpanded_(ToolCallCardRules::initiallyExpanded(model_)),
      archived_(std::move(archived)),
      tasks_(tasks),
      headerFace_(new ToolCallHeaderModel(this)),
      blocks_(new ToolCallBlocksModel(environment, this)),
      task_(new TaskProgressCardModel(model_, [this] { return expanded(); }, this)) {
  for (QObject* face : std::initializer_list<QObject*>{headerFace_, blocks_, task_}) {
    QQmlEngine::setObjectOwnership(face, QQmlEngine::CppOwnership);
  }
  derive();
}

ToolCallCardViewModel::~ToolCallCardViewModel() = default;

void ToolCallCardViewModel::update(renderer::ToolCardModel model, ArchivedToolFiles archived) {
  // Compared before the move below overwrites the old state.
  const bool stateChanged = model.state != model_.state;
  model_ = std::move(model);
  archived_ = std::move(archived);
  // Only a change of state can open the card, so one the user closed after a failure stays closed
  // when later updates bring the same state. The rule is also told whether the card keeps its own
  // expansion.
  if (stateChanged && ToolCallCardRules::opensOnFailure(model_, model_.state, !expansion_)) ownExpanded_ = true;
  derive();
  expansionChanged();
}

void ToolCallCardViewModel::derive() {
  header_ = ToolCallCardRules::header(model_, archived_);
  headerFace_->update(header_, model_.state);
  blocks_->update(model_);
  task_->refresh();
  auto files = ToolCallCardRules::toolFiles(model_, archived_);
  // The views are rebuilt only when the files differ, so an update that changes just the state
  // leaves QML with the same view objects.
  if (files != files_) {
    files_ = std::move(files);
    fileViews_.clear();
    for (const auto& patch : files_) {
      domain::FileEditPart part;
      part.path = patch.path;
      part.unifiedPatch = patch.patch;
      part.callID = model_.callID;
      auto view = DiffViewModel::forTimelinePart(std::move(part), tasks_);
      // `fileViews_` owns the views, so the QML engine must not delete one it was handed.
      QQmlEngine::setObjectOwnership(view.get(), QQmlEngine::CppOwnership);
      fileViews_.push_back(std::move(view));
    }
  }
  Q_EMIT changed();
}

void ToolCallCardViewModel::expansionChanged() {
  task_->refreshExpansion();
  Q_EMIT expandedChanged();
}

bool ToolCallCardViewModel::taskList() const { return domain::ToolTaskList::supports(model_.name); }

// A binding wins whenever there is one; `ownExpanded_` is then not read.
bool ToolCallCardViewModel::expanded() const { return expansion_ ? expansion_->get() : ownExpanded_; }

QString ToolCallCardViewModel::detail() const {
  switch (shownDetail()) {
    case ToolCallCardRules::Detail::none: return QStringLiteral("none");
    case ToolCallCardRules::Detail::archivedFiles: return QStringLiteral("archivedFiles");
    case ToolCallCardRules::Detail::shell: return QStringLiteral("shell");
    case ToolCallCardRules::Detail::body: return QStringLiteral("body");
  }
  return QStringLiteral("none");
}

QVariantList ToolCallCardViewModel::archivedFiles() const {
  QVariantList list;
  for (const auto& view : fileViews_) list.push_back(QVariant::fromValue(static_cast<QObject*>(view.get())));
  return list;
}

QObject* ToolCallCardViewModel::headerObject() const { return headerFace_; }

QObject* ToolCallCardViewModel::blocksObject() const { return blocks_; }

QObject* ToolCallCardViewModel::taskObject() const { return task_; }

void ToolCallCardViewModel::toggle() {
  // Starts from the effective value, whichever place holds it: with a binding that reads false,
  // true is written to the binding and `ownExpanded_` stays as it was.
  const bool next = !expanded();
  if (expansion_) {
    expansion_->set(next);
  } else {
    ownExpanded_ = next;
  }
  expansionChanged();
}

}  // namespace varn::ui::conversation
