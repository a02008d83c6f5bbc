#pragma once
// The UDP socket as a packet path; inside the library (it includes Asio).
//
// Datagrams move in batches where the kernel allows: a run of equal-sized
// datagrams to one destination leaves in one system call (UDP segmentation
// offload, or sendmmsg where the kernel has none), and reading takes every
// datagram waiting (recvmmsg, with the kernel's receive coalescing on) before
// it waits again. Sends are non-blocking and drop what the socket cannot take
// at once; QUIC's loss recovery resends. Received datagrams are handed to the
// receiver on the strand the path was opened with.
//
// The socket stays registered with the event loop for reading the whole
// time (read_watch.h): waiting again after a read costs no system call.

#include <memory>
#include <vector>

#include "peer-transport/connection_core.h"

namespace varn::peer_transport {

template <class Executor>
class ReadWatch;

class UdpPath final : public PacketPath, public std::enable_shared_from_this<UdpPath> {
 public:
  // Throws support::Error(QuicError::bindFailed).
  static std::shared_ptr<UdpPath> open(const Strand& strand, const PacketAddress& local);

  PathKind kind() const override { return PathKind::udp; }
  PacketAddress localAddress() const override { return local_; }
  void send(const PacketAddress& to, std::span<const std::uint8_t> datagram) override;
  void sendBatch(const PacketAddress& to, std::span<const std::uint8_t> datagrams, std::size_t segment) override;
  void start(PacketReceiver receiver) override;
  void close() override;
  ~UdpPath() override;

  // System calls made so far, for benchmarks.
  std::uint64_t systemCalls() const { return systemCalls_; }

 private:

  explicit UdpPath(const Strand& strand);
  void readable();
  // Reads what is waiting; false when the budget ran out before the socket
  // was empty.
  bool drain();
  // Reads on in a later turn.
  void drainLater();
  void sendEach(const PacketAddress& to, std::span<const std::uint8_t> datagrams, std::size_t segment);

  int fd_ = -1;
  std::shared_ptr<ReadWatch<Strand>> watch_;
  Strand strand_;
  PacketAddress local_;
  std::vector<std::uint8_t> buffer_;
  PacketReceiver receiver_;
  bool closed_ = false;
  bool coalescing_ = false;    // the kernel coalesces received datagrams (UDP_GRO)
  bool segmenting_ = true;     // sends may ask the kernel to segment (UDP_SEGMENT)
  bool draining_ = false;      // a drain is posted
  std::uint64_t systemCalls_ = 0;
};

}  // namespace varn::peer_transport
