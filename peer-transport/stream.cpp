/*
 * Turns the callbacks of a QuicStream into reads and writes that tasks can await. Incoming results
 * go through keep() into a queue of chunks or a terminal result, and readers drain the queue
 * before they look at the terminal result. Readers and send-end waiters share one wakeup, so each
 * checks its own condition again after waking.
 */
#include "peer-transport/stream.h"

#include <algorithm>

namespace varn::peer_transport {

namespace {
// Bytes asked of QUIC per read: what the reader may hold beyond what its
// callers took, and so what it credits the peer ahead of them.
constexpr std::size_t kReadChunkBytes = 64 * 1024;
}  // namespace

struct PendingWrite::State {
  Wakeup done;  // moved on once, by the write's end
  std::optional<StreamError> result;
};

PendingWrite::PendingWrite(QuicStream& stream, support::Bytes bytes, bool final) : state_(std::make_shared<State>()) {
  // The handler shares ownership of the state, so the write can end after this PendingWrite is
  // gone.
  WriteHandler done = [state = state_](std::optional<StreamError> result) {
    state->result = result;
    state->done.notify();
  };
  if (final) {
    stream.writeFinal(std::move(bytes), std::move(done));
  } else {
    stream.write(std::move(bytes), std::move(done));
  }
}

support::Task<std::optional<StreamError>> PendingWrite::done() {
  // The copy keeps the state alive across the wait even if the PendingWrite is destroyed
  // meanwhile.
  auto state = state_;
  co_await state->done.changed(0);
  co_return state->result;
}

std::shared_ptr<Stream> Stream::make(std::shared_ptr<QuicStream> quic, support::Bytes buffered) {
  return std::shared_ptr<Stream>(new Stream(std::move(quic), std::move(buffered)));
}

Stream::Stream(std::shared_ptr<QuicStream> quic, support::Bytes buffered) : quic_(std::move(quic)) {
  if (!buffered.empty()) {
    buffered_ = buffered.size();
    chunks_.push_back(std::move(buffered));
  }
}

Stream::~Stream() = default;

support::Task<std::optional<StreamError>> Stream::write(support::Bytes bytes) {
  PendingWrite write(*quic_, std::move(bytes));
  co_return co_await write.done();
}

void Stream::stopSending(std::uint64_t code) {
  quic_->stopSending(code);
  // The QUIC layer fails the outstanding read; bytes buffered here are moot.
  chunks_.clear();
  // Both counters must be cleared with the chunks: readers test `buffered_`, and a stale count
  // would have readSome() return empty data instead of the stop.
  frontOffset_ = 0;
  buffered_ = 0;
  // An end or error recorded earlier is kept.
  if (!terminal_) terminal_ = StreamError{StreamFailure::locallyStopped, code};
  wakeup_.notify();
}

void Stream::fill() {
  // At most one QUIC read is outstanding; a second waiter relies on the wakeup of the first one's
  // arrival.
  if (reading_ || terminal_) return;
  reading_ = true;
  quic_->read(kReadChunkBytes, [weak = weak_from_this()](StreamRead result) {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before keep() notifies, so that a reader it wakes can start the next read.
    self->reading_ = false;
    self->keep(std::move(result));
  });
}

bool Stream::fillNow() {
  if (reading_ || terminal_) return false;
  auto result = quic_->readNow(kReadChunkBytes);
  if (!result) return false;
  keep(std::move(*result));
  return true;
}

void Stream::keep(StreamRead result) {
  if (auto* data = std::get_if<StreamData>(&result)) {
    // Data arriving after the terminal result, as after stopSending(), is dropped.
    if (!terminal_) {
      buffered_ += data->bytes.size();
      chunks_.push_back(std::move(data->bytes));
    }
  } else if (!terminal_) {
    terminal_ = std::move(result);
  }
  wakeup_.notify();
}

// Takes up to `maxBytes` across chunks, remembering how far the front one is used. With 6 bytes
// left of a 10-byte front chunk and 5 in the next, a take of 8 drops the first chunk and leaves
// `frontOffset_` at 2.
std::size_t Stream::take(std::size_t maxBytes, support::Bytes& out) {
  std::size_t taken = 0;
  while (taken < maxBytes && !chunks_.empty()) {
    auto& front = chunks_.front();
    const std::size_t available = front.size() - frontOffset_;
    const std::size_t n = std::min(available, maxBytes - taken);
    taken += n;
    if (out.empty() && frontOffset_ == 0 && n == front.size()) {
      out = std::move(front);  // the whole chunk: no copy
      chunks_.pop_front();
      continue;
    }
    const auto from = front.begin() + static_cast<std::ptrdiff_t>(frontOffset_);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(n));
    frontOffset_ += n;
    if (frontOffset_ == front.size()) {
      chunks_.pop_front();
      frontOffset_ = 0;
    }
  }
  buffered_ -= taken;
  return taken;
}

support::Task<StreamRead> Stream::readSome(std::size_t maxBytes) {
  // A request for 0 would otherwise return empty data without progress.
  maxBytes = std::max<std::size_t>(1, maxBytes);
  for (;;) {
    if (buffered_ > 0) {
      StreamData data;
      take(maxBytes, data.bytes);
      co_return data;
    }
    if (terminal_) co_return *terminal_;
    if (fillNow()) continue;
    // The version is read before fill(), so an arrival between the two and the wait still ends the
    // wait.
    const std::uint64_t seen = wakeup_.version();
    fill();
    co_await wakeup_.changed(seen);
  }
}

support::Task<ExactRead> Stream::readExact(std::size_t length) {
  ExactRead result;
  result.bytes.reserve(std::min<std::size_t>(length, kReadChunkBytes * 4));
  // Bytes are taken only once all of them are there, so a cancelled read
  // leaves the stream as it found it.
  for (;;) {
    if (buffered_ >= length) {
      take(length, result.bytes);
      result.complete = true;
      co_return result;
    }
    if (terminal_) {
      // A short read hands over what is left: with 4 bytes buffered, a clean end and a `length` of
      // 10, the result has 4 bytes, `complete` false and no error.
      take(buffered_, result.bytes);
      if (auto* error = std::get_if<StreamError>(&*terminal_)) result.error = *error;
      co_return result;
    }
    if (fillNow()) continue;
    const std::uint64_t seen = wakeup_.version();
    fill();
    co_await wakeup_.changed(seen);
  }
}

support::Task<bool> Stream::skip(std::uint64_t length) {
  while (length > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kReadChunkBytes));
    const StreamRead read = co_await readSome(want);
    const auto* data = std::get_if<StreamData>(&read);
    if (data == nullptr) co_return false;
    // Counts what actually came, since readSome() may return less than `want`.
    length -= data->bytes.size();
  }
  co_return true;
}

void Stream::watchSendEnd() {
  if (watchingSend_) return;
  watchingSend_ = true;
  quic_->onSendEnded([weak = weak_from_this()](std::optional<StreamError> result) {
    auto self = weak.lock();
    if (!self) return;
    // The outer optional now holds a value even for a clean end, whose inner optional is empty;
    // sendEnded() waits on the outer one.
    self->sendEnd_ = result;
    self->wakeup_.notify();
  });
}

support::Task<std::optional<StreamError>> Stream::sendEnded() {
  watchSendEnd();
  for (;;) {
    if (sendEnd_) co_return *sendEnd_;
    const std::uint64_t seen = wakeup_.version();
    co_await wakeup_.changed(seen);
  }
}

bool Stream::stoppedByPeer() const {
  // Stays false until watchSendEnd() has been called and its callback has run.
  return sendEnd_ && *sendEnd_ && (*sendEnd_)->failure == StreamFailure::peerStopped;
}

}  // namespace varn::peer_transport
