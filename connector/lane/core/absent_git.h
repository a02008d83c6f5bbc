#pragma once
// Git facts read directly while an ecosystem has no creation source: git runs
// only in the directories the binding's gate admits (through the local git
// executor, with their canonical forms as its allowed directories), and the
// answer is thrown away ("query-failed") when a creation source was bound
// while git ran. Never throws: a git failure is `unavailable` with its reason
// ("timeout", "rpc-failure", "query-failed").

#include <memory>
#include <optional>
#include <string>

#include "connector/engine/creation_bindings.h"
#include "connector/model/ecosystem.h"
#include "git/git_facts.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

// Git facts read directly with local git, in a directory the gate yields for
// the ecosystem (git may run only in the gated directories' canonical forms);
// a directory outside the gate is `unavailable` "directory-not-in-catalog"
// without git. Throws the executor's failures. The engine lock is not held.
// `clock` is the engine's, for git's limits.
support::Task<git::GitFactsFacts> directGit(std::shared_ptr<support::Clock> clock, Ecosystem eco, std::string machineID,
                                            std::string directory, std::optional<DirectoryGate> gate);

// `directGit` while the ecosystem is still bound without a source, as
// `creation` tells before and after git ran.
support::Task<git::GitFactsFacts> fencedAbsentGit(CreationBindings& creation, std::shared_ptr<support::Clock> clock,
                                                  Ecosystem eco, std::string machineID, std::string directory,
                                                  CreationSample sample);

}  // namespace varn::connector
