/*
 * Carries one reply body over a subscription as a run of non-empty frames. The sender cuts the
 * body into slices and awaits each send in turn; the reader appends frames until the stream ends.
 * No total length travels with them, so the end of the stream is what completes a reply.
 */
#include "peer-protocol/chunked_read.h"

#include "peer-bindings/iroh_client.h"
#include "peer-bindings/iroh_server.h"
#include "support/error.h"

namespace varn::peer_protocol {

support::Task<support::Bytes> readChunkedReply(std::shared_ptr<peer_bindings::IrohSubscription> subscription,
                                               std::size_t limit) {
  support::Bytes joined;
  for (;;) {
    std::optional<support::Bytes> frame = co_await subscription->next();
    if (!frame) break;
    if (frame->empty()) support::raise(ChunkedReadError::emptyFrame, "a chunked read sent an empty frame");
    // joined never exceeds limit, so this subtraction cannot wrap. With a limit of 100 and 90
    // bytes joined, a frame of 10 passes and one of 11 fails before it is copied.
    if (frame->size() > limit - joined.size()) {
      support::raise(ChunkedReadError::replyTooLarge, "the reply passes its limit");
    }
    joined.insert(joined.end(), frame->begin(), frame->end());
  }
  if (joined.empty()) support::raise(ChunkedReadError::emptyReply, "the chunked read ended with nothing");
  co_return joined;
}

// sliceBytes must be above zero, because offset advances by it. 70,000 bytes at the default size
// give slices of 32,768, 32,768 and 4,464.
std::vector<support::Bytes> replySlices(support::ByteView reply, std::size_t sliceBytes) {
  std::vector<support::Bytes> slices;
  for (std::size_t offset = 0; offset < reply.size(); offset += sliceBytes) {
    const auto slice = reply.subspan(offset, std::min(sliceBytes, reply.size() - offset));
    slices.emplace_back(slice.begin(), slice.end());
  }
  return slices;
}

support::Task<void> sendChunkedReply(std::shared_ptr<peer_bindings::IrohSubscriptionOutput> output,
                                     support::Bytes reply, std::size_t sliceBytes) {
  std::vector<support::Bytes> slices = replySlices(reply, sliceBytes);
  for (support::Bytes& slice : slices) {
    co_await output->send(std::move(slice));
  }
}

}  // namespace varn::peer_protocol
