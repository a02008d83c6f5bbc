/*
 * Builds the log records for thread creation and git commands, with the small helpers that shape
 * their values. A caller takes a time with start(), does its work, and hands elapsedMs() of that
 * time to step() or machineBash(). step() and terminal() cut the operation id themselves, whereas
 * the caller shortens a commit or classifies a ref before passing it in. Records leave through one
 * shared Logger, the only state kept here.
 */
#include "bridges/happy/agent-socket/creation_observability.h"

#include "observability/logger.h"
#include "support/visit.h"

namespace varn::happy::CreationObservability {

namespace {

// Built on first use rather than at program start, so it does not depend on the order in which
// other files' statics are set up. C++ runs this initialisation once even when threads race to it.
const observability::Logger& logger() {
  static const observability::Logger log{std::string(kCategory)};
  return log;
}

std::string prefix(std::string_view text, std::size_t count) {
  // Characters, not bytes: a cut never splits a UTF-8 sequence.
  std::size_t at = 0;
  std::size_t taken = 0;
  while (at < text.size() && taken < count) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length of the sequence; an ASCII byte or a stray continuation byte
    // counts as one character. For "é🎯x" and a count of 2, `at` goes 0, 2, 6 and the result is
    // "é🎯".
    std::size_t length = 1;
    if (byte >= 0xF0) length = 4;
    else if (byte >= 0xE0) length = 3;
    else if (byte >= 0xC0) length = 2;
    // A sequence broken off at the end of the text would carry `at` past it, hence the clamp.
    at = std::min(text.size(), at + length);
    ++taken;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

support::Instant start() { return support::ContinuousClock::now(); }

std::int64_t elapsedMs(support::Instant since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(support::ContinuousClock::now() - since).count();
}

std::string idPrefix(std::string_view text) { return prefix(text, 12); }

std::string commitPrefix(std::string_view text) { return prefix(text, 7); }

// Needs the full ref name: "refs/heads/main" is local, but plain "main" or "refs/tags/v1" gives
// none.
std::optional<RefKind> refKind(std::string_view fullRef) {
  if (fullRef.starts_with("refs/heads/")) return RefKind::local;
  if (fullRef.starts_with("refs/remotes/")) return RefKind::remote;
  return std::nullopt;
}

std::string_view commandKind(const git::GitCommand& command) {
  using namespace git::GitCommands;
  // There is no catch-all case, so a command type added to the variant does not compile until it
  // is named here.
  return std::visit(support::Overloaded{
                        [](const ListBranches&) { return std::string_view("listBranches"); },
                        [](const ResolveRef&) { return std::string_view("resolveRef"); },
                        [](const BranchExists&) { return std::string_view("branchExists"); },
                        [](const WorktreeAdd&) { return std::string_view("worktreeAdd"); },
                        [](const SwitchBranch&) { return std::string_view("switchBranch"); },
                        [](const MergeBase&) { return std::string_view("mergeBase"); },
                        [](const DiffNumstat&) { return std::string_view("diffNumstat"); },
                        [](const DiffFile&) { return std::string_view("diffFile"); },
                        [](const Probe&) { return std::string_view("probe"); },
                        [](const HeadExists&) { return std::string_view("headExists"); },
                        [](const CurrentBranch&) { return std::string_view("currentBranch"); },
                        [](const StatusPorcelain&) { return std::string_view("statusPorcelain"); },
                        [](const ResolveOriginHead&) { return std::string_view("resolveOriginHead"); }},
                    command.value());
}

std::string_view code(domain::ThreadCreationError error) { return support::rawValue(error); }

void step(Step step, std::string_view operationID, std::optional<std::int64_t> durationMs,
          std::optional<std::string> code, std::optional<RefKind> refKind, std::optional<std::string> commitPrefix) {
  // In this body `step`, `code`, `refKind` and `commitPrefix` are the parameters, which hide the
  // functions of the same names. The commit is therefore logged at the length it was given.
  observability::LogFields fields{{"step", observability::public_(std::string(support::rawValue(step)))}};
  if (durationMs) fields.emplace("durationMs", observability::public_(std::to_string(*durationMs)));
  if (code) fields.emplace("code", observability::public_(std::move(*code)));
  if (refKind) fields.emplace("refKind", observability::public_(std::string(support::rawValue(*refKind))));
  if (commitPrefix) fields.emplace("commit", observability::public_(std::move(*commitPrefix)));
  logger().info("creation_step", idPrefix(operationID), std::move(fields));
}

void terminal(TerminalOutcome outcome, std::string_view operationID, std::optional<std::string> code) {
  observability::LogFields fields{{"outcome", observability::public_(std::string(support::rawValue(outcome)))}};
  if (code) fields.emplace("code", observability::public_(std::move(*code)));
  logger().info("creation_terminal", idPrefix(operationID), std::move(fields));
}

// Only the case name is taken from the command, so its arguments do not reach the public fields.
void machineBash(const git::GitCommand& command, std::int32_t exitCode, std::int64_t durationMs) {
  logger().info("machine_bash", std::nullopt,
                {{"command", observability::public_(std::string(commandKind(command)))},
                 {"exitCode", observability::public_(std::to_string(exitCode))},
                 {"durationMs", observability::public_(std::to_string(durationMs))}});
}

}  // namespace varn::happy::CreationObservability
