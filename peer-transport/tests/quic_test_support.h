#pragma once
// Helpers for tests of the QUIC connection layer: an io_context driven on the
// test thread, an in-memory packet path that can lose datagrams, and stream
// readers and writers that report what happened.
//
// Everything runs on the test thread: endpoint calls made between runs of the
// io_context cannot race with the endpoint's strand.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peer-transport/quic_endpoint.h"
#include "peer-transport/quic_stream.h"
#include "support/clock.h"

namespace varn::peer_transport::testing {

// Runs the io_context until `done` holds or `limit` passes; returns `done()`.
// The default only catches a hang; a shorter limit shows that nothing happens.
bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(120));
// Runs the io_context for `span` of real time (to show that nothing happens).
void runFor(boost::asio::io_context& io, std::chrono::milliseconds span);
// Runs every ready handler until none is left (after handles are released);
// fails the test when work keeps coming for two minutes.
void drain(boost::asio::io_context& io);
// Runs the io_context until it has nothing ready twice in a row, so that
// datagrams sent on loopback have been read and answered. Fails the test when
// it is still busy after two minutes; the second form answers false when
// `deadline` comes first.
void settle(boost::asio::io_context& io);
bool settle(boost::asio::io_context& io, std::chrono::steady_clock::time_point deadline);

// A test clock whose monotonic time starts an hour in (QUIC timestamps are
// never zero).
std::shared_ptr<support::ManualClock> manualClock();

// Virtual time: QUIC paces its datagrams, so it needs time to move for a
// handshake or a transfer to go on. advanceUntil moves `clock` in `step`s,
// settling the io_context after each, for at most `limit` of virtual time; it
// lets each step last up to `step` of real time while nothing is ready (other
// threads may still be working), and gives up after `limit` plus two minutes
// of real time. advanceBy moves exactly `span` without any
// real waiting, for jumps to a deadline.
bool advanceUntil(boost::asio::io_context& io, support::ManualClock& clock, const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(5),
                  std::chrono::milliseconds step = std::chrono::milliseconds(1));
void advanceBy(boost::asio::io_context& io, support::ManualClock& clock, std::chrono::milliseconds span,
               std::chrono::milliseconds step = std::chrono::milliseconds(10));

// A packet path whose datagrams go to another MemoryPath of another endpoint,
// reported as a relay path with stand-in IPv6 addresses.
class MemoryPath : public PacketPath {
 public:
  MemoryPath(QuicEndpoint& owner, PacketAddress local) : owner_(owner), local_(local) {}

  // Makes `a` and `b` each other's peers.
  static void link(const std::shared_ptr<MemoryPath>& a, const std::shared_ptr<MemoryPath>& b);

  PathKind kind() const override { return PathKind::relay; }
  PacketAddress localAddress() const override { return local_; }
  void send(const PacketAddress& to, std::span<const std::uint8_t> datagram) override;
  void start(PacketReceiver receiver) override { receiver_ = std::move(receiver); }
  void close() override { closed_ = true; }

  // Delivers a datagram to this path's endpoint as if the peer had sent it.
  void inject(std::vector<std::uint8_t> datagram);

  // Decides for each datagram sent (numbered from 0) whether it is lost.
  std::function<bool(std::size_t index, std::span<const std::uint8_t> datagram)> lose;
  // Where the peer sees this side's datagrams come from, when not from its
  // own address: a NAT in front of it.
  std::optional<PacketAddress> seenAs;
  std::size_t sent = 0;
  std::size_t lost = 0;

 private:
  QuicEndpoint& owner_;
  PacketAddress local_;
  std::weak_ptr<MemoryPath> peer_;
  PacketReceiver receiver_;
  bool closed_ = false;
};

// Bytes with a position-dependent pattern, so a misplaced chunk shows.
std::vector<std::uint8_t> pattern(std::size_t length, std::uint8_t seed = 0);

// What a reader collected before the end or a failure.
struct Received {
  std::vector<std::uint8_t> bytes;
  std::optional<StreamRead> last;  // StreamEnd or StreamError, once done
  bool done() const { return last.has_value(); }
  bool ended() const { return last && std::holds_alternative<StreamEnd>(*last); }
  std::optional<StreamError> error() const {
    if (last && std::holds_alternative<StreamError>(*last)) return std::get<StreamError>(*last);
    return std::nullopt;
  }
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// Reads `stream` to its end or failure.
std::shared_ptr<Received> readAll(const std::shared_ptr<QuicStream>& stream);

// What a writer saw of its writes.
struct Sent {
  std::uint64_t completed = 0;  // bytes whose writes completed
  std::optional<StreamError> error;
  bool finished = false;  // every write completed and finish() was called
};

// Writes `bytes` in `chunk`-sized writes, one after the other, then finishes
// when `finish` is set.
std::shared_ptr<Sent> writeAll(const std::shared_ptr<QuicStream>& stream, std::vector<std::uint8_t> bytes,
                               std::size_t chunk, bool finish = true);

std::vector<std::uint8_t> bytesOf(std::string_view text);

}  // namespace varn::peer_transport::testing
