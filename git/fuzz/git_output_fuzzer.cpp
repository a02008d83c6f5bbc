// libFuzzer target: the readers of git's output (branch listing, numstat, a
// file's diff, the probe, failure messages) and the added-file patch on
// arbitrary bytes. Branch and path names reach this output from any
// repository a user cloned, so none of them may crash or contradict itself.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "git/fuzz/git_output_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!varn::git::fuzzing::checkGitOutput(text)) std::abort();
  return 0;
}
