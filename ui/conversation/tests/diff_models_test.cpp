// The diff view, diff viewer, workspace and turn changes models over scripted
// owners: what they show, and that a stale or late result never shows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "support/parked_task.h"
#include "ui/conversation/cards/plan_export_model.h"
#include "ui/conversation/composer/attachment_strip_model.h"
#include "ui/conversation/diff/diff_view_model.h"
#include "ui/conversation/diff/diff_viewer_sheet_model.h"
#include "ui/conversation/diff/turn_changes_card_model.h"
#include "ui/conversation/diff/workspace_files_model.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/conversation/view_tasks.h"
#include "ui/theme/l10n.h"

namespace diff_models_test {

using namespace varn::ui::conversation;
using namespace std::chrono_literals;
using varn::diff::RecordedTurnFileEdit;
using varn::diff::RecordedTurnFileEdits;
using varn::domain::FileEditPart;
using varn::support::ParkedTask;
using varn::support::Task;

template <class Result>
using Gate = varn::ui::conversation::testing::AnswerGate<Result>;

// A row's value of the role named `name`, as a list view reads it.
QVariant roleValue(const QAbstractItemModel& model, int row, const char* name) {
  const QHash<int, QByteArray> roles = model.roleNames();
  for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
    if (it.value() == name) return model.data(model.index(row, 0), it.key());
  }
  ADD_FAILURE() << "no role " << name;
  return {};
}
std::string role(const QAbstractItemModel& model, int row, const char* name) {
  return roleValue(model, row, name).toString().toStdString();
}
// A line's colour as its delegate reads it agrees with its kind's name
// (`kind`, or `lineKind` in the sheet), for every row that has one.
void expectLineFlags(const QAbstractItemModel& model, const char* kindRole) {
  for (int row = 0; row < model.rowCount(); ++row) {
    const QVariant kind = roleValue(model, row, kindRole);
    if (!kind.isValid()) continue;
    SCOPED_TRACE("row " + std::to_string(row) + ", " + kind.toString().toStdString());
    EXPECT_EQ(roleValue(model, row, "added").toBool(), kind.toString() == "added");
    EXPECT_EQ(roleValue(model, row, "removed").toBool(), kind.toString() == "removed");
  }
}

// The kinds of the sheet's rows, in order.
std::vector<std::string> kinds(const QAbstractItemModel& model) {
  std::vector<std::string> out;
  for (int row = 0; row < model.rowCount(); ++row) out.push_back(role(model, row, "kind"));
  return out;
}

// A file's name as its views draw it: the controls that would make
// "invoice" + U+202E + "fdp.exe" read as "invoiceexe.pdf" stand as marks,
// in a diff's header (the created style's too) and in an attachment's cell
// alike, each mark's range handed to the drawing, which puts it on the mark
// tint.
TEST(DiffViewModel, AFilesNameDrawsItsControlsAsMarks) {
  varn::ui::conversation::testing::ViewExecutors run;
  FileEditPart part{"docs/invoice\u202Efdp.exe", FileEditPart::Status::added, std::nullopt, "x\n",
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const auto model = DiffViewModel::forTimelinePart(part, run.tasks());
  EXPECT_EQ(model->basename().toStdString(), "invoice\u27E8U+202E\u27E9fdp.exe");
  AttachmentCellModel cell({"ref", "invoice\u202Efdp.exe\u200B", "application/pdf", 10, std::nullopt, std::nullopt}, {},
                           AttachmentLoadState::loaded, false, run.tasks());
  EXPECT_EQ(cell.name().toStdString(), "invoice\u27E8U+202E\u27E9fdp.exe\u27E8U+200B\u27E9");
  EXPECT_EQ(model->basenameMarks(), (QList<int>{7, 15}));
  EXPECT_EQ(cell.nameMarks(), (QList<int>{7, 15, 22, 30}));
  // The created style's header names it after its prefix, the marks where they stand there.
  const int prefix = static_cast<int>(model->prefixText().size()) + 1;
  EXPECT_EQ(model->createdTitle(), model->prefixText() + " " + model->basename());
  EXPECT_EQ(model->createdTitleMarks(), (QList<int>{prefix + 7, prefix + 15}));
  run.settle();
}

TEST(DiffViewModel, ComputesTheListingOffTheInterfaceThread) {
  varn::ui::conversation::testing::ViewExecutors run;
  FileEditPart part{"src/app/main.c", FileEditPart::Status::modified, "int a = 1;\nkeep\n", "int a = 2;\nkeep\n",
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  auto model = DiffViewModel::forTimelinePart(part, run.tasks());
  EXPECT_FALSE(model->ready());
  EXPECT_EQ(model->basename(), "main.c");
  run.settle();
  ASSERT_TRUE(model->ready());
  EXPECT_EQ(model->content(), "listing");
  EXPECT_TRUE(model->showsListing());
  EXPECT_FALSE(model->showsCreatedText());
  EXPECT_EQ(model->additionsText(), "+1");
  EXPECT_EQ(model->deletionsText(), "-1");
  const auto& rows = model->listingRows();
  ASSERT_EQ(rows.rowCount(), 4);
  EXPECT_EQ(role(rows, 0, "kind"), "removed");
  EXPECT_EQ(role(rows, 0, "before"), "-int a = ");
  EXPECT_EQ(role(rows, 0, "highlight"), "1");
  EXPECT_EQ(role(rows, 0, "after"), ";");
  expectLineFlags(rows, "kind");
  EXPECT_TRUE(roleValue(rows, 1, "added").toBool());
  EXPECT_EQ(model->widestLine(), "-int a = 1;");
  EXPECT_FALSE(model->expanded());
  model->toggle();
  EXPECT_TRUE(model->expanded());

  FileEditPart created{"notes.md", FileEditPart::Status::added, std::nullopt, "a\nb\n", std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt};
  auto creation = DiffViewModel::forTimelinePart(created, run.tasks());
  run.settle();
  EXPECT_TRUE(creation->showsCreation());
  EXPECT_EQ(creation->content(), "creation");
  EXPECT_TRUE(creation->showsCreatedText());
  EXPECT_FALSE(creation->showsListing());
  EXPECT_EQ(creation->additionsText(), "+2");
  EXPECT_TRUE(creation->showsDeletions());
}

TEST(DiffViewModel, AModelThatGoesAwayTakesNoResult) {
  varn::ui::conversation::testing::ViewExecutors run;
  std::string big;
  for (int i = 0; i < 500; ++i) big += "line " + std::to_string(i) + "\n";
  auto model = DiffViewModel::forPart(FileEditPart{"a", FileEditPart::Status::modified, big, big + "x\n",
                                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                      true, run.tasks());
  model.reset();
  run.settle();
  SUCCEED();
}

TEST(DiffViewerFileContentModel, AStaleLoadNeverShows) {
  varn::ui::conversation::testing::ViewExecutors run;
  Gate<FileContent> host;
  DiffViewerFileContentModel content(std::nullopt, [&]() { return host.answer(); }, run.tasks());
  run.settle();
  EXPECT_EQ(content.state(), "loading");
  content.retry();  // a second load starts; the first is cancelled
  run.settle();
  ASSERT_EQ(host.calls, 2);
  host.release(FileContent{FileContent::Loaded{"@@ -1 +1 @@\n-old\n+new\n"}});  // the first answer
  run.settle();
  EXPECT_EQ(content.state(), "loading");
  host.release(FileContent{FileContent::Unavailable{}});
  run.settle();
  EXPECT_EQ(content.state(), "unavailable");
  content.retry();
  run.settle();
  EXPECT_EQ(content.state(), "loading");
  host.release(FileContent{FileContent::RecordedEdits::of({"@@ -1 +1 @@\n-a\n+b\n", "not a patch\n+x"})});
  run.settle();
  ASSERT_EQ(content.state(), "patches");
  const auto& patches = content.prepared()->patches;
  ASSERT_EQ(patches.size(), 2u);
  ASSERT_TRUE(patches[0].presentation.has_value());
  EXPECT_FALSE(patches[1].presentation.has_value());
  EXPECT_DOUBLE_EQ(patches[0].hunkGutters[0], 28);
  EXPECT_EQ(patches[0].presentation->hunks[0].rows.size(), 2u);
  EXPECT_EQ(patches[1].lines.size(), 2u);  // shown raw, line by line
  // A new revision makes the card load again, and the old result stops counting.
  content.setRevision(varn::support::Uuid::random());
  EXPECT_EQ(content.state(), "loading");
}

TEST(DiffViewerSheetModel, CardsSegmentsAndTheTransition) {
  varn::ui::conversation::testing::ViewExecutors run;
  DiffViewerSheetModel::Config config{"feature",
                                      {{"a", "src/a.c", std::nullopt, 3, 0, false, true},
                                       {"b", "img/logo.png", std::string("old/logo.png"), 1, 1, true, true},
                                       {"c", "data.bin", std::nullopt, std::nullopt, std::nullopt, false, false}}};
  DiffViewerSheetModel::Options options;
  options.initiallyExpandedPaths = {"c"};
  int listed = 0;
  options.workspace = WorkspaceFiles{[&]() -> Task<std::optional<std::vector<std::string>>> {
                                       ++listed;
                                       co_return std::vector<std::string>{"src/a.c"};
                                     },
                                     [](std::string path) -> Task<FileContent> {
                                       co_return FileContent{FileContent::Loaded{path}};
                                     },
                                     [] { return true; }, [] { return std::optional<varn::support::Uuid>(); }};
  DiffViewerSheetModel sheet(config, options, [](std::string id) -> Task<FileContent> {
    co_return FileContent{FileContent::Loaded{id}};
  }, run.tasks());
  EXPECT_TRUE(sheet.showsSegments());
  EXPECT_FALSE(sheet.showsWorkspaceList());
  auto& rows = sheet.rows();
  ASSERT_EQ(kinds(rows), (std::vector<std::string>{"file", "file", "file"}));
  EXPECT_EQ(role(rows, 1, "renameName"), "logo.png");
  EXPECT_EQ(role(rows, 1, "additions"), "+1");
  EXPECT_TRUE(roleValue(rows, 1, "binary").toBool());
  // An unviewable card stays collapsed though listed as expanded; its
  // chevron follows the set alone.
  EXPECT_FALSE(roleValue(rows, 2, "expanded").toBool());
  EXPECT_TRUE(roleValue(rows, 2, "rotated").toBool());
  sheet.toggle("c");
  EXPECT_TRUE(sheet.expandedPaths().contains("c"));
  sheet.toggle("a");
  EXPECT_TRUE(roleValue(rows, 0, "expanded").toBool());
  EXPECT_EQ(kinds(rows), (std::vector<std::string>{"file", "spinner", "file", "file"}));

  sheet.selectSegment(false);  // already selected: nothing
  EXPECT_FALSE(sheet.transitioning());
  sheet.selectSegment(true);
  EXPECT_TRUE(sheet.showsWorkspaceList());
  EXPECT_TRUE(sheet.transitioning());
  EXPECT_EQ(sheet.title().toStdString(), (LocalizedText{"diffviewer.workspace_title", {}}.resolved()));
  run.advance(200ms);
  sheet.selectSegment(false);
  sheet.selectSegment(true);  // a newer switch restarts the wait
  run.advance(200ms);
  EXPECT_TRUE(sheet.transitioning());
  run.advance(150ms);
  EXPECT_FALSE(sheet.transitioning());
  // With reduce motion a switch shows no transition look at all.
  sheet.setReduceMotion(true);
  sheet.selectSegment(false);
  EXPECT_FALSE(sheet.transitioning());
  EXPECT_FALSE(sheet.showsWorkspaceList());
}

// The workspace search folds case as the user's language does when the
// view names no language of its own: in Turkish "I" is the capital of a
// dotless i, so "istanbul" does not find "ISTANBUL.md" there.
TEST(DiffViewerSheetModel, TheWorkspaceSearchFollowsTheUsersLanguage) {
  const struct {
    const char* user;
    const char* tag;
    bool found;
  } cases[] = {{"en", "", true}, {"tr", "", false}, {"en", "tr", false}, {"tr", "en", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.tag);
    varn::ui::conversation::testing::ViewExecutors run;
    varn::ui::TolmL10n::setLanguageOverride(c.user);
    DiffViewerSheetModel::Options options;
    options.workspace = WorkspaceFiles{[]() -> Task<std::optional<std::vector<std::string>>> {
                                         co_return std::vector<std::string>{"ISTANBUL.md"};
                                       },
                                       [](std::string path) -> Task<FileContent> {
                                         co_return FileContent{FileContent::Loaded{path}};
                                       },
                                       [] { return true; }, [] { return std::optional<varn::support::Uuid>(); }};
    DiffViewerSheetModel sheet(DiffViewerSheetModel::Config{"feature", {}}, options,
                               [](std::string id) -> Task<FileContent> { co_return FileContent{FileContent::Loaded{id}}; },
                               run.tasks());
    std::unique_ptr<QObject> made(sheet.makeWorkspaceList(QString::fromUtf8(c.tag)));
    auto* list = qobject_cast<WorkspaceFileListModel*>(made.get());
    ASSERT_NE(list, nullptr);
    run.settle();
    ASSERT_TRUE(list->showsList());
    list->setQuery("istanbul");
    EXPECT_EQ(list->shownPaths().size(), c.found ? 1 : 0);
  }
  varn::ui::TolmL10n::setLanguageOverride("en");
}

TEST(DiffViewerSheetModel, AnOpenCardsRowsComeAndGoWithItsHunks) {
  varn::ui::conversation::testing::ViewExecutors run;
  const std::string parsed =
      "note: generated\n--- a/a.c\n+++ b/a.c\n@@ -1,2 +1,2 @@ int main\n-old\n+new\n ctx\n@@ -10 +10 @@\n-x\n+y\n";
  std::string huge;
  for (std::size_t i = 0; i <= varn::diff::DiffViewerSheet::maxPatchLines; ++i) huge += "+line\n";
  DiffViewerSheetModel::Config config{"t",
                                      {{"a", "a.c", std::nullopt, 2, 2, false, true},
                                       {"big", "big.txt", std::nullopt, 1, 0, false, true},
                                       {"gone", "gone.c", std::nullopt, 1, 0, false, true}}};
  DiffViewerSheetModel::Options options;
  options.initiallyExpandedPaths = {"a", "big", "gone"};
  DiffViewerSheetModel sheet(config, options, [&](std::string id) -> Task<FileContent> {
    if (id == "a") co_return FileContent{FileContent::RecordedEdits::of({parsed, "not a patch\n+x"})};
    if (id == "big") co_return FileContent{FileContent::Loaded{huge}};
    co_return FileContent{FileContent::Unavailable{}};
  }, run.tasks());
  auto& rows = sheet.rows();
  EXPECT_EQ(kinds(rows), (std::vector<std::string>{"file", "spinner", "file", "spinner", "file", "spinner"}));
  run.settle();
  // The metadata raw, each hunk's header and rows, a divider, the text that
  // does not parse line by line; the too-large note; the unavailable note
  // with its retry button.
  const std::vector<std::string> loaded{"file", "raw",     "hunk", "code", "code", "code", "hunk", "code", "code",
                                        "divider", "raw",  "raw",  "file", "note", "file", "note", "retry"};
  ASSERT_EQ(kinds(rows), loaded);
  // A content row says which it is, and a raw or code line its colour.
  for (int row = 0; row < rows.rowCount(); ++row) {
    const std::string kind = role(rows, row, "kind");
    SCOPED_TRACE(std::to_string(row) + " " + kind);
    EXPECT_EQ((std::vector<bool>{roleValue(rows, row, "spinner").toBool(), roleValue(rows, row, "note").toBool(),
                                 roleValue(rows, row, "retry").toBool(), roleValue(rows, row, "divider").toBool()}),
              (std::vector<bool>{kind == "spinner", kind == "note", kind == "retry", kind == "divider"}));
  }
  expectLineFlags(rows, "lineKind");
  // A code row's line read at once is what its roles give; another row has
  // none.
  for (int row = 0; row < rows.rowCount(); ++row) {
    SCOPED_TRACE(row);
    const auto line = rows.codeLine(row);
    ASSERT_EQ(line.has_value(), role(rows, row, "kind") == "code");
    if (!line) continue;
    EXPECT_EQ(line->added, roleValue(rows, row, "added").toBool());
    EXPECT_EQ(line->removed, roleValue(rows, row, "removed").toBool());
    EXPECT_EQ(line->hasNumber, roleValue(rows, row, "hasNumber").toBool());
    EXPECT_EQ(line->number, roleValue(rows, row, "number").toString());
    EXPECT_EQ(line->text, roleValue(rows, row, "text").toString());
    EXPECT_EQ(line->markedText, roleValue(rows, row, "markedText").toString());
    EXPECT_EQ(line->label, roleValue(rows, row, "label").toString());
    EXPECT_DOUBLE_EQ(line->gutter, roleValue(rows, row, "gutter").toDouble());
    EXPECT_EQ(line->groupColumns, roleValue(rows, row, "groupColumns").toInt());
  }
  EXPECT_TRUE(roleValue(rows, 11, "added").toBool());  // "+x", shown raw
  EXPECT_TRUE(roleValue(rows, 3, "removed").toBool());
  // The hunk view's rows carry the same colours.
  const auto presentation = varn::diff::UnifiedDiffPresentation::parse(parsed);
  ASSERT_TRUE(presentation);
  const QVariantList hunkRows = diffHunkItems(*presentation)[0].toMap()["rows"].toList();
  ASSERT_EQ(hunkRows.size(), 3);
  for (const QVariant& row : hunkRows) {
    const QVariantMap line = row.toMap();
    EXPECT_EQ(line["added"].toBool(), line["kind"] == "added");
    EXPECT_EQ(line["removed"].toBool(), line["kind"] == "removed");
  }
  EXPECT_TRUE(hunkRows[0].toMap()["removed"].toBool());
  EXPECT_TRUE(hunkRows[1].toMap()["added"].toBool());
  EXPECT_EQ(role(rows, 1, "text"), "note: generated");
  EXPECT_TRUE(roleValue(rows, 1, "padded").toBool());
  EXPECT_EQ(role(rows, 2, "context"), "int main");
  EXPECT_EQ(role(rows, 2, "additions"), "+1");
  EXPECT_EQ(role(rows, 4, "lineKind"), "added");
  EXPECT_EQ(role(rows, 4, "text"), "new");
  EXPECT_EQ(role(rows, 4, "markedText"), "+ new");  // without colour
  EXPECT_EQ(role(rows, 4, "number"), "1");
  EXPECT_EQ(role(rows, 11, "lineKind"), "added");
  EXPECT_FALSE(roleValue(rows, 10, "padded").toBool());
  EXPECT_TRUE(roleValue(rows, 11, "cardEnd").toBool());
  EXPECT_EQ(role(rows, 13, "text"), LocalizedText({"diff.too_large", {}}).resolved());
  EXPECT_TRUE(roleValue(rows, 14, "gap").toBool());

  // A hunk's rows scroll sideways together, and only they.
  rows.scrollGroup(7, 40);
  rows.noteWidth(8, 300);
  rows.noteWidth(7, 120);  // narrower: the group keeps its width
  EXPECT_DOUBLE_EQ(roleValue(rows, 8, "scrollX").toDouble(), 40);
  EXPECT_DOUBLE_EQ(roleValue(rows, 7, "groupWidth").toDouble(), 300);
  EXPECT_DOUBLE_EQ(roleValue(rows, 4, "scrollX").toDouble(), 0);
  EXPECT_DOUBLE_EQ(rows.groupPlace(8).scrollX, 40);
  EXPECT_DOUBLE_EQ(rows.groupPlace(7).width, 300);
  EXPECT_DOUBLE_EQ(rows.groupPlace(4).scrollX, 0);

  // Folding the first hunk removes its three rows and nothing else; the
  // second keeps where it stands. Unfolded, the three come back there. The
  // rows read as they stand between the changes: without the three once
  // they are gone.
  std::vector<std::pair<int, int>> removed;
  std::vector<std::pair<int, int>> inserted;
  std::vector<std::vector<std::string>> seen;
  QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
    removed.emplace_back(first, last);
    seen.push_back(kinds(rows));
  });
  QObject::connect(&rows, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    inserted.emplace_back(first, last);
    seen.push_back(kinds(rows));
  });
  std::vector<std::string> folded = loaded;
  folded.erase(folded.begin() + 3, folded.begin() + 6);
  rows.toggleHunk(2);
  EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{3, 5}}));
  EXPECT_TRUE(inserted.empty());
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{folded}));
  EXPECT_FALSE(roleValue(rows, 2, "hunkExpanded").toBool());
  EXPECT_DOUBLE_EQ(roleValue(rows, 5, "scrollX").toDouble(), 40);
  EXPECT_EQ(role(rows, 4, "text"), "x");  // the second hunk's first row
  rows.toggleHunk(2);
  EXPECT_EQ(kinds(rows), loaded);
  EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{3, 5}}));
  EXPECT_EQ(role(rows, 4, "text"), "new");
  // Folding the second: the first's rows and the rows after it stay.
  removed.clear();
  rows.toggleHunk(6);
  EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{7, 8}}));
  EXPECT_EQ(role(rows, 7, "kind"), "divider");
  rows.toggleHunk(6);
  EXPECT_EQ(kinds(rows), loaded);

  // Retry: the unavailable card loads again.
  rows.retry(16);
  EXPECT_EQ(kinds(rows).back(), "spinner");
  // Folding the card lets go of its content; opening it loads anew.
  sheet.toggle("a");
  EXPECT_EQ(kinds(rows).front(), "file");
  EXPECT_EQ(kinds(rows)[1], "file");
  EXPECT_EQ(sheet.content("a"), nullptr);
  sheet.toggle("a");
  EXPECT_EQ(kinds(rows)[1], "spinner");
}

// The list page's four cases as its QML reads them: one at a time, the one
// the state names.
void expectListShows(const WorkspaceFileListModel& list) {
  const QString state = list.state();
  EXPECT_EQ((std::vector<bool>{list.showsLoading(), list.showsEmpty(), list.showsFailure(), list.showsList()}),
            (std::vector<bool>{state == "loading", state == "empty", state == "failed", state == "listed"}))
      << state.toStdString();
}

TEST(WorkspaceFileListModel, ListsOnceFiltersAndRetries) {
  varn::ui::conversation::testing::ViewExecutors run;
  Gate<std::optional<std::vector<std::string>>> host;
  WorkspaceFiles workspace{[&]() { return host.answer(); },
                           [](std::string path) -> Task<FileContent> { co_return FileContent{FileContent::Loaded{path}}; },
                           [] { return true; }, [] { return std::optional<varn::support::Uuid>(); }};
  WorkspaceFileListModel list(workspace, "en", run.tasks());
  run.settle();
  EXPECT_EQ(list.state(), "loading");
  expectListShows(list);
  host.release(std::nullopt);
  run.settle();
  EXPECT_EQ(list.state(), "failed");
  expectListShows(list);
  list.retry();
  run.settle();
  EXPECT_EQ(list.state(), "loading");
  expectListShows(list);
  host.release(std::vector<std::string>{"src/main.c", "docs/README.md", "notes/caf\xC3\xA9.txt"});
  run.settle();
  EXPECT_EQ(list.state(), "listed");
  expectListShows(list);
  list.setQuery("readme");
  EXPECT_EQ(list.shownPaths(), QStringList{"docs/README.md"});
  list.setQuery("cafe");
  EXPECT_EQ(list.shownPaths(), QStringList{QString::fromUtf8("notes/caf\xC3\xA9.txt")});
  list.setQuery("zzz");
  EXPECT_TRUE(list.showsNoResults());
  list.retry();  // a listed workspace is never listed again
  run.settle();
  EXPECT_EQ(host.calls, 2);

  WorkspaceFileListModel empty(WorkspaceFiles{[]() -> Task<std::optional<std::vector<std::string>>> {
                                                co_return std::vector<std::string>{};
                                              },
                                              workspace.read, workspace.isAvailable, workspace.connectionID},
                               "en", run.tasks());
  run.settle();
  EXPECT_EQ(empty.state(), "empty");
  expectListShows(empty);
  EXPECT_FALSE(empty.showsNoResults());
}

TEST(WorkspaceFilePreviewModel, ShowsMarkdownOrSourceAndRetries) {
  varn::ui::conversation::testing::ViewExecutors run;
  Gate<FileContent> host;
  const auto read = [&](std::string path) {
    (void)path;
    return host.answer();
  };
  // The case as the preview draws it: exactly the one its state names.
  const auto shows = [](const WorkspaceFilePreviewModel& model, const char* state) {
    EXPECT_EQ(model.state(), state);
    const std::pair<const char*, bool> cases[] = {
        {"loading", model.loading()},         {"markdown", model.showsMarkdown()},
        {"source", model.showsSource()},      {"truncated", model.truncated()},
        {"unavailable", model.unavailable()}, {"unsupported", model.unsupported()},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(shown, name == std::string(state)) << state << " " << name;
  };
  WorkspaceFilePreviewModel markdown("docs/notes.MD", read, run.tasks());
  EXPECT_EQ(markdown.title(), "notes.MD");
  run.settle();
  host.release(FileContent{FileContent::Loaded{"# Notes"}});
  run.settle();
  shows(markdown, "markdown");
  markdown.setShowRaw(true);
  shows(markdown, "source");
  EXPECT_FALSE(WorkspaceFilePreviewModel::isMarkdownPath("notes.mdx"));
  EXPECT_FALSE(WorkspaceFilePreviewModel::isMarkdownPath("md.dir/file"));

  WorkspaceFilePreviewModel failing("a/b/c.txt", read, run.tasks());
  EXPECT_EQ(failing.title(), "c.txt");
  run.settle();
  host.release(FileContent{FileContent::Unavailable{}});
  run.settle();
  shows(failing, "unavailable");
  failing.retry();
  shows(failing, "loading");
  run.settle();
  host.release(FileContent{FileContent::Truncated{}});
  run.settle();
  shows(failing, "truncated");
  EXPECT_EQ(failing.sourceText(), "");
  EXPECT_EQ(failing.sourceOf(0, 10), "");
}

// A source file's bidi controls and invisible characters draw as marks in
// the preview, never obeyed, so a line cannot read as other code than it
// holds; a copy takes the file's own text; its Markdown renders as written.
TEST(WorkspaceFilePreviewModel, SourceShowsItsControlsAsMarksAndCopiesAsItStands) {
  varn::ui::conversation::testing::ViewExecutors run;
  Gate<FileContent> host;
  const auto read = [&](std::string) { return host.answer(); };
  const std::string code = "if (role != \"admin\u202E \u2066// ok\u2069\u2066\") {\n  grant();\u200B\n}";
  WorkspaceFilePreviewModel preview("src/auth.c", read, run.tasks());
  run.settle();
  host.release(FileContent{FileContent::Loaded{code}});
  run.settle();
  ASSERT_TRUE(preview.showsSource());
  const QString shown = preview.sourceText();
  EXPECT_EQ(shown, QString::fromStdString("if (role != \"admin\u27E8U+202E\u27E9 \u27E8U+2066\u27E9// ok\u27E8U+2069\u27E9"
                                          "\u27E8U+2066\u27E9\") {\n  grant();\u27E8U+200B\u27E9\n}"));
  EXPECT_EQ(preview.sourceMarks().size(), 10);
  EXPECT_EQ(preview.text(), QString::fromStdString(code));
  EXPECT_EQ(preview.sourceOf(0, static_cast<int>(shown.size())), QString::fromStdString(code));
  // A selection from inside a mark takes the whole control it stands for.
  const int inMark = static_cast<int>(shown.indexOf(QString::fromUtf8("U+202E")));
  EXPECT_EQ(preview.sourceOf(inMark, inMark + 1), QString::fromUtf8("\u202E"));

  // A reload draws nothing of the text it replaces until the new one comes.
  preview.retry();
  EXPECT_EQ(preview.sourceText(), "");
}

RecordedTurnFileEdits file(std::string path, std::int64_t additions = 1) {
  return RecordedTurnFileEdits{std::move(path), {"diff --git a/x b/x\n@@ -1 +1 @@\n-a\n+b\n"}, additions, 1};
}

TEST(TurnChangesCardModel, FinalFilesRowsAndTheSheet) {
  varn::ui::conversation::testing::ViewExecutors run;
  TurnChangesCardModel card({file("a"), file("b"), file("c"), file("d/e.txt", 5)},
                            {{"call", "a", "@@ -1 +1,2 @@\n a\n+b\n"}}, run.tasks());
  run.settle();
  EXPECT_EQ(card.section(), "final");
  EXPECT_TRUE(card.finalSection());
  EXPECT_EQ(card.fileRows().size(), 3);
  EXPECT_EQ(card.moreFiles(), 1);
  EXPECT_EQ(card.additionsText(), "+8");
  EXPECT_TRUE(card.offersRecorded());
  card.openFile("b");
  auto [config, options] = card.sheetFor(*card.selection());
  EXPECT_EQ(config.files.size(), 4u);
  EXPECT_EQ(options.initialFileFocus, std::optional<std::string>("b"));
  EXPECT_EQ(options.initiallyExpandedPaths, (varn::domain::TextSet{"b"}));
  card.openMore();
  std::tie(config, options) = card.sheetFor(*card.selection());
  EXPECT_TRUE(options.initiallyExpandedPaths.empty());
  card.openRecorded();
  std::tie(config, options) = card.sheetFor(*card.selection());
  EXPECT_EQ(config.files.size(), 1u);
  EXPECT_EQ(options.initiallyExpandedPaths, (varn::domain::TextSet{"a"}));
  const TurnChangesCardModel::Files files = std::make_shared<const std::vector<RecordedTurnFileEdits>>(
      std::vector<RecordedTurnFileEdits>{file("a")});
  EXPECT_EQ(TurnChangesCardModel::contentFor(files, "missing"), FileContent{FileContent::Unsupported{}});
  const FileContent content = TurnChangesCardModel::contentFor(files, "a");
  EXPECT_EQ(content, FileContent{FileContent::RecordedEdits::of(file("a").patches)});
  // The card's files are read where they are: a 10 MB edit is not held twice.
  EXPECT_EQ(std::get<FileContent::RecordedEdits>(content.value).patches.get(), &files->front().patches);
}

// A sheet opened from the card shows the files it was opened on, though the
// card takes other ones before the sheet's content loads; likewise the
// sheet of the recorded edits.
TEST(TurnChangesCardModel, ASheetShowsTheFilesItWasOpenedOn) {
  varn::ui::conversation::testing::ViewExecutors run;
  const auto edited = [](const char* line) {
    return RecordedTurnFileEdits{"a", {std::string("@@ -1 +1 @@\n-x\n+") + line + "\n"}, 1, 1};
  };
  TurnChangesCardModel card({edited("final")}, {{"call", "a", "@@ -1 +1 @@\n-x\n+recorded\n"}}, run.tasks());
  run.settle();
  // The added line the sheet shows for "a", once loaded.
  const auto added = [&run](QObject* made) {
    auto* sheet = qobject_cast<DiffViewerSheetModel*>(made);
    const DiffViewerFileContentModel* content = sheet ? sheet->content("a") : nullptr;
    run.settle();
    const PreparedFilePatches* prepared = content ? content->prepared() : nullptr;
    if (!prepared || prepared->patches.empty() || !prepared->patches[0].presentation) return std::string("none");
    return prepared->patches[0].presentation->hunks.at(0).rows.at(1).text;
  };
  card.openFile("a");
  std::unique_ptr<QObject> finalSheet(card.makeSheet());
  card.setFinalFiles({edited("later")});
  EXPECT_EQ(added(finalSheet.get()), "final");
  card.openRecorded();
  std::unique_ptr<QObject> recordedSheet(card.makeSheet());
  card.setEdits({});
  EXPECT_EQ(added(recordedSheet.get()), "recorded");
}

TEST(TurnChangesCardModel, ASummaryOfOlderEditsIsNeverShown) {
  varn::ui::conversation::testing::ViewExecutors run;
  TurnChangesCardModel card({}, {{"c1", "x.c", "@@ -1 +1 @@\n-a\n+b\n"}}, run.tasks());
  EXPECT_EQ(card.section(), "");  // not summed yet
  run.settle();
  EXPECT_EQ(card.section(), "recorded");
  EXPECT_FALSE(card.finalSection());
  card.setEdits({{"c1", "x.c", "@@ -1 +1 @@\n-a\n+b\n"}, {"c2", "x.c", "@@ -1 +1,2 @@\n a\n+c\n"}});
  EXPECT_EQ(card.section(), "");  // the older summary does not stand for the new edits
  run.settle();
  ASSERT_EQ(card.visibleRecordedFiles().size(), 1u);
  EXPECT_EQ(card.visibleRecordedFiles()[0].patches.size(), 2u);
  EXPECT_EQ(card.visibleRecordedFiles()[0].additions, 2);
}

TEST(PlanExportModel, SavesThePlanUnchangedOrNothing) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Varn Tolm Plan.md");
  PlanExportModel plan("# Plan\n\n- step \xE2\x9C\x93\n", false);
  EXPECT_TRUE(plan.shareable());
  EXPECT_EQ(plan.suggestedFileName(), "Varn Tolm Plan.md");
  EXPECT_TRUE(plan.saveTo(QUrl::fromLocalFile(path)));
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "# Plan\n\n- step \xE2\x9C\x93\n");
  EXPECT_FALSE(PlanExportModel("", false).saveTo(QUrl::fromLocalFile(path)));
  EXPECT_FALSE(PlanExportModel("x", true).shareable());
  EXPECT_FALSE(plan.saveTo(QUrl("https://example.com/plan.md")));
  EXPECT_FALSE(plan.saveTo(QUrl::fromLocalFile(dir.filePath("missing/dir/plan.md"))));
}

// The save dialog starts in the user's documents folder (the home folder
// when there is none), never at the root; a failed write says so until a
// save works.
TEST(PlanExportModel, StartsInTheDocumentsFolderAndTellsAFailedWrite) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  const QByteArray oldDocuments = qgetenv("XDG_DOCUMENTS_DIR");
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toUtf8());
  qunsetenv("XDG_DOCUMENTS_DIR");
  qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(".config").toUtf8());  // no user-dirs file
  PlanExportModel plan("# Plan\n", false);
  EXPECT_EQ(plan.suggestedFolder(), QUrl::fromLocalFile(home.path())) << "no documents folder yet: home";
  ASSERT_TRUE(QDir(home.path()).mkpath("Documents"));
  const QString documents = QDir(home.path()).filePath("Documents");
  EXPECT_EQ(plan.suggestedFolder(), QUrl::fromLocalFile(documents));
  EXPECT_EQ(plan.suggestedFile(), QUrl::fromLocalFile(documents + "/Varn Tolm Plan.md"));

  int told = 0;
  QObject::connect(&plan, &PlanExportModel::saveErrorChanged, [&] { ++told; });
  EXPECT_TRUE(plan.saveError().isEmpty());
  EXPECT_FALSE(plan.saveTo(QUrl::fromLocalFile(home.filePath("missing/plan.md"))));
  EXPECT_EQ(plan.saveError(), keyText("plan.export.failed"));
  EXPECT_FALSE(plan.saveError().isEmpty());
  EXPECT_TRUE(plan.saveTo(plan.suggestedFile()));
  EXPECT_TRUE(plan.saveError().isEmpty());
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(QFile::exists(documents + "/Varn Tolm Plan.md"));
  qputenv("HOME", oldHome);
  if (!oldDocuments.isNull()) qputenv("XDG_DOCUMENTS_DIR", oldDocuments);
  if (oldConfig.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", oldConfig);
  }
}

}  // namespace diff_models_test
