// The new-thread screen's view model over a form whose calls finish in the
// order each case chooses: staged rows, the agent-to-model cascade, the git
// retry token, the branch alert, feedback chips, the environment picker's
// directory reads and the project sheet's name checks.

#include <gtest/gtest.h>

#include <QPointer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/error.h"
#include "ui/conversation/composer/composer_send_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/new-thread/environment_picker_model.h"
#include "ui/conversation/new-thread/new_thread_composer.h"
#include "ui/conversation/new-thread/new_thread_view_model.h"
#include "ui/conversation/tests/new_thread_test_support.h"
#include "ui/conversation/tests/scripted_channel.h"
#include "ui/conversation/tests/view_test_support.h"

namespace varn::ui::conversation {
namespace new_thread_view_model_test {

using domain::ThreadField;
using domain::ThreadOption;
using domain::ThreadValidationCode;
using domain::ThreadWorkMode;
using testing::FakeNewThreadForm;
using namespace std::chrono_literals;

std::string text(std::string_view key) { return LocalizedText{std::string(key), {}}.resolved(); }

ThreadOption option(std::string id, std::string title = {}, std::optional<std::string> reason = std::nullopt) {
  ThreadOption o;
  o.id = std::move(id);
  o.title = title.empty() ? o.id : std::move(title);
  o.disabledReason = std::move(reason);
  return o;
}

std::vector<ThreadField> fieldsOf(const std::vector<NewThreadViewModel::Row>& rows) {
  std::vector<ThreadField> fields;
  for (const auto& row : rows) fields.push_back(row.field);
  return fields;
}

NewThreadViewModel::Row rowOf(const std::vector<NewThreadViewModel::Row>& rows, ThreadField field) {
  for (const auto& row : rows) {
    if (row.field == field) return row;
  }
  throw std::runtime_error("no row");
}

struct Screen {
  testing::ViewExecutors run;
  std::shared_ptr<FakeNewThreadForm> form = std::make_shared<FakeNewThreadForm>();
  std::unique_ptr<NewThreadViewModel> vm;

  // Without `composer` the screen hosts no composer, whose own rules would
  // otherwise decide the slash panel.
  explicit Screen(NewThreadScreenInputs inputs = {}, bool composer = true) {
    form->draftValue.id = "draft-1";
    auto tasks = run.tasks();
    if (!composer) tasks.clock = nullptr;
    vm = std::make_unique<NewThreadViewModel>(form, std::move(inputs), tasks);
  }
  ~Screen() {
    vm.reset();
    run.settle();
    form->abandonWaiting();
  }

  // A draft with host and project chosen on a git project, an agent and a model offered.
  void chooseHostAndProject() {
    form->optionsValue[ThreadField::host] = {option("h|1", "Studio")};
    form->optionsValue[ThreadField::project] = {option("p1", "varn")};
    form->selected[ThreadField::host] = "h|1";
    form->selected[ThreadField::project] = "p1";
    form->draftValue.selection.hostID = "h";
    form->draftValue.selection.projectID = "p1";
    form->optionsValue[ThreadField::provider] = {option("a", "Agent A"), option("b", "Agent B"), option("c", "Agent C")};
    form->optionsValue[ThreadField::model] = {option("m1", "Model 1")};
    form->optionsValue[ThreadField::branch] = {option("main"), option("dev")};
    changed();
  }
  void changed() {
    form->changed();
    run.settle();
  }
};

TEST(NewThreadViewModel, RowsRevealStageByStageAndStayLockedOnceRevealed) {
  Screen screen;
  screen.vm->appear();
  EXPECT_TRUE(screen.vm->rows().empty());
  EXPECT_EQ(screen.vm->environmentEntry().summary, text("new_thread.choose_environment"));

  screen.chooseHostAndProject();
  EXPECT_EQ(fieldsOf(screen.vm->rows()), (std::vector<ThreadField>{ThreadField::mode, ThreadField::branch,
                                                                      ThreadField::model}));
  EXPECT_EQ(screen.vm->environmentEntry().summary, "Studio \u00B7 varn");

  // The project goes away: the rows stay, locked.
  screen.form->selected.erase(ThreadField::project);
  screen.changed();
  auto rows = screen.vm->rows();
  ASSERT_EQ(fieldsOf(rows), (std::vector<ThreadField>{ThreadField::mode, ThreadField::branch, ThreadField::model}));
  for (const auto& row : rows) {
    EXPECT_FALSE(row.unlocked);
    EXPECT_FALSE(row.enabled);
  }
  // A new draft shrinks the revealed count to what is visible now.
  screen.form->draftValue.id = "draft-2";
  screen.changed();
  EXPECT_TRUE(screen.vm->rows().empty());

  // A non-git project has no mode and branch rows; a withdrawn directory no model row.
  screen.chooseHostAndProject();
  screen.form->nonGit = true;
  screen.changed();
  EXPECT_EQ(fieldsOf(screen.vm->rows()), std::vector<ThreadField>{ThreadField::model});
  screen.form->withdrawn = true;
  screen.changed();
  EXPECT_TRUE(screen.vm->rows().empty());
}

TEST(NewThreadViewModel, RowStatesByReadinessErrorsAndBranchFacts) {
  Screen screen;
  screen.vm->appear();
  screen.chooseHostAndProject();
  // The model row waits for the provider: busy, still tappable.
  screen.form->readiness = session::submission_readiness::Waiting{ThreadField::provider};
  screen.form->errorsValue = {{ThreadField::branch, ThreadValidationCode::branchOccupied},
                              {ThreadField::model, ThreadValidationCode::selectModel}};
  screen.form->availabilityValue = domain::ThreadCreationAvailability{};
  screen.form->availabilityValue->supportsLocalBranchSwitch = false;
  screen.form->availabilityValue->currentBranchName = "trunk";
  screen.changed();
  auto rows = screen.vm->rows();
  const auto& model = rowOf(rows, ThreadField::model);
  EXPECT_TRUE(model.busy);
  EXPECT_TRUE(model.enabled);
  EXPECT_EQ(model.accessibleValue, text("new_thread.loading_options"));
  EXPECT_TRUE(model.hasError);
  EXPECT_EQ(model.hint, NewThreadPresentation::validationText(ThreadValidationCode::selectModel));
  const auto& branch = rowOf(rows, ThreadField::branch);
  EXPECT_FALSE(branch.hasError);  // an occupied branch is the branch flow's business
  EXPECT_TRUE(branch.hint.empty());
  EXPECT_TRUE(branch.pinned);
  EXPECT_FALSE(branch.enabled);
  EXPECT_EQ(branch.value, "trunk");
  // A Paseo selection never shows the host's current branch name.
  screen.form->draftValue.selection.eco = "paseo";
  screen.changed();
  EXPECT_EQ(rowOf(screen.vm->rows(), ThreadField::branch).value, text("new_thread.resolved_by_host"));

  // The model row's value names agent and model.
  screen.form->selected[ThreadField::provider] = "a";
  screen.form->selected[ThreadField::model] = "m1";
  screen.form->readiness = session::submission_readiness::Retry{ThreadField::provider};
  screen.changed();
  EXPECT_EQ(screen.vm->present().rowValue(ThreadField::model), "Agent A \u00B7 Model 1");
  const auto& retry = rowOf(screen.vm->rows(), ThreadField::model);
  EXPECT_TRUE(retry.issue);
  EXPECT_EQ(retry.issueTitle, text("new_thread.cannot_confirm_options"));
  screen.vm->retryRow("model");
  screen.run.settle();
  ASSERT_EQ(screen.form->waiting("retryChoices").size(), 1u);
  EXPECT_EQ(screen.form->waiting("retryChoices").front()->args, std::vector<std::string>{"provider"});
}

// Each change of the errors asks the form to scroll to the first row at
// fault; errors about images have no row, the agent's are the model row's,
// and an unchanged list asks nothing.
// A host's names joined on one line (host and project, agent and model, a
// base branch and why it is disabled) each stand in an isolate of their own:
// an override or a right-to-left name reorders nothing after it.
TEST(NewThreadViewModel, HostNamesJoinedOnOneLineEachStandInTheirOwnIsolate) {
  const std::string fsi = "\u2068", pdi = "\u2069", pdf = "\u202C";
  Screen screen;
  screen.vm->appear();
  screen.chooseHostAndProject();
  screen.form->optionsValue[ThreadField::host] = {option("h|1", "\u202EStudio")};
  screen.form->optionsValue[ThreadField::project] = {option("p1", "\u05E4\u05E8\u05D5\u05D9\u05E7\u05D8")};
  screen.form->optionsValue[ThreadField::provider] = {option("a", "Agent \u2067A")};
  screen.form->optionsValue[ThreadField::model] = {option("m1", "\u202BModel")};
  screen.form->optionsValue[ThreadField::branch] = {option("main"), option("busy", "\u202Ebusy", "occupied")};
  screen.form->selected[ThreadField::provider] = "a";
  screen.form->selected[ThreadField::model] = "m1";
  screen.changed();

  EXPECT_EQ(screen.vm->environmentEntry().summary, fsi + "\u202EStudio" + pdf + pdi + " \u00B7 " + fsi +
                                                       "\u05E4\u05E8\u05D5\u05D9\u05E7\u05D8" + pdi);
  EXPECT_EQ(screen.vm->present().rowValue(ThreadField::model),
            fsi + "Agent \u2067A" + pdi + pdi + " \u00B7 " + fsi + "\u202BModel" + pdf + pdi);
  screen.vm->beginNewBranch("busy");
  screen.vm->setBranchName("");
  EXPECT_EQ(screen.vm->present().branchAlertMessage(),
            fsi + "\u202Ebusy" + pdf + pdi + " \u00B7 " + text("new_thread.branch.occupied"));
}

TEST(NewThreadViewModel, ChangedErrorsScrollToTheFirstRowAtFault) {
  Screen screen;
  screen.vm->appear();
  screen.chooseHostAndProject();
  std::vector<QString> asked;
  QObject::connect(screen.vm.get(), &NewThreadViewModel::scrollToRow,
                   [&](const QString& field) { asked.push_back(field); });
  // The host's and the project's errors are the environment entry's.
  std::vector<bool> toEntry;
  QObject::connect(screen.vm.get(), &NewThreadViewModel::scrollToRow,
                   [&](const QString&, bool entry) { toEntry.push_back(entry); });
  struct Step {
    std::vector<domain::ThreadValidationError> errors;
    std::vector<QString> asked;  // after the step, all so far
  };
  const Step steps[] = {
      {{{ThreadField::images, ThreadValidationCode::imagesUnsupported},
        {ThreadField::model, ThreadValidationCode::selectModel},
        {ThreadField::branch, ThreadValidationCode::selectBranch}},
       {"model"}},
      {{{ThreadField::images, ThreadValidationCode::imagesUnsupported},
        {ThreadField::model, ThreadValidationCode::selectModel},
        {ThreadField::branch, ThreadValidationCode::selectBranch}},
       {"model"}},  // the same errors again
      {{{ThreadField::images, ThreadValidationCode::imagesOverLimit}}, {"model"}},
      {{{ThreadField::project, ThreadValidationCode::selectProject}}, {"model", "project"}},
      {{}, {"model", "project"}},
      {{{ThreadField::project, ThreadValidationCode::selectProject}}, {"model", "project", "project"}},
      // The agent's error shows on the model row.
      {{{ThreadField::images, ThreadValidationCode::imagesInvalid},
        {ThreadField::provider, ThreadValidationCode::selectAgent},
        {ThreadField::model, ThreadValidationCode::selectModel}},
       {"model", "project", "project", "model"}},
      {{{ThreadField::provider, ThreadValidationCode::providerRemoved}}, {"model", "project", "project", "model", "model"}},
  };
  int index = 0;
  for (const Step& step : steps) {
    screen.form->errorsValue = step.errors;
    screen.changed();
    EXPECT_EQ(asked, step.asked) << "step " << index++;
  }
  EXPECT_EQ(toEntry, (std::vector<bool>{false, true, true, false, false}));
}

TEST(NewThreadViewModel, AgentPickOvertakenBySecondPickLeavesTheSecondPending) {
  Screen screen;
  screen.vm->appear();
  screen.chooseHostAndProject();
  screen.form->selected[ThreadField::provider] = "a";
  screen.changed();
  screen.vm->tapRow("model");
  ASSERT_EQ(screen.vm->openField(), ThreadField::model);
  EXPECT_FALSE(screen.vm->showsCascadeModels());  // no model chosen: the agent list

  // B is picked and its call to the form waits; then the user goes back and picks C.
  screen.vm->pickOption("b");
  screen.run.settle();
  auto pickB = screen.form->waiting("selectProvider");
  ASSERT_EQ(pickB.size(), 1u);
  EXPECT_EQ(screen.vm->cascadePendingProviderID(), "b");
  EXPECT_EQ(screen.vm->present().currentCascadeModelFrame().providerTitle, "Agent B");
  EXPECT_TRUE(screen.vm->present().currentCascadeModelFrame().loading);
  screen.vm->switchAgent();
  screen.vm->pickOption("c");
  screen.run.settle();
  auto pickC = screen.form->waiting("selectProvider");
  ASSERT_EQ(pickC.size(), 2u);

  // B's answer arrives last-but-not-taken: it must not undo C's pending state.
  screen.form->finish(pickB.front(), [&] { screen.form->selected[ThreadField::provider] = "b"; });
  screen.run.settle();
  EXPECT_EQ(screen.vm->cascadePendingProviderID(), "c");
  EXPECT_TRUE(screen.vm->showsCascadeModels());

  // C is adopted; the pending state ends once the host's page and the model choices follow.
  screen.form->finish(pickC.back(), [&] {
    screen.form->selected[ThreadField::provider] = "c";
    screen.form->modelInFlight = true;
  });
  screen.run.settle();
  EXPECT_EQ(screen.vm->cascadePendingProviderID(), "c");
  screen.form->availabilityValue = domain::ThreadCreationAvailability{};
  screen.form->availabilityValue->selection.providerID = "c";
  screen.form->modelInFlight = false;
  screen.changed();
  EXPECT_EQ(screen.vm->cascadePendingProviderID(), std::nullopt);
  EXPECT_EQ(screen.vm->present().currentCascadeModelFrame().options.size(), 1u);
}

TEST(NewThreadViewModel, AgentPickTheFormRefusesReturnsToTheAgents) {
  Screen screen;
  screen.vm->appear();
  screen.chooseHostAndProject();
  screen.form->selected[ThreadField::provider] = "a";
  screen.changed();
  screen.vm->tapRow("model");
  const unsigned before = screen.vm->cascadeProviderAttempt();

  // The already chosen agent shows its models at once and sends nothing.
  screen.vm->pickOption("a");
  screen.run.settle();
  EXPECT_TRUE(screen.vm->showsCascadeModels());
  EXPECT_EQ(screen.form->count("selectProvider"), 0u);
  EXPECT_EQ(screen.vm->cascadeProviderAttempt(), before + 1);

  screen.vm->switchAgent();
  screen.vm->pickOption("b");
  screen.run.settle();
  screen.form->finish(screen.form->waiting("selectProvider").front());  // the form kept "a"
  screen.run.settle();
  EXPECT_FALSE(screen.vm->showsCascadeModels());
  EXPECT_EQ(screen.vm->cascadePendingProviderID(), std::nullopt);

  // Leaving the model panel resets the cascade.
  screen.vm->pickOption("b");
  const unsigned pending = screen.vm->cascadeProviderAttempt();
  screen.vm->tapRow("mode");
  EXPECT_EQ(screen.vm->cascadeProviderAttempt(), pending + 1);
  EXPECT_FALSE(screen.vm->showsCascadeModels());
  screen.run.settle();  // the overtaken B task gives up before calling the form
  EXPECT_EQ(screen.form->count("selectProvider"), 1u);
}

TEST(NewThreadViewModel, UnconfirmedPanelsAskTheHostAgainAsTheyOpen) {
  Screen screen;
  screen.vm->appear();
  screen.chooseHostAndProject();
  screen.form->availabilityValue = domain::ThreadCreationAvailability{};
  screen.form->availabilityValue->retryableFields = {ThreadField::mode, ThreadField::project};
  screen.changed();
  screen.vm->tapRow("branch");  // confirmed: no request
  screen.run.settle();
  EXPECT_EQ(screen.form->count("retryUnconfirmedChoices"), 0u);
  screen.vm->tapRow("mode");
  screen.run.settle();
  ASSERT_EQ(screen.form->waiting("retryUnconfirmedChoices").size(), 1u);
  EXPECT_EQ(screen.form->waiting("retryUnconfirmedChoices").front()->args, std::vector<std::string>{"h"});
}

TEST(NewThreadViewModel, ReplacedGitReloadTokenKeepsTheNewerMarker) {
  Screen screen;
  screen.vm->appear();
  screen.chooseHostAndProject();
  screen.form->gitFailure = session::GitRefreshFailure::timeout;
  screen.changed();
  auto branch = rowOf(screen.vm->rows(), ThreadField::branch);
  ASSERT_TRUE(branch.issue);
  EXPECT_EQ(branch.issueTitle, text("new_thread.git_timeout"));

  screen.vm->retryRow("branch");
  screen.run.settle();
  EXPECT_TRUE(rowOf(screen.vm->rows(), ThreadField::branch).busy);
  auto first = screen.form->waiting("reloadGit");
  ASSERT_EQ(first.size(), 1u);

  // The selection changes: the marker no longer makes the row busy, so it can be retried again.
  screen.form->draftValue.selection.mode = ThreadWorkMode::worktree;
  screen.changed();
  ASSERT_TRUE(rowOf(screen.vm->rows(), ThreadField::branch).issue);
  screen.vm->retryRow("branch");
  screen.run.settle();
  auto both = screen.form->waiting("reloadGit");
  ASSERT_EQ(both.size(), 2u);

  // The first reload returns late: the second marker stays and the row stays busy.
  screen.form->finish(both.front());
  screen.run.settle();
  EXPECT_TRUE(screen.vm->gitRetryPending());
  EXPECT_TRUE(rowOf(screen.vm->rows(), ThreadField::branch).busy);
  screen.form->finish(both.back(), [&] { screen.form->gitFailure = session::GitRefreshFailure::noSource; });
  screen.run.settle();
  EXPECT_FALSE(screen.vm->gitRetryPending());
  EXPECT_EQ(rowOf(screen.vm->rows(), ThreadField::branch).issueTitle, text("new_thread.git_no_source"));
}

TEST(NewThreadViewModel, BranchAlertChecksNameModeAndBase) {
  Screen screen;
  screen.vm->appear();
  screen.chooseHostAndProject();
  screen.form->optionsValue[ThreadField::branch] = {option("main"), option("busy", "busy", "occupied"),
                                                     option("gone", "gone", "deleted")};
  screen.form->newBranch = "feature/x";
  screen.changed();

  struct Case {
    ThreadWorkMode mode;
    std::string base, name;
    bool sets;
  };
  const std::vector<Case> cases = {
      {ThreadWorkMode::local, "main", "topic", false},     // local mode never creates
      {ThreadWorkMode::worktree, "main", "bad..name", false},
      {ThreadWorkMode::worktree, "gone", "topic", false},  // disabled for another reason
      {ThreadWorkMode::worktree, "nowhere", "topic", false},
      {ThreadWorkMode::worktree, "busy", "topic", true},   // occupied is still a base
      {ThreadWorkMode::worktree, "main", "topic", true},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    screen.form->draftValue.selection.mode = c.mode;
    screen.changed();
    screen.vm->beginNewBranch(QString::fromStdString(c.base));
    EXPECT_EQ(screen.vm->branchName(), "feature/x");  // prefilled
    EXPECT_TRUE(screen.vm->showingBranchConfirmation());
    screen.vm->setBranchName(QString::fromStdString(c.name));
    screen.vm->confirmNewBranch();
    screen.run.settle();
    expected += c.sets ? 1 : 0;
    EXPECT_EQ(screen.form->count("setNewBranch"), expected) << c.base << " " << c.name;
  }
  EXPECT_EQ(screen.form->calls.back()->args, (std::vector<std::string>{"topic", "main"}));

  screen.vm->beginNewBranch("busy");
  screen.vm->setBranchName("");
  EXPECT_EQ(screen.vm->present().branchAlertMessage(), "busy \u00B7 " + text("new_thread.branch.occupied"));
  screen.vm->setBranchName("a b");
  EXPECT_EQ(screen.vm->present().branchAlertMessage(), text("new_thread.branch.invalid_name"));
  // A project found not to be git closes the alert.
  screen.form->nonGit = true;
  screen.changed();
  EXPECT_FALSE(screen.vm->showingBranchConfirmation());
}

TEST(NewThreadViewModel, FeedbackChipsAndFailureCorrection) {
  Screen screen({}, false);
  screen.vm->appear();
  screen.chooseHostAndProject();
  session::CreationProgress failed;
  failed.id = "c1";
  failed.phase = session::CreationProgress::Failed{std::string("branchOccupiedByWorktree")};
  screen.form->progressValue = failed;
  screen.changed();
  auto chips = screen.vm->chips();
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].kind, NewThreadViewModel::Chip::Kind::branchOccupied);

  // Another model does not correct an occupied branch; another base branch does.
  screen.form->draftValue.selection.modelID = "m1";
  screen.changed();
  EXPECT_EQ(screen.vm->correctedFailureID(), std::nullopt);
  screen.form->draftValue.selection.baseRef = "dev";
  screen.changed();
  EXPECT_EQ(screen.vm->correctedFailureID(), "c1");
  EXPECT_TRUE(screen.vm->chips().empty());

  // An unknown outcome shows only the review chip, whatever the errors; its panel is the review card.
  failed.id = "c2";
  failed.phase = session::CreationProgress::Failed{std::string("unknown")};
  screen.form->progressValue = failed;
  screen.form->errorsValue = {{ThreadField::model, ThreadValidationCode::selectModel}};
  screen.changed();
  chips = screen.vm->chips();
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].kind, NewThreadViewModel::Chip::Kind::review);
  EXPECT_FALSE(screen.vm->submissionAllowed());
  screen.vm->tapReviewChip();
  EXPECT_EQ(screen.vm->feedbackPanel().kind, NewThreadViewModel::FeedbackPanel::Kind::recovery);
  EXPECT_TRUE(screen.vm->feedbackPanel().canRecreate);
  screen.vm->recreate();
  EXPECT_TRUE(screen.vm->confirmsRecreation());
  screen.vm->confirmRecreation();
  screen.run.settle();
  EXPECT_EQ(screen.form->waiting("submit").size(), 1u);
  screen.form->finish(screen.form->waiting("submit").front());
  screen.run.settle();

  // Validation chips toggle their detail; the slash panel hides every chip.
  screen.form->progressValue.reset();
  screen.form->errorsValue = {{ThreadField::branch, ThreadValidationCode::branchOccupied}};
  screen.changed();
  chips = screen.vm->chips();
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].label, text("new_thread.branch.occupied_chip"));
  EXPECT_EQ(chips[0].axID, "new-thread.validation-chip-branchOccupied");
  screen.vm->tapValidationChip("branchOccupied");
  EXPECT_EQ(screen.vm->feedbackPanel().detail,
            NewThreadPresentation::validationDetailText(ThreadValidationCode::branchOccupied));
  screen.vm->tapValidationChip("branchOccupied");
  EXPECT_EQ(screen.vm->feedbackPanel().kind, NewThreadViewModel::FeedbackPanel::Kind::none);
  screen.vm->tapValidationChip("branchOccupied");
  screen.vm->setSlashPanelVisible(true);
  EXPECT_TRUE(screen.vm->chips().empty());
  EXPECT_EQ(screen.vm->validationDetail(), std::nullopt);
}

// A chip's tap reaches the action of its kind by the chip's identifier; a
// failure chip only reads, and its value is what it says to a reader.
TEST(NewThreadViewModel, ChipTapsGoByIdentifierToTheirKind) {
  Screen screen({}, false);
  screen.vm->appear();
  screen.chooseHostAndProject();
  const auto fail = [&](std::string code) {
    session::CreationProgress failed;
    failed.id = "c-" + code;
    failed.phase = session::CreationProgress::Failed{code};
    screen.form->progressValue = failed;
    screen.changed();
  };

  fail("hostOffline");
  auto values = screen.vm->chipsValue();
  ASSERT_EQ(values.size(), 1);
  const auto failure = values[0].toMap();
  EXPECT_FALSE(failure["tappable"].toBool());
  EXPECT_EQ(failure["description"].toString(), failure["value"].toString());
  screen.vm->tapChip(failure["axID"].toString());
  screen.vm->tapChip("new-thread.no-such-chip");
  EXPECT_EQ(screen.vm->openField(), std::nullopt);
  EXPECT_EQ(screen.vm->feedbackPanel().kind, NewThreadViewModel::FeedbackPanel::Kind::none);

  fail("branchOccupiedByWorktree");
  EXPECT_TRUE(screen.vm->chipsValue()[0].toMap()["tappable"].toBool());
  screen.vm->tapChip("new-thread.branch-occupied-chip");
  EXPECT_EQ(screen.vm->openField(), ThreadField::branch);
  screen.vm->closePanel();

  fail("unknown");
  screen.vm->tapChip("new-thread.review-chip");
  EXPECT_TRUE(screen.vm->recoveryOpen());

  screen.form->progressValue.reset();
  screen.form->errorsValue = {{ThreadField::model, ThreadValidationCode::selectModel}};
  screen.changed();
  screen.vm->tapChip("new-thread.validation-chip-selectModel");
  EXPECT_EQ(screen.vm->validationDetail(), ThreadValidationCode::selectModel);
  EXPECT_EQ(screen.vm->chipsValue()[0].toMap()["description"].toString(), QString());
  screen.vm->tapChip("new-thread.validation-chip-selectModel");
  EXPECT_EQ(screen.vm->validationDetail(), std::nullopt);
}

TEST(NewThreadViewModel, StatusAreaLinesAndCreationCard) {
  Screen screen;
  screen.vm->appear();
  screen.chooseHostAndProject();
  screen.form->errorsValue = {{ThreadField::images, ThreadValidationCode::imagesOverLimit}};
  screen.form->extraErrors[ThreadField::provider] = {ThreadField::provider, ThreadValidationCode::providerRemoved};
  screen.form->hostUnavailable = true;
  screen.form->takeover = true;
  screen.changed();
  auto status = screen.vm->status();
  EXPECT_EQ(status.imageError, NewThreadPresentation::validationText(ThreadValidationCode::imagesOverLimit));
  EXPECT_EQ(status.providerError, NewThreadPresentation::validationText(ThreadValidationCode::providerRemoved));
  EXPECT_TRUE(status.hostUnavailable);
  EXPECT_TRUE(status.draftUnsaved);

  screen.vm->tapRow("mode");
  ASSERT_EQ(screen.vm->visibleSelector(), ThreadField::mode);
  session::CreationProgress creating;
  creating.id = "c1";
  screen.form->progressValue = creating;
  screen.form->editable = false;
  screen.form->creationEnvironment = true;
  screen.form->stage = domain::ThreadCreationStatus::Phase::workspaceReady;
  screen.form->draftValue.selection.mode = ThreadWorkMode::worktree;
  screen.changed();
  status = screen.vm->status();
  EXPECT_FALSE(screen.vm->showsSelectors());
  EXPECT_FALSE(status.draftUnsaved);
  EXPECT_EQ(status.progress, NewThreadViewModel::Status::Progress::card);
  EXPECT_EQ(status.cardTitle, text("new_thread.environment.worktree"));
  ASSERT_EQ(status.stages.size(), 3u);
  EXPECT_EQ(status.stages[2].axID, "new-thread.environment.stage-2");
  // The panel open when the creation started is hidden, and no row opens another.
  EXPECT_EQ(screen.vm->visibleSelector(), std::nullopt);
  screen.vm->tapRow("branch");
  EXPECT_EQ(screen.vm->openField(), ThreadField::mode);
  screen.form->creationEnvironment = false;
  screen.changed();
  EXPECT_EQ(screen.vm->status().progressText, text("new_thread.status.creating"));
  // It comes back when the creation fails and the draft is editable again.
  creating.phase = session::CreationProgress::Failed{};
  screen.form->progressValue = creating;
  screen.form->editable = true;
  screen.changed();
  EXPECT_EQ(screen.vm->visibleSelector(), ThreadField::mode);
}

TEST(NewThreadViewModel, SendAnswersAndApprovalMenu) {
  NewThreadScreenInputs inputs;
  inputs.draftApprovalOptions = {option("ask", "Ask first")};
  Screen screen(std::move(inputs));
  screen.vm->appear();
  screen.chooseHostAndProject();

  bool answer = true;
  support::spawn(screen.run.main.get_executor(), [&]() -> support::Task<void> { answer = co_await screen.vm->send(); });
  screen.run.settle();
  screen.form->fail(screen.form->waiting("submit").front(),
                    std::make_exception_ptr(support::Error(session::NewThreadSubmissionError::hostUnavailable)));
  screen.run.settle();
  EXPECT_FALSE(answer);

  // The hosted composer writes the draft's text into the form and sends by submitting it.
  ComposerViewModel* composer = screen.vm->composer();
  ASSERT_NE(composer, nullptr);
  EXPECT_EQ(composer->sending().sendAccessibilityID(), "new-thread.send");
  composer->edit("Build the thing");
  EXPECT_EQ(screen.form->draftValue.text, "Build the thing");
  composer->sending().send();
  screen.run.settle();
  ASSERT_EQ(screen.form->waiting("submit").size(), 1u);
  EXPECT_TRUE(composer->sending().accepting());
  screen.form->finish(screen.form->waiting("submit").front());
  screen.run.settle();
  EXPECT_FALSE(composer->sending().accepting());
  // An unknown-outcome failure locks sending even with a ready draft.
  session::CreationProgress unknown;
  unknown.id = "c9";
  unknown.phase = session::CreationProgress::Failed{std::string("unknown")};
  screen.form->progressValue = unknown;
  screen.changed();
  EXPECT_FALSE(composer->sending().sendEnabled());

  auto approval = screen.vm->approval();
  ASSERT_EQ(approval.entries.size(), 2u);
  EXPECT_FALSE(approval.entries[0].id.has_value());
  EXPECT_EQ(approval.value, text("new_thread.approval.host_default"));
  screen.vm->openApprovalMenu();
  screen.vm->selectApproval("ask", false);
  EXPECT_EQ(screen.form->draftValue.selection.approvalModeID, "ask");
  // A pick from a menu built for an older selection, or of an id not offered, writes nothing.
  screen.vm->selectApproval("", true);
  screen.vm->openApprovalMenu();
  screen.vm->selectApproval("root", false);
  EXPECT_EQ(screen.form->draftValue.selection.approvalModeID, "ask");
  screen.form->draftValue.selection.approvalModeID = "legacy";
  screen.changed();
  EXPECT_EQ(screen.vm->approval().value, "legacy");
}

// What the owner hands the composer reaches it as the screen stands: skills
// of the draft's host only, the photo picker and camera only while no
// creation runs or after one failed, the prompt picker with the composer's
// selection, focus on entry only while no panel is open, and the attachment
// channel and host as given.
TEST(NewThreadViewModel, OwnersComposerInputsFollowTheScreen) {
  auto skill = [](std::string host, std::string name) {
    domain::HostSkillEntry entry;
    entry.hostID = std::move(host);
    entry.name = std::move(name);
    return entry;
  };
  int picks = 0;
  std::vector<std::optional<domain::TextRange>> prompts;
  NewThreadScreenInputs inputs;
  inputs.focusComposerOnEntry = true;
  inputs.composer.skillsAdmitted = true;
  inputs.composer.hostShortName = "studio";
  inputs.composer.skillEntries = {skill("h", "deploy"), skill("other", "triage"), skill("h", "review")};
  inputs.composer.onPickImage = [&picks] { ++picks; };
  inputs.composer.onCaptureImage = [](const std::string&) {};
  inputs.composer.onPickPrompt = [&prompts](std::optional<domain::TextRange> range) { prompts.push_back(range); };
  const auto channel = std::make_shared<testing::ScriptedChannel>();
  inputs.composer.attachmentChannel = channel;
  inputs.composer.attachmentHostID = "h";
  Screen screen(std::move(inputs));
  auto names = [](const ComposerInputs& in) {
    std::vector<std::string> found;
    for (const auto& entry : in.skillEntries) found.push_back(entry.name);
    return found;
  };

  // No host yet: no skill is the draft's.
  ComposerInputs in = newThreadComposerInputs(*screen.vm);
  EXPECT_TRUE(in.skillEntries.empty());
  EXPECT_TRUE(in.skillsAdmitted);
  EXPECT_EQ(in.hostShortName, "studio");
  EXPECT_TRUE(in.focusOnEntry);
  // The staged attachments' tiles read from the owner's channel.
  EXPECT_EQ(in.attachmentChannel, channel);
  EXPECT_EQ(in.attachmentHostID, "h");
  screen.chooseHostAndProject();
  in = newThreadComposerInputs(*screen.vm);
  EXPECT_EQ(names(in), (std::vector<std::string>{"deploy", "review"}));
  EXPECT_EQ(in.skillHostID, "h");
  ASSERT_TRUE(in.onPickPrompt);
  in.onPickPrompt();
  EXPECT_EQ(prompts, (std::vector<std::optional<domain::TextRange>>{std::nullopt}));

  struct Case {
    const char* what;
    std::optional<session::CreationProgress::Phase> phase;
    bool pickers;
  };
  const Case cases[] = {
      {"no creation", std::nullopt, true},
      {"creating", session::CreationProgress::Creating{}, false},
      {"succeeded", session::CreationProgress::Succeeded{}, false},
      {"failed", session::CreationProgress::Failed{std::string("hostUnavailable")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    screen.form->progressValue.reset();
    if (c.phase) {
      session::CreationProgress progress;
      progress.id = "c1";
      progress.phase = *c.phase;
      screen.form->progressValue = progress;
    }
    screen.changed();
    in = newThreadComposerInputs(*screen.vm);
    EXPECT_EQ(static_cast<bool>(in.onPickImage), c.pickers);
    EXPECT_EQ(static_cast<bool>(in.onCaptureImage), c.pickers);
  }
  in.onPickImage();
  EXPECT_EQ(picks, 1);

  // An open panel holds the composer's focus back.
  screen.form->progressValue.reset();
  screen.changed();
  screen.vm->tapRow("mode");
  ASSERT_EQ(screen.vm->openFieldName(), "mode");
  EXPECT_FALSE(newThreadComposerInputs(*screen.vm).focusOnEntry);
}

TEST(NewThreadViewModel, TasksOfAGoneScreenWriteNothing) {
  Screen screen;
  screen.vm->appear();
  screen.chooseHostAndProject();
  screen.vm->tapRow("model");
  screen.vm->pickOption("b");
  screen.run.settle();
  screen.form->gitFailure = session::GitRefreshFailure::unconfirmed;
  screen.changed();
  screen.vm->retryRow("branch");
  screen.vm->openEnvironmentPicker();
  screen.run.settle();
  ASSERT_EQ(screen.form->waiting("selectProvider").size(), 1u);
  ASSERT_EQ(screen.form->waiting("reloadGit").size(), 1u);

  screen.vm.reset();  // the sheet goes away with its calls still running
  for (const auto& call : screen.form->waiting("selectProvider")) screen.form->finish(call);
  for (const auto& call : screen.form->waiting("reloadGit")) screen.form->finish(call);
  for (const auto& call : screen.form->waiting("load")) screen.form->finish(call);
  screen.run.settle();
  SUCCEED();  // the sanitizers fail the case on any write through a gone screen
}

TEST(NewThreadViewModel, FixturePresetOpensAfterLoading) {
  NewThreadScreenInputs inputs;
  inputs.fixturePresetSelector = ThreadField::project;
  Screen screen(std::move(inputs));
  screen.vm->appear();
  screen.run.settle();
  EXPECT_FALSE(screen.vm->showingEnvironmentPicker());
  screen.form->finish(screen.form->waiting("load").front());
  screen.run.settle();
  EXPECT_TRUE(screen.vm->showingEnvironmentPicker());
}

// --- environment picker

struct Picker {
  Screen screen;
  NewThreadEnvironmentPickerModel* picker = nullptr;

  Picker() {
    screen.form->hosts = {option("h|1", "Studio"), option("h|2", "Laptop")};
    screen.form->optionsValue[ThreadField::host] = screen.form->hosts;
    screen.form->selected[ThreadField::host] = "h|1";
    screen.form->optionsValue[ThreadField::project] = {option("p1", "varn")};
    screen.form->selected[ThreadField::project] = "p1";
    screen.vm->openEnvironmentPicker();
    picker = screen.vm->environmentPicker();
    screen.run.settle();
  }
  static NewThreadForm::EnvironmentDirectory directory(std::string host, std::vector<ThreadOption> projects,
                                                        bool creation = true) {
    return {std::move(host), "h", std::move(projects), creation};
  }
};

TEST(NewThreadEnvironmentPicker, OpensOnTheFormsHostAndDropsAReadAfterAHostChange) {
  Picker p;
  ASSERT_NE(p.picker, nullptr);
  EXPECT_EQ(p.picker->hostID(), "h|1");
  EXPECT_EQ(p.picker->projectID(), "p1");
  auto first = p.screen.form->waiting("readEnvironment");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]->args, (std::vector<std::string>{"h|1", "plain"}));
  EXPECT_EQ(p.picker->projectSection(), "loading");

  // Picking the same host changes nothing; another host clears the project and reads with force.
  p.picker->pickHost("h|1");
  EXPECT_EQ(p.screen.form->count("readEnvironment"), 1u);
  p.picker->pickHost("h|2");
  p.screen.run.settle();
  EXPECT_EQ(p.picker->projectID(), std::nullopt);
  auto reads = p.screen.form->waiting("readEnvironment");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1]->args, (std::vector<std::string>{"h|2", "force"}));

  // The first host's answer lands after the change: dropped.
  reads[0]->directory = Picker::directory("h|1", {option("p1", "varn")});
  p.screen.form->finish(reads[0]);
  p.screen.run.settle();
  EXPECT_EQ(p.picker->projectSection(), "loading");
  EXPECT_TRUE(p.picker->projectsValue().isEmpty());

  reads[1]->directory = Picker::directory("h|2", {option("q1", "notes"), option("q2", "old", "archived")});
  p.screen.form->finish(reads[1]);
  p.screen.run.settle();
  EXPECT_EQ(p.picker->projectSection(), "ready");
  EXPECT_TRUE(p.picker->projectsShown());
  EXPECT_FALSE(p.picker->doneEnabled());
  p.picker->pickProject("q2");  // disabled: not chosen
  EXPECT_FALSE(p.picker->doneEnabled());
  p.picker->pickProject("q1");
  EXPECT_TRUE(p.picker->doneEnabled());

  // The form refuses: the sheet stays; accepts: it closes.
  p.screen.form->acceptsEnvironment = false;
  p.picker->apply();
  EXPECT_TRUE(p.screen.vm->showingEnvironmentPicker());
  p.screen.form->acceptsEnvironment = true;
  p.picker->apply();
  EXPECT_EQ(p.screen.form->log.back(), "applyEnvironment h|2 q1");
  EXPECT_FALSE(p.screen.vm->showingEnvironmentPicker());
}

TEST(NewThreadEnvironmentPicker, FailedReadRetriesWithForceAndVanishedHostIsReplaced) {
  Picker p;
  p.screen.form->fail(p.screen.form->waiting("readEnvironment").front(), std::make_exception_ptr(std::runtime_error("x")));
  p.screen.run.settle();
  EXPECT_EQ(p.picker->projectSection(), "failed");
  EXPECT_TRUE(p.picker->projectsFailed());
  EXPECT_FALSE(p.picker->loadingShown());
  p.picker->retryRead();
  p.screen.run.settle();
  EXPECT_EQ(p.picker->projectSection(), "loading");
  EXPECT_TRUE(p.picker->loadingShown());
  auto retry = p.screen.form->waiting("readEnvironment");
  ASSERT_EQ(retry.size(), 1u);
  EXPECT_EQ(retry[0]->args[1], "force");

  // The chosen host goes offline: the next one is chosen; with none left the project section goes.
  p.screen.form->hosts = {option("h|2", "Laptop")};
  p.screen.changed();
  EXPECT_EQ(p.picker->hostID(), "h|2");
  p.screen.form->hosts.clear();
  p.screen.changed();
  EXPECT_EQ(p.picker->projectSection(), "");
  EXPECT_EQ(p.picker->hostSection(), "loading");  // no availability yet
  EXPECT_TRUE(p.picker->loadingShown());
  p.screen.form->loadFailed = true;
  p.screen.changed();
  EXPECT_EQ(p.picker->hostSection(), "failed");
  EXPECT_TRUE(p.picker->hostsFailed());
  EXPECT_FALSE(p.picker->hostsShown());
}

// --- project creation

struct Creation {
  Picker p;
  ProjectCreationViewModel* sheet = nullptr;
  Creation() {
    auto read = p.screen.form->waiting("readEnvironment").front();
    read->directory = Picker::directory("h|1", {});
    p.screen.form->finish(read);
    p.screen.run.settle();
    p.picker->openProjectCreation();
    sheet = p.picker->projectCreation();
  }
  void type(const char* name) {
    sheet->setName(name);
    p.screen.run.settle();
  }
  // Types a name and lets the host confirm the directory it gives.
  void confirm(const char* name, const std::string& path) {
    type(name);
    p.screen.run.advance(250ms);
    auto check = p.screen.form->waiting("validateProject").front();
    check->answer = path;
    p.screen.form->finish(check);
    p.screen.run.settle();
  }
};

TEST(ProjectCreationViewModel, OnlyTheCurrentChecksAnswerEnablesCreate) {
  Creation c;
  ASSERT_NE(c.sheet, nullptr);
  EXPECT_EQ(c.sheet->hostName(), "Studio");
  EXPECT_EQ(c.sheet->pathText(), "~/Projects");

  // Typing quickly: only a name that stays for 0.25 s reaches the host.
  c.type("al");
  c.p.screen.run.advance(100ms);
  c.type("alpha");
  EXPECT_EQ(c.sheet->pathText(), "~/Projects/alpha");
  EXPECT_EQ(c.sheet->statusKind(), "validating");
  EXPECT_TRUE(c.sheet->validating());
  EXPECT_FALSE(c.sheet->failureShown());
  c.p.screen.run.advance(250ms);
  auto checks = c.p.screen.form->waiting("validateProject");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]->args[0], "alpha");

  c.type("beta");
  c.p.screen.run.advance(250ms);
  checks = c.p.screen.form->waiting("validateProject");
  ASSERT_EQ(checks.size(), 2u);
  // The answers arrive out of order: beta's first, alpha's late.
  checks[1]->answer = "/home/u/Projects/beta";
  c.p.screen.form->finish(checks[1]);
  c.p.screen.run.settle();
  checks[0]->answer = "/home/u/Projects/alpha";
  c.p.screen.form->finish(checks[0]);
  c.p.screen.run.settle();
  EXPECT_EQ(c.sheet->pathText(), "/home/u/Projects/beta");
  EXPECT_TRUE(c.sheet->createEnabled());

  // Back to alpha: its old answer does not count for the new attempt.
  c.type("alpha");
  EXPECT_FALSE(c.sheet->createEnabled());
  EXPECT_EQ(c.sheet->pathText(), "~/Projects/alpha");
}

TEST(ProjectCreationViewModel, InvalidNamesNeverReachTheHostAndItsRefusalShows) {
  Creation c;
  for (const char* name : {" lead", "trail ", ".", "..", "a/b", "a\\b", "a:b", "tab\there", "line\nbreak"}) {
    c.type(name);
    EXPECT_TRUE(c.sheet->nameInvalid()) << name;
    EXPECT_EQ(c.sheet->statusKind(), "") << name;
    c.p.screen.run.advance(300ms);
  }
  c.type(std::string(256, 'x').c_str());
  EXPECT_TRUE(c.sheet->nameInvalid());
  c.p.screen.run.advance(300ms);
  EXPECT_EQ(c.p.screen.form->count("validateProject"), 0u);
  c.type("");
  EXPECT_FALSE(c.sheet->nameInvalid());
  EXPECT_EQ(c.sheet->statusKind(), "");

  // The host refuses a name it finds invalid on its side: that refusal shows, with no retry.
  c.type("ok");
  c.p.screen.run.advance(250ms);
  c.p.screen.form->fail(c.p.screen.form->waiting("validateProject").front(),
                        std::make_exception_ptr(support::Error(domain::ProjectCreation::Failure::invalidName)));
  c.p.screen.run.settle();
  EXPECT_EQ(c.sheet->statusKind(), "failure");
  EXPECT_TRUE(c.sheet->failureShown());
  EXPECT_FALSE(c.sheet->validating());
  EXPECT_EQ(c.sheet->failureText(), QString::fromStdString(text("new_thread.create_project.invalid_name")));
  EXPECT_FALSE(c.sheet->showsRetry());
  EXPECT_FALSE(c.sheet->createEnabled());

  // Any other failure counts as unavailable, and retrying checks the same name again.
  c.type("ok2");
  c.p.screen.run.advance(250ms);
  c.p.screen.form->fail(c.p.screen.form->waiting("validateProject").front(),
                        std::make_exception_ptr(std::runtime_error("socket")));
  c.p.screen.run.settle();
  EXPECT_EQ(c.sheet->failureText(), QString::fromStdString(text("new_thread.create_project.unavailable")));
  EXPECT_TRUE(c.sheet->showsRetry());
  c.sheet->retry();
  c.p.screen.run.settle();
  c.p.screen.run.advance(250ms);
  EXPECT_EQ(c.p.screen.form->waiting("validateProject").size(), 1u);
}

// A path the host gives for a new project, or beside a project to pick,
// shows its controls and invisible characters as marks, never obeyed; what
// a user copies of it is the path as the host wrote it.
TEST(ProjectCreationViewModel, PathsShowTheirControlsAsMarksAndCopyAsTheyStand) {
  Creation c;
  const std::string verified = "/home/u/\u202Eahpla\u200B/x";
  c.confirm("alpha", verified);
  ASSERT_TRUE(c.sheet->createEnabled());
  const QString shown = c.sheet->pathText();
  EXPECT_EQ(shown, QString::fromStdString("/home/u/\u27E8U+202E\u27E9ahpla\u27E8U+200B\u27E9/x"));
  EXPECT_EQ(c.sheet->pathMarks(), (QList<int>{8, 16, 21, 29}));
  EXPECT_EQ(c.sheet->pathSource(0, static_cast<int>(shown.size())), QString::fromStdString(verified));
  EXPECT_EQ(c.sheet->pathSource(static_cast<int>(shown.size()), 10), QString::fromStdString("\u202Eahpla\u200B/x"));

  Picker p;
  auto read = p.screen.form->waiting("readEnvironment").front();
  read->directory = Picker::directory("h|1", {option("p1", "varn"), option("p2", "notes")});
  read->directory->projects[0].detail = "~/Projects/\u2066varn";
  p.screen.form->finish(read);
  p.screen.run.settle();
  const QVariantList projects = p.picker->projectsValue();
  ASSERT_EQ(projects.size(), 2);
  EXPECT_EQ(projects[0].toMap()["detail"].toString(), QString::fromStdString("~/Projects/\u27E8U+2066\u27E9varn"));
  EXPECT_EQ(projects[0].toMap()["detailMarks"].value<QList<int>>(), (QList<int>{11, 19}));
  EXPECT_EQ(projects[1].toMap()["detail"].toString(), QString());
}

// Escape over the project sheet closes that sheet alone, as its cancel does,
// and nothing while a creation runs or after one whose outcome is unknown;
// with no sheet open it cancels the picker.
TEST(ProjectCreationViewModel, EscapeClosesTheSheetAloneAndNotWhileItCreates) {
  Creation c;
  c.p.picker->escape();
  c.p.screen.run.settle();
  EXPECT_EQ(c.p.picker->projectCreation(), nullptr);
  EXPECT_TRUE(c.p.screen.vm->showingEnvironmentPicker());

  c.p.picker->openProjectCreation();
  c.sheet = c.p.picker->projectCreation();
  c.confirm("gamma", "/home/u/Projects/gamma");
  c.sheet->submit();
  c.p.screen.run.settle();
  ASSERT_TRUE(c.sheet->creating());
  c.p.picker->escape();
  c.p.screen.run.settle();
  EXPECT_EQ(c.p.picker->projectCreation(), c.sheet);
  EXPECT_TRUE(c.p.screen.vm->showingEnvironmentPicker());

  c.p.screen.form->fail(c.p.screen.form->waiting("createProject").front(),
                        std::make_exception_ptr(std::runtime_error("lost")));
  c.p.screen.run.settle();
  ASSERT_TRUE(c.sheet->dismissBlocked());
  c.p.picker->escape();
  c.p.screen.run.settle();
  EXPECT_EQ(c.p.picker->projectCreation(), c.sheet);
  // Its own button still closes it, refreshing the projects.
  c.sheet->cancel();
  c.p.screen.run.settle();
  EXPECT_EQ(c.p.picker->projectCreation(), nullptr);

  c.p.picker->escape();
  c.p.screen.run.settle();
  EXPECT_FALSE(c.p.screen.vm->showingEnvironmentPicker());
}

TEST(ProjectCreationViewModel, CreateOutcomes) {
  Creation c;
  c.confirm("gamma", "/home/u/Projects/gamma");

  // A create of unknown outcome: no retry, cancel reads refresh and reloads the list.
  c.sheet->submit();
  c.p.screen.run.settle();
  EXPECT_TRUE(c.sheet->creating());
  EXPECT_TRUE(c.sheet->dismissBlocked());
  c.sheet->submit();  // a second press sends nothing
  c.p.screen.run.settle();
  auto creates = c.p.screen.form->waiting("createProject");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0]->args, (std::vector<std::string>{"gamma", "h|1", "/home/u/Projects/gamma"}));
  c.p.screen.form->fail(creates[0], std::make_exception_ptr(std::runtime_error("lost")));
  c.p.screen.run.settle();
  EXPECT_EQ(c.sheet->failureText(), QString::fromStdString(text("new_thread.create_project.outcome_unknown")));
  EXPECT_FALSE(c.sheet->showsRetry());
  EXPECT_EQ(c.sheet->cancelTitle(), QString::fromStdString(text("new_thread.create_project.refresh")));
  c.type("gamma2");  // a name change keeps that failure
  EXPECT_FALSE(c.sheet->createEnabled());
  const auto readsBefore = c.p.screen.form->count("readEnvironment");
  c.sheet->cancel();
  c.p.screen.run.settle();
  EXPECT_EQ(c.p.picker->projectCreation(), nullptr);
  EXPECT_EQ(c.p.screen.form->count("readEnvironment"), readsBefore + 1);
  EXPECT_TRUE(c.p.screen.vm->showingEnvironmentPicker());
  c.p.screen.run.advance(300ms);  // the closed sheet's check for gamma2 never reaches the host
  EXPECT_TRUE(c.p.screen.form->waiting("validateProject").empty());

  // A successful create closes the sheet and then the picker.
  auto read = c.p.screen.form->waiting("readEnvironment").front();
  read->directory = Picker::directory("h|1", {});
  c.p.screen.form->finish(read);
  c.p.screen.run.settle();
  c.p.picker->openProjectCreation();
  c.sheet = c.p.picker->projectCreation();
  c.confirm("delta", "/home/u/Projects/delta");
  c.sheet->submit();
  c.p.screen.run.settle();
  c.p.screen.form->finish(c.p.screen.form->waiting("createProject").front());
  c.p.screen.run.settle();
  EXPECT_FALSE(c.p.screen.vm->showingEnvironmentPicker());
}

}  // namespace new_thread_view_model_test
}  // namespace varn::ui::conversation
