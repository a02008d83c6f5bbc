// The new-thread form's draft editing and choices: text and attachments,
// host, project, mode and branch, provider, model and options, and the
// environment picker with project creation.

#include <algorithm>

#include "domain/git_branch_name_rule.h"
#include "domain/project_creation.h"
#include "session/new_thread_model.h"
#include "session/new_thread_tasks.h"
#include "support/error.h"

namespace varn::session {

using domain::ThreadField;
using domain::ThreadOption;
using namespace new_thread_rules;

namespace {

// Reads a list without adding an entry for a missing field, which operator[] would do. The shared
// empty vector lets the function return a reference in both cases; a reference into the page is
// valid only while that page lives.
const std::vector<ThreadOption>& optionsOf(const NewThreadModel::Availability& page, ThreadField field) {
  static const std::vector<ThreadOption> none;
  const auto it = page.options.find(field);
  return it == page.options.end() ? none : it->second;
}

// With enabledOnly a disabled entry is passed over and the search goes on, so a later enabled
// entry with the same id can still match. The pointer refers into the given vector, so callers
// that keep it must keep the vector too.
const ThreadOption* findOption(const std::vector<ThreadOption>& options, const std::string& id, bool enabledOnly) {
  const auto it = std::find_if(options.begin(), options.end(), [&](const ThreadOption& option) {
    return option.id == id && (!enabledOnly || !option.disabledReason);
  });
  return it == options.end() ? nullptr : &*it;
}

// Builds a new option instead of copying the whole one: the last member is left empty, so whatever
// the original held there is not carried over. Passing no reason yields an enabled option.
ThreadOption withDisabledReason(const ThreadOption& option, std::optional<std::string> reason) {
  ThreadOption copy{option.id, option.title, option.detail, std::move(reason), option.isDefault, option.currentBranch, {}};
  return copy;
}

}  // namespace

// Strips the six ASCII whitespace characters from both ends and leaves inner ones alone: " my
// branch\n" becomes "my branch". Text made only of whitespace becomes empty, which callers use as
// the test for a blank value.
std::string NewThreadModel::trimmedText(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Applies a change to a copy and assigns the result once, so several edited fields count as one
// step: resetting mode, base and new branch together takes revision 4 to 5, not 7. It does not
// check whether the draft may be edited; callers do that first. The callback must not touch draft_
// itself, because the copy would overwrite it.
void NewThreadModel::bumpDraft(const std::function<void(domain::NewThreadDraft&)>& change) {
  auto next = draft_;
  change(next);
  next.revision += 1;
  assign(draft_, std::move(next), Member::draft);
}

// --- preset, text and attachments ----------------------------------------------------

void NewThreadModel::usePreset(Selection selection, std::optional<std::string> projectTitle,
                               std::optional<domain::PaseoForkAttachment> forkAttachment) {
  if (!canEditDraft()) return;
  // The title is stored with the scope it belongs to, which is taken here because the selection is
  // moved away further down. A preset lacking a project or a title clears the earlier one, so an
  // old title cannot linger.
  if (selection.projectID && projectTitle) {
    projectTitlePreset_ = ProjectTitlePreset{GitPageScope::of(selection), *projectTitle};
  } else {
    projectTitlePreset_.reset();
  }
  publish(Member::projectTitlePreset);
  // Selection and fork attachment are replaced together in one assignment. This does not go
  // through bumpDraft, so the revision keeps its value.
  auto next = draft_;
  next.selection = std::move(selection);
  next.forkAttachment = std::move(forkAttachment);
  assign(draft_, std::move(next), Member::draft);
}

void NewThreadModel::removeForkAttachment() {
  if (!canEditDraft()) return;
  auto next = draft_;
  next.forkAttachment.reset();
  assign(draft_, std::move(next), Member::draft);
}

// The stored title counts only while the draft still has the host, ecosystem, machine and project
// it was given for. Nothing needs to clear it when the user picks another project, and it applies
// again if they return.
std::optional<std::string> NewThreadModel::presetProjectTitle() const {
  if (!projectTitlePreset_ || projectTitlePreset_->scope != draftScope() || projectDirectoryWithdrawn()) {
    return std::nullopt;
  }
  return projectTitlePreset_->title;
}

// The page's verdict holds only for the directory it was read for. Once the draft moves to another
// project the scopes differ and the answer is false, even before a new page arrives.
bool NewThreadModel::projectDirectoryWithdrawn() const {
  return availability_ && availability_->projectWithdrawn() &&
         GitPageScope::of(availability_->selection) == draftScope();
}

void NewThreadModel::updateText(std::string text) {
  // Unchanged text returns early so that it does not raise the revision.
  if (!canEditDraft() || text == draft_.text) return;
  bumpDraft([&](domain::NewThreadDraft& d) { d.text = std::move(text); });
}

void NewThreadModel::setAttachments(std::vector<domain::InputAttachment> attachments) {
  if (!canEditDraft()) return;
  if (attachments != draft_.attachments) {
    bumpDraft([&](domain::NewThreadDraft& d) { d.attachments = std::move(attachments); });
  }
  // An images error already on display is brought up to date below, whether or not the attachments
  // changed. If none is shown, this edit does not introduce one.
  const bool showsImagesError = std::any_of(errors_.begin(), errors_.end(), [](const domain::ThreadValidationError& e) {
    return e.field == ThreadField::images;
  });
  if (!showsImagesError || !availability_) return;
  auto counted = *availability_;
  // The rules read the import count from the page, while running imports are counted in the model.
  // The sum goes into a copy, so the stored page is not inflated by repeated calls.
  counted.importingImageCount += importingImageCount_;
  std::vector<domain::ThreadValidationError> next;
  // Errors of other fields are kept as they are; only the images entries are replaced by fresh
  // ones. Editing attachments therefore neither reveals nor hides an error about, say, the
  // project.
  for (const auto& e : errors_) {
    if (e.field != ThreadField::images) next.push_back(e);
  }
  for (const auto& e : domain::ThreadCreationRules::validationErrors(draft_, counted)) {
    if (e.field == ThreadField::images) next.push_back(e);
  }
  assign(errors_, std::move(next), Member::errors);
}

// Imports may overlap, so they are counted rather than flagged: each call must be paired with one
// endImageImport, or the form goes on counting an import that has finished.
void NewThreadModel::beginImageImport() { assign(importingImageCount_, importingImageCount_ + 1, Member::importingImageCount); }

void NewThreadModel::endImageImport() {
  // An unmatched end leaves the count at zero instead of taking it negative.
  if (importingImageCount_ > 0) assign(importingImageCount_, importingImageCount_ - 1, Member::importingImageCount);
  // With two imports running, the first end lowers the count from 2 to 1 and the error has to
  // stay; the last end lets it go.
  if (imagesStillImporting()) return;
  auto next = errors_;
  std::erase_if(next, [](const domain::ThreadValidationError& e) {
    return e.code == domain::ThreadValidationCode::imagesStillImporting;
  });
  assign(errors_, std::move(next), Member::errors);
}

// --- host ------------------------------------------------------------------------------

bool NewThreadModel::setHostOption(const std::string& hostOptionID) {
  // An id without a bar names no machine part and is refused before parsing, which would otherwise
  // accept the whole text as a host.
  if (hostOptionID.find('|') == std::string::npos) return false;
  if (new_thread_rules::hostOptionID(draft_.selection) == hostOptionID) return false;
  const HostOption parsed = parseHostOption(hostOptionID);
  auto next = draft_;
  domain::ThreadCreationRules::selectHost(parsed.hostID, parsed.machineID, next);
  // The shared host rule is given only host and machine, so an ecosystem change is handled here.
  // Approval mode, thinking option and service tier are cleared with it, so that no choice made
  // under the old ecosystem is carried into the new one.
  if (next.selection.eco != parsed.eco) {
    next.selection.approvalModeID.reset();
    next.selection.eco = parsed.eco;
    next.selection.thinkingOptionID.reset();
    next.selection.serviceTier.reset();
    next.revision += 1;
  }
  assign(draft_, std::move(next), Member::draft);
  return true;
}

support::Task<void> NewThreadModel::selectHost(std::string hostOptionID) {
  if (!canEditDraft() || !setHostOption(hostOptionID)) co_return;
  co_await plainRefresh();
}

// Handles a host option whose id changes from one value to another. The id is first replaced in
// the page at hand, then the draft follows if it stands on the old id. isCurrent is asked again
// after the wait, so an overtaken change does not move the draft.
support::Task<void> NewThreadModel::companionHostRouteChanged(std::string from, std::string to,
                                                              std::function<bool()> isCurrent) {
  if (!canEditDraft() || !isCurrent()) co_return;
  if (availability_) {
    auto hosts = optionsOf(*availability_, ThreadField::host);
    const auto it = std::find_if(hosts.begin(), hosts.end(), [&](const ThreadOption& o) { return o.id == from; });
    if (it != hosts.end()) {
      // The entry is rebuilt with its present disabled reason and then given the new id, which
      // keeps its place in the list.
      ThreadOption moved = withDisabledReason(*it, it->disabledReason);
      moved.id = to;
      *it = std::move(moved);
      // The page is changed through a copy and handed to setAvailability, not edited in place.
      auto next = *availability_;
      next.options[ThreadField::host] = std::move(hosts);
      setAvailability(std::move(next));
    }
  }
  // A draft on another host only needs a fresh page. A draft on the old id skips this read, since
  // selectHost below does its own refresh.
  if (new_thread_rules::hostOptionID(draft_.selection) != from) co_await plainRefresh();
  // The draft is compared anew because the user may have picked the old id while the refresh ran.
  // Such a late pick is moved to the new id as well.
  if (isCurrent() && new_thread_rules::hostOptionID(draft_.selection) == from) co_await selectHost(to);
}

// --- project, mode and branch ----------------------------------------------------------------

support::Task<void> NewThreadModel::selectProject(std::string projectID) {
  if (!canEditDraft() || draft_.selection.projectID == projectID) co_return;
  auto next = draft_;
  // The shared rule applies the project to a copy of the draft, which is assigned before the
  // refresh so that the refresh works from the new project.
  domain::ThreadCreationRules::selectProject(projectID, next);
  assign(draft_, std::move(next), Member::draft);
  co_await plainRefresh();
}

support::Task<void> NewThreadModel::selectMode(std::string modeID) {
  // Mode and branch have no meaning without a git directory, so a project confirmed as non-git or
  // withdrawn refuses them here, as the two branch setters below do.
  if (!canEditDraft() || projectIsNonGit() || projectDirectoryWithdrawn()) co_return;
  const auto mode = support::enumFromRaw<domain::ThreadWorkMode>(modeID);
  if (!mode || *mode == draft_.selection.mode) co_return;
  // Base and new branch were chosen under the old mode, so they are dropped in the same revision
  // that changes it. An unknown mode id has already returned above without touching the draft.
  bumpDraft([&](domain::NewThreadDraft& d) {
    d.selection.mode = *mode;
    d.selection.baseRef.reset();
    d.selection.newBranchName.reset();
  });
  co_await plainRefresh();
}

support::Task<void> NewThreadModel::selectBranch(std::string ref) {
  if (!canEditDraft() || projectIsNonGit() || projectDirectoryWithdrawn()) co_return;
  // The same base is still a change when a new branch name is set: with base main and new branch
  // topic, picking main must drop topic. Only main with no new branch is left alone.
  if (draft_.selection.baseRef == ref && !draft_.selection.newBranchName) co_return;
  bumpDraft([&](domain::NewThreadDraft& d) {
    d.selection.baseRef = ref;
    d.selection.newBranchName.reset();
  });
  co_await plainRefresh();
}

support::Task<void> NewThreadModel::setNewBranch(std::string name, std::string baseRef) {
  if (!canEditDraft() || projectIsNonGit() || projectDirectoryWithdrawn()) co_return;
  // The base is trimmed before it is stored, but the name is validated exactly as given. A base of
  // blanks ends up empty and is refused without an error being set.
  std::string base = trimmedText(baseRef);
  if (!domain::GitBranchNameRule::isValidBranchName(name) || base.empty()) co_return;
  bumpDraft([&](domain::NewThreadDraft& d) {
    d.selection.newBranchName = name;
    d.selection.baseRef = base;
  });
  co_await plainRefresh();
}

// Trimming serves only to detect a blank name; the name is returned as stored. For a withdrawn
// project the stored name is hidden but not erased.
std::optional<std::string> NewThreadModel::newBranchName() const {
  if (projectDirectoryWithdrawn()) return std::nullopt;
  const auto& name = draft_.selection.newBranchName;
  if (!name || trimmedText(*name).empty()) return std::nullopt;
  return name;
}

bool NewThreadModel::projectIsNonGit() const { return confirmedNonGitPage(draft_.selection).has_value(); }

// A failed read counts as a failure of the project list unless a recovery was recorded for exactly
// this selection. After that the page decides, and only if it belongs to the same host, ecosystem
// and machine; a page from elsewhere proves nothing.
bool NewThreadModel::projectDirectoryFailed() const {
  if (choiceReads_.failed() &&
      (!projectRecoveredAfterLoadFailure_ || *projectRecoveredAfterLoadFailure_ != draft_.selection)) {
    return true;
  }
  if (availability_ && sameProviderScope(availability_->selection, draft_.selection)) {
    return availability_->retryableFields.contains(ThreadField::project);
  }
  return false;
}

// The page's verdict is about one host, ecosystem and machine, so it is ignored once the draft
// points to another.
bool NewThreadModel::providerDirectoryUnsupported() const {
  return availability_ && availability_->providerDirectoryUnsupported() &&
         sameProviderScope(availability_->selection, draft_.selection);
}

std::optional<std::string> NewThreadModel::currentPaseoLocalBranch() const {
  const auto& s = draft_.selection;
  if (s.eco != "paseo" || s.mode != domain::ThreadWorkMode::local || projectDirectoryWithdrawn() || !s.projectID ||
      !availability_ || !sameProviderScope(availability_->selection, s)) {
    return std::nullopt;
  }
  // A branch name may be stale after a reconnect, so nothing is reported unless the git status was
  // read over the present connection.
  if (gitStatus_.readOver() != connection()) return std::nullopt;
  std::optional<std::string> branch;
  // The page's own branch name is valid only for its own directory and only if its mode facts need
  // no retry. Otherwise the branch recorded with the project's list entry is used: after switching
  // from project A to B, B's entry answers until B's page arrives.
  if (GitPageScope::of(availability_->selection) != draftScope() ||
      availability_->retryableFields.contains(ThreadField::mode)) {
    if (const auto* project = findOption(optionsOf(*availability_, ThreadField::project), *s.projectID, false)) {
      branch = project->currentBranch;
    }
  } else {
    branch = availability_->currentBranchName;
  }
  // An empty name is treated as no branch, so callers have one case to handle.
  if (branch && branch->empty()) return std::nullopt;
  return branch;
}

// Turns a page into one for a project that is no longer there: the project is marked invalid and
// every git and model fact set below is emptied. It works on its own copy and leaves the current
// page alone, which it only consults for the lost option.
NewThreadModel::Availability NewThreadModel::withdrawnProjectPage(Availability page) const {
  page.invalidFields[ThreadField::project] = std::string(Availability::projectWithdrawnMarker);
  // The branch and model lists are set to empty rather than erased, so a lookup finds a present,
  // empty list and not a missing one.
  page.options[ThreadField::branch] = {};
  page.options[ThreadField::model] = {};
  page.currentBranchName.reset();
  page.isGit = false;
  // A withdrawn directory is neither git nor confirmed as non-git. Leaving the flag set could make
  // the non-git handling treat the page as a plain directory.
  page.confirmedNonGit = false;
  page.supportsWorktree = false;
  page.gitRevalidationDeadline.reset();
  // Retry marks for mode and model go too, since their facts were just discarded and there is
  // nothing left to read again for this project.
  page.retryableFields.erase(ThreadField::mode);
  page.retryableFields.erase(ThreadField::model);
  const auto& project = page.selection.projectID;
  if (!project || findOption(optionsOf(page, ThreadField::project), *project, false)) return page;
  // Keep the withdrawn project's option (the list offered leaves it out).
  if (availability_ && GitPageScope::of(availability_->selection) == GitPageScope::of(page.selection)) {
    if (const auto* kept = findOption(optionsOf(*availability_, ThreadField::project), *project, false)) {
      page.options[ThreadField::project].push_back(*kept);
    }
  }
  return page;
}

// Brings the draft in line with a page that confirms a non-git directory. It must run before the
// page is stored, since it changes the page passed in: the git deadline is dropped, and the
// selection follows the draft if that had to change.
void NewThreadModel::applyNonGitSelection(Availability& page) {
  if (!page.confirmedNonGit || page.projectWithdrawn()) return;
  page.gitRevalidationDeadline.reset();
  // Pending git reads and an open mode or branch selector belong to choices that no longer exist
  // for this directory, so both are dropped before the draft is looked at.
  gitReads_.dropPending();
  if (activeSelector_ == ThreadField::mode || activeSelector_ == ThreadField::branch) {
    assign(activeSelector_, std::optional<ThreadField>{}, Member::activeSelector);
  }
  const auto& s = draft_.selection;
  // A draft that is already local and has no branches needs no edit. Returning here avoids raising
  // the revision each time such a page arrives.
  if (s.mode == domain::ThreadWorkMode::local && !s.baseRef && !s.newBranchName) return;
  bumpDraft([](domain::NewThreadDraft& d) {
    d.selection.mode = domain::ThreadWorkMode::local;
    d.selection.baseRef.reset();
    d.selection.newBranchName.reset();
  });
  // The edit above changed the draft's selection. Copying it into the page keeps the two equal,
  // which later checks such as pageSelectionMatches rely on.
  page.selection = draft_.selection;
}

// --- option lists -------------------------------------------------------------------------------

std::vector<ThreadOption> NewThreadModel::options(ThreadField field) const {
  if (!availability_) return {};
  const auto& page = *availability_;
  const auto& listed = optionsOf(page, field);
  switch (field) {
    case ThreadField::host: {
      std::vector<ThreadOption> hosts;
      for (const auto& option : listed) {
        const HostOption parsed = parseHostOption(option.id);
        // Only hosts with a recognised ecosystem are checked for a companion reason, and a reason
        // already on the option is kept in preference to a new one.
        if (parsed.eco && !option.disabledReason) {
          if (auto reason = deps_.companionHostDisabledReason(parsed.hostID)) {
            hosts.push_back(withDisabledReason(option, std::move(reason)));
            continue;
          }
        }
        hosts.push_back(option);
      }
      return hosts;
    }
    case ThreadField::mode:
      return projectDirectoryWithdrawn() ? std::vector<ThreadOption>{} : listed;
    case ThreadField::project: {
      if (!sameProviderScope(page.selection, draft_.selection)) return {};
      // The withdrawn project stays in the page so that its entry can still be looked up, but it
      // is filtered out here and cannot be offered again.
      if (!page.projectWithdrawn() || !page.selection.projectID) return listed;
      std::vector<ThreadOption> shown;
      for (const auto& option : listed) {
        if (option.id != *page.selection.projectID) shown.push_back(option);
      }
      return shown;
    }
    case ThreadField::branch:
      // For paseo the branches must come from the draft's own directory. Other ecosystems get the
      // list even when the scopes differ.
      if (draft_.selection.eco == "paseo" && GitPageScope::of(page.selection) != draftScope()) return {};
      return listed;
    case ThreadField::provider:
    case ThreadField::model:
      if (page.providerDirectoryUnsupported()) return {};
      // Provider rows replace the plain provider list when present. Models are then held to the
      // stricter scope that includes provider and project; without rows the page's lists are
      // returned with no scope check.
      if (hasProviderRows(page)) {
        if (field == ThreadField::provider) {
          if (!sameProviderScope(page.selection, draft_.selection)) return {};
          std::vector<ThreadOption> providers;
          for (const auto& row : page.providerChoices) providers.push_back(row.option);
          return providers;
        }
        if (!sameModelScope(page.selection, draft_.selection)) return {};
      }
      return listed;
    case ThreadField::images:
      return listed;
  }
  return {};
}

std::optional<std::string> NewThreadModel::selectedOptionID(ThreadField field) const {
  const auto& s = draft_.selection;
  // The draft still holds these ids after a withdrawal, but they are reported as not selected.
  // Host, mode and provider keep their selection.
  if (projectDirectoryWithdrawn() &&
      (field == ThreadField::project || field == ThreadField::branch || field == ThreadField::model)) {
    return std::nullopt;
  }
  switch (field) {
    case ThreadField::host: return new_thread_rules::hostOptionID(s);
    case ThreadField::project: return s.projectID;
    case ThreadField::mode: return std::string(s.mode == domain::ThreadWorkMode::worktree ? "worktree" : "local");
    case ThreadField::branch: return s.baseRef;
    case ThreadField::provider: return s.providerID;
    case ThreadField::model: return s.modelID;
    case ThreadField::images: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<domain::ThreadValidationError> NewThreadModel::error(ThreadField field) const {
  // The withdrawal comes first, so it wins over any other project error in the list.
  if (field == ThreadField::project && projectDirectoryWithdrawn()) {
    return domain::ThreadValidationError{ThreadField::project, domain::ThreadValidationCode::selectProject};
  }
  for (const auto& e : errors_) {
    if (e.field == field) return e;
  }
  // A provider problem is derived from the page when no recorded error covers it, so it appears
  // without a validation run having stored it.
  if (field == ThreadField::provider) return confirmedProviderSelectionError();
  return std::nullopt;
}

// Reports a provider error only on firm evidence: rows must be present, they must belong to the
// draft's scope, and the provider field must not be waiting for a retry. Any doubt gives no error
// rather than a premature one.
std::optional<domain::ThreadValidationError> NewThreadModel::confirmedProviderSelectionError() const {
  const auto& provider = draft_.selection.providerID;
  if (!provider || provider->empty() || !availability_ || !hasProviderRows(*availability_) ||
      !sameProviderScope(availability_->selection, draft_.selection) ||
      availability_->retryableFields.contains(ThreadField::provider)) {
    return std::nullopt;
  }
  using domain::ProviderRowPhase;
  using domain::ThreadValidationCode;
  const auto& rows = availability_->providerChoices;
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.option.id == *provider; });
  const auto failure = [](ThreadValidationCode code) {
    return std::optional(domain::ThreadValidationError{ThreadField::provider, code});
  };
  if (row == rows.end()) {
    // A missing row means removal only when the membership is known to be complete. In a partial
    // list the provider may simply not have arrived yet.
    if (availability_->providerMembershipKnown) return failure(ThreadValidationCode::providerRemoved);
    return std::nullopt;
  }
  switch (row->phase) {
    case ProviderRowPhase::ready:
      // A row can be ready and still not be usable; both flags must be set for the selection to
      // pass.
      if (row->enabled && row->selectable) return std::nullopt;
      return failure(ThreadValidationCode::providerUnavailable);
    case ProviderRowPhase::loading: return std::nullopt;
    case ProviderRowPhase::unavailable:
    case ProviderRowPhase::discoveryFailed: return failure(ThreadValidationCode::providerUnavailable);
    case ProviderRowPhase::removed: return failure(ThreadValidationCode::providerRemoved);
  }
  return std::nullopt;
}

std::optional<domain::ProviderChoice> NewThreadModel::providerChoice(const std::string& id) const {
  if (!availability_ || !hasProviderRows(*availability_) ||
      !sameProviderScope(availability_->selection, draft_.selection)) {
    return std::nullopt;
  }
  for (const auto& row : availability_->providerChoices) {
    if (row.option.id == id) return row;
  }
  return std::nullopt;
}

// Tells whether the model list should be treated as loading. A first read always counts. A
// background revalidation does not while a model list for the same provider and project is at
// hand, unless that list itself is marked for retry.
bool NewThreadModel::modelChoicesInFlight() const {
  if (!choiceReads_.inFlight()) return false;
  if (!choiceReads_.revalidating()) return true;
  if (availability_ && hasProviderRows(*availability_) && sameModelScope(availability_->selection, draft_.selection) &&
      availability_->options.contains(ThreadField::model)) {
    return availability_->retryableFields.contains(ThreadField::model);
  }
  return true;
}

bool NewThreadModel::richModelDirectoryFailed() const {
  return availability_ && hasProviderRows(*availability_) &&
         sameModelScope(availability_->selection, draft_.selection) &&
         availability_->retryableFields.contains(ThreadField::model);
}

// Gives no stops unless the page matches the draft's model scope and the model is offered and
// enabled. Because it also returns none when the draft cannot be edited, selectThinkingOption gets
// that check from here.
std::vector<domain::ThinkingStop> NewThreadModel::selectedModelThinkingOptions() const {
  if (!canEditDraft() || projectDirectoryWithdrawn() || !availability_ ||
      !sameModelScope(availability_->selection, draft_.selection) || !draft_.selection.modelID) {
    return {};
  }
  const auto models = options(ThreadField::model);
  if (const auto* model = findOption(models, *draft_.selection.modelID, true)) return model->thinkingOptions;
  return {};
}

// --- picking ----------------------------------------------------------------------------------

support::Task<void> NewThreadModel::selectOption(ThreadOption option, ThreadField field) {
  if (!canEditDraft()) co_return;
  // The selector closes before the first wait, so it does not stay open while the page is
  // refreshed, and it closes even if the pick is then refused.
  assign(activeSelector_, std::optional<ThreadField>{}, Member::activeSelector);
  switch (field) {
    case ThreadField::host:
      // A host is checked against the current list, since it may have been disabled after the
      // selector was drawn. The temporary list is fine here because the pointer is only tested,
      // not kept.
      if (findOption(options(ThreadField::host), option.id, true)) co_await selectHost(option.id);
      break;
    case ThreadField::project: co_await selectProject(option.id); break;
    case ThreadField::mode: co_await selectMode(option.id); break;
    case ThreadField::branch: co_await selectBranch(option.id); break;
    case ThreadField::provider: co_await selectProvider(option.id); break;
    case ThreadField::model: co_await selectModel(option.id); break;
    case ThreadField::images: break;
  }
}

void NewThreadModel::closeSelector() {
  assign(activeSelector_, std::optional<ThreadField>{}, Member::activeSelector);
}

// Picks a host for a draft without one, but only if there is no real choice: with one enabled and
// two disabled hosts the enabled one is taken, with two enabled hosts nothing happens. A draft
// that has a host is left alone.
support::Task<void> NewThreadModel::adoptSoleHostIfNeeded() {
  if (draft_.selection.hostID) co_return;
  std::optional<std::string> sole;
  int enabled = 0;
  for (const auto& option : options(ThreadField::host)) {
    if (option.disabledReason) continue;
    ++enabled;
    sole = option.id;
  }
  if (enabled == 1) co_await selectHost(*sole);
}

support::Task<void> NewThreadModel::selectProvider(std::string optionID) {
  if (!canEditDraft() || projectDirectoryWithdrawn() || draft_.selection.providerID == optionID) co_return;
  if (availability_ && availability_->providerDirectoryUnsupported()) co_return;
  // With rows, the id must belong to a usable row in the draft's own scope. Without them there is
  // nothing to check against and the id is accepted as given.
  if (availability_ && hasProviderRows(*availability_)) {
    if (!sameProviderScope(availability_->selection, draft_.selection)) co_return;
    const auto& rows = availability_->providerChoices;
    const bool usable = std::any_of(rows.begin(), rows.end(), [&](const domain::ProviderChoice& row) {
      return row.option.id == optionID && row.isUsable();
    });
    if (!usable) co_return;
  }
  auto next = draft_;
  domain::ThreadCreationRules::selectProvider(optionID, std::nullopt, {}, next);
  assign(draft_, std::move(next), Member::draft);
  // The read is marked as in flight before the refresh starts, so that modelChoicesInFlight
  // already answers for the new provider.
  choiceReads_.setInFlight(true);
  RefreshRequest request;
  request.selectingProvider = true;
  co_await refreshChoices(std::move(request));
}

support::Task<void> NewThreadModel::selectModel(std::string optionID) {
  if (!canEditDraft() || projectDirectoryWithdrawn() || richModelDirectoryFailed() ||
      draft_.selection.modelID == optionID) {
    co_return;
  }
  if (availability_ && availability_->providerDirectoryUnsupported()) co_return;
  const Selection previous = draft_.selection;
  // The list is held in a local because chosen points into it and is used to the end of the
  // method.
  const auto models = options(ThreadField::model);
  const ThreadOption* chosen = findOption(models, optionID, true);
  // With provider rows an unknown or disabled model is refused. Without rows it is accepted, and
  // the missing entry leads to the refresh at the end instead of the short path.
  if (availability_ && hasProviderRows(*availability_) && !chosen) co_return;

  std::optional<std::string> keptLevel;
  // The thinking option is normally cleared with the model. It survives only for this ecosystem
  // and provider, and only if both the old and the new model list it: a level offered by the old
  // model alone is dropped.
  if (previous.eco == "paseo" && previous.providerID == "dodiv" && previous.thinkingOptionID && chosen) {
    std::vector<domain::ThinkingStop> previousStops;
    if (previous.modelID && canEditDraft() && !projectDirectoryWithdrawn() && availability_ &&
        sameModelScope(availability_->selection, draft_.selection)) {
      if (const auto* old = findOption(models, *previous.modelID, true)) previousStops = old->thinkingOptions;
    }
    const auto offers = [&](const std::vector<domain::ThinkingStop>& stops) {
      return std::any_of(stops.begin(), stops.end(),
                         [&](const domain::ThinkingStop& s) { return s.id == *previous.thinkingOptionID; });
    };
    if (offers(previousStops) && offers(chosen->thinkingOptions)) keptLevel = previous.thinkingOptionID;
  }
  bumpDraft([&](domain::NewThreadDraft& d) {
    d.selection.modelID = optionID;
    d.selection.thinkingOptionID = keptLevel;
    d.selection.serviceTier.reset();
  });

  // The short path needs a page that described the draft exactly before the change. It also needs
  // either provider rows or a plain page with nothing failed, in flight, loading or awaiting retry
  // for the model; otherwise the page is read again.
  if (previous.eco == "paseo" && chosen && availability_ && availability_->selection == previous &&
      (hasProviderRows(*availability_) ||
       (!choiceReads_.failed() && !choiceReads_.inFlight() && !availability_->projectWithdrawn() &&
        !availability_->loadingFields.contains(ThreadField::model) &&
        !availability_->retryableFields.contains(ThreadField::model)))) {
    // A Paseo host changes the model without reading the page again.
    auto next = *availability_;
    next.selection = draft_.selection;
    setAvailability(next);
    // No refresh follows on this path, so errors and the provider revalidation must be brought up
    // to date here, after the page carries the new selection.
    assign(errors_, validationErrorsForCurrentFacts(next), Member::errors);
    updateProviderRevalidation();
    co_return;
  }
  co_await plainRefresh();
}

// shown is the selection the control was drawn for. If provider, project or model has changed
// since, the stop may belong to another model, so the pick is ignored.
void NewThreadModel::selectThinkingOption(const std::string& stopID, const Selection& shown) {
  if (!sameModelScope(shown, draft_.selection) || shown.modelID != draft_.selection.modelID ||
      draft_.selection.thinkingOptionID == stopID) {
    return;
  }
  const auto stops = selectedModelThinkingOptions();
  if (std::none_of(stops.begin(), stops.end(), [&](const domain::ThinkingStop& s) { return s.id == stopID; })) return;
  const Selection previous = draft_.selection;
  bumpDraft([&](domain::NewThreadDraft& d) { d.selection.thinkingOptionID = stopID; });
  // The page follows the draft only if the two were equal before the edit. A page that already
  // differed stays as it is, because giving it the new selection would pass off old facts as
  // current ones.
  if (availability_ && availability_->selection == previous) {
    auto next = *availability_;
    next.selection = draft_.selection;
    setAvailability(next);
    assign(errors_, validationErrorsForCurrentFacts(next), Member::errors);
  }
}

void NewThreadModel::selectDraftApproval(std::optional<std::string> approvalModeID) {
  if (!canEditDraft() || approvalModeID == draft_.selection.approvalModeID) return;
  // The selection is copied before the edit, since draft_ no longer holds the old value when the
  // page is compared with it.
  const Selection previous = draft_.selection;
  bumpDraft([&](domain::NewThreadDraft& d) { d.selection.approvalModeID = std::move(approvalModeID); });
  if (availability_ && availability_->selection == previous) {
    auto next = *availability_;
    next.selection = draft_.selection;
    setAvailability(std::move(next));
  }
}

void NewThreadModel::selectServiceTier(std::optional<domain::SessionServiceTier> tier, const Selection& shown) {
  if (!canEditDraft() || projectDirectoryWithdrawn()) return;
  // The caller must pass the shown selection with thinking option and service tier cleared. A
  // change to either therefore does not block the pick, while any other difference, such as a new
  // model, does.
  Selection bare = draft_.selection;
  bare.thinkingOptionID.reset();
  bare.serviceTier.reset();
  if (shown != bare) return;
  const auto& s = draft_.selection;
  if (!s.providerID || s.providerID->empty() || !s.modelID || s.modelID->empty()) return;
  if (tier == s.serviceTier) return;
  const Selection previous = s;
  bumpDraft([&](domain::NewThreadDraft& d) { d.selection.serviceTier = tier; });
  if (availability_ && availability_->selection == previous) {
    auto next = *availability_;
    next.selection = draft_.selection;
    setAvailability(std::move(next));
  }
}

// Adds to the shared rules an error for a start branch that has gone. That check waits until the
// page matches the draft exactly and nothing is loading, so an unfinished branch list does not
// raise it.
std::vector<domain::ThreadValidationError> NewThreadModel::validationErrorsForCurrentFacts(
    const Availability& page) const {
  auto errors = domain::ThreadCreationRules::validationErrors(draft_, page);
  if (page.selection == draft_.selection && page.loadingFields.empty()) {
    if (auto branch = withdrawnStartBranch(page)) errors.push_back(*branch);
  }
  return errors;
}

bool NewThreadModel::pageSelectionMatches(const Selection& selection) const {
  return availability_ && availability_->selection == selection;
}

// Tries again to obtain facts that could not be confirmed for a host. A draft on another host, a
// running creation or a running submission ends it at once, while a draft without a host accepts
// any host id.
support::Task<void> NewThreadModel::retryUnconfirmedChoices(std::string hostID) {
  const auto& s = draft_.selection;
  if ((s.hostID && *s.hostID != hostID) || creation_.creating() || submitting_) co_return;
  // A second read is not started beside a running one; the host is remembered instead, and a later
  // call replaces an earlier one.
  if (choiceReads_.inFlight()) {
    assign(pendingRecoveryHostID_, std::optional(hostID), Member::pendingRecoveryHostID);
    co_return;
  }
  const bool pageIsDraft = pageSelectionMatches(s);
  // Nothing is left to retry when the last read succeeded and the page matches the draft with no
  // field marked. The page is certain to exist here, because pageIsDraft is false without one.
  if (s.hostID && !choiceReads_.failed() && pageIsDraft && availability_->retryableFields.empty()) co_return;
  if (s.eco == "paseo" && deps_.revalidateGit && pageIsDraft &&
      availability_->retryableFields.contains(ThreadField::mode) && !tasks_->gitObservation && !isGitExpiryParked()) {
    auto next = *availability_;
    // Setting the deadline to now makes the git facts due at once. If mode was the only field to
    // retry, scheduling that check is enough and the full read below is skipped.
    next.gitRevalidationDeadline = monotonicNow();
    const bool onlyMode = next.retryableFields == std::set<ThreadField>{ThreadField::mode};
    setAvailability(std::move(next));
    if (onlyMode && !choiceReads_.failed()) {
      updateProviderRevalidation();
      co_return;
    }
  }
  RefreshRequest request;
  // The model list is forced only while the user has its selector open and a provider is chosen.
  request.forceModel = activeSelector_ == ThreadField::model && draft_.selection.providerID.has_value();
  co_await refreshChoices(std::move(request));
}

// --- environment directory and project creation ---------------------------------------------------

std::vector<ThreadOption> NewThreadModel::environmentHosts() const {
  if (!canEditDraft()) return {};
  std::vector<ThreadOption> hosts;
  for (auto& option : options(ThreadField::host)) {
    if (option.disabledReason || option.id.find('|') == std::string::npos) continue;
    if (!deps_.hostAvailable(parseHostOption(option.id).hostID)) continue;
    hosts.push_back(std::move(option));
  }
  return hosts;
}

bool NewThreadModel::environmentHostAvailable(const std::string& hostOptionID) const {
  const auto hosts = environmentHosts();
  return std::any_of(hosts.begin(), hosts.end(), [&](const ThreadOption& o) { return o.id == hostOptionID; });
}

// Reads the project list of a host without touching the draft or the stored page. Every failure is
// raised as unavailable, so a directory returned from here always rests on a confirmed list.
support::Task<NewThreadModel::EnvironmentDirectory> NewThreadModel::readEnvironment(std::string hostOptionID,
                                                                                   bool force) {
  using domain::ProjectCreation::Failure;
  if (!environmentHostAvailable(hostOptionID)) support::raise(Failure::unavailable, "host option not offered");
  const HostOption parsed = parseHostOption(hostOptionID);
  Selection selection;
  selection.hostID = parsed.hostID;
  selection.machineID = parsed.machineID;
  selection.eco = parsed.eco;
  Availability page;
  // A forced read needs the project-only dependency; if it is not set, the ordinary page read is
  // used even when force is true.
  if (force && deps_.projectChoices) {
    Selection asked = selection;
    std::optional<Availability> none;
    ProjectPage answer = co_await deps_.projectChoices(std::move(asked), std::move(none), true);
    page = std::move(answer.page);
  } else {
    Selection asked = selection;
    page = co_await deps_.loadChoices(std::move(asked));
  }
  co_await support::checkCancellation();
  // The host may have gone away during the read, so it is checked again before the answer is used.
  if (!environmentHostAvailable(hostOptionID)) support::raise(Failure::unavailable, "host option withdrawn");
  // The answer must be for the very host, ecosystem and machine asked for, with a project list
  // that is present and settled. This also guarantees that the at() call below finds its entry.
  if (page.selection.hostID != selection.hostID || page.selection.eco != selection.eco ||
      page.selection.machineID != selection.machineID || page.retryableFields.contains(ThreadField::project) ||
      page.loadingFields.contains(ThreadField::project) || !page.options.contains(ThreadField::project)) {
    support::raise(Failure::unavailable, "no confirmed project list");
  }
  EnvironmentDirectory directory;
  directory.hostOptionID = hostOptionID;
  directory.hostID = parsed.hostID;
  directory.projects = page.options.at(ThreadField::project);
  // Creation is offered only when the list is empty, the host supports it and both steps,
  // validating and creating, are available.
  directory.allowsProjectCreation = directory.projects.empty() && page.supportsProjectCreation &&
                                    deps_.validateProject && deps_.createProject;
  co_return directory;
}

// Looks the project up in the directory that was read earlier, but checks the host as it is now.
// False means nothing was changed: the host is gone, or the project is unknown or disabled.
bool NewThreadModel::applyEnvironment(const EnvironmentDirectory& directory, const std::string& projectID) {
  if (!environmentHostAvailable(directory.hostOptionID)) return false;
  const ThreadOption* project = findOption(directory.projects, projectID, true);
  if (!project) return false;
  applyEnvironment(directory.hostOptionID, *project);
  return true;
}

void NewThreadModel::applyEnvironment(const std::string& hostOptionID, const ThreadOption& project) {
  const bool hostChanged = setHostOption(hostOptionID);
  // Choosing what is already selected ends here, so the selector stays open and no refresh is
  // started. If the host did change, the project must be set even when its id is the same.
  if (!hostChanged && draft_.selection.projectID == project.id) return;
  closeSelector();
  auto next = draft_;
  domain::ThreadCreationRules::selectProject(project.id, next);
  assign(draft_, std::move(next), Member::draft);
  // The scope is taken after the draft was assigned, so the title is tied to the new host and
  // project and presetProjectTitle accepts it straight away.
  projectTitlePreset_ = ProjectTitlePreset{draftScope(), project.title};
  publish(Member::projectTitlePreset);
  // The page is read later, and only while the draft still stands there.
  support::spawnWeak(main_, weak_from_this(), [expected = draft_.selection](std::weak_ptr<NewThreadModel> weak) -> support::Task<void> {
    auto self = weak.lock();
    if (!self || self->draft_.selection != expected) co_return;
    co_await self->plainRefresh();
  });
}

// Checks a project name with the host and returns its answer; the draft is not changed. The name
// is tested locally first, so an invalid one never reaches the host.
support::Task<std::string> NewThreadModel::validateProject(std::string name, EnvironmentDirectory directory) {
  using domain::ProjectCreation::Failure;
  if (!domain::ProjectCreation::isValidName(name)) support::raise(Failure::invalidName, "project name");
  if (!directory.allowsProjectCreation || !environmentHostAvailable(directory.hostOptionID) ||
      !deps_.validateProject) {
    support::raise(Failure::unavailable, "project creation not offered");
  }
  std::string host = directory.hostID;
  std::string asked = name;
  std::string answer = co_await deps_.validateProject(std::move(host), std::move(asked));
  co_await support::checkCancellation();
  // An answer from a host that is no longer offered is discarded, as in readEnvironment.
  if (!environmentHostAvailable(directory.hostOptionID)) support::raise(Failure::unavailable, "host option withdrawn");
  co_return answer;
}

support::Task<void> NewThreadModel::createProject(std::string name, EnvironmentDirectory directory,
                                                  std::string expectedDirectory) {
  using domain::ProjectCreation::Failure;
  if (!domain::ProjectCreation::isValidName(name)) support::raise(Failure::invalidName, "project name");
  // The destination must fit the name before the host is asked to create anything, so a location
  // kept from an earlier name is refused.
  if (!domain::ProjectCreation::isDestination(expectedDirectory, name)) {
    support::raise(Failure::locationUnavailable, "expected directory");
  }
  if (!directory.allowsProjectCreation || !environmentHostAvailable(directory.hostOptionID) || !deps_.createProject) {
    support::raise(Failure::unavailable, "project creation not offered");
  }
  // This copy is what the draft is compared with after the wait. Another selection made in the
  // meantime is kept, and the created project is then not selected.
  const Selection before = draft_.selection;
  std::string host = directory.hostID;
  std::string asked = name;
  std::string expected = expectedDirectory;
  std::string created = co_await deps_.createProject(std::move(host), std::move(asked), std::move(expected));
  if (!canEditDraft() || draft_.selection != before) co_return;  // the user moved on: keep their change
  // The host returns a single text, which serves as both id and detail; the title is the name the
  // user typed. No project list is read first, as the option is built from these values.
  ThreadOption project;
  project.id = created;
  project.detail = created;
  project.title = name;
  applyEnvironment(directory.hostOptionID, project);
}

}  // namespace varn::session
