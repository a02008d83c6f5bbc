// The composer's annotation sheet over a real editing session: opening on
// the list or on one annotation, typing on the working copy only, back,
// saves that replace, append or change nothing, and the numbered list that
// follows the draft.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/conversation/composer/annotation_sheet_model.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/view_test_support.h"

namespace varn::ui::conversation {
namespace annotation_sheet_test {

using domain::ConversationAnnotation;
using support::Uuid;

// The random id keeps two notes apart even when their texts are equal, so a test that needs the
// same annotation twice copies one instead.
ConversationAnnotation note(std::string passage, std::string comment = "") {
  return ConversationAnnotation{Uuid::random(), "m1", std::move(passage), std::move(comment)};
}

// Member order matters: `editor` uses `run`'s executor and clock and its save callback writes to
// `saved`, so both are declared before it and destroyed after it.
struct AnnotationSheetFlows : ::testing::Test {
  conversation_testing::Views views;  // the application and English texts
  testing::ViewExecutors run;
  std::vector<session::ComposerDraft> saved;
  // The clock pointer has a deleter that does nothing, because `run` owns the clock and the
  // session merely borrows it.
  std::shared_ptr<ComposerEditingSession> editor = ComposerEditingSession::make(
      domain::ConversationKey{"host-1", "agent-1"},
      [this](session::ComposerDraft draft) -> support::Task<void> {
        saved.push_back(std::move(draft));
        co_return;
      },
      run.main.get_executor(), std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}));
  ConversationAnnotation first = note("the cache is rebuilt on every call", "Why not keep it?");
  ConversationAnnotation second = note("retries three times");

  // Seeding the draft may itself cause a save; settling lets it run and clearing drops it, so
  // `saved` holds just what the test's own steps wrote.
  void SetUp() override {
    editor->setAnnotations({first, second});
    run.settle();
    saved.clear();
  }
  // Settles after construction so that work the model queued, such as giving the comment its
  // focus, is done before the test looks. Without `initial` the sheet opens on the list.
  std::unique_ptr<ComposerAnnotationSheetModel> sheet(std::optional<ConversationAnnotation> initial = std::nullopt) {
    auto model = std::make_unique<ComposerAnnotationSheetModel>(editor, std::move(initial), run.tasks());
    run.settle();
    return model;
  }
  // at() needs `i` below the row count, which is why the first test asserts the size before it
  // reads a row.
  static QVariantMap row(const ComposerAnnotationSheetModel& m, int i) { return m.rows().at(i).toMap(); }
};

TEST_F(AnnotationSheetFlows, TheListIsNumberedAndFollowsTheDraft) {
  auto list = sheet();
  EXPECT_FALSE(list->editing());
  EXPECT_EQ(list->detents(), (QStringList{"medium", "large"}));
  ASSERT_EQ(list->rows().size(), 2);
  EXPECT_EQ(row(*list, 0)["number"], "1.");
  EXPECT_EQ(row(*list, 0)["selectedText"], "the cache is rebuilt on every call");
  EXPECT_EQ(row(*list, 0)["comment"], "Why not keep it?");
  EXPECT_EQ(row(*list, 1)["number"], "2.");
  EXPECT_EQ(row(*list, 1)["comment"], "");
  int changes = 0;
  QObject::connect(list.get(), &ComposerAnnotationSheetModel::changed, [&] { ++changes; });
  // The number comes from the position, not the annotation: `second` was "2." and now reads "1.".
  editor->setAnnotations({second, first});  // reordered in the draft
  EXPECT_GT(changes, 0);
  EXPECT_EQ(row(*list, 0)["selectedText"], "retries three times");
  EXPECT_EQ(row(*list, 0)["number"], "1.");
  int dismissed = 0;
  QObject::connect(list.get(), &ComposerAnnotationSheetModel::dismissRequested, [&] { ++dismissed; });
  list->close();
  EXPECT_EQ(dismissed, 1);
  // close() just asks to be dismissed; the model still lives and goes on following the draft.
  editor->setAnnotations({});
  EXPECT_TRUE(list->rows().isEmpty());
}

TEST_F(AnnotationSheetFlows, OpensOnOneAnnotationWithFocusAndBackDiscardsTheCopy) {
  auto detail = sheet(first);
  EXPECT_TRUE(detail->editing());
  EXPECT_EQ(detail->detents(), (QStringList{"large"}));
  EXPECT_TRUE(detail->commentFocused());
  // Taken before typing, so that the comparison after back() would show a write made by either
  // step.
  const std::string revision = editor->draftRevision();
  detail->setEditingComment("Keep it per session");
  EXPECT_EQ(editor->annotations()[0].comment, "Why not keep it?");  // only the copy changed
  detail->back();
  run.settle();
  EXPECT_FALSE(detail->editing());
  EXPECT_FALSE(detail->commentFocused());
  EXPECT_EQ(editor->draftRevision(), revision);
  EXPECT_TRUE(saved.empty());
  detail->setEditingComment("typed into nothing");  // dropped while the list shows
  EXPECT_EQ(detail->editingComment(), "");
  detail->close();
}

TEST_F(AnnotationSheetFlows, SavesReplaceAppendOrChangeNothing) {
  auto list = sheet();
  // Rows are opened by the annotation's id as text; an unknown id returns false and, as the save
  // below shows, leaves the sheet on the annotation already open.
  ASSERT_TRUE(list->openRow(QString::fromStdString(second.id.text())));
  EXPECT_FALSE(list->openRow("no such annotation"));
  run.settle();
  EXPECT_TRUE(list->commentFocused());
  // The baseline for both saves below: the first must leave the revision as it is, the second must
  // change it.
  const std::string revision = editor->draftRevision();
  list->save();  // unchanged: an equal list writes nothing
  run.settle();
  EXPECT_EQ(editor->draftRevision(), revision);
  EXPECT_TRUE(saved.empty());
  EXPECT_FALSE(list->editing());

  // The same model opens another row after a save, since saving returns it to the list.
  ASSERT_TRUE(list->openRow(QString::fromStdString(first.id.text())));
  list->setEditingComment("");  // an empty comment is saved as it is
  list->save();
  run.settle();
  EXPECT_NE(editor->draftRevision(), revision);
  // One entry for two save() calls: the unchanged one added nothing.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(editor->annotations()[0].comment, "");
  EXPECT_EQ(editor->annotations()[0].selectedText, first.selectedText);
  EXPECT_EQ(row(*list, 0)["comment"], "");

  // A copy whose annotation left the draft meanwhile is appended.
  const ConversationAnnotation gone = note("removed while edited", "still wanted");
  // A second sheet over the same session, opened on an annotation that was never in its draft; the
  // draft grows from two to three with the new one last.
  auto detail = sheet(gone);
  detail->save();
  run.settle();
  ASSERT_EQ(editor->annotations().size(), 3u);
  EXPECT_EQ(editor->annotations().back(), gone);

  // The first annotation with the id is the one replaced.
  ConversationAnnotation twin = first;
  // Changing the comment keeps the id, so `twin` matches `first` by id while differing in content.
  twin.comment = "twin";
  // Called directly with a list that holds the id twice: index 0 becomes `twin`, while index 2
  // keeps the old comment.
  const auto twice = AnnotationSheet::saved({first, second, first}, twin);
  EXPECT_EQ(twice, (std::vector<ConversationAnnotation>{twin, second, first}));
}

}  // namespace annotation_sheet_test
}  // namespace varn::ui::conversation
