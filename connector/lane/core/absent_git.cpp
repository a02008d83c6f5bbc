/*
 * Runs git directly for an ecosystem that has no creation source, fenced by the binding.
 * fencedAbsentGit checks the sampled binding, calls directGit without holding the creation state,
 * then checks the same sample again before the answer may leave. directGit turns the gate into the
 * executor's allowed directories and builds an executor and a service for this one call. Failures
 * leave directGit as exceptions and become unavailable answers in fencedAbsentGit, except for
 * cancellation.
 */
#include "connector/lane/core/absent_git.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/creation_options_service.h"
#include "connector/lane/core/lane_sections.h"
#include "git/local_git_executor.h"
#include "support/real_path.h"
#include "support/task.h"

namespace varn::connector {

namespace {
git::GitFactsFacts queryFailed() { return git::GitFactsCases::Unavailable{"query-failed"}; }
}  // namespace

support::Task<git::GitFactsFacts> directGit(std::shared_ptr<support::Clock> clock, Ecosystem eco, std::string machineID,
                                            std::string directory, std::optional<DirectoryGate> gate) {
  // A gate that is present but empty counts as no gate, so the loop below never calls an empty
  // one.
  if (gate && !*gate) gate.reset();
  // git may run only in (or below) a gated directory, in its canonical form.
  std::vector<std::string> allowed;
  if (gate) {
    for (const std::string& gated : (*gate)()) {
      const std::string canonical = support::canonicalPath(gated);
      // The emptiness test must come first, since front() needs at least one character. A path
      // without a canonical form, or a relative one, adds no allowed directory.
      if (!canonical.empty() && canonical.front() == '/') allowed.push_back(canonical);
    }
  }
  const std::string gitProgram(git::LocalGitExecutor::defaultGitExecutable);
  // With no gate the allowed list stays empty.
  auto executor = std::make_shared<const git::LocalGitExecutor>(gitProgram, std::move(allowed), std::move(clock));
  const git::GitFactsService service(directGitDirectoryProvider(eco, std::move(gate)), executor);
  co_return co_await service.facts(std::string(support::rawValue(eco)), std::move(machineID), std::move(directory));
}

support::Task<git::GitFactsFacts> fencedAbsentGit(CreationBindings& creation, std::shared_ptr<support::Clock> clock,
                                                  Ecosystem eco, std::string machineID, std::string directory,
                                                  CreationSample sample) {
  if (!sample.directoryGate) co_return queryFailed();
  const auto stillAbsent = [&] {
    return creation.with([&](const CreationBox& box) { return sourceAbsentStill(box, eco, sample); });
  };
  if (!stillAbsent()) co_return queryFailed();

  std::optional<git::GitFactsFacts> facts;
  std::exception_ptr failure;
  try {
    // The gate is copied, not moved, because stillAbsent reads the sample again after git has run.
    facts = co_await directGit(std::move(clock), eco, std::move(machineID), std::move(directory), sample.directoryGate);
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancelled read answers nothing: only a failed one is unavailable.
  if (support::isCancellation(failure)) std::rethrow_exception(failure);
  const bool absent = stillAbsent();
  // The fence comes before the failure: if the binding changed while git ran, even a git error is
  // reported as query-failed, not with its own reason.
  if (!absent) co_return queryFailed();
  if (failure) co_return git::GitFactsCases::Unavailable{CreationOptionsService::unavailableReason(failure)};
  co_return std::move(*facts);
}

}  // namespace varn::connector
