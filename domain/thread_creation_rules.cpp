/*
 * Applies choices to a new-thread draft, judges the draft and extends the project list. The select
 * functions change the draft in place: a real change clears the choices that depended on the old
 * one and raises `revision`, while choosing the same value again does nothing. `validationErrors`
 * then compares the draft with an availability record computed for the same selection and collects
 * errors from host to images. `paseoProjectOptions` stands apart and derives extra project options
 * from known agents.
 */
#include "domain/thread_creation_rules.h"

#include <algorithm>

#include "support/path.h"

namespace varn::domain {

namespace ThreadCreationRules {

namespace {

using Code = ThreadValidationCode;
using Errors = std::vector<ThreadValidationError>;

// An absent value equals no text, not even an empty one.
bool equalsText(const std::optional<std::string>& value, std::string_view text) {
  return value && textEquals(*value, text);
}

// Null means that nothing is recorded for the field, which callers treat differently from an empty
// list. The pointer refers into `available` and must not outlive it.
const std::vector<ThreadOption>* optionsFor(const ThreadCreationAvailability& available, ThreadField field) {
  const auto it = available.options.find(field);
  return it == available.options.end() ? nullptr : &it->second;
}

// Used while nothing is known about providers: it can only ask that both ids are chosen, not
// whether they exist.
Errors legacyProviderAndModelErrors(const NewThreadDraft& draft) {
  Errors errors;
  if (!draft.selection.providerID) errors.push_back({ThreadField::provider, Code::selectAgent});
  if (!draft.selection.modelID) errors.push_back({ThreadField::model, Code::selectModel});
  return errors;
}

Errors modelDirectoryErrors(const NewThreadDraft& draft, const ThreadCreationAvailability& available) {
  const Errors unavailable{{ThreadField::model, Code::modelUnavailable}};
  // This comes first, so a model field marked invalid or retryable reports "unavailable" even when
  // no model is chosen.
  if (available.invalidFields.contains(ThreadField::model) || available.retryableFields.contains(ThreadField::model)) {
    return unavailable;
  }
  const auto& modelID = draft.selection.modelID;
  const auto* models = optionsFor(available, ThreadField::model);
  // Without a recorded list a chosen model cannot be confirmed and counts as unavailable; with
  // none chosen the user is asked to select one.
  if (!models) return modelID ? unavailable : Errors{{ThreadField::model, Code::selectModel}};
  if (!modelID) return {{ThreadField::model, Code::selectModel}};
  const auto option = std::find_if(models->begin(), models->end(),
                                   [&](const ThreadOption& o) { return textEquals(o.id, *modelID); });
  if (option == models->end() || option->disabledReason) return unavailable;
  return {};
}

Errors providerAndModelErrors(const NewThreadDraft& draft, const ThreadCreationAvailability& available) {
  if (available.providerDirectoryUnsupported()) return {{ThreadField::provider, Code::providerUnavailable}};
  // An empty row list says nothing while membership is unknown, so the row checks below would be
  // misleading here.
  if (!available.providerMembershipKnown && available.providerChoices.empty()) {
    if (available.retryableFields.contains(ThreadField::provider)) {
      return {{ThreadField::provider, Code::providerUnavailable}};
    }
    return legacyProviderAndModelErrors(draft);
  }
  Errors errors;
  const auto& providerID = draft.selection.providerID;
  if (!providerID) {
    errors.push_back({ThreadField::provider, Code::selectAgent});
  } else {
    const auto choice =
        std::find_if(available.providerChoices.begin(), available.providerChoices.end(),
                     [&](const ProviderChoice& c) { return textEquals(c.option.id, *providerID); });
    if (choice == available.providerChoices.end()) {
      // A missing row proves removal only when the membership is known; otherwise the provider is
      // merely unavailable.
      errors.push_back({ThreadField::provider,
                        available.providerMembershipKnown ? Code::providerRemoved : Code::providerUnavailable});
    } else if (choice->phase == ProviderRowPhase::removed) {
      errors.push_back({ThreadField::provider, Code::providerRemoved});
    } else if (choice->isUsable()) {
      // Only a usable provider has its model checked against the offered options. In the other
      // branches a chosen model passes unexamined, and just a missing one is reported below.
      return modelDirectoryErrors(draft, available);
    } else {
      errors.push_back({ThreadField::provider, Code::providerUnavailable});
    }
  }
  if (!draft.selection.modelID) errors.push_back({ThreadField::model, Code::selectModel});
  return errors;
}

// Gives at most one error, the first that applies. A running import blocks even a draft without
// attachments, while missing image support matters only once there are some. Exactly
// `kMaxAttachments` is still allowed.
Errors imageValidationErrors(const NewThreadDraft& draft, const ThreadCreationAvailability& available) {
  if (available.importingImageCount >= 1) return {{ThreadField::images, Code::imagesStillImporting}};
  if (draft.attachments.empty()) return {};
  if (!available.supportsImages) return {{ThreadField::images, Code::imagesUnsupported}};
  if (draft.attachments.size() > kMaxAttachments) return {{ThreadField::images, Code::imagesOverLimit}};
  for (const auto& attachment : draft.attachments) {
    if (!attachment.isValidForSubmission()) return {{ThreadField::images, Code::imagesInvalid}};
  }
  return {};
}

void append(Errors& errors, Errors more) { errors.insert(errors.end(), more.begin(), more.end()); }

}  // namespace

void selectHost(std::string_view hostID, std::string_view machineID, NewThreadDraft& draft) {
  // Both ids must match to count as no change; the same host on another machine starts over.
  if (equalsText(draft.selection.hostID, hostID) && equalsText(draft.selection.machineID, machineID)) return;
  // Starting from a fresh selection drops project, provider, model and the rest. Both ids are
  // copied before the old selection is replaced, so the arguments may point into it.
  ThreadSelection selection;
  selection.hostID = std::string(hostID);
  selection.machineID = std::string(machineID);
  draft.selection = std::move(selection);
  ++draft.revision;
}

void selectProject(std::string_view projectID, NewThreadDraft& draft) {
  auto& s = draft.selection;
  if (equalsText(s.projectID, projectID)) return;
  s.projectID = std::string(projectID);
  // Work mode, branch and tuning choices go back to their defaults, but provider and model are
  // kept.
  s.mode = ThreadWorkMode::local;
  s.baseRef.reset();
  s.newBranchName.reset();
  s.thinkingOptionID.reset();
  s.approvalModeID.reset();
  s.serviceTier.reset();
  ++draft.revision;
}

void selectProvider(std::string_view providerID, const std::optional<std::string>& defaultModelID,
                    const std::vector<std::string>& availableModelIDs, NewThreadDraft& draft) {
  auto& s = draft.selection;
  if (equalsText(s.providerID, providerID)) return;
  s.providerID = std::string(providerID);
  s.thinkingOptionID.reset();
  s.approvalModeID.reset();
  s.serviceTier.reset();
  // The previous model never carries over by itself. With default "m2", the list ["m1", "m2"]
  // gives "m2", ["m1"] gives its only entry, and ["m1", "m3"] leaves the model unset.
  const bool defaultOffered =
      defaultModelID && std::any_of(availableModelIDs.begin(), availableModelIDs.end(),
                                    [&](const std::string& id) { return textEquals(id, *defaultModelID); });
  if (defaultOffered) {
    s.modelID = defaultModelID;
  } else if (availableModelIDs.size() == 1) {
    s.modelID = availableModelIDs.front();
  } else {
    s.modelID.reset();
  }
  ++draft.revision;
}

std::vector<ThreadValidationError> validationErrors(const NewThreadDraft& draft,
                                                    const ThreadCreationAvailability& available) {
  const auto& s = draft.selection;
  // A record made for another selection, or one with fields still loading, cannot judge this
  // draft. An empty result therefore also stands for "not judged yet", not only for "valid".
  if (!(available.selection == s) || !available.loadingFields.empty()) return {};
  Errors errors;
  if (!s.hostID || !s.machineID) errors.push_back({ThreadField::host, Code::selectHost});
  if (!s.projectID || available.projectWithdrawn()) errors.push_back({ThreadField::project, Code::selectProject});
  if (s.mode == ThreadWorkMode::worktree) {
    // The branch is examined only where a worktree is possible, so an unsupported mode yields one
    // error instead of two. An empty base ref counts as missing.
    if (available.isGit && available.supportsWorktree) {
      if (!s.baseRef || s.baseRef->empty()) errors.push_back({ThreadField::branch, Code::selectBranch});
    } else {
      errors.push_back({ThreadField::mode, Code::worktreeUnsupported});
    }
  }
  append(errors, providerAndModelErrors(draft, available));
  // The thinking option must come from an enabled row of the chosen model. Without a chosen model
  // nothing can offer it, so this error may appear beside the one asking for a model.
  if (s.thinkingOptionID) {
    bool offered = false;
    if (const auto* models = optionsFor(available, ThreadField::model); models && s.modelID) {
      for (const auto& option : *models) {
        if (!textEquals(option.id, *s.modelID) || option.disabledReason) continue;
        offered = offered || std::any_of(option.thinkingOptions.begin(), option.thinkingOptions.end(),
                                         [&](const ThinkingStop& stop) { return textEquals(stop.id, *s.thinkingOptionID); });
      }
    }
    if (!offered) errors.push_back({ThreadField::model, Code::thinkingOptionUnavailable});
  }
  append(errors, imageValidationErrors(draft, available));
  return errors;
}

std::vector<ThreadOption> paseoProjectOptions(const std::vector<ThreadOption>& catalog,
                                              const std::vector<AgentSummary>& agents, std::string_view hostID) {
  // Collected once from the catalog, so that agents add only projects it does not already list by
  // title or by directory.
  TextSet titles;
  TextSet ids;
  for (const auto& option : catalog) {
    titles.insert(option.title);
    ids.insert(option.id);
  }
  // Ordered by project id (Unicode scalar values of the composed forms).
  TextMap<std::vector<std::string>> directoriesByProject;
  for (const auto& agent : agents) {
    if (!textEquals(agent.hostID, hostID)) continue;
    const ProjectKey* key = knownProjectKey(agent.projectAssociation);
    const auto* projectID = key ? std::get_if<ProjectIdentityProjectID>(&key->identity) : nullptr;
    if (!projectID || projectID->value.empty()) continue;
    const auto& directory = agent.projectDirectory;
    // Only absolute paths without an embedded NUL character are accepted.
    if (!directory || !directory->starts_with('/') || directory->find('\0') != std::string::npos) continue;
    if (titles.contains(projectID->value) || ids.contains(*directory)) continue;
    // The entry is created only after the checks above and gets a directory at once, so no project
    // ends up with an empty list.
    auto& directories = directoriesByProject[projectID->value];
    if (std::none_of(directories.begin(), directories.end(),
                     [&](const std::string& d) { return textEquals(d, *directory); })) {
      directories.push_back(*directory);
    }
  }
  std::vector<ThreadOption> result = catalog;
  for (const auto& [projectID, directories] : directoriesByProject) {
    // clang 14 cannot capture a structured binding.
    const std::string& project = projectID;
    // Prefers the directory named like the project, else the first one seen: for project "app",
    // "/src/app" wins over an earlier "/w/tmp". `front()` is valid because the list is never
    // empty.
    const auto named = std::find_if(directories.begin(), directories.end(), [&](const std::string& d) {
      return textEquals(support::lastPathComponent(d), project);
    });
    const std::string& directory = named != directories.end() ? *named : directories.front();
    result.push_back(ThreadOption{directory, projectID, std::nullopt, std::nullopt, false, std::nullopt, {}});
  }
  return result;
}

}  // namespace ThreadCreationRules

}  // namespace varn::domain
