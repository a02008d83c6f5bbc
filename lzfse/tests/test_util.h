#pragma once
// Helpers shared by the codec's tests: test data, stream assembly and the
// check that a stream is refused with a given code.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "lzfse/format.h"
#include "lzfse/lzfse.h"
#include "support/error.h"

namespace varn::lzfse::tests {

inline constexpr std::size_t kTestLimit = std::size_t{64} << 20;

inline std::filesystem::path sourceDir() {
  const char* root = std::getenv("VARN_SOURCE_DIR");
  return root ? std::filesystem::path(root) / "lzfse" : std::filesystem::current_path();
}

inline Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline Bytes testData(std::string_view name) { return readFile(sourceDir() / "tests/data" / name); }

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes word32(std::uint32_t v) {
  Bytes out;
  detail::append32(out, v);
  return out;
}

inline const Bytes kEnd = bytes("bvx$");

// The error code `decompress` refuses `stream` with, or nullopt when it
// decodes. Any other exception fails the test.
inline std::optional<LzfseError> refusal(ByteView stream, std::size_t limit = kTestLimit) {
  try {
    decompress(stream, limit);
    return std::nullopt;
  } catch (const support::Error& e) {
    const auto code = e.as<LzfseError>();
    EXPECT_TRUE(code.has_value()) << e.what();
    return code;
  }
}

// Block kinds of a well-formed stream, by magic ("bvx2", "bvxn", ...),
// end-of-stream block included.
std::vector<std::string> blockKinds(ByteView stream);

// Pseudo-random bytes from a fixed seed.
Bytes randomBytes(std::size_t size, std::uint32_t seed);

// A JSON array of message records of about `size` bytes, varied enough to
// look like real transcripts.
Bytes jsonDocument(std::size_t size);

}  // namespace varn::lzfse::tests
