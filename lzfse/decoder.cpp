// The stream decoder: walks the blocks of a stream and hands each to its
// block decoder, with the output bounded by the caller.

#include <algorithm>

#include "lzfse/compressed_block.h"
#include "lzfse/format.h"
#include "lzfse/lzfse.h"
#include "lzfse/lzvn.h"
#include "support/error.h"

namespace varn::lzfse {
namespace {

using namespace detail;
using support::raise;

class StreamDecoder {
 public:
  StreamDecoder(ByteView stream, std::size_t maxOutputBytes) : stream_(stream), maxOutput_(maxOutputBytes) {}

  Bytes run() {
    for (;;) {
      need(4, "stream ends before its end-of-stream block");
      const std::uint32_t magic = load32(at());
      switch (magic) {
        case kEndOfStreamMagic:
          position_ += 4;
          if (position_ != stream_.size()) raise(LzfseError::trailingData);
          // Drops the copies' scratch bytes. Not `resize`: whether the
          // compiler inlines its growth path, which is never taken here,
          // changed with unrelated code and cost small streams 8 %.
          out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(produced_), out_.end());
          return std::move(out_);
        case kRawMagic:
          rawBlock();
          break;
        case kLzvnMagic:
          lzvnBlock();
          break;
        case kCompressedV1Magic:
        case kCompressedV2Magic:
          compressedBlock(magic);
          break;
        default:
          raise(LzfseError::unknownBlock);
      }
    }
  }

 private:
  const std::uint8_t* at() const { return stream_.data() + position_; }
  std::size_t remaining() const { return stream_.size() - position_; }

  void need(std::uint64_t bytes, const char* what) const {
    if (remaining() < bytes) raise(LzfseError::truncated, what);
  }

  // Makes room for a block of `bytes` output bytes, within the caller's
  // bound, and the scratch bytes after them that copies may write.
  OutputWindow grow(std::uint32_t bytes) {
    const std::size_t start = produced_;
    if (bytes > maxOutput_ - start) raise(LzfseError::outputLimitExceeded);
    const std::size_t wanted = start + bytes;
    if (wanted + kOutputSlackBytes > out_.size()) {
      const std::size_t doubled = std::min(maxOutput_, std::max(wanted, 2 * produced_));
      out_.resize(doubled + kOutputSlackBytes);
    }
    produced_ = wanted;
    return {out_.data(), start, wanted};
  }

  void rawBlock() {
    need(kRawHeaderBytes, "raw block header");
    const std::uint32_t rawBytes = load32(at() + 4);
    need(kRawHeaderBytes + std::uint64_t{rawBytes}, "raw block");
    const OutputWindow window = grow(rawBytes);
    std::copy_n(at() + kRawHeaderBytes, rawBytes, window.begin + window.position);
    position_ += kRawHeaderBytes + rawBytes;
  }

  void lzvnBlock() {
    need(kLzvnHeaderBytes, "LZVN block header");
    const std::uint32_t rawBytes = load32(at() + 4);
    const std::uint32_t payloadBytes = load32(at() + 8);
    need(kLzvnHeaderBytes + std::uint64_t{payloadBytes}, "LZVN block");
    OutputWindow window = grow(rawBytes);
    decodeLzvn(ByteView(at() + kLzvnHeaderBytes, payloadBytes), window);
    position_ += kLzvnHeaderBytes + payloadBytes;
  }

  void compressedBlock(std::uint32_t magic) {
    CompressedHeader header;
    const ByteView rest = stream_.subspan(position_);
    const std::size_t headerBytes =
        magic == kCompressedV1Magic ? readV1Header(rest, header) : readV2Header(rest, header);
    const std::uint64_t payloadBytes = std::uint64_t{header.literalPayloadBytes} + header.lmdPayloadBytes;
    need(headerBytes + payloadBytes, "compressed block");
    OutputWindow window = grow(header.rawBytes);
    decodeCompressedBlock(header, rest.subspan(headerBytes, payloadBytes), window, scratch_);
    position_ += headerBytes + payloadBytes;
  }

  ByteView stream_;
  std::size_t maxOutput_;
  std::size_t position_ = 0;
  Bytes out_;               // the output, then scratch bytes for the copies
  std::size_t produced_ = 0;  // bytes of output the blocks so far made
  BlockScratch scratch_;
};

}  // namespace

Bytes decompress(ByteView stream, std::size_t maxOutputBytes) {
  return StreamDecoder(stream, maxOutputBytes).run();
}

}  // namespace varn::lzfse
