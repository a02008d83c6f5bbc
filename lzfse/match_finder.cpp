#include "lzfse/match_finder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace varn::lzfse::detail {
namespace {

constexpr std::uint32_t kMinMatch = 4;
// A 4-byte match this far back costs about as much as four literals.
constexpr std::uint32_t kFarShortMatch = 8192;
constexpr int kMinHashBits = 10;
constexpr int kSkipShift = 8;
// A match this long is not worth delaying by a literal for a longer one.
constexpr std::uint32_t kLazyBelow = 32;
constexpr int kMaxHashBits = 16;

std::uint32_t read32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t read64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

int ceilLog2(std::size_t n) { return n <= 1 ? 0 : static_cast<int>(std::bit_width(n - 1)); }

struct Candidate {
  std::uint32_t length = 0;
  std::uint32_t distance = 0;
};

class HashChains {
 public:
  HashChains(ByteView data, const ParseOptions& options) : data_(data.data()), size_(data.size()), options_(options) {
    hashBits_ = std::clamp(ceilLog2(size_), kMinHashBits, kMaxHashBits);
    head_.assign(std::size_t{1} << hashBits_, -1);
    const std::size_t window = std::min<std::size_t>(size_, std::size_t{options.maxDistance} + 1);
    chain_.assign(std::size_t{1} << std::max(ceilLog2(window), 1), -1);
    chainMask_ = chain_.size() - 1;
  }

  // Positions can be hashed while four bytes remain.
  bool hashable(std::size_t pos) const { return pos + kMinMatch <= size_; }

  void insert(std::size_t pos) {
    const std::uint32_t h = hash(pos);
    chain_[pos & chainMask_] = head_[h];
    head_[h] = static_cast<std::int32_t>(pos);
  }

  // The longest match at `pos` (preferring `repeatDistance` when about as
  // long, since a repeated distance codes in very few bits).
  Candidate best(std::size_t pos, std::uint32_t repeatDistance) const {
    const std::size_t limit = size_ - pos;
    Candidate found;
    if (repeatDistance != 0 && repeatDistance <= pos) {
      const std::uint32_t length = commonLength(pos, pos - repeatDistance, limit);
      if (length >= kMinMatch) found = {length, repeatDistance};
    }
    // Another distance must beat a repeated one by two bytes to pay for itself.
    std::size_t toBeat = found.length == 0 ? 0 : found.length + 1;
    std::int32_t candidate = head_[hash(pos)];
    for (int depth = options_.maxChain; candidate >= 0 && depth > 0 && toBeat < limit; --depth) {
      const std::size_t distance = pos - static_cast<std::size_t>(candidate);
      if (distance > options_.maxDistance) break;
      const std::size_t at = static_cast<std::size_t>(candidate);
      // Only a candidate that agrees on the bytes just up to the length to
      // beat can beat it.
      const bool promising = toBeat >= 3 ? read32(data_ + at + toBeat - 3) == read32(data_ + pos + toBeat - 3)
                                         : data_[at + toBeat] == data_[pos + toBeat];
      if (promising) {
        const std::uint32_t length = commonLength(pos, at, limit);
        if (length > toBeat) {
          found = {length, static_cast<std::uint32_t>(distance)};
          toBeat = length;
          if (length >= options_.niceLength) break;
        }
      }
      const std::int32_t next = chain_[at & chainMask_];
      if (next >= candidate) break;
      candidate = next;
    }
    if (found.length < kMinMatch || (found.length == kMinMatch && found.distance > kFarShortMatch)) return {};
    return found;
  }

 private:
  std::uint32_t hash(std::size_t pos) const {
    return (read32(data_ + pos) * 2654435761u) >> (32 - hashBits_);
  }

  std::uint32_t commonLength(std::size_t a, std::size_t b, std::size_t limit) const {
    std::size_t n = 0;
    while (n + 8 <= limit) {
      const std::uint64_t diff = read64(data_ + a + n) ^ read64(data_ + b + n);
      if (diff != 0) return static_cast<std::uint32_t>(n + (std::countr_zero(diff) >> 3));
      n += 8;
    }
    while (n < limit && data_[a + n] == data_[b + n]) ++n;
    return static_cast<std::uint32_t>(n);
  }

  const std::uint8_t* data_;
  std::size_t size_;
  ParseOptions options_;
  int hashBits_;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> chain_;
  std::size_t chainMask_;
};

}  // namespace

std::vector<Sequence> findSequences(ByteView data, const ParseOptions& options) {
  assert(data.size() <= kMaxParseBytes);
  std::vector<Sequence> sequences;
  HashChains chains(data, options);
  std::size_t literalStart = 0;
  std::size_t pos = 0;
  std::uint32_t lastDistance = 0;
  while (chains.hashable(pos)) {
    Candidate match = chains.best(pos, lastDistance);
    chains.insert(pos);
    if (match.length == 0) {
      // In data that does not repeat, look at fewer positions the longer the
      // run of literals grows.
      pos += 1 + ((pos - literalStart) >> kSkipShift);
      continue;
    }
    // Lazy evaluation: a longer match one byte later is worth a literal.
    while (match.length < kLazyBelow && chains.hashable(pos + 1)) {
      const Candidate next = chains.best(pos + 1, lastDistance);
      if (next.length <= match.length) break;
      ++pos;
      chains.insert(pos);
      match = next;
    }
    sequences.push_back({static_cast<std::uint32_t>(pos - literalStart), match.length, match.distance});
    lastDistance = match.distance;
    const std::size_t end = pos + match.length;
    for (++pos; pos < end && chains.hashable(pos); ++pos) chains.insert(pos);
    pos = end;
    literalStart = end;
  }
  if (literalStart < data.size()) {
    sequences.push_back({static_cast<std::uint32_t>(data.size() - literalStart), 0, 0});
  }
  return sequences;
}

}  // namespace varn::lzfse::detail
