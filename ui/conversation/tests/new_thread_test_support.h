/*
 * Stands in for the form behind the new-thread screen, so a test decides what the getters return
 * and when an asynchronous call ends. Such a call goes through newCall, which records it in
 * `calls`, and then wait, which parks its task in that record. The test finds the record with
 * waiting and ends it with finish or fail, and the coroutine then reads its result from the same
 * record. Setting a field tells the screen nothing by itself: changed() does, and finish calls it
 * before resuming the task.
 */
#pragma once
// A new-thread form for the screen's tests: its state is plain fields the
// test sets, and each asynchronous call parks until the test finishes it, in
// any order, optionally changing the form's state first (what the real model
// would have done by the time its call returns).

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/parked_task.h"
#include "ui/conversation/new-thread/new_thread_form.h"

namespace varn::ui::conversation::testing {

// The coroutines reach back through `this` when they resume, so the form must still exist whenever
// a call is finished.
class FakeNewThreadForm final : public NewThreadForm {
 public:
  // One asynchronous call that waits for the test.
  struct Call {
    // The name of the method that made the call, such as "selectModel"; waiting and count match on
    // it exactly.
    std::string op;
    std::vector<std::string> args;
    // Empty until the task has parked and again once it has been resumed or dropped.
    std::optional<support::ParkedTask> parked;
    bool finished = false;
    // When set, wait rethrows it after resuming, so the result fields below are not read.
    std::exception_ptr failure;
    std::string answer;                          // validateProject
    // Must be filled before a "readEnvironment" call is finished without a failure, because the
    // coroutine dereferences it unchecked. Setting it in finish's `effect` is early enough.
    std::optional<EnvironmentDirectory> directory;  // readEnvironment
    bool accepted = true;                        // submit
  };

  // --- state
  domain::NewThreadDraft draftValue;
  std::vector<domain::ThreadValidationError> errorsValue;
  // Consulted only when `errorsValue` has nothing for the field, and not part of what errors()
  // returns.
  std::map<domain::ThreadField, domain::ThreadValidationError> extraErrors;  // error(for:) beyond `errors`
  std::optional<session::CreationProgress> progressValue;
  std::optional<domain::ThreadCreationStatus::Phase> stage;
  std::vector<session::CreationProgress> restorable;
  std::optional<domain::ThreadCreationAvailability> availabilityValue;
  bool editable = true;
  bool creationEnvironment = false;
  // Ready by default, so a test sets this only when it wants submission held back.
  session::SubmissionReadiness readiness = session::submission_readiness::Ready{};
  std::map<domain::ThreadField, std::vector<domain::ThreadOption>> optionsValue;
  std::map<domain::ThreadField, std::string> selected;
  std::map<std::string, domain::ProviderChoice> providerChoices;
  std::set<domain::ThreadField> loading;
  bool inFlight = false;
  bool loadFailed = false;
  bool modelInFlight = false;
  bool richFailed = false;
  bool gitReading = false;
  std::optional<session::GitRefreshFailure> gitFailure;
  std::optional<std::string> paseoLocalBranch;
  std::optional<std::string> newBranch;
  std::optional<std::string> presetTitle;
  bool nonGit = false;
  bool withdrawn = false;
  bool providerUnsupported = false;
  bool hostUnavailable = false;
  bool takeover = false;
  std::vector<domain::ThreadOption> hosts;
  // Whether `applyEnvironment` accepts.
  bool acceptsEnvironment = true;

  // --- what the screen did
  std::vector<std::string> log;  // synchronous calls, "openSelector mode", ...
  // Records stay here after they finish, and coroutines find theirs by index. Erasing entries
  // while calls are parked would point those coroutines at the wrong record.
  std::vector<std::shared_ptr<Call>> calls;

  // Does nothing while no observer is set, so a test can finish calls before the screen observes
  // or after it has stopped.
  void changed() {
    if (observer_) observer_();
  }

  // The calls of one operation still waiting, oldest first.
  std::vector<std::shared_ptr<Call>> waiting(const std::string& op) const {
    // Returns shared pointers in a separate list, so finishing one call, even if that starts new
    // ones and grows `calls`, does not disturb the result.
    std::vector<std::shared_ptr<Call>> found;
    for (const auto& call : calls) {
      if (call->op == op && !call->finished) found.push_back(call);
    }
    return found;
  }
  // Counts finished calls too, unlike waiting, so it tells how often an operation was asked for in
  // total.
  std::size_t count(const std::string& op) const {
    std::size_t n = 0;
    for (const auto& call : calls) n += call->op == op ? 1 : 0;
    return n;
  }
  // Finishes a call: runs `effect` on the form, tells the screen, resumes.
  void finish(const std::shared_ptr<Call>& call, const std::function<void()>& effect = {}) {
    // Marked first, so that anything `effect` or the observer asks of waiting no longer includes
    // this call. The call must be parked: the code below dereferences `parked` without a check.
    call->finished = true;
    if (effect) effect();
    // The observer runs before the task continues, so the screen sees the new state first and the
    // code awaiting the call runs after that.
    changed();
    // The parked task leaves the call before it resumes: the call is the
    // task's own result, and must not hold the task that is running.
    support::ParkedTask parked = std::move(*call->parked);
    // Moving out of an optional leaves it engaged. Without the reset, abandonWaiting would later
    // collect the emptied task as if it were still waiting.
    call->parked.reset();
    std::move(parked).resume();
  }
  void fail(const std::shared_ptr<Call>& call, std::exception_ptr failure) {
    // Stored before finish, because the resumed task looks at it at once. The observer is still
    // told, as for a success.
    call->failure = std::move(failure);
    finish(call);
  }

  // Drops the calls still waiting without resuming them; their tasks end
  // there (a test's end: the tasks hold the form).
  void abandonWaiting() {
    // The tasks are gathered here and destroyed when this vector goes out of scope, after the
    // loop, so their ending cannot disturb the walk over `calls`. Dropped calls can't be passed to
    // finish afterwards.
    std::vector<support::ParkedTask> parked;
    for (const auto& call : calls) {
      if (call->parked) parked.push_back(std::move(*call->parked));
      call->parked.reset();
    }
  }

  // --- NewThreadForm
  void observe(std::function<void()> changed) override { observer_ = std::move(changed); }
  void stopObserving() override { observer_ = nullptr; }

  const domain::NewThreadDraft& draft() const override { return draftValue; }
  std::vector<domain::ThreadValidationError> errors() const override { return errorsValue; }
  std::optional<domain::ThreadValidationError> error(domain::ThreadField field) const override {
    // The first match in `errorsValue` wins. With an entry for the same field in both places, the
    // one in `extraErrors` stays hidden.
    for (const auto& e : errorsValue) {
      if (e.field == field) return e;
    }
    const auto extra = extraErrors.find(field);
    if (extra != extraErrors.end()) return extra->second;
    return std::nullopt;
  }
  std::optional<session::CreationProgress> progress() const override { return progressValue; }
  std::optional<domain::ThreadCreationStatus::Phase> creationStage() const override { return stage; }
  std::vector<session::CreationProgress> restorableCreations() const override { return restorable; }
  std::optional<domain::ThreadCreationAvailability> availability() const override { return availabilityValue; }
  bool canEditDraft() const override { return editable; }
  bool showsCreationEnvironment() const override { return creationEnvironment; }
  session::SubmissionReadiness submissionReadiness() const override { return readiness; }
  std::vector<domain::ThreadOption> options(domain::ThreadField field) const override {
    const auto found = optionsValue.find(field);
    // A field the test never set reads as an empty list, the same as one set to no options.
    return found == optionsValue.end() ? std::vector<domain::ThreadOption>{} : found->second;
  }
  std::optional<std::string> selectedOptionID(domain::ThreadField field) const override {
    const auto found = selected.find(field);
    // No entry means nothing is selected, which stays distinct from an entry holding an empty id.
    if (found == selected.end()) return std::nullopt;
    return found->second;
  }
  std::optional<domain::ProviderChoice> providerChoice(const std::string& id) const override {
    const auto found = providerChoices.find(id);
    if (found == providerChoices.end()) return std::nullopt;
    return found->second;
  }
  std::set<domain::ThreadField> loadingFields() const override { return loading; }
  bool choicesInFlight() const override { return inFlight; }
  bool choicesLoadFailed() const override { return loadFailed; }
  bool modelChoicesInFlight() const override { return modelInFlight; }
  bool richModelDirectoryFailed() const override { return richFailed; }
  // Fixed to none; no field feeds it.
  std::vector<domain::ThinkingStop> selectedModelThinkingOptions() const override { return {}; }
  bool gitReadInProgress() const override { return gitReading; }
  std::optional<session::GitRefreshFailure> gitRetryFailure() const override { return gitFailure; }
  std::optional<std::string> currentPaseoLocalBranch() const override { return paseoLocalBranch; }
  std::optional<std::string> newBranchName() const override { return newBranch; }
  std::optional<std::string> presetProjectTitle() const override { return presetTitle; }
  bool projectIsNonGit() const override { return nonGit; }
  bool projectDirectoryWithdrawn() const override { return withdrawn; }
  bool providerDirectoryUnsupported() const override { return providerUnsupported; }
  bool selectedHostUnavailable() const override { return hostUnavailable; }
  bool takeoverFailed() const override { return takeover; }
  std::vector<domain::ThreadOption> environmentHosts() const override { return hosts; }

  support::Task<void> load() override { const std::size_t call = newCall("load", {});
    co_await wait(call); }
  support::Task<bool> submit() override {
    const std::size_t call = newCall("submit", {});
    co_await wait(call);
    // Read after the wait, so a test can set `accepted` to false right up to finish, or inside its
    // `effect`.
    co_return calls[call]->accepted;
  }
  void openSelector(domain::ThreadField field) override {
    log.push_back("openSelector " + std::string(support::rawValue(field)));
  }
  void closeSelector() override { log.push_back("closeSelector"); }
  support::Task<void> retryChoices(std::optional<domain::ThreadField> field) override {
    // A missing field is recorded as an empty string, so args[0] exists in both cases.
    const std::size_t call = newCall("retryChoices", {field ? std::string(support::rawValue(*field)) : std::string()});
    co_await wait(call);
  }
  support::Task<void> retryUnconfirmedChoices(std::string hostID) override {
    const std::size_t call = newCall("retryUnconfirmedChoices", {hostID});
    co_await wait(call);
  }
  support::Task<void> reloadGit() override { const std::size_t call = newCall("reloadGit", {});
    co_await wait(call); }
  support::Task<void> selectOption(domain::ThreadOption option, domain::ThreadField field) override {
    // Only records the choice. The draft and `selected` stay as they are unless the test changes
    // them in finish's `effect`.
    const std::size_t call = newCall("selectOption", {option.id, std::string(support::rawValue(field))});
    co_await wait(call);
  }
  support::Task<void> selectProvider(std::string optionID) override { const std::size_t call = newCall("selectProvider", {optionID});
    co_await wait(call); }
  support::Task<void> selectModel(std::string optionID) override { const std::size_t call = newCall("selectModel", {optionID});
    co_await wait(call); }
  // Logs the stop and ignores the selection it comes with; the draft is not changed.
  void selectThinkingOption(const std::string& stopID, const domain::ThreadSelection&) override {
    log.push_back("selectThinkingOption " + stopID);
  }
  void selectDraftApproval(std::optional<std::string> approvalModeID) override {
    // No mode is logged as "(default)", while the draft receives the empty optional itself. The
    // observer is not told.
    log.push_back("selectDraftApproval " + approvalModeID.value_or("(default)"));
    draftValue.selection.approvalModeID = approvalModeID;
  }
  // Writes straight to the draft with no log entry and no notice to the observer; a test checks
  // `draftValue` instead.
  void updateText(std::string text) override { draftValue.text = std::move(text); }
  void setAttachments(std::vector<domain::InputAttachment> attachments) override {
    draftValue.attachments = std::move(attachments);
  }
  void removeForkAttachment() override { log.push_back("removeForkAttachment"); }
  support::Task<void> setNewBranch(std::string name, std::string baseRef) override {
    const std::size_t call = newCall("setNewBranch", {name, baseRef});
    co_await wait(call);
  }
  bool resumeCreation(const std::string& id) override {
    log.push_back("resumeCreation " + id);
    return true;
  }
  support::Task<EnvironmentDirectory> readEnvironment(std::string hostOptionID, bool force) override {
    // The second argument is "force" or "plain", which lets a test tell a forced read from an
    // ordinary one.
    const std::size_t call = newCall("readEnvironment", {hostOptionID, force ? "force" : "plain"});
    co_await wait(call);
    co_return *calls[call]->directory;
  }
  bool applyEnvironment(const EnvironmentDirectory& directory, const std::string& projectID) override {
    // Logged whether or not `acceptsEnvironment` lets it through, so a refused attempt is still
    // visible.
    log.push_back("applyEnvironment " + directory.hostOptionID + " " + projectID);
    return acceptsEnvironment;
  }
  support::Task<std::string> validateProject(std::string name, EnvironmentDirectory directory) override {
    const std::size_t call = newCall("validateProject", {name, directory.hostOptionID});
    co_await wait(call);
    co_return calls[call]->answer;
  }
  support::Task<void> createProject(std::string name, EnvironmentDirectory directory,
                                    std::string expectedDirectory) override {
    const std::size_t call = newCall("createProject", {name, directory.hostOptionID, expectedDirectory});
    co_await wait(call);
  }

 private:
  std::size_t newCall(const char* op, std::vector<std::string> args) {
    auto call = std::make_shared<Call>();
    call->op = op;
    call->args = std::move(args);
    calls.push_back(std::move(call));
    // Gives the coroutine an index and not the shared pointer. The record holds the parked task,
    // so a pointer kept in that task's frame would make each own the other.
    return calls.size() - 1;
  }
  support::Task<void> wait(std::size_t index) {
    // Looks the record up through `calls` when the task parks, and again after it resumes, so
    // growth of the vector in between does no harm.
    co_await support::parkTask([this, index](support::ParkedTask parked) { calls[index]->parked.emplace(std::move(parked)); });
    // Thrown from here, the failure passes through the `co_await wait(call)` of the calling method
    // and reaches whoever awaits that method.
    if (calls[index]->failure) std::rethrow_exception(calls[index]->failure);
  }

  std::function<void()> observer_;
};

}  // namespace varn::ui::conversation::testing
