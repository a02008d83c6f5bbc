#pragma once
// The rules of the new-thread form: picking a host, a project or a provider
// moves the draft (the choices downstream of the changed one are cleared,
// nothing else, and the revision goes up); validation lists what still
// blocks submitting, in a fixed order; and projects known only from a
// host's conversations fold into a Paseo project catalog.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/thread_creation_availability.h"
#include "domain/thread_selection.h"
#include "domain/value_semantics.h"
#include "support/enum_names.h"

namespace varn::domain {

VARN_ENUM(ThreadValidationCode, selectHost, selectProject, worktreeUnsupported, selectBranch, branchOccupied,
          selectAgent, selectModel, imagesStillImporting, imagesUnsupported, imagesOverLimit, imagesInvalid,
          providerUnavailable, providerRemoved, modelUnavailable, thinkingOptionUnavailable)

// One problem: the form field to highlight and what is wrong.
struct ThreadValidationError {
  ThreadField field = ThreadField::host;
  ThreadValidationCode code = ThreadValidationCode::selectHost;
  friend bool operator==(const ThreadValidationError&, const ThreadValidationError&) = default;
};

namespace ThreadCreationRules {

// Most attachments a new thread's first message may carry.
inline constexpr std::size_t kMaxAttachments = 4;

// A new host and machine: the selection starts over with just them.
void selectHost(std::string_view hostID, std::string_view machineID, NewThreadDraft& draft);

// A new project: work mode, branches, thinking option, approval mode and
// service tier reset; host, provider and model stay.
void selectProject(std::string_view projectID, NewThreadDraft& draft);

// A new provider: thinking option, approval mode and service tier reset; the
// model becomes the default when the provider offers it, else its only model.
void selectProvider(std::string_view providerID, const std::optional<std::string>& defaultModelID,
                    const std::vector<std::string>& availableModelIDs, NewThreadDraft& draft);

// What blocks submitting the draft, ordered host, project, mode or branch,
// provider, model, thinking option, images. Empty while the availability
// belongs to another selection or still loads.
std::vector<ThreadValidationError> validationErrors(const NewThreadDraft& draft,
                                                    const ThreadCreationAvailability& available);

// The catalog followed by one option per project id known only from the host's
// conversations (by ascending id), each at a directory of its conversations,
// preferably one named like the project.
std::vector<ThreadOption> paseoProjectOptions(const std::vector<ThreadOption>& catalog,
                                              const std::vector<AgentSummary>& agents, std::string_view hostID);

}  // namespace ThreadCreationRules

}  // namespace varn::domain
