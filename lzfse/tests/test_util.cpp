/*
 * Walks a stream block by block from the headers alone, decoding no payload, and makes repeatable
 * test data: each generator seeds its own engine, so its result depends only on the arguments.
 */
#include "lzfse/tests/test_util.h"

#include <random>

#include "lzfse/compressed_block.h"

namespace varn::lzfse::tests {

using namespace detail;

std::vector<std::string> blockKinds(ByteView stream) {
  std::vector<std::string> kinds;
  std::size_t at = 0;
  while (at + 4 <= stream.size()) {
    const std::uint32_t magic = load32(stream.data() + at);
    // Recorded before the magic is judged, so an unknown one still appears, as the last entry.
    kinds.emplace_back(reinterpret_cast<const char*>(stream.data() + at), 4);
    if (magic == kEndOfStreamMagic) break;
    if (magic == kRawMagic) {
      at += kRawHeaderBytes + load32(stream.data() + at + 4);
    } else if (magic == kLzvnMagic) {
      at += kLzvnHeaderBytes + load32(stream.data() + at + 8);
    } else if (magic == kCompressedV2Magic || magic == kCompressedV1Magic) {
      CompressedHeader header;
      const ByteView rest = stream.subspan(at);
      // The reader's result counts the header; the two payload sizes it filled in cover the rest
      // of the block.
      at += (magic == kCompressedV2Magic ? readV2Header(rest, header) : readV1Header(rest, header)) +
            header.literalPayloadBytes + header.lmdPayloadBytes;
    } else {
      break;
    }
  }
  return kinds;
}

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  // Keeps the low 8 bits of each 32-bit draw.
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

Bytes jsonDocument(std::size_t size) {
  static constexpr std::string_view kRoles[] = {"user", "assistant", "tool"};
  static constexpr std::string_view kWords[] = {
      "session", "build",  "the",     "file",   "update",  "returns", "error", "check", "value",
      "config",  "branch", "pending", "commit", "message", "into",    "with",  "after", "reads"};
  std::mt19937 rng(7);
  std::string out = "[";
  // The size is tested only between records, so the last one overshoots it; a size of 0 or 1 gives
  // just "[]".
  for (int i = 0; out.size() < size; ++i) {
    if (i > 0) out += ",";
    out += "{\"id\":\"" + std::to_string(100000 + i * 7) + "\",\"role\":\"" + std::string(kRoles[rng() % 3]) +
           "\",\"createdAt\":" + std::to_string(1700000000 + i * 13) + ",\"text\":\"";
    // From 3 to 22 words, so record lengths vary.
    const int words = 3 + static_cast<int>(rng() % 20);
    for (int w = 0; w < words; ++w) {
      if (w > 0) out += " ";
      out += kWords[rng() % std::size(kWords)];
    }
    out += "\",\"tokens\":" + std::to_string(rng() % 5000) + "}";
  }
  out += "]";
  return Bytes(out.begin(), out.end());
}

}  // namespace varn::lzfse::tests
