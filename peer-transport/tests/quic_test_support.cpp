/*
 * Drives an io_context by hand and runs QUIC endpoints and streams on it without a network. The
 * run helpers differ in what ends them: a condition, a span of time or a quiet context. The two
 * advance functions alternate settling the context with moving the manual clock. Datagrams sent on
 * one MemoryPath are posted to the linked path's endpoint, so they arrive only while the context
 * runs. The stream helpers chain each read or write from the previous one's callback and record
 * progress in a shared object that the test inspects.
 */
#include "peer-transport/tests/quic_test_support.h"

#include <gtest/gtest.h>

namespace varn::peer_transport::testing {

namespace quic_test_support {

// However busy the io_context stays, the helpers that run it until it is
// quiet give up after this long of real time and fail the test.
constexpr std::chrono::seconds kQuietLimit{120};

}  // namespace quic_test_support

// The condition is tested before any handler runs and again after each single one. Once the
// context has no work left, this returns early instead of waiting out the limit.
bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    if (io.stopped()) {
      io.restart();
      if (io.poll() == 0 && io.stopped()) return done();  // nothing left that could change anything
      continue;
    }
    io.run_one_for(deadline - now);
  }
  return true;
}

void runFor(boost::asio::io_context& io, std::chrono::milliseconds span) {
  // A context that ran out of work stays stopped, and run_for would then return at once.
  io.restart();
  io.run_for(span);
}

void drain(boost::asio::io_context& io) {
  const auto deadline = std::chrono::steady_clock::now() + quic_test_support::kQuietLimit;
  io.restart();
  while (io.poll() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the io_context still had work after " << quic_test_support::kQuietLimit.count() << " s";
      return;
    }
    io.restart();
  }
}

bool settle(boost::asio::io_context& io, std::chrono::steady_clock::time_point deadline) {
  int quiet = 0;
  while (quiet < 2) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    io.restart();
    // Any handler that runs resets the count: polls that run 3, 0, 1, 0, 0 handlers settle only at
    // the fifth.
    quiet = io.poll() == 0 ? quiet + 1 : 0;
  }
  return true;
}

void settle(boost::asio::io_context& io) {
  if (!settle(io, std::chrono::steady_clock::now() + quic_test_support::kQuietLimit)) {
    ADD_FAILURE() << "the io_context did not go quiet in " << quic_test_support::kQuietLimit.count() << " s";
  }
}

std::shared_ptr<support::ManualClock> manualClock() {
  return std::make_shared<support::ManualClock>(support::Date{0}, support::Instant{std::chrono::hours(1)});
}

bool advanceUntil(boost::asio::io_context& io, support::ManualClock& clock, const std::function<bool()>& done,
                  std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  // Real time is bounded too: the virtual limit plus time for the work.
  const auto deadline = std::chrono::steady_clock::now() + limit + quic_test_support::kQuietLimit;
  if (!settle(io, deadline)) return done();
  for (std::chrono::milliseconds moved{0}; !done(); moved += step) {
    if (moved >= limit || std::chrono::steady_clock::now() >= deadline) return false;
    // Work of other threads (a relay server) lands before time moves on, so
    // virtual time never runs ahead of what they could do in it.
    io.restart();
    io.run_one_for(step);
    if (!settle(io, deadline)) return done();
    // Checked before the clock moves, so virtual time stays where the condition came true.
    if (done()) return true;
    clock.advance(step);
    if (!settle(io, deadline)) return done();
  }
  return true;
}

// The last step is shortened to land exactly on the span: 25 ms in steps of 10 moves 10, 10 and 5.
// The step must be positive or the loop does not end.
void advanceBy(boost::asio::io_context& io, support::ManualClock& clock, std::chrono::milliseconds span,
               std::chrono::milliseconds step) {
  settle(io);
  for (std::chrono::milliseconds moved{0}; moved < span; moved += step) {
    clock.advance(std::min(step, span - moved));
    settle(io);
  }
}

// Each side holds the other weakly, so linked paths do not keep each other alive.
void MemoryPath::link(const std::shared_ptr<MemoryPath>& a, const std::shared_ptr<MemoryPath>& b) {
  a->peer_ = b;
  b->peer_ = a;
}

void MemoryPath::send(const PacketAddress&, std::span<const std::uint8_t> datagram) {
  if (closed_) return;
  // Counts lost datagrams too, but not those sent after close.
  const std::size_t index = sent++;
  if (lose && lose(index, datagram)) {
    ++lost;
    return;
  }
  if (auto peer = peer_.lock()) peer->inject(std::vector<std::uint8_t>(datagram.begin(), datagram.end()));
}

void MemoryPath::inject(std::vector<std::uint8_t> datagram) {
  if (closed_) return;  // its endpoint has closed it, and may be gone
  const auto peer = peer_.lock();
  const PacketAddress from = peer ? peer->seenAs.value_or(peer->local_) : PacketAddress{};
  owner_.post([this, from, datagram = std::move(datagram)] {
    // Checked again because the path may close between the post and this handler. A datagram
    // handled before start() has set a receiver is dropped.
    if (closed_) return;
    auto receiver = receiver_;  // the endpoint may close the path while it reads
    if (receiver) receiver(from, datagram);
  });
}

std::vector<std::uint8_t> pattern(std::size_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> out(length);
  // 131 is odd, so the product takes all 256 byte values before repeating. The shifted term adds
  // one per 4096 bytes, so neighbouring blocks differ: with seed 0, byte 0 is 0, byte 1 is 131 and
  // byte 4096 is 1.
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + (i >> 12) + seed) & 0xFF);
  return out;
}

namespace quic_test_support {

void readNext(const std::shared_ptr<QuicStream>& stream, const std::shared_ptr<Received>& received) {
  stream->read(64 * 1024, [stream, received](StreamRead result) {
    if (auto* data = std::get_if<StreamData>(&result)) {
      received->bytes.insert(received->bytes.end(), data->bytes.begin(), data->bytes.end());
      readNext(stream, received);
      return;
    }
    // Only an end or an error gets here, which makes done() true and stops the chain.
    received->last = std::move(result);
  });
}

// Ten bytes in chunks of 4 go out as 4, 4 and 2, and the call at offset 10 finishes the stream.
// Empty input finishes without a write. The chunk must be positive, or the offset would not
// advance.
void writeNext(const std::shared_ptr<QuicStream>& stream, const std::shared_ptr<std::vector<std::uint8_t>>& bytes,
               std::size_t offset, std::size_t chunk, bool finish, const std::shared_ptr<Sent>& sent) {
  if (offset >= bytes->size()) {
    if (finish) {
      stream->finish();
      sent->finished = true;
    }
    return;
  }
  const std::size_t length = std::min(chunk, bytes->size() - offset);
  std::vector<std::uint8_t> part(bytes->begin() + static_cast<std::ptrdiff_t>(offset),
                                 bytes->begin() + static_cast<std::ptrdiff_t>(offset + length));
  stream->write(std::move(part), [=](std::optional<StreamError> error) {
    if (error) {
      // Ends the chain without finish(), leaving completed at the bytes written before the
      // failure.
      sent->error = error;
      return;
    }
    sent->completed += length;
    writeNext(stream, bytes, offset + length, chunk, finish, sent);
  });
}

}  // namespace quic_test_support

// The returned record fills in as callbacks run, so wait for done() before judging its contents.
std::shared_ptr<Received> readAll(const std::shared_ptr<QuicStream>& stream) {
  auto received = std::make_shared<Received>();
  quic_test_support::readNext(stream, received);
  return received;
}

std::shared_ptr<Sent> writeAll(const std::shared_ptr<QuicStream>& stream, std::vector<std::uint8_t> bytes,
                               std::size_t chunk, bool finish) {
  auto sent = std::make_shared<Sent>();
  quic_test_support::writeNext(stream, std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)), 0, chunk, finish, sent);
  return sent;
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace varn::peer_transport::testing
