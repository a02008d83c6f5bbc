#include "lzfse/match_finder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>

#include <emmintrin.h>

namespace varn::lzfse::detail {
namespace {

constexpr std::uint32_t kMinMatch = 4;
// A 4-byte match this far back costs about as much as four literals.
constexpr std::uint32_t kFarShortMatch = 8192;
constexpr int kSkipShift = 8;
// A match this long is not worth delaying by a literal for a longer one.
constexpr std::uint32_t kLazyBelow = 32;
// Positions remembered per hash value; the oldest drops out.
constexpr std::size_t kWays = 4;
// Positions are hashed on five bytes: four-byte keys are so common in text
// that their few slots fill with candidates that end after four bytes.
constexpr int kHashBytes = 5;
// About one bucket per four input bytes, within these bounds (a bucket is 32
// bytes: the largest table takes 512 KiB, about a second-level cache; larger
// ones were no better and slower).
constexpr int kMinBucketBits = 8;
constexpr int kMaxBucketBits = 14;
constexpr int kBytesPerBucketShift = 2;
// Inside a match every second position is remembered: the others mostly
// repeat what the table already holds, and would push older, different
// candidates out of their buckets (streams come out smaller, not larger).
constexpr std::size_t kInsertStride = 2;
// Of a match this long only the first and last kInsertEdgeBytes are
// remembered: its middle is found again through its start.
constexpr std::uint32_t kInsertAllBelow = 256;
constexpr std::size_t kInsertEdgeBytes = 32;
constexpr std::size_t kReservedSequences = std::size_t{1} << 16;
// Data whose matches average this long repeats whole records (log lines,
// say), whose fields the few newest positions of a hash rarely continue: there
// match starts also follow the older positions of their hash through chains,
// which costs little per byte since the matches are long. Judged on the first
// kTrialBytes.
constexpr std::size_t kChainedAbove = 30;
constexpr std::size_t kTrialBytes = std::size_t{1} << 13;
// Older positions looked at per lookup, and only for a match of this many
// bytes (shorter ones mostly end where any candidate would; longer ones are
// seldom beaten).
constexpr int kChainDepth = 8;
constexpr std::uint32_t kChainFrom = 16;
constexpr std::uint32_t kChainBelow = 64;
// With chains, a match below kChainBelow is still worth a literal for a
// longer one, and inside a match every sixth position is remembered: the
// chains find the older ones (pays for the deeper search; streams come out
// smaller).
constexpr std::uint32_t kChainedLazyBelow = kChainBelow;
constexpr std::size_t kChainedInsertStride = 6;
// Chains reach back no further than the largest distance.
constexpr std::size_t kChainWindow = std::size_t{1} << 18;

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

// The last kWays positions seen for a hash, newest first, with the four
// bytes at each, so that a candidate that only shares the hash costs no data
// load. The slots are compared and shifted four at a time.
struct alignas(8 * kWays) Bucket {
  std::array<std::uint32_t, kWays> next{};  // position + 1; 0 for an empty slot
  std::array<std::uint32_t, kWays> value{};
};
static_assert(kWays % 4 == 0);
constexpr std::size_t kLanes = kWays / 4;

__m128i load4(const std::uint32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
void store4(std::uint32_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// Bit k set where slot k holds `value`.
unsigned slotsHolding(const Bucket& b, std::uint32_t value) {
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(value));
  unsigned mask = 0;
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    const __m128i equal = _mm_cmpeq_epi32(load4(b.value.data() + 4 * lane), wanted);
    mask |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(equal))) << (4 * lane);
  }
  return mask;
}

// Moves every slot one on (the last drops out) and puts `first` in slot 0.
void shiftIn(std::uint32_t* slots, std::uint32_t first) {
  __m128i carry = _mm_cvtsi32_si128(static_cast<int>(first));
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    const __m128i old = load4(slots + 4 * lane);
    store4(slots + 4 * lane, _mm_or_si128(_mm_slli_si128(old, 4), carry));
    carry = _mm_srli_si128(old, 12);
  }
}

class MatchTable {
 public:
  MatchTable(ByteView data, const ParseOptions& options)
      : data_(data.data()), size_(data.size()), maxDistance_(options.maxDistance) {
    bucketBits_ = std::clamp(ceilLog2(size_) - kBytesPerBucketShift, kMinBucketBits, kMaxBucketBits);
    buckets_.resize(std::size_t{1} << bucketBits_);
  }

  // Positions can be hashed while four bytes remain.
  bool hashable(std::size_t pos) const { return pos + kMinMatch <= size_; }

  template <bool Chained>
  void insert(std::size_t pos) {
    push<Chained>(buckets_[hash(pos)], pos, read32(data_ + pos));
  }

  // From here on, positions are also chained to the older ones of their hash.
  void startChains() {
    assert(maxDistance_ < kChainWindow);
    chainMask_ = std::min(std::bit_ceil(size_), kChainWindow) - 1;
    chain_ = std::make_unique<std::uint32_t[]>(chainMask_ + 1);
  }

  // Starts loading the bucket a later lookup at `pos` will read.
  void prefetch(std::size_t pos) const { __builtin_prefetch(&buckets_[hash(pos)]); }

  // The longest match at `pos` (preferring `repeatDistance` when about as
  // long, since a repeated distance codes in very few bits); remembers `pos`.
  // Other distances are only tried for matches longer than `mustBeat`. With
  // chains, older positions are looked at too.
  template <bool Chained>
  [[gnu::always_inline]] Candidate bestAndInsert(std::size_t pos, std::uint32_t repeatDistance, std::uint32_t mustBeat = 0) {
    const std::uint32_t value = read32(data_ + pos);
    const std::size_t limit = size_ - pos;
    Candidate found;
    if (repeatDistance != 0 && repeatDistance <= pos && read32(data_ + pos - repeatDistance) == value) {
      found = {kMinMatch + commonLength(pos + kMinMatch, pos + kMinMatch - repeatDistance, limit - kMinMatch),
               repeatDistance};
    }
    // Another distance must beat a repeated one by two bytes to pay for itself.
    std::uint32_t toBeat = std::max(found.length == 0 ? 0 : found.length + 1, mustBeat);
    Bucket& b = buckets_[hash(pos)];
    const unsigned holding = slotsHolding(b, value);
    for (unsigned slots = holding; slots != 0; slots &= slots - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(slots));
      // An empty slot (0) lies before the start of the data.
      const std::size_t distance = pos + 1 - b.next[k];
      if (distance > maxDistance_ || distance > pos) continue;
      const std::size_t at = pos - distance;
      // Only a candidate that agrees on the bytes up to just past the length
      // to beat can beat it (the first four agree already).
      if (toBeat >= limit) continue;
      if (toBeat >= kMinMatch ? read32(data_ + at + toBeat - 3) != read32(data_ + pos + toBeat - 3)
                              : data_[at + toBeat] != data_[pos + toBeat]) {
        continue;
      }
      const std::uint32_t length = kMinMatch + commonLength(pos + kMinMatch, at + kMinMatch, limit - kMinMatch);
      if (length > toBeat) {
        found = {length, static_cast<std::uint32_t>(distance)};
        toBeat = length;
      }
    }
    // Older candidates exist only where every slot holds these four bytes (an
    // empty one holds zeros).
    if (Chained && (holding >> (kWays - 1)) != 0 && b.next[kWays - 1] != 0 && toBeat >= kChainFrom &&
        toBeat < kChainBelow) {
      followChain(pos, value, b.next[kWays - 1], toBeat, found);
    }
    push<Chained>(b, pos, value);
    if (found.length < kMinMatch || (found.length == kMinMatch && found.distance > kFarShortMatch)) return {};
    return found;
  }

 private:
  // Candidates older than the position `oldest - 1`, newest first, for a
  // match longer than `toBeat` (at least kMinMatch).
  void followChain(std::size_t pos, std::uint32_t value, std::uint32_t oldest, std::uint32_t& toBeat,
                   Candidate& found) const {
    const std::size_t limit = size_ - pos;
    std::uint32_t next = chain_[(oldest - 1) & chainMask_];
    for (int depth = kChainDepth; depth > 0 && next != 0 && toBeat < limit; --depth) {
      const std::size_t distance = pos + 1 - next;
      if (distance > maxDistance_) break;
      const std::size_t at = pos - distance;
      if (read32(data_ + at) == value && read32(data_ + at + toBeat - 3) == read32(data_ + pos + toBeat - 3)) {
        const std::uint32_t length = kMinMatch + commonLength(pos + kMinMatch, at + kMinMatch, limit - kMinMatch);
        if (length > toBeat) {
          found = {length, static_cast<std::uint32_t>(distance)};
          toBeat = length;
        }
      }
      const std::uint32_t older = chain_[(next - 1) & chainMask_];
      if (older >= next) break;  // not chained (before the chains started)
      next = older;
    }
  }

  // The last few positions, where eight bytes cannot be loaded, hash on
  // four bytes; they only miss matches of their own.
  std::uint32_t hash(std::size_t pos) const {
    if (pos + 8 > size_) return (read32(data_ + pos) * 2654435761u) >> (32 - bucketBits_);
    const std::uint64_t key = read64(data_ + pos) << (64 - 8 * kHashBytes);
    return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bucketBits_));
  }

  template <bool Chained>
  void push(Bucket& b, std::size_t pos, std::uint32_t value) {
    if constexpr (Chained) chain_[pos & chainMask_] = b.next[0];
    shiftIn(b.next.data(), static_cast<std::uint32_t>(pos + 1));
    shiftIn(b.value.data(), value);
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
  std::size_t maxDistance_;
  int bucketBits_;
  std::vector<Bucket> buckets_;
  std::size_t chainMask_ = 0;
  std::unique_ptr<std::uint32_t[]> chain_;  // position + 1 -> the previous of its hash, + 1
};

// Where a parse stands between its stretches.
struct ParseState {
  std::size_t literalStart = 0;
  std::size_t pos = 0;
  std::uint32_t lastDistance = 0;
};

// Adds the sequences of the data from `state` on. Without chains, stops
// after kTrialBytes if the matches so far are long enough to be worth
// chaining (returns true); the caller goes on with chains.
template <bool Chained>
[[gnu::always_inline]] inline bool parse(ByteView data, MatchTable& table, ParseState& state,
                                         std::vector<Sequence>& sequences) {
  const std::uint8_t* bytes = data.data();
  auto [literalStart, pos, lastDistance] = state;
  // Positions can be looked up while four bytes remain.
  const std::size_t lookable = data.size() - (kMinMatch - 1);
  std::size_t stop = Chained ? lookable : std::min(lookable, kTrialBytes);
  for (;;) {
    while (pos < stop) {
      Candidate match = table.bestAndInsert<Chained>(pos, lastDistance);
      std::size_t inserted = pos + 1;  // the match's positions from here on are not in the table
      if (match.length == 0) {
        // In data that does not repeat, look at fewer positions the longer the
        // run of literals grows.
        pos += 1 + ((pos - literalStart) >> kSkipShift);
        continue;
      }
      // Lazy evaluation: a longer match one byte later is worth a literal.
      while (match.length < (Chained ? kChainedLazyBelow : kLazyBelow) && table.hashable(pos + 1)) {
        const Candidate next = table.bestAndInsert<Chained>(pos + 1, lastDistance, match.length);
        inserted = pos + 2;
        if (next.length <= match.length) break;
        ++pos;
        match = next;
      }
      // Skipped positions and full buckets may hide the match's true start.
      while (pos > literalStart && pos > match.distance && bytes[pos - 1] == bytes[pos - 1 - match.distance]) {
        --pos;
        ++match.length;
      }
      sequences.push_back({static_cast<std::uint32_t>(pos - literalStart), match.length, match.distance});
      lastDistance = match.distance;
      const std::size_t end = pos + match.length;
      if (table.hashable(end)) table.prefetch(end);
      std::size_t at = inserted;
      if (match.length >= kInsertAllBelow) {
        for (; at < pos + kInsertEdgeBytes; at += kInsertStride) table.insert<Chained>(at);
        at = std::max(at, end - kInsertEdgeBytes);
      }
      const std::size_t stride = Chained ? kChainedInsertStride : kInsertStride;
      for (; at < end && table.hashable(at); at += stride) table.insert<Chained>(at);
      pos = end;
      literalStart = end;
    }
    if (stop == lookable) break;
    std::size_t matched = 0;
    for (const Sequence& s : sequences) matched += s.matchLength;
    if (matched > kChainedAbove * sequences.size()) {
      state = {literalStart, pos, lastDistance};
      return true;
    }
    stop = lookable;
  }
  state = {literalStart, pos, lastDistance};
  return false;
}

// Out of line: inlined beside the plain parse, it made that one slower
// (binary encode 6-10 %).
[[gnu::noinline]] void parseChained(ByteView data, MatchTable& table, ParseState& state,
                                    std::vector<Sequence>& sequences) {
  parse<true>(data, table, state, sequences);
}

}  // namespace

std::vector<Sequence> findSequences(ByteView data, const ParseOptions& options) {
  assert(data.size() <= kMaxParseBytes);
  std::vector<Sequence> sequences;
  // Text gives a sequence every 10 to 40 bytes: room for most inputs at
  // once, within a bound for the largest.
  sequences.reserve(std::min(data.size() / 16, kReservedSequences));
  MatchTable table(data, options);
  ParseState state;
  if (data.size() >= kMinMatch && parse<false>(data, table, state, sequences)) {
    table.startChains();
    parseChained(data, table, state, sequences);
  }
  if (state.literalStart < data.size()) {
    sequences.push_back({static_cast<std::uint32_t>(data.size() - state.literalStart), 0, 0});
  }
  return sequences;
}

}  // namespace varn::lzfse::detail
