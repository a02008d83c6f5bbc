// The screens of the diff area over the fixture conversation "changes": its
// messages' file edits as diff views, its last turn's whole patch (what the
// fake host answers for the turn's diff) as the turn changes card and the
// diff viewer sheet, and the fake host's workspace files.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diff/recorded_turn_file_edits.h"
#include "ui/conversation/diff/diff_view_model.h"
#include "ui/conversation/diff/diff_viewer_sheet_model.h"
#include "ui/conversation/diff/turn_changes_card_model.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using namespace varn::ui::conversation;

constexpr const char* kChangesConversation = "changes";

std::vector<domain::FileEditPart> fileEdits(const FixtureConversation& conversation) {
  std::vector<domain::FileEditPart> out;
  for (const domain::ChatMessage& message : conversation.messages) {
    for (const domain::MessagePart& part : message.parts) {
      if (const domain::FileEditPart* edit = part.asFileEdit()) out.push_back(*edit);
    }
  }
  return out;
}

// The files of the last turn, split from the host's whole patch.
std::vector<diff::RecordedTurnFileEdits> turnFiles(const FixtureConversation& conversation) {
  return conversation.turnPatch ? diff::RecordedTurnFileEdits::final(*conversation.turnPatch)
                                : std::vector<diff::RecordedTurnFileEdits>{};
}

// The tool calls' own patches, as the timeline records them.
std::vector<diff::RecordedTurnFileEdit> recordedEdits(const FixtureConversation& conversation) {
  std::vector<diff::RecordedTurnFileEdit> out;
  for (const domain::FileEditPart& edit : fileEdits(conversation)) {
    if (edit.unifiedPatch && edit.callID) out.push_back({*edit.callID, edit.path, *edit.unifiedPatch});
  }
  return out;
}

ViewsScreenModels diffViews(ViewsHost& host) {
  ViewsScreenModels models;
  models.conversation = kChangesConversation;
  const FixtureConversation& conversation = host.conversation(kChangesConversation);
  std::vector<std::unique_ptr<DiffViewModel>> views;
  for (const domain::FileEditPart& edit : fileEdits(conversation)) {
    // The first as a tool call's patch, opened; the others as the timeline
    // shows a message's edits (a created file in its own style), opened too.
    if (views.empty()) {
      views.push_back(DiffViewModel::forPart(edit, true, host.tasks()));
    } else {
      views.push_back(DiffViewModel::forTimelinePart(edit, host.tasks()));
      views.back()->setExpanded(true);
    }
  }
  models.exposeList("diffEdits", std::move(views));
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  const auto files = turnFiles(conversation);
  for (const auto& file : files) {
    additions += file.additions;
    deletions += file.deletions;
  }
  models.exposeValue("diffTotals", QVariantMap{{"additions", QVariant::fromValue(additions)},
                                               {"deletions", QVariant::fromValue(deletions)},
                                               {"files", QVariant::fromValue(static_cast<qint64>(files.size()))}});
  return models;
}

ViewsScreenModels viewerSheet(ViewsHost& host) {
  ViewsScreenModels models;
  models.conversation = kChangesConversation;
  const FixtureConversation& conversation = host.conversation(kChangesConversation);
  auto files = turnFiles(conversation);
  DiffViewerSheetModel::Config config;
  config.title = "Last turn";
  for (const auto& file : files) {
    config.files.push_back({file.path, file.path, std::nullopt, file.additions, file.deletions, false, true});
  }
  DiffViewerSheetModel::Options options;
  if (!files.empty()) options.initiallyExpandedPaths = {files.front().path};
  options.workspace = host.fakeHost().workspace(conversation);
  // The sheet's content holds the files: they are not copied for it.
  ContentFor content = TurnChangesCardModel::contentOf(std::move(files), host.tasks());
  models.expose("diffSheet", std::make_unique<DiffViewerSheetModel>(std::move(config), std::move(options),
                                                                   std::move(content), host.tasks()));
  return models;
}

ViewsScreenModels workspaceFiles(ViewsHost& host) {
  ViewsScreenModels models;
  models.conversation = kChangesConversation;
  models.expose("workspaceSheet",
                DiffViewerSheetModel::workspaceOnly(host.fakeHost().workspace(host.conversation(kChangesConversation)),
                                                    nullptr, host.tasks()));
  return models;
}

ViewsScreenModels turnChanges(ViewsHost& host) {
  ViewsScreenModels models;
  models.conversation = kChangesConversation;
  const FixtureConversation& conversation = host.conversation(kChangesConversation);
  models.expose("turnChanges", std::make_unique<TurnChangesCardModel>(turnFiles(conversation),
                                                                      recordedEdits(conversation), host.tasks()));
  return models;
}

}  // namespace

void registerDiffScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{"diff", "the diff views of the file edits of the fixture conversation changes", 640, 900,
                           "DiffScreen.qml",
                           diffViews});
  registry.add(ViewsScreen{"diff-viewer", "the diff viewer sheet over the last turn's patch of the fixture changes",
                           560, 760,
                           "DiffViewerScreen.qml",
                           viewerSheet});
  registry.add(ViewsScreen{"workspace-files", "the workspace's files of the fixture changes, as the fake host lists them",
                           560, 760,
                           "WorkspaceFilesScreen.qml",
                           workspaceFiles});
  registry.add(ViewsScreen{"turn-changes", "the turn changes card of the last turn of the fixture changes", 520, 320,
                           "TurnChangesScreen.qml",
                           turnChanges});
}

}  // namespace varn::ui::testing
