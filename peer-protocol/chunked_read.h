#pragma once
// Chunked reads: one reply body carried in consecutive slices, one per
// subscription frame, joined in order by the reader until the stream ends.

#include <cstddef>
#include <memory>
#include <vector>

#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::peer_bindings {
class IrohSubscription;
class IrohSubscriptionOutput;
}  // namespace varn::peer_bindings

namespace varn::peer_protocol {

// Why a chunked read failed on the reader's side.
VARN_ENUM(ChunkedReadError, replyTooLarge, emptyFrame, emptyReply)

// Slices of one reply; the last holds the remainder.
inline constexpr std::size_t kReplySliceBytes = 32'768;

// Joins the frames of a chunked read; fails with ChunkedReadError when the
// joined reply would pass `limit`, a frame is empty, or nothing arrived.
support::Task<support::Bytes> readChunkedReply(std::shared_ptr<peer_bindings::IrohSubscription> subscription,
                                               std::size_t limit);

// The slices of a reply (none for an empty one).
std::vector<support::Bytes> replySlices(support::ByteView reply, std::size_t sliceBytes = kReplySliceBytes);

// Sends a reply as a chunked read.
support::Task<void> sendChunkedReply(std::shared_ptr<peer_bindings::IrohSubscriptionOutput> output,
                                     support::Bytes reply, std::size_t sliceBytes = kReplySliceBytes);

}  // namespace varn::peer_protocol
