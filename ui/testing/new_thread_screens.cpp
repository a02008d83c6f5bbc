// The new-thread screen at each of its stages, over a form filled from a
// fixture that answers at once, and "new-thread-host": the screen over the
// session layer's own model, whose host reads and submission the fake host
// answers, started on the host and project the home list's new-thread
// button chose. The screens and the actions they answer are listed in
// ui/testing/README.md.
#include <algorithm>
#include <map>
#include <set>
#include <variant>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/project_creation.h"
#include "session/new_thread_model.h"
#include "session/session_store.h"
#include "support/enum_names.h"
#include "support/error.h"
#include "ui/conversation/composer/composer_send_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/new-thread/environment_picker_model.h"
#include "ui/conversation/new-thread/new_thread_form.h"
#include "ui/conversation/new-thread/new_thread_presentation.h"
#include "ui/conversation/new-thread/new_thread_view_model.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using conversation::NewThreadForm;
using domain::ThreadField;
using domain::ThreadOption;
using domain::ThreadWorkMode;

// Leaves disabledReason at its default, so an option made here can be picked. A caller that wants
// a blocked one sets the reason afterwards, as the constructor below does for a branch.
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
  // Drafts that passed validation in submit(), in sending order. Its size also numbers the
  // creation ids, so the first accepted draft gets "fixture-creation-1" and the second
  // "fixture-creation-2".
  std::vector<domain::NewThreadDraft> submitted;

  // Fills the choices but selects nothing, so a form straight from here lacks host, project and
  // agent, and missingErrors() reports all three. Models are absent too: their list depends on the
  // agent and is set by chooseAgent(). Host option ids have the shape "host|machine", which
  // selectHostAndProject() and readEnvironment() take apart.
  FixtureNewThreadForm() {
    draft_.id = "fixture-draft";
    hosts_ = {fixtureOption("studio|m1", "Studio", "macOS · online", true), fixtureOption("laptop|m2", "Laptop")};
    // Keyed by host option id. The laptop has an empty list rather than no entry, and the
    // difference matters: readEnvironment() raises unavailable for a host that is not in the map,
    // but answers an empty directory for one that is.
    projects_ = {{"studio|m1", {fixtureOption("varn", "varn-kiv", "~/Projects/varn-kiv"),
                                fixtureOption("notes", "notes", "~/Projects/notes")}},
                 {"laptop|m2", {}}};
    options_[ThreadField::mode] = {fixtureOption("local", "Local"), fixtureOption("worktree", "Worktree")};
    options_[ThreadField::branch] = {fixtureOption("main", "main", std::nullopt, true), fixtureOption("dev", "dev"),
                                     fixtureOption("release", "release"), fixtureOption("feature/notes", "feature/notes"),
                                     fixtureOption("refs/remotes/origin/main", "origin/main"),
                                     fixtureOption("refs/remotes/origin/HEAD", "origin/HEAD")};
    // Index 2 is "release" in the list just above. Reordering that list would move the reason to
    // another branch.
    options_[ThreadField::branch][2].disabledReason = "occupied";
    options_[ThreadField::provider] = {fixtureOption("dodiv", "Dodiv"), fixtureOption("tolm", "Tolm Agent")};
    availability_.supportsLocalBranchSwitch = true;
    availability_.isGit = true;
  }

  // Writes the choice twice, once as option ids in selected_ for the rows and once in
  // draft_.selection for sending. "studio|m1" is split at the bar into hostID "studio" and
  // machineID "m1". An id without a bar lands whole in both, because npos + 1 wraps to 0. The
  // branch goes back to "main" whatever was chosen before, and observers hear of it once, after
  // all fields agree.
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
  // The model list is replaced together with the agent, so that the models on offer belong to the
  // agent chosen. Any id other than "dodiv" gets the single Tolm model. The model id is not
  // checked against the new list, so callers pass one that fits, such as "d-large" for "dodiv".
  void chooseAgent(const std::string& provider, const std::string& model) {
    selected_[ThreadField::provider] = provider;
    draft_.selection.providerID = provider;
    options_[ThreadField::model] = provider == "dodiv"
                                       ? std::vector<ThreadOption>{fixtureOption("d-large", "Dodiv Large"),
                                                                   fixtureOption("d-fast", "Dodiv Fast")}
                                       : std::vector<ThreadOption>{fixtureOption("t-1", "Tolm One")};
    selected_[ThreadField::model] = model;
    draft_.selection.modelID = model;
    // availability() hands out its own copy of the selection, which does not follow draft_ by
    // itself.
    availability_.selection = draft_.selection;
    changed();
  }
  // The host has not answered which agents it offers yet.
  void awaitAgents() {
    // The list is emptied but its map entry stays, since providerChoice() reads it with at(),
    // which throws on a missing key.
    options_[ThreadField::provider].clear();
    choicesInFlight_ = true;
    changed();
  }
  // The mode lives in three places: the row's selected id, the draft's selection and the
  // availability's copy of it. All three are set before observers are told.
  void useWorktree() {
    selected_[ThreadField::mode] = "worktree";
    draft_.selection.mode = ThreadWorkMode::worktree;
    availability_.selection = draft_.selection;
    changed();
  }
  // Replaces progress, stage and environment flag together, so a step never shows with the stage
  // of the one before. Once progress is set, canEditDraft() holds only if its phase is Failed, and
  // environmentHosts() goes empty whenever the draft is locked.
  void showProgress(session::CreationProgress progress, std::optional<domain::ThreadCreationStatus::Phase> stage,
                    bool environment) {
    progress_ = std::move(progress);
    stage_ = stage;
    environment_ = environment;
    changed();
  }

  // There is room for one observer: a second call replaces the first. stopObserving() leaves an
  // empty function, which changed() tests before calling.
  void observe(std::function<void()> changed) override { observer_ = std::move(changed); }
  void stopObserving() override { observer_ = nullptr; }

  const domain::NewThreadDraft& draft() const override { return draft_; }
  std::vector<domain::ThreadValidationError> errors() const override { return errors_; }
  // Looks through the errors of the last submit(), not at the draft as it is now, and returns the
  // first one for the field.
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
  // Editable before a creation starts and again after one has failed. Any other phase locks the
  // draft.
  bool canEditDraft() const override {
    return !progress_ || std::holds_alternative<session::CreationProgress::Failed>(progress_->phase);
  }
  bool showsCreationEnvironment() const override { return environment_; }
  // Worked out afresh from the draft at each call, unlike errors(), which stays as the last
  // submit() left it. A new form is therefore Invalid here while errors() is still empty, and no
  // row shows an error until a send has been tried.
  session::SubmissionReadiness submissionReadiness() const override {
    const auto missing = missingErrors();
    if (missing.empty()) return session::submission_readiness::Ready{};
    return session::submission_readiness::Invalid{missing};
  }
  // Hosts and projects are kept outside options_. Projects depend on the selected host, so without
  // a host, or with one that has no entry, the answer is an empty list. A field with no entry in
  // options_ answers the same way, for instance the model before an agent is chosen.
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
  // Relies on the provider entry the constructor makes. An unknown id gives nullopt, and so does a
  // known one after awaitAgents() has emptied the list.
  std::optional<domain::ProviderChoice> providerChoice(const std::string& id) const override {
    for (const auto& option : options_.at(ThreadField::provider)) {
      if (option.id == id) return domain::ProviderChoice{option, domain::ProviderRowPhase::ready, true, true};
    }
    return std::nullopt;
  }
  std::set<ThreadField> loadingFields() const override { return {}; }
  bool choicesInFlight() const override { return choicesInFlight_; }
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
  // Stores the result of the check before anything else, so an accepted send also clears the
  // errors of an earlier refused one. A refusal notifies observers itself, while an accepted draft
  // is recorded first and then announced through showProgress(). The creation id counts from the
  // recorded drafts, so the push has to come before it is built.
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
  // The id goes to selected_ for any field, and mode and branch are also carried into the draft. A
  // mode id other than "worktree" counts as local. The option is taken by value, so the
  // coroutine's frame holds its own copy.
  support::Task<void> selectOption(ThreadOption option, ThreadField field) override {
    selected_[field] = option.id;
    if (field == ThreadField::mode) {
      draft_.selection.mode = option.id == "worktree" ? ThreadWorkMode::worktree : ThreadWorkMode::local;
    }
    if (field == ThreadField::branch) draft_.selection.baseRef = option.id;
    changed();
    co_return;
  }
  // A change of agent also needs a model from the new list: "d-large" for "dodiv", "t-1"
  // otherwise. chooseAgent() notifies observers, so nothing more is announced here.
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
  // The revision goes up at each call, even when the text is the same as before.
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
  // "studio|m1" answers with host id "studio" and its two projects; "laptop|m2" answers with an
  // empty list until createProject() adds to it. The project list is copied, so a directory
  // already handed out does not see projects created later.
  support::Task<EnvironmentDirectory> readEnvironment(std::string hostOptionID, bool) override {
    const auto found = projects_.find(hostOptionID);
    if (found == projects_.end()) support::raise(domain::ProjectCreation::Failure::unavailable);
    co_return EnvironmentDirectory{hostOptionID, hostOptionID.substr(0, hostOptionID.find('|')), found->second, true};
  }
  // Judges the project by the directory passed in, not by projects_, so a directory read earlier
  // decides by what it listed then. An absent or disabled project returns false with the selection
  // untouched and no notice sent.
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
  // The project joins the host's list before it is selected, because selecting notifies observers,
  // and the project row they then read must find the new id among its options. operator[] makes
  // the list if the host has none yet.
  support::Task<void> createProject(std::string name, EnvironmentDirectory directory, std::string) override {
    projects_[directory.hostOptionID].push_back(fixtureOption(name, name, "~/Projects/" + name));
    selectHostAndProject(directory.hostOptionID, name);
    co_return;
  }

 private:
  // Goes by host, project and agent, in that order. Neither the model nor the text is asked for.
  // With "studio|m1" and "varn" chosen but no agent, the result is the single error selectAgent on
  // the provider field.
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
  // Observers run inside this call and may read any getter, so a mutator calls it last, when its
  // fields agree with each other.
  void changed() {
    if (observer_) observer_();
  }

  std::function<void()> observer_;
  domain::NewThreadDraft draft_;
  std::vector<ThreadOption> hosts_;
  std::map<std::string, std::vector<ThreadOption>> projects_;
  // Has no entries for host and project, which options() answers from hosts_ and projects_.
  std::map<ThreadField, std::vector<ThreadOption>> options_;
  // Option ids by field, as the rows show them. The draft holds the same choice in the shape that
  // is sent, with the host id split in two, so a new mutator has to keep both in step.
  std::map<ThreadField, std::string> selected_;
  // Written by submit() alone; editing the draft does not clear it.
  std::vector<domain::ThreadValidationError> errors_;
  std::optional<session::CreationProgress> progress_;
  std::optional<domain::ThreadCreationStatus::Phase> stage_;
  bool environment_ = false;
  bool choicesInFlight_ = false;
  domain::ThreadCreationAvailability availability_;
};

// A new stage needs a case in newThreadModels(), a decision there whether the form starts with
// host, project and agent, and an entry in registerNewThreadScreens() to be reachable by name.
enum class Stage {
  fresh, configured, fullscreen, agentsLoading, agentMissing, branchPanel, picker, projectCreation, projectSheet, creating,
  failed
};

// The order is the same for all stages: fill the form, build the screen over it, set the text,
// then take the step that makes the stage. The form is shared, so it can still be changed behind
// the screen after the view model has been built, and the screen learns of it through the
// observer.
ViewsScreenModels newThreadModels(ViewsHost& host, Stage stage) {
  ViewsScreenModels models;
  auto form = std::make_shared<FixtureNewThreadForm>();
  // The fresh screen and the three picker stages start with nothing chosen. The others get host
  // and project, and all of those but agentMissing get an agent too, which leaves exactly one
  // error for that stage to show.
  if (stage != Stage::fresh && stage != Stage::picker && stage != Stage::projectCreation && stage != Stage::projectSheet) {
    form->selectHostAndProject("studio|m1", "varn");
    if (stage != Stage::agentMissing) form->chooseAgent("dodiv", "d-large");
  }
  conversation::NewThreadScreenInputs inputs;
  inputs.draftApprovalOptions = {fixtureOption("ask", "Ask first"), fixtureOption("auto", "Auto review")};
  // The view model's ownership passes to expose(). The pointer kept here does not own it and is
  // used for the steps below and, for the project sheet, inside the settled check.
  auto* screen = models.expose("newThread",
                               std::make_unique<conversation::NewThreadViewModel>(form, std::move(inputs), host.tasks()));
  screen->form().updateText(stage == Stage::fresh ? "" : "Tidy the release notes");
  switch (stage) {
    case Stage::fresh:
    case Stage::configured:
      break;
    case Stage::agentsLoading:
      // The agents are taken away before the row is tapped, so the panel opens on the loading
      // state and never on the filled list.
      form->awaitAgents();
      screen->tapRow("model");
      break;
    case Stage::agentMissing:
      // Sent once the page shows, so that the errors it gets back are a
      // change the page reacts to.
      screen->sendFromView();
      // Only submit() fills the errors, so this turns true once the send has reached the form. The
      // lambda holds a share of the form and does not depend on this function's own pointer.
      models.settled = [form] { return !form->errors().empty(); };
      break;
    case Stage::branchPanel:
      // The mode is switched first, so the branch panel opens over a worktree selection.
      form->useWorktree();
      screen->tapRow("branch");
      break;
    case Stage::picker:
      screen->openEnvironmentPicker();
      break;
    case Stage::projectCreation:
    case Stage::projectSheet:
      screen->openEnvironmentPicker();
      // The laptop is the fixture host with an empty project list, which brings the picker to its
      // offer to create a project.
      screen->environmentPicker()->pickHost("laptop|m2");
      if (stage == Stage::projectSheet) {
        // The sheet opens once the host's directory is read (before that
        // the picker offers no creation): the screen settles with it open.
        models.settled = [screen] {
          // The check makes the attempt itself and then reports whether the sheet exists, so it
          // answers false as long as the attempt comes too early and can be asked again.
          screen->environmentPicker()->openProjectCreation();
          return screen->environmentPicker()->projectCreation() != nullptr;
        };
      }
      break;
    case Stage::fullscreen:
      // Replaces the short text set above, so that the composer goes full screen with several
      // paragraphs in it.
      screen->form().updateText(
          "Tidy the release notes.\n\nGroup the changes by area, drop the internal ones, name every contributor, "
          "link each fix to its issue and keep the tone of the earlier notes.\n\nThen draft the announcement.");
      screen->setComposerFullscreen(true);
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
      // A Failed phase makes canEditDraft() true again, unlike the creation under way in the stage
      // above. No stage and no environment go with it, so showsCreationEnvironment() is false.
      progress.phase = session::CreationProgress::Failed{std::string("unknown")};
      form->showProgress(progress, std::nullopt, false);
      // Tapped after showProgress(), since the failure has to be in the form before its review can
      // open.
      screen->tapReviewChip();
      break;
    }
  }
  return models;
}

// --- over the session layer's model and the fake host

using observability::SemanticActionKind;
using observability::SemanticActionRequest;
using observability::SemanticActionResult;
using observability::SemanticFailureCode;
using Availability = domain::ThreadCreationAvailability;

// The fake host keeps no new-thread draft of an older version.
class NoLegacyDraft final : public session::ThreadCreationStore {
 public:
  support::Task<std::optional<domain::NewThreadDraft>> legacyNewThreadDraft() override { co_return std::nullopt; }
  support::Task<void> discardNewThreadDraft(std::string, std::int64_t) override { co_return; }
};

// A free coroutine rather than a coroutine lambda: its parameters are copied into the frame,
// whereas a lambda's captures would be gone if the lambda were destroyed while the task was
// suspended. The two pointers are not owned and must outlive the task.
support::Task<Availability> hostChoices(FakeHost* fake, const std::map<std::string, FixtureConversation>* conversations,
                                        domain::ThreadSelection selection) {
  co_return fake->threadChoices(selection, *conversations);
}

// Takes the model through a box that is filled after the model is made. If the model is gone, or
// not there yet, the answer is nullopt. Otherwise the lock keeps it alive during the read, and the
// choices are made for the selection it has at that moment, not the one it had when the dependency
// was set up.
support::Task<std::optional<session::NewThreadModel::GitReloadAnswer>> hostGitReload(
    FakeHost* fake, const std::map<std::string, FixtureConversation>* conversations,
    std::shared_ptr<std::weak_ptr<session::NewThreadModel>> model) {
  const auto held = model->lock();
  if (!held) co_return std::nullopt;
  session::NewThreadModel::GitReloadAnswer answer;
  answer.page = fake->threadChoices(held->draft().selection, *conversations);
  co_return answer;
}

// Git facts change only when the host says so; the fake host never does.
support::Task<session::NewThreadModel::GitObservationAnswer> noGitNotice() {
  co_return session::NewThreadModel::GitObservationAnswer{};
}

// Ties the session model's dependencies to the fake host. The lambdas keep plain pointers into the
// views host, which has to outlive the model. The model owns these lambdas, so the one that needs
// the model holds it weakly; a shared pointer there would form a cycle and the model would never
// be freed.
std::shared_ptr<session::NewThreadModel> hostNewThreadModel(ViewsHost& host) {
  FakeHost* fake = &host.fakeHost();
  const auto* conversations = &host.conversations();
  const conversation::ViewTasks tasks = host.tasks();
  // The clock is the host's, kept by the host.
  const std::shared_ptr<support::Clock> clock(tasks.clock, [](support::Clock*) {});
  // Drawn once per model and returned unchanged by connectionIdentity, so the connection looks
  // like the same one throughout the model's life.
  const support::Uuid connection = support::Uuid::random();
  auto self = std::make_shared<std::weak_ptr<session::NewThreadModel>>();

  session::NewThreadModel::Dependencies d;
  d.cache = std::make_shared<NoLegacyDraft>();
  d.loadChoices = [fake, conversations](domain::ThreadSelection selection) {
    return hostChoices(fake, conversations, std::move(selection));
  };
  d.canRevalidateProvider = [](const std::string&) { return false; };
  // The time is read when a draft is submitted, not when the model is built.
  d.submit = [fake, clock](domain::NewThreadDraft draft) { return fake->createThread(std::move(draft), clock->now()); };
  d.progressReader = [fake](const std::string& id) { return fake->creation(id); };
  d.hostAvailable = [conversations](const std::string& hostID) { return FakeHost::hasHost(hostID, *conversations); };
  d.companionHostDisabledReason = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  d.restorableCreations = [] { return std::vector<session::CreationProgress>{}; };
  d.submittedDraft = [fake](const std::string& id) { return fake->createdDraft(id); };
  d.now = [clock] { return clock->now(); };
  d.reloadGit = [fake, conversations, self] { return hostGitReload(fake, conversations, self); };
  d.connectionIdentity = [connection] { return std::optional<support::Uuid>(connection); };
  d.observeGit = [] { return noGitNotice(); };
  d.canRevalidateGit = [](const std::string&) { return false; };
  // The box behind self is still empty during this call; a git reload run before the next
  // assignment would answer nullopt.
  auto model = session::NewThreadModel::make(std::move(d), clock, tasks.main);
  *self = model;
  return model;
}

SemanticActionResult newThreadRefused(SemanticFailureCode code, std::string message) {
  return SemanticActionResult::refused({}, code, std::move(message));
}

// Returns a pointer into the request, valid only as long as the request is. Null means the key is
// absent, which keeps a missing parameter apart from one that was sent empty.
const std::string* param(const SemanticActionRequest& request, const std::string& key) {
  const auto found = request.params.find(key);
  return found == request.params.end() ? nullptr : &found->second;
}

// Plays a user's tap on the screen, chosen by params.control. A missing parameter, an unknown
// control or a control that takes no tap is refused as actionRejected; a row, option or panel that
// is not on the screen is refused as targetNotFound. The screen is checked before it is touched
// where possible, and otherwise read back afterwards.
SemanticActionResult workControl(conversation::NewThreadViewModel& screen, const std::string& language,
                                 const SemanticActionRequest& request) {
  const std::string* control = param(request, "control");
  if (!control) return newThreadRefused(SemanticFailureCode::actionRejected, "newThreadAction needs params.control");
  if (*control == "row") {
    const std::string* field = param(request, "field");
    if (!field) return newThreadRefused(SemanticFailureCode::actionRejected, "a row needs params.field");
    const auto rows = screen.rows();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const auto& r) { return support::rawValue(r.field) == *field; });
    if (row == rows.end()) {
      return newThreadRefused(SemanticFailureCode::targetNotFound, "no row \"" + *field + "\" on the screen");
    }
    screen.tapRow(qs(*field));
    // The tap reports nothing itself, so success is read from the field that is open afterwards.
    if (screen.openFieldName() != qs(*field)) {
      return newThreadRefused(SemanticFailureCode::actionRejected, "the row \"" + *field + "\" takes no tap now");
    }
    return screenActionDone("opened " + *field);
  }
  if (*control == "option") {
    const std::string* id = param(request, "id");
    if (!id) return newThreadRefused(SemanticFailureCode::actionRejected, "an option needs params.id");
    const auto list = screen.selectorList();
    if (!list) return newThreadRefused(SemanticFailureCode::targetNotFound, "no panel is open");
    // Only what the panel lists can be tapped (the remote's HEAD never is).
    const auto listed = conversation::NewThreadSelectorListRules::pickerOptions(list->options, list->grouped, language);
    // Searches the list after the picker's rules have been applied, not list->options, so an
    // option the panel leaves out is reported as not found rather than picked unseen.
    const auto option = std::find_if(listed.begin(), listed.end(), [&](const auto& o) { return o.id == *id; });
    if (option == listed.end()) {
      return newThreadRefused(SemanticFailureCode::targetNotFound, "no option \"" + *id + "\" in the open panel");
    }
    // Stays empty for panels that do not list agents; the row rules below then judge by the option
    // and the list's failure state alone.
    std::optional<domain::ProviderChoice> choice;
    if (list->providerChoices) choice = screen.form().providerChoice(option->id);
    const auto state =
        conversation::NewThreadSelectorListRules::row(*option, choice, list->failed, list->retainOptionRowsOnFailure);
    if (state.blocked || state.placeholder) {
      return newThreadRefused(SemanticFailureCode::actionRejected, "the option \"" + *id + "\" cannot be picked");
    }
    screen.pickOption(qs(*id));
    return screenActionDone("picked " + *id);
  }
  // Reports success whether or not a panel was open.
  if (*control == "closePanel") {
    screen.closePanel();
    return screenActionDone("panel closed");
  }
  if (*control == "newBranch") {
    const std::string* name = param(request, "name");
    if (!name) return newThreadRefused(SemanticFailureCode::actionRejected, "a new branch needs params.name");
    const auto list = screen.selectorList();
    // An open panel is not enough: it must be one that offers to create a branch.
    if (!list || !list->createsBranch) {
      return newThreadRefused(SemanticFailureCode::targetNotFound, "the branch panel's create footer is not on screen");
    }
    const std::string* base = param(request, "base");
    // Follows the dialog's own steps: begin, type the name, confirm. Without params.base an empty
    // string is passed on.
    screen.beginNewBranch(base ? qs(*base) : QString());
    screen.setBranchName(qs(*name));
    // Whether the name will do is read from the dialog's confirm button. On a refusal the dialog
    // is cancelled, so that it is not left open over the panel for the next action.
    if (!screen.branchAlertValue().value("confirmEnabled").toBool()) {
      screen.cancelNewBranch();
      return newThreadRefused(SemanticFailureCode::actionRejected, "\"" + *name + "\" is no branch name");
    }
    screen.confirmNewBranch();
    return screenActionDone("creating branch " + *name);
  }
  return newThreadRefused(SemanticFailureCode::actionRejected, "no control \"" + *control + "\" on the new-thread screen");
}

// A preset reaches the model before the view model is built over it, so the screen starts on the
// host and project it names. Without a preset the model keeps its own starting selection.
ViewsScreenModels hostNewThreadModels(ViewsHost& host) {
  ViewsScreenModels models;
  auto model = hostNewThreadModel(host);
  if (const auto preset = host.takeNewThreadPreset()) {
    domain::ThreadSelection selection;
    const std::string option = FakeHost::hostOptionID(preset->hostID);
    selection.hostID = preset->hostID;
    // The machine is the part after the bar in the host's option id, as "m1" would be in
    // "studio|m1", while the host id comes from the preset directly.
    selection.machineID = option.substr(option.find('|') + 1);
    selection.projectID = FakeHost::projectDirectory(preset->project);
    model->usePreset(std::move(selection), preset->project, std::nullopt);
  }
  conversation::NewThreadScreenInputs inputs;
  inputs.draftApprovalOptions = {fixtureOption("ask", "Ask first"), fixtureOption("auto", "Auto review")};
  inputs.languageTag = host.options().language;
  // The composer's input takes the focus as the screen comes on.
  inputs.focusComposerOnEntry = true;
  // Holds the host by reference, as does the dismiss action below, so the host must outlive the
  // models returned here.
  inputs.onBack = [&host] { host.openLater(screenNamed("home")); };
  auto* screen = models.expose(
      "newThread", std::make_unique<conversation::NewThreadViewModel>(
                       std::make_shared<conversation::SessionNewThreadForm>(std::move(model)), std::move(inputs),
                       host.tasks()));
  // The lambda runs after this function has returned, so it keeps its own copy of the language,
  // which workControl() needs to list the options as the panel does.
  models.onAction(SemanticActionKind::newThreadAction,
                  [screen, language = host.options().language](const SemanticActionRequest& request) {
                    return workControl(*screen, language, request);
                  });
  // The text is put into the composer before sendEnabled() is asked, since the answer may depend
  // on it. A refusal at that second check leaves the new text in the composer. Without params.text
  // the draft goes out as it stands. "submitting" says that the send was started, not that the
  // host accepted it.
  models.onAction(SemanticActionKind::newThreadSheetSubmit, [screen](const SemanticActionRequest& request) {
    conversation::ComposerViewModel* composer = screen->composer();
    if (!screen->submissionAllowed() || !screen->canEditDraft() || !composer) {
      return newThreadRefused(SemanticFailureCode::actionRejected, "the screen sends no draft now");
    }
    if (const std::string* text = param(request, "text")) composer->edit(qs(*text));
    if (!composer->sending().sendEnabled()) {
      return newThreadRefused(SemanticFailureCode::actionRejected, "the composer takes no send now");
    }
    composer->sending().send();
    return screenActionDone("submitting");
  });
  models.onAction(SemanticActionKind::newThreadSheetDismiss, [&host](const SemanticActionRequest&) {
    host.openLater(screenNamed("home"));
    return screenActionDone("opening home");
  });
  return models;
}

}  // namespace

// Adds one screen for each entry of the table, differing only in name, description and stage, and
// then the one over the session layer's model. That one is registered apart because its models
// come from another function and take no stage.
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
      {"new-thread-agents-loading", "the model row's panel while the host has not answered its agents: placeholder rows",
       Stage::agentsLoading},
      {"new-thread-agent-missing",
       "a draft sent without an agent: the form scrolled to the model row, which shows the agent's error, and its chip",
       Stage::agentMissing},
      {"new-thread-branch-panel", "the branch panel open: local and remote branches, search and the create footer",
       Stage::branchPanel},
      {"new-thread-picker", "the environment picker over the fixture hosts and projects", Stage::picker},
      {"new-thread-project-creation", "the environment picker on a host without projects, offering to create one",
       Stage::projectCreation},
      {"new-thread-project-sheet", "the project creation sheet over the environment picker of a host without projects",
       Stage::projectSheet},
      {"new-thread-fullscreen", "host, project and agent chosen, the composer full screen over a long draft",
       Stage::fullscreen},
      {"new-thread-creating", "a creation under way: the creation environment card at its agent stage",
       Stage::creating},
      {"new-thread-failed", "a creation of unknown outcome: the review chip and the review card", Stage::failed},
  };
  for (const Entry& entry : entries) {
    // Copied out of the entry because the lambda is kept in the registry, while the table is gone
    // when this function returns.
    const Stage stage = entry.stage;
    ViewsScreen screen{entry.name, entry.description, 520, 760,
                       "NewThreadScreen.qml",
                       [stage](ViewsHost& host) { return newThreadModels(host, stage); }};
    screen.page = observability::SemanticRoutePage::newThread;
    registry.add(std::move(screen));
  }
  ViewsScreen live{"new-thread-host",
                   "the new-thread screen over the session layer's model, its choices and creations answered by the "
                   "fake host, on the host and project the home list chose",
                   520, 760, "NewThreadScreen.qml", hostNewThreadModels};
  live.page = observability::SemanticRoutePage::newThread;
  registry.add(std::move(live));
}

}  // namespace varn::ui::testing
