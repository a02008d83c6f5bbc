// libFuzzer target: the ".git" pointer file reader on arbitrary text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "connector/git_watch/fuzz/gitdir_line_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = varn::connector::fuzz::replayGitdirLine(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
