// The new-thread screen's presenter without Qt: what the open selector list
// draws by its load state and query, the model row's agent-to-model cascade,
// and which failed creation a change of the draft answers.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/conversation/new-thread/new_thread_presenter.h"
#include "ui/conversation/tests/new_thread_test_support.h"
#include "ui/theme/l10n.h"

namespace varn::ui::conversation {
namespace new_thread_presenter_test {

using domain::ThreadField;
using domain::ThreadOption;
using testing::FakeNewThreadForm;
using Content = NewThreadPresenter::SelectorListView::Content;

// Falls back to the id as the title, so option("main") is titled "main". The test reads `o.id` and
// not `id`, because the parameter has already been moved from by then.
ThreadOption option(std::string id, std::string title = {}) {
  ThreadOption o;
  o.id = std::move(id);
  o.title = title.empty() ? o.id : std::move(title);
  return o;
}

// The form, view state and inputs are plain members a test edits directly. The constructor gives
// the draft a host and a project, so each test starts from a draft with both chosen and no model
// or base branch set here.
struct Fixture {
  FakeNewThreadForm form;
  NewThreadViewState state;
  NewThreadScreenInputs inputs;

  Fixture() {
    form.draftValue.id = "draft-1";
    form.draftValue.selection.hostID = "h";
    form.draftValue.selection.projectID = "p1";
  }
  // Builds a new presenter on each call, so an edit to the form or state made between two calls
  // shows in the second one with nothing to refresh.
  NewThreadPresenter presenter() const { return NewThreadPresenter(form, state, inputs); }
};

// Runs one table through selectorList(), which decides whether there is a list, and then
// selectorListView(), which decides what it draws. Two further checks after the table cover the
// grouping of branches and the locked draft.
TEST(NewThreadPresenter, SelectorListContentByLoadStateAndQuery) {
  struct Case {
    const char* name;
    ThreadField field;
    std::function<void(Fixture&)> arrange;
    Content content;
    std::size_t rows;  // over all groups
    bool issueInFooter;
  };
  const Case cases[] = {
      {"nothing yet, loading", ThreadField::project,
       [](Fixture& f) { f.form.loading = {ThreadField::project}; }, Content::loading, 0, false},
      {"nothing and done", ThreadField::project, [](Fixture&) {}, Content::empty, 0, false},
      {"options", ThreadField::project,
       [](Fixture& f) { f.form.optionsValue[ThreadField::project] = {option("p1"), option("p2")}; }, Content::rows,
       2, false},
      {"a failed load hides the options", ThreadField::project,
       [](Fixture& f) {
         // The option is there on purpose: zero rows must come from the failure and not from an
         // empty form.
         f.form.optionsValue[ThreadField::project] = {option("p1")};
         f.form.loadFailed = true;
       },
       Content::failure, 0, false},
      {"a query no branch matches", ThreadField::branch,
       [](Fixture& f) {
         f.form.optionsValue[ThreadField::branch] = {option("main"), option("dev")};
         f.state.branchQuery = "zzz";
       },
       Content::noResults, 0, false},
      {"a query some branch matches", ThreadField::branch,
       [](Fixture& f) {
         // The query "dev" matches "dev" and "origin/dev" but not "main", hence two rows. They are
         // counted over all groups, so the row count holds however the matches are grouped.
         f.form.optionsValue[ThreadField::branch] = {option("main"), option("dev"), option("refs/remotes/origin/dev", "origin/dev")};
         f.state.branchQuery = "dev";
       },
       Content::rows, 2, false},
      {"agents still coming", ThreadField::model, [](Fixture& f) { f.form.inFlight = true; }, Content::placeholders, 0,
       false},
      {"agents whose rich answer outlives a failure", ThreadField::model,
       [](Fixture& f) {
         // Unlike the project case above, the same `loadFailed` flag leaves the row standing here,
         // because agent "a" also has an entry in `providerChoices`. The failure then moves to the
         // footer.
         f.form.optionsValue[ThreadField::provider] = {option("a", "Agent A")};
         f.form.providerChoices["a"] = domain::ProviderChoice{};
         f.form.loadFailed = true;
       },
       Content::rows, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case keeps the options, flags and query of one case out of the next.
    Fixture f;
    f.state.openField = c.field;
    c.arrange(f);
    const auto list = f.presenter().selectorList();
    // Must be an ASSERT: the next step dereferences the list, which is empty when no selector can
    // be shown.
    ASSERT_TRUE(list);
    const auto view = f.presenter().selectorListView(*list);
    EXPECT_EQ(view.content, c.content);
    std::size_t rows = 0;
    for (const auto& group : view.groups) rows += group.rows.size();
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(view.issueInFooter, c.issueInFooter);
  }

  // Local and remote branches come in groups under their headers.
  Fixture f;
  f.state.openField = ThreadField::branch;
  f.form.optionsValue[ThreadField::branch] = {option("main"), option("refs/remotes/origin/dev", "origin/dev")};
  const auto view = f.presenter().selectorListView(*f.presenter().selectorList());
  // Stops the test on a wrong count, since the checks below index both groups.
  ASSERT_EQ(view.groups.size(), 2u);
  EXPECT_EQ(view.groups[0].header, TolmL10n::string("new_thread.branch.group.local"));
  EXPECT_EQ(view.groups[1].header, TolmL10n::string("new_thread.branch.group.remote"));

  // No list while a creation runs or the draft is locked.
  f.form.editable = false;
  // `openField` still names the branch row and the options are still in place, so the missing list
  // is due to the draft not being editable.
  EXPECT_FALSE(f.presenter().selectorList());
}

// Walks a single fixture through four states in order. Each step keeps what the earlier ones set,
// so moving or removing one changes what the later ones prove.
TEST(NewThreadPresenter, ModelRowListsAgentsUntilTheCascadeShowsModels) {
  Fixture f;
  f.state.openField = ThreadField::model;
  f.form.optionsValue[ThreadField::provider] = {option("a", "Agent A"), option("b", "Agent B")};
  f.form.optionsValue[ThreadField::model] = {option("m1", "Model 1")};
  f.form.selected[ThreadField::provider] = "a";

  auto list = f.presenter().selectorList();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->providerChoices);
  EXPECT_FALSE(list->cascadeModels);
  // Two agents against one model in the form: the size shows that the model row is listing agents
  // at this point.
  EXPECT_EQ(list->options.size(), 2u);
  EXPECT_EQ(list->selectedID, "a");

  // This flag in the view state is what turns the list from agents to models; the form's data is
  // unchanged.
  f.state.showsCascadeModels = true;
  list = f.presenter().selectorList();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->cascadeModels);
  EXPECT_TRUE(list->switchAgent);
  EXPECT_EQ(list->switchAgentTitle, "Agent A");
  ASSERT_EQ(list->options.size(), 1u);
  EXPECT_EQ(list->options[0].id, "m1");

  // An agent picked and not yet taken by the form: its models are loading.
  f.form.optionsValue[ThreadField::provider].push_back(option("c", "Agent C"));
  // The form still reports "a" as selected while the view state already points at "c". The title
  // must follow the pending agent.
  f.state.cascadePendingProviderID = "c";
  list = f.presenter().selectorList();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->loading);
  // "m1" is still among the form's model options, but it belongs to the agent being left, so it
  // must not be offered under "Agent C".
  EXPECT_TRUE(list->options.empty());
  EXPECT_EQ(list->switchAgentTitle, "Agent C");

  // A host without an agent directory shows the agents' list and says why.
  f.form.providerUnsupported = true;
  // The cascade flag and the pending agent are both still set, which shows that the unsupported
  // directory wins over them.
  list = f.presenter().selectorList();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->providerChoices);
  EXPECT_EQ(list->emptyText, TolmL10n::string("new_thread.provider_status.unsupported"));
}

TEST(NewThreadPresenter, CorrectedFailureByCodeAndWhatChanged) {
  // Each change touches one field of the selection, so a case shows which field counts for its
  // failure code.
  const auto model = [](domain::ThreadSelection& s) { s.modelID = "m2"; };
  const auto base = [](domain::ThreadSelection& s) { s.baseRef = "dev"; };
  const auto host = [](domain::ThreadSelection& s) { s.hostID = "h2"; };
  struct Case {
    std::optional<std::string> failure;  // none: no failed creation
    std::function<void(domain::ThreadSelection&)> change;
    bool answered;
  };
  // The same model change gives different results by code: it leaves "branchOccupiedByWorktree"
  // unanswered but answers "hostOffline". A base branch or host change answers the occupied
  // branch, and "unknown" is not answered even by a new host.
  const Case cases[] = {
      {std::nullopt, model, false},
      {"unknown", host, false},
      {"branchOccupiedByWorktree", model, false},
      {"branchOccupiedByWorktree", base, true},
      {"branchOccupiedByWorktree", host, true},
      {"hostOffline", model, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.value_or("no failure"));
    Fixture f;
    if (c.failure) {
      session::CreationProgress progress;
      progress.id = "op-1";
      progress.phase = session::CreationProgress::Failed{c.failure};
      f.form.progressValue = progress;
    }
    // The two selections are passed in directly, and the form's own draft keeps its old value
    // throughout.
    const domain::ThreadSelection before = f.form.draftValue.selection;
    domain::ThreadSelection after = before;
    c.change(after);
    const auto corrected = f.presenter().correctedFailure(before, after);
    // An answered failure is named by the id of its creation, "op-1", and not by its code.
    EXPECT_EQ(corrected, c.answered ? std::optional<std::string>("op-1") : std::nullopt);
    if (!corrected) continue;
    // The answered failure's chip goes once the view state records it.
    EXPECT_FALSE(f.presenter().chips().empty());
    // The form goes on reporting the failed creation. The code and the chip disappear only because
    // the recorded id matches it.
    f.state.correctedFailureID = corrected;
    EXPECT_EQ(f.presenter().shownFailureCode(), std::nullopt);
    EXPECT_TRUE(f.presenter().chips().empty());
  }
}

}  // namespace new_thread_presenter_test
}  // namespace varn::ui::conversation
