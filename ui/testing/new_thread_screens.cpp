// The new-thread screen at each of its stages, over a form filled from a
// fixture that answers at once: a fresh draft, a configured draft, the branch
// panel open, the environment picker, project creation, a running creation
// and a failed one. The view model holds the form; the form keeps what was
// submitted.
#include <algorithm>
#include <map>
#include <set>
#include <variant>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/project_creation.h"
#include "support/error.h"
#include "ui/conversation/new-thread/environment_picker_model.h"
#include "ui/conversation/new-thread/new_thread_form.h"
#include "ui/conversation/new-thread/new_thread_view_model.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using conversation::NewThreadForm;
using domain::ThreadField;
using domain::ThreadOption;
using domain::ThreadWorkMode;

ThreadOption fixtureOption(std::string id, std::string title, std::optional<std::string> detail = std::nullopt,
                           bool isDefault = false) {
  ThreadOption option;
  option.id = std::move(id);
  option.title = std::move(title);
  option.detail = std::move(detail);
  option.isDefault = isDefault;
  return option;
}

// A form over fixture choices: two online hosts, their projects, git
// branches, two agents with their models. Every operation takes effect at
// once, as a host on the same machine would answer.
class FixtureNewThreadForm final : public NewThreadForm {
 public:
  std::vector<domain::NewThreadDraft> submitted;

  FixtureNewThreadForm() {
    draft_.id = "fixture-draft";
    hosts_ = {fixtureOption("studio|m1", "Studio", "macOS · online", true), fixtureOption("laptop|m2", "Laptop")};
    projects_ = {{"studio|m1", {fixtureOption("varn", "varn-kiv", "~/Projects/varn-kiv"),
                                fixtureOption("notes", "notes", "~/Projects/notes")}},
                 {"laptop|m2", {}}};
    options_[ThreadField::mode] = {fixtureOption("local", "Local"), fixtureOption("worktree", "Worktree")};
    options_[ThreadField::branch] = {fixtureOption("main", "main", std::nullopt, true), fixtureOption("dev", "dev"),
                                     fixtureOption("release", "release"), fixtureOption("feature/notes", "feature/notes"),
                                     fixtureOption("refs/remotes/origin/main", "origin/main"),
                                     fixtureOption("refs/remotes/origin/HEAD", "origin/HEAD")};
    options_[ThreadField::branch][2].disabledReason = "occupied";
    options_[ThreadField::provider] = {fixtureOption("dodiv", "Dodiv"), fixtureOption("tolm", "Tolm Agent")};
    availability_.supportsLocalBranchSwitch = true;
    availability_.isGit = true;
  }

  void selectHostAndProject(const std::string& host, const std::string& project) {
    selected_[ThreadField::host] = host;
    draft_.selection.hostID = host.substr(0, host.find('|'));
    draft_.selection.machineID = host.substr(host.find('|') + 1);
    selected_[ThreadField::project] = project;
    draft_.selection.projectID = project;
    selected_[ThreadField::branch] = "main";
    draft_.selection.baseRef = "main";
    changed();
  }
  void chooseAgent(const std::string& provider, const std::string& model) {
    selected_[ThreadField::provider] = provider;
    draft_.selection.providerID = provider;
    options_[ThreadField::model] = provider == "dodiv"
                                       ? std::vector<ThreadOption>{fixtureOption("d-large", "Dodiv Large"),
                                                                   fixtureOption("d-fast", "Dodiv Fast")}
                                       : std::vector<ThreadOption>{fixtureOption("t-1", "Tolm One")};
    selected_[ThreadField::model] = model;
    draft_.selection.modelID = model;
    availability_.selection = draft_.selection;
    changed();
  }
  void useWorktree() {
    selected_[ThreadField::mode] = "worktree";
    draft_.selection.mode = ThreadWorkMode::worktree;
    availability_.selection = draft_.selection;
    changed();
  }
  void showProgress(session::CreationProgress progress, std::optional<domain::ThreadCreationStatus::Phase> stage,
                    bool environment) {
    progress_ = std::move(progress);
    stage_ = stage;
    environment_ = environment;
    changed();
  }

  void observe(std::function<void()> changed) override { observer_ = std::move(changed); }
  void stopObserving() override { observer_ = nullptr; }

  const domain::NewThreadDraft& draft() const override { return draft_; }
  std::vector<domain::ThreadValidationError> errors() const override { return errors_; }
  std::optional<domain::ThreadValidationError> error(ThreadField field) const override {
    for (const auto& error : errors_) {
      if (error.field == field) return error;
    }
    return std::nullopt;
  }
  std::optional<session::CreationProgress> progress() const override { return progress_; }
  std::optional<domain::ThreadCreationStatus::Phase> creationStage() const override { return stage_; }
  std::vector<session::CreationProgress> restorableCreations() const override { return {}; }
  std::optional<domain::ThreadCreationAvailability> availability() const override { return availability_; }
  bool canEditDraft() const override {
    return !progress_ || std::holds_alternative<session::CreationProgress::Failed>(progress_->phase);
  }
  bool showsCreationEnvironment() const override { return environment_; }
  session::SubmissionReadiness submissionReadiness() const override {
    const auto missing = missingErrors();
    if (missing.empty()) return session::submission_readiness::Ready{};
    return session::submission_readiness::Invalid{missing};
  }
  std::vector<ThreadOption> options(ThreadField field) const override {
    if (field == ThreadField::host) return hosts_;
    if (field == ThreadField::project) {
      const auto host = selectedOptionID(ThreadField::host);
      if (!host) return {};
      const auto found = projects_.find(*host);
      return found == projects_.end() ? std::vector<ThreadOption>{} : found->second;
    }
    const auto found = options_.find(field);
    return found == options_.end() ? std::vector<ThreadOption>{} : found->second;
  }
  std::optional<std::string> selectedOptionID(ThreadField field) const override {
    const auto found = selected_.find(field);
    if (found == selected_.end()) return std::nullopt;
    return found->second;
  }
  std::optional<domain::ProviderChoice> providerChoice(const std::string& id) const override {
    for (const auto& option : options_.at(ThreadField::provider)) {
      if (option.id == id) return domain::ProviderChoice{option, domain::ProviderRowPhase::ready, true, true};
    }
    return std::nullopt;
  }
  std::set<ThreadField> loadingFields() const override { return {}; }
  bool choicesInFlight() const override { return false; }
  bool choicesLoadFailed() const override { return false; }
  bool modelChoicesInFlight() const override { return false; }
  bool richModelDirectoryFailed() const override { return false; }
  std::vector<domain::ThinkingStop> selectedModelThinkingOptions() const override { return {}; }
  bool gitReadInProgress() const override { return false; }
  std::optional<session::GitRefreshFailure> gitRetryFailure() const override { return std::nullopt; }
  std::optional<std::string> currentPaseoLocalBranch() const override { return std::nullopt; }
  std::optional<std::string> newBranchName() const override { return draft_.selection.newBranchName; }
  std::optional<std::string> presetProjectTitle() const override { return std::nullopt; }
  bool projectIsNonGit() const override { return false; }
  bool projectDirectoryWithdrawn() const override { return false; }
  bool providerDirectoryUnsupported() const override { return false; }
  bool selectedHostUnavailable() const override { return false; }
  bool takeoverFailed() const override { return false; }
  std::vector<ThreadOption> environmentHosts() const override { return canEditDraft() ? hosts_ : std::vector<ThreadOption>{}; }

  support::Task<void> load() override { co_return; }
  support::Task<bool> submit() override {
    errors_ = missingErrors();
    if (!errors_.empty()) {
      changed();
      co_return false;
    }
    submitted.push_back(draft_);
    session::CreationProgress progress;
    progress.id = "fixture-creation-" + std::to_string(submitted.size());
    showProgress(std::move(progress), domain::ThreadCreationStatus::Phase::accepted, true);
    co_return true;
  }
  void openSelector(ThreadField) override {}
  void closeSelector() override {}
  support::Task<void> retryChoices(std::optional<ThreadField>) override { co_return; }
  support::Task<void> retryUnconfirmedChoices(std::string) override { co_return; }
  support::Task<void> reloadGit() override { co_return; }
  support::Task<void> selectOption(ThreadOption option, ThreadField field) override {
    selected_[field] = option.id;
    if (field == ThreadField::mode) {
      draft_.selection.mode = option.id == "worktree" ? ThreadWorkMode::worktree : ThreadWorkMode::local;
    }
    if (field == ThreadField::branch) draft_.selection.baseRef = option.id;
    changed();
    co_return;
  }
  support::Task<void> selectProvider(std::string optionID) override {
    chooseAgent(optionID, optionID == "dodiv" ? "d-large" : "t-1");
    co_return;
  }
  support::Task<void> selectModel(std::string optionID) override {
    selected_[ThreadField::model] = optionID;
    draft_.selection.modelID = optionID;
    changed();
    co_return;
  }
  void selectThinkingOption(const std::string& stopID, const domain::ThreadSelection&) override {
    draft_.selection.thinkingOptionID = stopID;
    changed();
  }
  void selectDraftApproval(std::optional<std::string> approvalModeID) override {
    draft_.selection.approvalModeID = std::move(approvalModeID);
    changed();
  }
  void updateText(std::string text) override {
    draft_.text = std::move(text);
    ++draft_.revision;
    changed();
  }
  void setAttachments(std::vector<domain::InputAttachment> attachments) override {
    draft_.attachments = std::move(attachments);
    changed();
  }
  void removeForkAttachment() override {
    draft_.forkAttachment.reset();
    changed();
  }
  support::Task<void> setNewBranch(std::string name, std::string baseRef) override {
    draft_.selection.newBranchName = std::move(name);
    draft_.selection.baseRef = std::move(baseRef);
    changed();
    co_return;
  }
  bool resumeCreation(const std::string&) override { return false; }
  support::Task<EnvironmentDirectory> readEnvironment(std::string hostOptionID, bool) override {
    const auto found = projects_.find(hostOptionID);
    if (found == projects_.end()) support::raise(domain::ProjectCreation::Failure::unavailable);
    co_return EnvironmentDirectory{hostOptionID, hostOptionID.substr(0, hostOptionID.find('|')), found->second, true};
  }
  bool applyEnvironment(const EnvironmentDirectory& directory, const std::string& projectID) override {
    const bool offered = std::any_of(directory.projects.begin(), directory.projects.end(),
                                     [&](const auto& p) { return p.id == projectID && !p.disabledReason; });
    if (!offered) return false;
    selectHostAndProject(directory.hostOptionID, projectID);
    return true;
  }
  support::Task<std::string> validateProject(std::string name, EnvironmentDirectory) override {
    if (!domain::ProjectCreation::isValidName(name)) support::raise(domain::ProjectCreation::Failure::invalidName);
    co_return "/home/fixture/Projects/" + name;
  }
  support::Task<void> createProject(std::string name, EnvironmentDirectory directory, std::string) override {
    projects_[directory.hostOptionID].push_back(fixtureOption(name, name, "~/Projects/" + name));
    selectHostAndProject(directory.hostOptionID, name);
    co_return;
  }

 private:
  std::vector<domain::ThreadValidationError> missingErrors() const {
    std::vector<domain::ThreadValidationError> missing;
    if (!draft_.selection.hostID) missing.push_back({ThreadField::host, domain::ThreadValidationCode::selectHost});
    if (!draft_.selection.projectID) {
      missing.push_back({ThreadField::project, domain::ThreadValidationCode::selectProject});
    }
    if (!draft_.selection.providerID) {
      missing.push_back({ThreadField::provider, domain::ThreadValidationCode::selectAgent});
    }
    return missing;
  }
  void changed() {
    if (observer_) observer_();
  }

  std::function<void()> observer_;
  domain::NewThreadDraft draft_;
  std::vector<ThreadOption> hosts_;
  std::map<std::string, std::vector<ThreadOption>> projects_;
  std::map<ThreadField, std::vector<ThreadOption>> options_;
  std::map<ThreadField, std::string> selected_;
  std::vector<domain::ThreadValidationError> errors_;
  std::optional<session::CreationProgress> progress_;
  std::optional<domain::ThreadCreationStatus::Phase> stage_;
  bool environment_ = false;
  domain::ThreadCreationAvailability availability_;
};

enum class Stage { fresh, configured, branchPanel, picker, projectCreation, creating, failed };

const char* kNewThreadQml = R"(
NewThreadView {
    anchors.fill: parent
    model: newThread
    composer: newThread.composer
}
)";

ViewsScreenModels newThreadModels(ViewsHost& host, Stage stage) {
  ViewsScreenModels models;
  auto form = std::make_shared<FixtureNewThreadForm>();
  if (stage != Stage::fresh && stage != Stage::picker && stage != Stage::projectCreation) {
    form->selectHostAndProject("studio|m1", "varn");
    form->chooseAgent("dodiv", "d-large");
  }
  conversation::NewThreadScreenInputs inputs;
  inputs.draftApprovalOptions = {fixtureOption("ask", "Ask first"), fixtureOption("auto", "Auto review")};
  auto* screen = models.expose("newThread",
                               std::make_unique<conversation::NewThreadViewModel>(form, std::move(inputs), host.tasks()));
  screen->form().updateText(stage == Stage::fresh ? "" : "Tidy the release notes");
  switch (stage) {
    case Stage::fresh:
    case Stage::configured:
      break;
    case Stage::branchPanel:
      form->useWorktree();
      screen->tapRow("branch");
      break;
    case Stage::picker:
      screen->openEnvironmentPicker();
      break;
    case Stage::projectCreation:
      screen->openEnvironmentPicker();
      screen->environmentPicker()->pickHost("laptop|m2");
      break;
    case Stage::creating: {
      session::CreationProgress progress;
      progress.id = "fixture-creation";
      form->showProgress(progress, domain::ThreadCreationStatus::Phase::workspaceReady, true);
      break;
    }
    case Stage::failed: {
      session::CreationProgress progress;
      progress.id = "fixture-failed";
      progress.phase = session::CreationProgress::Failed{std::string("unknown")};
      form->showProgress(progress, std::nullopt, false);
      screen->tapReviewChip();
      break;
    }
  }
  return models;
}

}  // namespace

void registerNewThreadScreens(ViewsScreenRegistry& registry) {
  struct Entry {
    const char* name;
    const char* description;
    Stage stage;
  };
  const Entry entries[] = {
      {"new-thread", "the new-thread screen over a fresh draft: the environment entry and the composer", Stage::fresh},
      {"new-thread-configured", "host, project, agent and model chosen: the mode, branch and model rows",
       Stage::configured},
      {"new-thread-branch-panel", "the branch panel open: local and remote branches, search and the create footer",
       Stage::branchPanel},
      {"new-thread-picker", "the environment picker over the fixture hosts and projects", Stage::picker},
      {"new-thread-project-creation", "the environment picker on a host without projects, offering to create one",
       Stage::projectCreation},
      {"new-thread-creating", "a creation under way: the creation environment card at its agent stage",
       Stage::creating},
      {"new-thread-failed", "a creation of unknown outcome: the review chip and the review card", Stage::failed},
  };
  for (const Entry& entry : entries) {
    const Stage stage = entry.stage;
    ViewsScreen screen{entry.name, entry.description, 520, 760,
                       [](ViewsHost&) -> QByteArray { return kNewThreadQml; },
                       [stage](ViewsHost& host) { return newThreadModels(host, stage); }};
    screen.page = observability::SemanticRoutePage::newThread;
    registry.add(std::move(screen));
  }
}

}  // namespace varn::ui::testing
