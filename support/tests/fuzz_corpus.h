#pragma once
// Replays a fuzzer's corpus as a test, for the libraries whose decoders have
// libFuzzer targets: the target's check runs on every file of the folder,
// and any exception it lets out (a broken property, or a failure that is not
// the decoder's own refusal) fails the test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/bytes.h"

namespace varn::support::testing {

// `folder` is relative to the source tree; at least `atLeast` files are expected.
inline void replayCorpus(const std::filesystem::path& folder, const std::function<void(ByteView)>& check,
                         std::size_t atLeast) {
  const char* source = std::getenv("VARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "VARN_SOURCE_DIR is not set";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(source) / folder)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes input{std::istreambuf_iterator<char>(in), {}};
    try {
      check(input);
    } catch (const std::exception& e) {
      ADD_FAILURE() << entry.path() << ": " << e.what();
    }
  }
  EXPECT_GE(files, atLeast) << folder;
}

}  // namespace varn::support::testing
