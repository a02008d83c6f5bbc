#pragma once
// Git diff and branch catalog requests on the relay data path. A diff is
// never computed here: the device always hears "unavailable" (diffs are
// served on the HTTPS operations path and the peer link). A branch catalog is
// loaded on the spot with the local git executor.
//
// git runs only in a directory the ecosystem admits: one its creation source's
// directory gate yields, or one of its current thread catalog; any other
// directory, and one the path rule refuses, is answered "unavailable"
// without running git. git then runs in that directory's canonical form with
// the executor's safeguards (no repository hooks or fsmonitor, no prompts,
// bounded output, killed at its deadline).
//
// Neither handler writes a completion record; both answer through the
// response send. A request that does not decode, or a reply that does not
// encode, gets no answer, one more `badFrames` and a warning. Never throws.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connector/ingress/request_context.h"
#include "connector/model/ecosystem.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class CreationBindings;
class DeviceReplies;
class EngineLogging;
class HostPageCache;

class GitRequests {
 public:
  // All are the engine's and outlive the requests; `cache` may be none.
  GitRequests(EngineLogging& log, DeviceReplies& replies, CreationBindings& creation,
              std::shared_ptr<HostPageCache> cache, std::shared_ptr<support::Clock> clock)
      : log_(log), replies_(replies), creation_(creation), cache_(std::move(cache)), clock_(std::move(clock)) {}

  support::Task<void> handleGitDiffRequest(RequestContext context, support::Bytes payload) const;
  support::Task<void> handleGitBranchCatalogRequest(RequestContext context, support::Bytes payload) const;

  // The canonical form of `directory` when the ecosystem admits it (its
  // creation gate's set or its current thread catalog holds it); none
  // otherwise. Reads the disk.
  std::optional<std::string> admittedDirectory(Ecosystem eco, const std::string& directory) const;

 private:
  // Counts the failure and writes its warning.
  void refuse(std::string message, const support::Uuid& connID) const;

  EngineLogging& log_;
  DeviceReplies& replies_;
  CreationBindings& creation_;
  std::shared_ptr<HostPageCache> cache_;
  std::shared_ptr<support::Clock> clock_;
};

}  // namespace varn::connector
