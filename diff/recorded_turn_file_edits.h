#pragma once
// The files of one agent turn with their patches and line counts.
//
// `final` splits a host's whole git patch of a turn into one record per file:
// each file's path comes from git's headers and must be a safe relative path
// (no "..", ".", ".git" component, no control byte, no empty component), and
// each file's lines are counted with the unified diff parser. The split is
// all or nothing: one broken rule anywhere yields no files, not a partial
// list. `summarize` sums a turn's recorded per-call edits per file.
//
// Pure functions; a whole patch can be large, so callers run them off the
// interface thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::diff {

// One file change of a turn, made by one tool call.
struct RecordedTurnFileEdit {
  std::string id;  // the tool call's id
  std::string path;
  std::string patch;  // a unified diff
  friend bool operator==(const RecordedTurnFileEdit& a, const RecordedTurnFileEdit& b);
};

struct RecordedTurnFileEdits {
  std::string path;
  std::vector<std::string> patches;  // in the order they were recorded; one for a split file
  std::int64_t additions = 0;
  std::int64_t deletions = 0;

  friend bool operator==(const RecordedTurnFileEdits& a, const RecordedTurnFileEdits& b);

  // The files of a whole patch in patch order, or none at all.
  static std::vector<RecordedTurnFileEdits> final(std::string_view patch);

  // A path as git writes it after a header prefix: unquoted up to the first
  // tab, or quoted with only \", \\ and three-digit octal escapes (first
  // digit 0 to 3) whose bytes must be UTF-8. No value when it does not decode.
  static std::optional<std::string> decodedGitPath(std::string_view text);

  // The new path of a "diff --git " line, without its "b/".
  static std::optional<std::string> binaryPath(std::string_view line);

  // 1 to 4,096 bytes, no byte below 0x20 nor 0x7F, components between "/"
  // not empty and none ".", ".." or ".git" in any letter case.
  static bool validRelativePath(std::string_view path);

  // One record per path in the order paths first appear, with each edit's
  // patch appended and its hunks counted; an edit whose patch does not parse
  // is left out.
  static std::vector<RecordedTurnFileEdits> summarize(const std::vector<RecordedTurnFileEdit>& edits);
};

}  // namespace varn::diff
