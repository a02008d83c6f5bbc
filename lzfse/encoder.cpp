// The stream encoder: picks a block coding for each part of the input and
// writes the blocks, then the end-of-stream block.

#include <algorithm>
#include <cstring>
#include <limits>

#include "lzfse/compressed_block.h"
#include "lzfse/format.h"
#include "lzfse/lzfse.h"
#include "lzfse/lzvn.h"
#include "lzfse/match_finder.h"

namespace varn::lzfse {
namespace {

using namespace detail;

// Inputs shorter than this are tried as one LZVN block, and inputs from the
// second size on as compressed blocks; the smaller stream wins. A compressed
// block's tables cost more than they save on small inputs, and LZVN falls
// behind on larger ones.
constexpr std::size_t kLzvnBelowBytes = 8192;
constexpr std::size_t kCompressedFromBytes = 1024;
static_assert(kLzvnBelowBytes <= kLzvnMaxInputBytes);
// Inputs are parsed in segments of this size; matches stay inside a segment.
constexpr std::size_t kSegmentBytes = kMaxParseBytes;
constexpr ParseOptions kCompressedParse{kMaxDValue};
// Consecutive raw parts are merged into one block up to this size.
constexpr std::size_t kMaxRawBlockBytes = std::size_t{1} << 30;

class StreamEncoder {
 public:
  explicit StreamEncoder(std::size_t limit) : limit_(limit) {}

  bool fits() const { return out_.size() <= limit_; }
  Bytes take() { return std::move(out_); }

  void end() { append32(out_, kEndOfStreamMagic); }

  // A raw block, or more bytes for the raw block just written.
  void raw(ByteView data) {
    if (lastRaw_ && out_.size() - *lastRaw_ - kRawHeaderBytes + data.size() <= kMaxRawBlockBytes) {
      const std::size_t size = out_.size() - *lastRaw_ - kRawHeaderBytes + data.size();
      for (std::size_t i = 0; i < 4; ++i) out_[*lastRaw_ + 4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
      out_.insert(out_.end(), data.begin(), data.end());
      return;
    }
    lastRaw_ = out_.size();
    append32(out_, kRawMagic);
    append32(out_, static_cast<std::uint32_t>(data.size()));
    out_.insert(out_.end(), data.begin(), data.end());
  }

  // One LZVN block, or a raw one where that is smaller.
  void small(ByteView data) {
    Bytes payload;
    encodeLzvn(data, payload);
    if (payload.size() + kLzvnHeaderBytes >= data.size() + kRawHeaderBytes) {
      raw(data);
      return;
    }
    lastRaw_.reset();
    append32(out_, kLzvnMagic);
    append32(out_, static_cast<std::uint32_t>(data.size()));
    append32(out_, static_cast<std::uint32_t>(payload.size()));
    out_.insert(out_.end(), payload.begin(), payload.end());
  }

  // Compressed blocks, each replaced by a raw block where that is smaller.
  // Gives false as soon as the output passes the limit.
  bool compressed(ByteView segment);

 private:
  class BlockBuilder;

  std::size_t limit_;
  Bytes out_;
  std::optional<std::size_t> lastRaw_;  // where the last block starts, when it is raw
};

// Gathers the literals and L, M, D entries of one compressed block and
// starts a new block when a per-block limit would be passed.
class StreamEncoder::BlockBuilder {
 public:
  BlockBuilder(ByteView data, StreamEncoder& encoder) : data_(data), encoder_(encoder) {
    // Room for a full block, or the whole input when it is smaller.
    literals_.resize(std::min<std::size_t>(kMaxLiteralsPerBlock, data.size()) + kLiteralSlack);
    entries_.reserve(std::min<std::size_t>(kMaxMatchesPerBlock, data.size() / 4 + 1));
  }

  // `literalLength` literals at `position`, then a match (or none).
  void add(std::size_t position, std::uint32_t literalLength, std::uint32_t matchLength, std::uint32_t distance) {
    if (entries_.size() == kMaxMatchesPerBlock || literalCount_ + literalLength > kMaxLiteralsPerBlock) {
      flush(position);
    }
    appendLiterals(data_.data() + position, literalLength);
    std::uint32_t code = 0;  // repeat the previous distance
    if (matchLength == 0) {
      // A decoder may check the distance of an entry without a match too: use
      // one that is always valid (literals come first, so 1 is).
      if (previous_ == 0) code = previous_ = 1;
    } else if (distance != previous_) {
      code = previous_ = distance;
    }
    entries_.push_back({literalLength, matchLength, code});
  }

  // Most runs are a few bytes: copied in 16-byte chunks into the room kept
  // past the literals (the buffer is sized once), instead of a library call
  // per run.
  void appendLiterals(const std::uint8_t* from, std::size_t count) {
    const std::size_t at = literalCount_;
    literalCount_ += count;
    if (literals_.size() < literalCount_ + kLiteralSlack) literals_.resize(literalCount_ + kLiteralSlack);
    std::uint8_t* to = literals_.data() + at;
    if (static_cast<std::size_t>(data_.data() + data_.size() - from) < count + kLiteralSlack) {
      std::memcpy(to, from, count);  // near the end of the input: no reading past it
      return;
    }
    for (std::size_t i = 0; i < count; i += 16) std::memcpy(to + i, from + i, 16);
  }

  void flush(std::size_t end) {
    if (entries_.empty()) return;
    const ByteView raw = data_.subspan(start_, end - start_);
    const EncodedBlock block = encodeCompressedBlock(static_cast<std::uint32_t>(raw.size()),
                                                     ByteView(literals_.data(), literalCount_), entries_);
    Bytes header;
    appendV2Header(header, block.header);
    if (header.size() + block.payload.size() < raw.size() + kRawHeaderBytes) {
      encoder_.lastRaw_.reset();
      Bytes& out = encoder_.out_;
      out.insert(out.end(), header.begin(), header.end());
      out.insert(out.end(), block.payload.begin(), block.payload.end());
    } else {
      encoder_.raw(raw);
    }
    literalCount_ = 0;
    entries_.clear();
    previous_ = 0;  // distances are never repeated across blocks
    start_ = end;
  }

 private:
  // Room that a chunked copy may write past the literals, and read past a run.
  static constexpr std::size_t kLiteralSlack = 16;

  ByteView data_;
  StreamEncoder& encoder_;
  std::size_t start_ = 0;
  std::uint32_t previous_ = 0;
  std::vector<std::uint8_t> literals_;  // the block's literals, then room for chunked copies
  std::size_t literalCount_ = 0;
  std::vector<LmdEntry> entries_;
};

bool StreamEncoder::compressed(ByteView segment) {
  BlockBuilder block(segment, *this);
  std::size_t position = 0;
  for (const Sequence& s : findSequences(segment, kCompressedParse)) {
    std::uint32_t literalLength = s.literalLength;
    while (literalLength > kMaxLValue) {
      block.add(position, kMaxLValue, 0, 0);
      position += kMaxLValue;
      literalLength -= kMaxLValue;
    }
    std::uint32_t matchLength = s.matchLength;
    std::uint32_t part = std::min(matchLength, kMaxMValue);
    if (literalLength > 0 || part > 0) block.add(position, literalLength, part, s.distance);
    position += literalLength + part;
    for (matchLength -= part; matchLength > 0; matchLength -= part) {
      part = std::min(matchLength, kMaxMValue);
      block.add(position, 0, part, s.distance);
      position += part;
    }
    if (!fits()) return false;
  }
  block.flush(position);
  return fits();
}

}  // namespace

std::optional<Bytes> compressWithin(ByteView input, std::size_t maxStreamBytes) {
  std::optional<Bytes> best;
  if (input.size() < kLzvnBelowBytes) {
    StreamEncoder encoder(maxStreamBytes);
    if (!input.empty()) encoder.small(input);
    encoder.end();
    if (encoder.fits()) best = encoder.take();
  }
  if (input.size() >= kCompressedFromBytes) {
    // Only a smaller stream than the LZVN one is of use.
    StreamEncoder encoder(best ? std::min(maxStreamBytes, best->size() - 1) : maxStreamBytes);
    bool fits = true;
    for (std::size_t at = 0; fits && at < input.size(); at += kSegmentBytes) {
      fits = encoder.compressed(input.subspan(at, std::min(kSegmentBytes, input.size() - at)));
    }
    encoder.end();
    if (fits && encoder.fits()) best = encoder.take();
  }
  return best;
}

Bytes compress(ByteView input) { return *compressWithin(input, std::numeric_limits<std::size_t>::max()); }

}  // namespace varn::lzfse
