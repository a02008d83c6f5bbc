#pragma once
// What an ecosystem's thread creation offers the engine: its creation source
// and its creation-options resolvers, the protocols the application
// implements per ecosystem, and the creation execution fence. The engine
// keeps one source and one resolver per ecosystem in its creation
// registrations (connector/engine/creation_bindings.h); the host page cache
// (connector/page_cache/) serves the pages built from them through
// `CreationOptionsService` (connector/engine/creation_options_service.h). The
// records they exchange are connector/model/creation_options.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/model/creation_configuration_wire.h"
#include "connector/model/creation_options.h"
#include "connector/model/thread_catalog_facts_wire.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::domain::PaseoSessionModelWire {
struct Request;
struct Response;
}  // namespace varn::domain::PaseoSessionModelWire
namespace varn::domain::PaseoServiceTierWire {
struct Request;
struct Response;
}  // namespace varn::domain::PaseoServiceTierWire

namespace varn::connector {

// --- the resolver protocols ------------------------------------------------------

class CreationOptionsResolving {
 public:
  virtual ~CreationOptionsResolving() = default;
  virtual support::Task<std::vector<CreationOption>> providers() = 0;
  virtual support::Task<std::vector<CreationOption>> models(std::string provider,
                                                            std::optional<std::string> directory) = 0;
};

// A resolver that also lists the approval modes a new thread of a provider
// in a directory can start with.
class DraftApprovalModesResolving {
 public:
  virtual ~DraftApprovalModesResolving() = default;
  // May fail.
  virtual support::Task<std::vector<domain::ThreadOption>> draftApprovalModes(std::string provider,
                                                                             std::string directory) = 0;
};

// A creation source that also makes new project directories (under the
// user's projects folder) and registers them with its host.
class ProjectDirectoryCreating {
 public:
  virtual ~ProjectDirectoryCreating() = default;
  virtual bool supportsProjectCreation() const = 0;
  // The directory a project of that name would get. Fails with a
  // `domain::ProjectCreation::Failure` (or another error).
  virtual support::Task<std::string> validateProject(std::string name) = 0;
  // Creates it; `authorized` is asked before anything is written. Answers
  // the created directory; fails as `validateProject`.
  virtual support::Task<std::string> createProject(std::string name, std::optional<std::string> expectedDirectory,
                                                   std::function<bool()> authorized) = 0;
};

class CreationOptionsAuthorityResolving : public virtual CreationOptionsResolving {
 public:
  virtual support::Task<CreationOptionsAuthoritySnapshot> providerAuthority() = 0;
  virtual support::Task<CreationOptionsAuthoritySnapshot> modelAuthority(std::string provider,
                                                                         std::optional<std::string> directory) = 0;
};

// A resolver whose model refresh honours a scoped budget.
class ScopedModelRefreshResolving : public virtual CreationOptionsAuthorityResolving {
 public:
  virtual support::Task<CreationOptionsAuthoritySnapshot> refreshModelAuthority(std::string provider,
                                                                                std::string directory,
                                                                                AuthorityAttemptBudget budget) = 0;
};

class ProviderStatusResolving : public virtual CreationOptionsAuthorityResolving {
 public:
  virtual support::Task<ProviderStatusSource> providerStatus(ProviderStatusIntent intent,
                                                             AuthorityAttemptBudget budget) = 0;
};

// --- the creation source -------------------------------------------------------------

// The per-ecosystem thread creation source.
// A creation source that also lists and switches a Paseo thread's session
// model (the engine asks the Paseo registration's source through it).
class PaseoSessionModelSourcing {
 public:
  virtual ~PaseoSessionModelSourcing() = default;
  // The source consults `authorized` itself before it acts. Never fails.
  virtual support::Task<domain::PaseoSessionModelWire::Response> sessionModelResponse(
      domain::PaseoSessionModelWire::Request request, std::function<bool()> authorized) = 0;
};

// A creation source that also reads and changes the service tier of a Paseo
// thread, or lists the tiers a model offers a new one (the engine asks the
// Paseo registration's source through it).
class PaseoServiceTierSourcing {
 public:
  virtual ~PaseoServiceTierSourcing() = default;
  // A read (no tier) or a change (a tier and the one expected now). The
  // source consults `authorized` itself before it acts. Never fails.
  virtual support::Task<domain::PaseoServiceTierWire::Response> serviceTierResponse(
      domain::PaseoServiceTierWire::Request request, std::function<bool()> authorized) = 0;
};

class CreationSourcing {
 public:
  virtual ~CreationSourcing() = default;
  // The identity of the connection whose provider and project signals belong
  // to this source; none by default.
  virtual const void* providerNoticeSource() const { return nullptr; }
  virtual void setPendingCreateAgent(std::optional<std::string> agent) { (void)agent; }
  virtual support::Task<ThreadCatalogFactsWire> catalog() = 0;
  virtual support::Task<domain::HostCreationResult> create(std::string operationID,
                                                           domain::ThreadSelection selection) = 0;
  virtual support::Task<domain::HostCreationResult> lookup(std::string operationID,
                                                           std::optional<std::string> remoteID) = 0;
  // Default: `lookup` without a remote id, made into a status.
  virtual support::Task<domain::ThreadCreationStatus> creationStatus(std::string operationID) {
    const domain::HostCreationResult result = co_await lookup(operationID, std::nullopt);
    co_return domain::ThreadCreationStatus::fromResult(operationID, result);
  }
  // Default: none.
  virtual std::optional<support::AsyncStream<domain::ThreadCreationStatus>> watchCreationProgress(
      std::string operationID) {
    (void)operationID;
    return std::nullopt;
  }
  // Default: `unavailable`.
  virtual support::Task<CreationConfigurationWire::Outcome> confirmCreationConfiguration(
      std::string operationID, std::string agentID, domain::ThreadSelection selection) {
    (void)operationID;
    (void)agentID;
    (void)selection;
    co_return CreationConfigurationWire::Outcome::unavailable;
  }
  virtual support::Task<domain::HostCreationCancellationResult> cancel(std::string operationID,
                                                                       std::optional<std::string> remoteID) = 0;
};

// The thread-creation fence over the creation write directory
// ("CreationOperations"), built with the host page cache's codecs.
//
// `reserve` claims a creation operation (scope and operation id) for the bytes
// of the request, once and for good, across restarts: `reserved` lets the
// caller create, `alreadyReserved` means the same request came again,
// `conflicting` that another request claimed the operation. `matches` asks
// whether the bytes are those that claimed it. File-system errors throw.
VARN_ENUM(CreationReservation, reserved, alreadyReserved, conflicting)

class CreationExecutionFence {
 public:
  virtual ~CreationExecutionFence() = default;
  virtual support::Task<CreationReservation> reserve(std::string scope, std::string operationID,
                                                     support::Bytes payload) = 0;
  virtual support::Task<bool> matches(std::string scope, std::string operationID, support::Bytes payload) = 0;
};

}  // namespace varn::connector
