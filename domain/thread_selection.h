#pragma once
// What a new thread is to be, the options its choices are made from, the git
// facts of a project directory, and the new-thread form's draft.
//
// JSON: keys are the field names; absent optional fields are left out and read
// as absent when missing or null; enumerations are raw values (a text that is
// no raw value fails the record). These forms travel on the peer path and are
// stored by the session records (`NewThreadDraft`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/approval_mode.h"
#include "domain/input_attachment.h"
#include "domain/paseo_fork_attachment.h"
#include "domain/session_service_tier.h"
#include "domain/thread_work_mode.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

// The choices for a new thread. A default-made selection is the empty one:
// `mode` local, every other field absent. Only "mode" is required in JSON.
struct ThreadSelection {
  std::optional<std::string> hostID;
  std::optional<std::string> machineID;
  std::optional<std::string> projectID;
  ThreadWorkMode mode = ThreadWorkMode::local;
  std::optional<std::string> baseRef;
  std::optional<std::string> newBranchName;
  std::optional<std::string> providerID;
  std::optional<std::string> modelID;
  std::optional<std::string> thinkingOptionID;
  std::optional<std::string> approvalModeID;
  std::optional<SessionServiceTier> serviceTier;
  std::optional<std::string> eco;  // "happy", "paseo", "herdr" or "opencode"

  friend bool operator==(const ThreadSelection& a, const ThreadSelection& b);
  template <class S = ThreadSelection>
  static auto jsonFields() {
    return support::FieldTable{support::field("hostID", &S::hostID),
                               support::field("machineID", &S::machineID),
                               support::field("projectID", &S::projectID),
                               support::field("mode", &S::mode),
                               support::field("baseRef", &S::baseRef),
                               support::field("newBranchName", &S::newBranchName),
                               support::field("providerID", &S::providerID),
                               support::field("modelID", &S::modelID),
                               support::field("thinkingOptionID", &S::thinkingOptionID),
                               support::field("approvalModeID", &S::approvalModeID),
                               support::field("serviceTier", &S::serviceTier),
                               support::field("eco", &S::eco)};
  }
};

// One entry of a choice list (host, project, provider, model, branch, mode).
// Identified by `id`. "id", "title", "isDefault" and "thinkingOptions" are
// required in JSON.
struct ThreadOption {
  std::string id;
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> disabledReason;
  bool isDefault = false;
  std::optional<std::string> currentBranch;
  std::vector<ThinkingStop> thinkingOptions;

  friend bool operator==(const ThreadOption& a, const ThreadOption& b);
  template <class S = ThreadOption>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("title", &S::title),
                               support::field("detail", &S::detail),
                               support::field("disabledReason", &S::disabledReason),
                               support::field("isDefault", &S::isDefault),
                               support::field("currentBranch", &S::currentBranch),
                               support::field("thinkingOptions", &S::thinkingOptions)};
  }
};

// The git answer for one project directory. Has no equality.
struct ThreadGitOptions {
  bool isGit = false;
  std::optional<std::string> currentBranch;
  std::vector<ThreadOption> branches;

  template <class S = ThreadGitOptions>
  static auto jsonFields() {
    return support::FieldTable{support::field("isGit", &S::isGit), support::field("currentBranch", &S::currentBranch),
                               support::field("branches", &S::branches)};
  }
};

// The new-thread form's draft: the first message, its attachments and the
// selection. `revision` counts the changes the selection rules made.
struct NewThreadDraft {
  std::string id;
  std::int64_t revision = 0;
  std::string text;
  std::vector<InputAttachment> attachments;
  ThreadSelection selection;
  std::optional<PaseoForkAttachment> forkAttachment;

  friend bool operator==(const NewThreadDraft& a, const NewThreadDraft& b);
  template <class S = NewThreadDraft>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("revision", &S::revision),
                               support::field("text", &S::text),
                               support::field("attachments", &S::attachments),
                               support::field("selection", &S::selection),
                               support::field("forkAttachment", &S::forkAttachment)};
  }
};

VARN_DECLARE_JSON(ThreadSelection)
VARN_DECLARE_JSON(ThreadOption)
VARN_DECLARE_JSON(ThreadGitOptions)
VARN_DECLARE_JSON(NewThreadDraft)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::ThreadOption)
