#pragma once
// The payload of compressed blocks ("bvx1", "bvx2"): a literal stream coded
// with four interleaved FSE states, then a stream of (L, M, D) triples coded
// with one state each. Internal to the library.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "lzfse/format.h"
#include "lzfse/lzvn.h"

namespace varn::lzfse::detail {

// One step of a block: copy `literalLength` literals, then `matchLength`
// bytes from `distance` back. A distance of 0 repeats the block's previous
// distance.
struct LmdEntry {
  std::uint32_t literalLength = 0;  // at most kMaxLValue
  std::uint32_t matchLength = 0;    // at most kMaxMValue
  std::uint32_t distance = 0;       // at most kMaxDValue

  bool operator==(const LmdEntry&) const = default;
};

// Gives new elements no value: a vector of bytes that are written before
// they are read then grows without filling them with zeros first.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Reusable working memory of the block decoder.
struct BlockScratch {
  // The decoded literals, then kWideCopyOverrun bytes that copies may read.
  std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> literals;
};

// Decodes the payload that follows `header` (exactly its literal and L, M, D
// payload bytes) into `out`, which it must fill exactly. Throws `LzfseError`.
// Uses the best instruction set this processor has.
void decodeCompressedBlock(const CompressedHeader& header, ByteView payload, OutputWindow& out,
                           BlockScratch& scratch);

// The instruction sets the block decoder is compiled for; the same streams
// give the same bytes and errors with each. Named for tests.
enum class DecoderIsa { baseline, bmi2 };
bool decoderIsaSupported(DecoderIsa isa);
void decodeCompressedBlock(const CompressedHeader& header, ByteView payload, OutputWindow& out,
                           BlockScratch& scratch, DecoderIsa isa);

// Appends a "bvx2" block that produces `rawBytes` bytes from `literals` (at
// most kMaxLiteralsPerBlock) and `entries` (at most kMaxMatchesPerBlock). The
// entries are written as given; the caller makes them consistent.
void appendCompressedBlock(Bytes& out, std::uint32_t rawBytes, ByteView literals,
                           std::span<const LmdEntry> entries);

// The header and payload `appendCompressedBlock` would write, for tests that
// rewrite a header before appending it.
struct EncodedBlock {
  CompressedHeader header;
  Bytes payload;
};
EncodedBlock encodeCompressedBlock(std::uint32_t rawBytes, ByteView literals, std::span<const LmdEntry> entries);

}  // namespace varn::lzfse::detail
