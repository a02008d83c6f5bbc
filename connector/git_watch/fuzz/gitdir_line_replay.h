#pragma once
// One step of the ".git" pointer file fuzzer, shared with the test that
// replays its corpus: the reader never throws; what it names is non-empty,
// holds no line break, has no blanks at either end, and reads back unchanged
// from the line a pointer file would hold for it.

#include <string>
#include <string_view>

#include "connector/git_watch/host_git_watch_paths.h"
#include "support/text.h"

namespace varn::connector::fuzz {

inline std::string replayGitdirLine(std::string_view text) {
  std::optional<std::string> named;
  try {
    named = HostGitWatchPaths::gitdirLine(text);
  } catch (const std::exception& error) {
    return std::string("unexpected exception: ") + error.what();
  }
  if (!named) return {};
  if (named->empty()) return "names an empty path";
  if (named->find_first_of("\n\r\v\f") != std::string::npos) return "named path holds a line break";
  if (support::trimWhitespace(*named) != *named) return "named path keeps blanks at an end";
  if (HostGitWatchPaths::gitdirLine("gitdir: " + *named + "\n") != named) return "named path does not read back";
  return {};
}

}  // namespace varn::connector::fuzz
