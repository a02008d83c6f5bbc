/*
 * Moves stream bytes between the application and ngtcp2 for one QUIC connection. A write parks its
 * bytes in sendChunks and queues the stream; consumed() then moves the cursor over what QUIC took,
 * and onStreamAcked() frees what the peer has confirmed. In the other direction onStreamData()
 * stores bytes, serveReaders() matches them with waiting reads through takeRead(), and credit()
 * reopens the flow-control windows. Application handlers go through defer() instead of being
 * called while stream state is half changed. The two directions of a stream end separately, each
 * with its own error and end flags.
 */
#include "peer-transport/connection_core.h"

#include <ngtcp2/ngtcp2.h>

#include <algorithm>

namespace varn::peer_transport {

// Passes the new handle a share of the connection. The result is null once no connection handle is
// left, so a caller that has just opened a stream must be ready to undo it.
std::shared_ptr<QuicStream> ConnectionCore::streamHandle(const StreamRef& stream) {
  auto connection = handle_.lock();
  if (!connection) return nullptr;
  return std::shared_ptr<QuicStream>(new QuicStream(stream, std::move(connection)));
}

void ConnectionCore::deliverStream(const StreamRef& stream) {
  if (!incomingHandler_) {
    // The stream is already in streams_, so bytes that arrive while it waits here are still kept
    // for it.
    unclaimed_.push_back(stream);
    return;
  }
  auto handle = streamHandle(stream);
  if (!handle) return;  // the last connection handle is going; its close follows
  // The call holds its own copy of the handler pointer, so replacing incomingHandler_ before it
  // runs does not change who gets this stream.
  defer([handler = incomingHandler_, handle = std::move(handle)] { (*handler)(handle); });
}

// Serves waiting callers in the order they asked. A blocked attempt returns before the front
// handler is popped, so that caller keeps its place; another failure uses the handler up and
// answers it with connectionClosed.
void ConnectionCore::openPendingStreams() {
  while (!pendingOpens_.empty() && active()) {
    std::int64_t id = -1;
    const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return;  // again when the peer raises its limit
    auto handler = std::move(pendingOpens_.front());
    pendingOpens_.pop_front();
    std::shared_ptr<QuicStream> handle;
    if (rv == 0) {
      auto stream = std::make_shared<StreamCore>(id, true);
      streams_.emplace(id, stream);
      handle = streamHandle(stream);
      // QUIC has the stream by now but nobody can own it, so it is shut down there and forgotten
      // here, and the caller gets the error below.
      if (!handle) {
        ngtcp2_conn_shutdown_stream(conn_, id, 0);
        streams_.erase(id);
      }
    }
    if (handle) {
      defer([handler = std::move(handler), handle = std::move(handle)] { handler(handle); });
    } else {
      defer([handler = std::move(handler)] { handler(QuicError::connectionClosed); });
    }
  }
}

std::shared_ptr<QuicStream> ConnectionCore::openStreamNow() {
  // Callers already in pendingOpens_ come first; an open here would take the stream ID they are
  // waiting for.
  if (!pendingOpens_.empty() || !active()) return nullptr;
  std::int64_t id = -1;
  if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) != 0) return nullptr;
  auto stream = std::make_shared<StreamCore>(id, true);
  streams_.emplace(id, stream);
  auto handle = streamHandle(stream);
  if (!handle) {
    ngtcp2_conn_shutdown_stream(conn_, id, 0);
    streams_.erase(id);
  }
  return handle;
}

// The flag keeps a stream from standing in the queue twice, however many writes come before it is
// sent.
void ConnectionCore::enqueueSend(const StreamRef& stream) {
  if (stream->queuedForSend) return;
  stream->queuedForSend = true;
  sendQueue_.push_back(stream);
}

// Records that QUIC took length bytes; a negative length means it took no stream data. With chunks
// of 100 and 50 bytes and the cursor at the start, a length of 120 leaves cursorChunk 1,
// cursorOffset 20 and submitted 120. The write ending at 100 is then done and the one ending at
// 150 still waits.
void ConnectionCore::consumed(StreamCore& stream, std::int64_t length, bool fin) {
  if (length < 0) return;
  stream.submitted += static_cast<std::uint64_t>(length);
  auto left = static_cast<std::uint64_t>(length);
  while (left > 0 && stream.cursorChunk < stream.sendChunks.size()) {
    const std::size_t available = stream.sendChunks[stream.cursorChunk].size() - stream.cursorOffset;
    if (left >= available) {
      left -= available;
      ++stream.cursorChunk;
      stream.cursorOffset = 0;
    } else {
      stream.cursorOffset += static_cast<std::size_t>(left);
      left = 0;
    }
  }
  // The finish counts only when no queued byte is left behind it. If all bytes were acknowledged
  // before the finish went out, the sending side ends right here.
  if (fin && stream.submitted == stream.queuedEnd) {
    stream.finSubmitted = true;
    endSendIfDelivered(stream);
  }
  // A write is done when QUIC has taken its last byte, not when the peer has it. End offsets do
  // not fall from front to back, so the loop may stop at the first one not reached.
  while (!stream.writers.empty() && stream.writers.front().first <= stream.submitted) {
    auto done = std::move(stream.writers.front().second);
    stream.writers.pop_front();
    if (done) defer([done = std::move(done)] { done(std::nullopt); });
  }
}

void ConnectionCore::failWriters(StreamCore& stream, const StreamError& error) {
  // Deferred handlers never run inside this loop.
  for (auto& [end, done] : stream.writers) {
    if (done) defer([done = std::move(done), error] { done(error); });
  }
  stream.writers.clear();
}

// Settles the sending side once: the first result wins and stays in sendEndResult for a handler
// that is registered later.
void ConnectionCore::endSend(StreamCore& stream, std::optional<StreamError> result) {
  if (stream.sendEnded) return;
  stream.sendEnded = true;
  stream.sendEndResult = result;
  if (stream.sendEndHandler) {
    defer([handler = std::move(stream.sendEndHandler), result] { handler(result); });
    // A moved-from handler need not be empty, so it is cleared explicitly.
    stream.sendEndHandler = {};
  }
}

// The sending side has ended cleanly once it is finished and the peer has
// acknowledged every byte. QUIC resends a lost finish on its own, so the
// finish itself need not have been acknowledged yet.
void ConnectionCore::endSendIfDelivered(StreamCore& stream) {
  if (stream.finSubmitted && !stream.sendError && stream.acked >= stream.queuedEnd) endSend(stream, std::nullopt);
}

// sendError is set before anything is reported, so writes made from now on fail with the same
// code. A side that has already ended or failed keeps its first result.
void ConnectionCore::sendRefused(StreamCore& stream, std::uint64_t code) {
  if (stream.sendEnded || stream.sendError) return;
  const StreamError error{StreamFailure::peerStopped, code};
  stream.sendError = error;
  failWriters(stream, error);
  endSend(stream, error);
}

void ConnectionCore::applyStopSending() {
  for (const auto& notice : qlog_.takeStopSending()) {
    // A notice may name a stream that has closed in the meantime; it is then skipped.
    const auto found = streams_.find(notice.streamId);
    if (found != streams_.end()) sendRefused(*found->second, notice.code);
  }
}

namespace {

// The room of a chunk of received bytes once a stream carries more than one
// datagram at a time.
constexpr std::size_t kBulkChunkBytes = 64 * 1024;

}  // namespace

// A stream's bytes arrive a datagram at a time. A stream that gets one
// datagram before its reader took the last (a bulk transfer) keeps them in
// large chunks: many datagrams share one allocation, and a chunk is handed to
// the reader whole, moved rather than copied. A request's lone datagram
// stays a chunk of its exact size.
void ConnectionCore::keepReceived(StreamCore& stream, const std::uint8_t* data, std::size_t length) {
  // With datagrams of 1200 bytes and a slow reader, the first gets an exact chunk. The second
  // finds that chunk full and opens one of 65536 bytes, which takes 54 datagrams (64800 bytes)
  // before the next has to open another. recvBulk stays set, so later chunks are large even after
  // the reader catches up.
  if (!stream.recvChunks.empty()) {
    stream.recvBulk = true;
    auto& last = stream.recvChunks.back();
    if (last.capacity() - last.size() >= length) {
      last.insert(last.end(), data, data + length);
      return;
    }
  }
  std::vector<std::uint8_t> chunk;
  chunk.reserve(stream.recvBulk ? std::max(length, kBulkChunkBytes) : length);
  chunk.insert(chunk.end(), data, data + length);
  stream.recvChunks.push_back(std::move(chunk));
}

// What one read hands out now: bytes, the end, or the error; no value when
// it has to wait.
std::optional<StreamRead> ConnectionCore::takeRead(StreamCore& stream, std::size_t maxBytes) {
  // Bytes go out before an end or an error, so a reader still gets what arrived before the
  // connection closed. A reset or a local stop empties the buffer first to avoid just that.
  if (stream.recvBuffered > 0) {
    std::vector<std::uint8_t> out;
    auto& front = stream.recvChunks.front();
    const bool bulkChunk = front.capacity() >= kBulkChunkBytes && front.size() <= maxBytes;
    // A chunk can be moved out only while none of it has been read. A bulk chunk goes out even if
    // it is smaller than maxBytes, so a read may return less than is buffered.
    if (stream.recvFrontOffset == 0 && (front.size() == stream.recvBuffered || front.size() == maxBytes || bulkChunk)) {
      out = std::move(front);  // the whole of what is wanted or there, or a chunk of many datagrams: no copy
      stream.recvChunks.pop_front();
    } else {
      // Several datagrams' bytes at once: one hand-over instead of one each.
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, stream.recvBuffered));
      // With maxBytes 1000 and two exact chunks of 600, this copies 600 and then 400 bytes. The
      // second chunk stays in front with recvFrontOffset 400, and recvBuffered drops to 200.
      out.reserve(wanted);
      while (out.size() < wanted) {
        auto& chunk = stream.recvChunks.front();
        const std::size_t take = std::min(wanted - out.size(), chunk.size() - stream.recvFrontOffset);
        const auto from = chunk.begin() + static_cast<std::ptrdiff_t>(stream.recvFrontOffset);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(take));
        stream.recvFrontOffset += take;
        if (stream.recvFrontOffset == chunk.size()) {
          stream.recvChunks.pop_front();
          stream.recvFrontOffset = 0;
        }
      }
    }
    stream.recvBuffered -= out.size();
    // The peer gets new credit when bytes are handed out, not when they arrive, so a slow reader
    // holds the sender back.
    credit(stream, out.size());
    return StreamData{std::move(out)};
  }
  // A local stop outranks a finish that has already arrived: after stopSending() a read reports
  // the stop, not a normal end.
  if (stream.recvError && stream.recvError->failure == StreamFailure::locallyStopped) return *stream.recvError;
  if (stream.finReceived) {
    // Further reads get the end again; the flag makes a later stopSending() do nothing.
    stream.endDelivered = true;
    return StreamEnd{};
  }
  if (stream.recvError) return *stream.recvError;
  return std::nullopt;
}

// Answers reads in the order they were made and stops at the first that has to wait. Once the end
// or an error is reached, all remaining readers get it in this one pass.
void ConnectionCore::serveReaders(StreamCore& stream) {
  while (!stream.readers.empty()) {
    auto result = takeRead(stream, stream.readers.front().first);
    if (!result) return;
    auto handler = std::move(stream.readers.front().second);
    stream.readers.pop_front();
    if (handler) defer([handler = std::move(handler), result = std::move(*result)]() mutable { handler(std::move(result)); });
  }
}

std::optional<StreamRead> ConnectionCore::readNow(const StreamRef& stream, std::size_t maxBytes) {
  // Reads already waiting have a claim on the next bytes, so an immediate read must not overtake
  // them.
  if (!stream->readers.empty()) return std::nullopt;
  // A limit of zero could make takeRead() hand out empty data while bytes are waiting, so it is
  // raised to one.
  return takeRead(*stream, std::max<std::size_t>(1, maxBytes));
}

void ConnectionCore::credit(StreamCore& stream, std::uint64_t length) {
  if (length == 0 || !active()) return;
  // A stream that is finished or closed gets no more bytes and needs no larger window. The
  // connection's window is shared by all streams and has to grow in either case.
  if (!stream.closedInQuic && !stream.finReceived) ngtcp2_conn_extend_max_stream_offset(conn_, stream.id, length);
  ngtcp2_conn_extend_max_offset(conn_, length);
  creditSinceFlush_ += length;
  // Small amounts add up until they reach kPromptCredit, so that not every small read asks for a
  // flush.
  if (creditSinceFlush_ >= kPromptCredit) {
    scheduleFlush();
  } else {
    wakeSoon();
  }
}

void ConnectionCore::discardReceived(StreamCore& stream) {
  const std::uint64_t dropped = stream.recvBuffered;
  stream.recvChunks.clear();
  stream.recvFrontOffset = 0;
  stream.recvBuffered = 0;
  // The stream needs no more credit, but the connection's share comes back.
  if (dropped > 0 && active()) {
    ngtcp2_conn_extend_max_offset(conn_, dropped);
    scheduleFlush();
  }
}

void ConnectionCore::endStreams() {
  const StreamError closed{StreamFailure::connectionClosed, 0};
  auto end = [&](StreamCore& stream) {
    if (!stream.sendEnded) {
      if (!stream.sendError) stream.sendError = closed;
      failWriters(stream, *stream.sendError);
      endSend(stream, *stream.sendError);
    }
    // A stream whose finish has arrived keeps its normal end: its reader can still take the
    // buffered bytes and then the end, even with the connection gone.
    if (!stream.recvError && !stream.finReceived) stream.recvError = closed;
    serveReaders(stream);
  };
  for (auto& [id, stream] : streams_) end(*stream);
  // An unclaimed stream may also be in streams_, or may have closed and left it. Ending one twice
  // is harmless, as the first pass has set its flags.
  for (auto& stream : unclaimed_) end(*stream);
  sendQueue_.clear();
}

int ConnectionCore::onStreamOpen(std::int64_t id) {
  auto stream = std::make_shared<StreamCore>(id, false);
  // The stream is registered before it is delivered, because the data, reset and close callbacks
  // find it by this ID.
  streams_.emplace(id, stream);
  deliverStream(stream);
  return 0;
}

int ConnectionCore::onStreamData(std::uint32_t flags, std::int64_t id, const std::uint8_t* data, std::size_t length) {
  const auto found = streams_.find(id);
  if (found == streams_.end()) return 0;
  StreamCore& stream = *found->second;
  if (stream.recvError) {
    // Stopped or reset here: nobody reads these bytes, but the connection's
    // credit for them comes back.
    if (length > 0) ngtcp2_conn_extend_max_offset(conn_, length);
    return 0;
  }
  if (length > 0) {
    keepReceived(stream, data, length);
    stream.recvBuffered += length;
  }
  // Set before readers are served, so a read waiting behind the last bytes gets the end in the
  // same pass. A finish may also come with no bytes at all.
  if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) stream.finReceived = true;
  serveReaders(stream);
  return 0;
}

int ConnectionCore::onStreamAcked(std::int64_t id, std::uint64_t offset, std::uint64_t length) {
  const auto found = streams_.find(id);
  if (found == streams_.end()) return 0;
  StreamCore& stream = *found->second;
  // ngtcp2 resends from the memory of these chunks, so a chunk must stay until all of it is
  // acknowledged. With chunks of 100 and 50 bytes, the cursor in the second and acked at 120, the
  // first is freed and sendBase becomes 100; the second stays whole.
  stream.acked = std::max(stream.acked, offset + length);
  // Only chunks before the cursor can be wholly acknowledged.
  while (stream.cursorChunk > 0 && stream.sendBase + stream.sendChunks.front().size() <= stream.acked) {
    stream.sendBase += stream.sendChunks.front().size();
    stream.sendChunks.pop_front();
    --stream.cursorChunk;
  }
  endSendIfDelivered(stream);
  return 0;
}

int ConnectionCore::onStreamReset(std::int64_t id, std::uint64_t code) {
  const auto found = streams_.find(id);
  if (found == streams_.end()) return 0;
  StreamCore& stream = *found->second;
  // Once the finish has arrived, the data is complete and a late reset must not take it from the
  // reader.
  if (stream.finReceived || stream.recvError) return 0;
  // Dropped before the error is served, since takeRead() would otherwise hand out the old bytes
  // first.
  discardReceived(stream);
  stream.recvError = StreamError{StreamFailure::peerReset, code};
  serveReaders(stream);
  return 0;
}

int ConnectionCore::onStreamClose(std::uint32_t flags, std::int64_t id, std::uint64_t code) {
  const auto found = streams_.find(id);
  if (found == streams_.end()) return 0;
  // This copy keeps the stream alive after it is erased from streams_ below.
  const StreamRef stream = found->second;
  stream->closedInQuic = true;
  const std::uint64_t errorCode = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0 ? code : 0;
  // A finish that was submitted counts as delivered when QUIC closes the stream. With neither a
  // finish nor an error of our own, the close is reported as the peer's refusal.
  if (!stream->sendEnded) {
    if (stream->sendError) {
      endSend(*stream, *stream->sendError);
    } else if (stream->finSubmitted) {
      endSend(*stream, std::nullopt);
    } else {
      sendRefused(*stream, errorCode);
    }
  }
  failWriters(*stream, stream->sendError.value_or(StreamError{StreamFailure::finished, 0}));
  // QUIC no longer retransmits from these bytes.
  stream->sendChunks.clear();
  stream->cursorChunk = 0;
  stream->cursorOffset = 0;
  if (!stream->finReceived && !stream->recvError) {
    discardReceived(*stream);
    stream->recvError = StreamError{StreamFailure::peerReset, errorCode};
    serveReaders(*stream);
  }
  streams_.erase(found);
  // ngtcp2 leaves it to the application to give back the slot of a closed stream the peer opened.
  // Without this the peer would run into its stream limit for good.
  if (!stream->local && active()) ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
  return 0;
}

// Returns true only if bytes were queued and a flush is worthwhile. In the other cases done has
// been scheduled or stored here, so the caller must not use it again.
bool ConnectionCore::queueWrite(const StreamRef& stream, std::vector<std::uint8_t>& bytes, WriteHandler& done) {
  auto fail = [&](const StreamError& error) {
    if (done) defer([done = std::move(done), error] { done(error); });
    return false;
  };
  if (stream->sendError) return fail(*stream->sendError);
  if (stream->finRequested) return fail({StreamFailure::finished, 0});
  if (!active()) return fail({StreamFailure::connectionClosed, 0});
  // An empty write works as a marker: it is done once everything queued before it is submitted.
  // With submitted 120 and queuedEnd 150 it waits for offset 150.
  if (bytes.empty()) {
    if (stream->submitted == stream->queuedEnd) {
      if (done) defer([done = std::move(done)] { done(std::nullopt); });
    } else {
      stream->writers.emplace_back(stream->queuedEnd, std::move(done));
    }
    return false;
  }
  stream->queuedEnd += bytes.size();
  stream->sendChunks.push_back(std::move(bytes));
  // queuedEnd only grows, which gives writers the order that consumed() relies on.
  stream->writers.emplace_back(stream->queuedEnd, std::move(done));
  enqueueSend(stream);
  return true;
}

void ConnectionCore::write(const StreamRef& stream, std::vector<std::uint8_t> bytes, WriteHandler done) {
  if (queueWrite(stream, bytes, done)) scheduleFlush();
}

void ConnectionCore::writeFinal(const StreamRef& stream, std::vector<std::uint8_t> bytes, WriteHandler done) {
  // The result does not matter here: the finish has to be sent even if there were no bytes to
  // queue.
  queueWrite(stream, bytes, done);
  if (stream->finRequested || stream->sendError || stream->sendEnded) return;
  // Set before the flush, so the last bytes and the finish can leave together.
  stream->finRequested = true;
  if (!active()) return;
  enqueueSend(stream);
  flushNow();
}

void ConnectionCore::finish(const StreamRef& stream) {
  if (stream->finRequested || stream->sendError || stream->sendEnded) return;
  stream->finRequested = true;
  if (!active()) return;
  // Queued even with no bytes left, because the finish itself still has to be sent.
  enqueueSend(stream);
  scheduleFlush();
}

void ConnectionCore::reset(const StreamRef& stream, std::uint64_t code) {
  if (stream->sendEnded || stream->sendError) return;
  // QUIC is told only while it still knows the stream; the waiting writes and the end handler are
  // answered in any case.
  if (active() && !stream->closedInQuic) ngtcp2_conn_shutdown_stream_write(conn_, stream->id, code);
  const StreamError error{StreamFailure::locallyReset, code};
  stream->sendError = error;
  failWriters(*stream, error);
  endSend(*stream, error);
  scheduleFlush();
}

void ConnectionCore::read(const StreamRef& stream, std::size_t maxBytes, ReadHandler handler) {
  // The read joins the queue even if bytes are ready, which keeps reads in order. Its handler is
  // deferred, so it does not run inside this call.
  stream->readers.emplace_back(std::max<std::size_t>(1, maxBytes), std::move(handler));
  serveReaders(*stream);
}

void ConnectionCore::stopSending(const StreamRef& stream, std::uint64_t code) {
  if (stream->recvError || stream->endDelivered) return;
  // Worked out before the state changes below. After a finish or a close the peer has nothing left
  // to stop.
  const bool stopping = active() && !stream->closedInQuic && !stream->finReceived;
  if (stopping) ngtcp2_conn_shutdown_stream_read(conn_, stream->id, code);
  // The unread bytes go first, so waiting readers get locallyStopped and the connection gets its
  // credit back.
  discardReceived(*stream);
  stream->recvError = StreamError{StreamFailure::locallyStopped, code};
  serveReaders(*stream);
  // Only a STOP_SENDING needs sending; a stream whose end has arrived asks
  // for nothing (a flush now would send a lone acknowledgement).
  if (stopping) scheduleFlush();
}

// There is room for one handler, and a later call replaces an earlier one. If the sending side has
// already ended, the stored result is reported.
void ConnectionCore::onSendEnded(const StreamRef& stream, SendEndHandler handler) {
  if (!handler) return;
  if (stream->sendEnded) {
    defer([handler = std::move(handler), result = stream->sendEndResult] { handler(result); });
  } else {
    stream->sendEndHandler = std::move(handler);
  }
}

// A released stream that was neither finished nor failed ends normally: bytes already queued still
// go out, followed by a finish. Only its unread input is given up.
void ConnectionCore::streamReleased(const StreamRef& stream) {
  stream->sendEndHandler = {};
  if (!stream->sendError && !stream->finRequested) finish(stream);
  stopSending(stream, 0);
}

}  // namespace varn::peer_transport
