#pragma once
// What every reader of git's output must hold for any bytes at all: no crash,
// no exception, and results that agree with their input. Shared by the fuzzer
// and by the test that replays its corpus.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "git/conversation_git_diff_patch.h"
#include "git/git_parsers.h"
#include "git/git_queries.h"

namespace varn::git::fuzzing {

// False when a result contradicts its input.
inline bool checkGitOutput(std::string_view text) {
  const auto lines = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (const std::int64_t maxLines : {std::int64_t{0}, std::int64_t{3}, std::int64_t{500}, INT64_MAX}) {
    const GitBranchCatalog catalog = GitBranchCatalog::parse(text, 0, maxLines);
    if (static_cast<std::int64_t>(catalog.branches.size()) > std::min(maxLines, lines)) return false;
    if (catalog.rows().size() != catalog.branches.size()) return false;
    const GitBranchRows rows = GitBranchCatalog::parseRows(text, 0, maxLines);
    if (rows.rows != catalog.rows() || rows.truncated != catalog.truncated ||
        rows.undecodableLineCount != catalog.undecodableLineCount) {
      return false;
    }
    if (catalog.defaultBranchFullName && !catalog.defaultBranchFullName->starts_with("refs/heads/")) return false;
  }
  const auto stats = GitDiffParsing::parseNumstat(text);
  if (static_cast<std::int64_t>(stats.size()) > lines) return false;
  for (const GitDiffFileStat& stat : stats) {
    if (stat.isBinary != !stat.additions.has_value() || stat.additions.has_value() != stat.deletions.has_value()) {
      return false;
    }
    if (stat.viewable != GitDiffParsing::isViewablePath(stat.path)) return false;
  }
  const GitDiffFileContent diff = GitDiffParsing::parseDiffUnified(text, "p", 200, 5);
  if (diff.truncated ? !diff.unifiedText.empty() : diff.unifiedText != text) return false;
  const GitRepoFacts facts = GitRepoFacts::parse(text, 0);
  if (facts.isWorkTree != facts.repoRoot.has_value()) return false;
  (void)GitFailureClassifier::classifySwitch(text);
  (void)GitFailureClassifier::classifyWorktreeAdd(text);
  (void)GitQueries::isDevUntrackedIgnorable(text);
  const std::string patch = ConversationGitDiff::addedFilePatch(text, "p");
  if (patch.size() < text.size()) return false;
  return ConversationGitDiff::addedLineCount(text) <= lines;
}

}  // namespace varn::git::fuzzing
