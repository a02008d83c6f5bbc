#pragma once
// The structured log of the Happy ecosystem's thread creation: one record per
// creation step, one per outcome, one per git command run on a Happy machine,
// in the category "bridge.happy". The records of one creation share a
// correlation key, the first 12 characters of its operation id. Every field
// is public; a field not given is left out.
//
// Stateless functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/thread_creation_status.h"
#include "git/git_command.h"
#include "support/clock.h"
#include "support/enum_names.h"

namespace varn::happy::CreationObservability {

inline constexpr std::string_view kCategory = "bridge.happy";

enum class Step { lock, preflight, resolveRef, conflictCheck, branchSwitch, worktreeAdd, spawn, terminal };
constexpr auto varnEnumNames(Step) {
  return support::makeEnumNames<Step>(
      "Step", {{Step::lock, "lock"},
               {Step::preflight, "preflight"},
               {Step::resolveRef, "resolveRef"},
               {Step::conflictCheck, "conflictCheck"},
               {Step::branchSwitch, "switch"},
               {Step::worktreeAdd, "worktreeAdd"},
               {Step::spawn, "spawn"},
               {Step::terminal, "terminal"}});
}
VARN_ENUM(RefKind, local, remote)
VARN_ENUM(TerminalOutcome, created, failed, unknown)

// The monotonic time now.
support::Instant start();
// Whole milliseconds from `since` to now, truncated.
std::int64_t elapsedMs(support::Instant since);
// The first 12 characters (the whole text when shorter).
std::string idPrefix(std::string_view text);
// The first 7 characters (the whole text when shorter).
std::string commitPrefix(std::string_view text);
// `local` below "refs/heads/", `remote` below "refs/remotes/", else none.
std::optional<RefKind> refKind(std::string_view fullRef);
// The command's case name without its payload ("listBranches", "switchBranch", ...).
std::string_view commandKind(const git::GitCommand& command);
// The error's case name ("invalidSelection", "branchSetupFailed", ...).
std::string_view code(domain::ThreadCreationError error);

// "creation_step": "step", and "durationMs", "code", "refKind", "commit" when given.
void step(Step step, std::string_view operationID, std::optional<std::int64_t> durationMs = std::nullopt,
          std::optional<std::string> code = std::nullopt, std::optional<RefKind> refKind = std::nullopt,
          std::optional<std::string> commitPrefix = std::nullopt);
// "creation_terminal": "outcome", and "code" when given.
void terminal(TerminalOutcome outcome, std::string_view operationID, std::optional<std::string> code = std::nullopt);
// "machine_bash": "command", "exitCode", "durationMs"; no correlation key.
void machineBash(const git::GitCommand& command, std::int32_t exitCode, std::int64_t durationMs);

}  // namespace varn::happy::CreationObservability
