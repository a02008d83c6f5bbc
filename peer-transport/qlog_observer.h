#pragma once
// Facts that ngtcp2 0.12 reports only in its qlog, inside the library.
//
// This ngtcp2 has no counter of lost packets and no callback for a received
// STOP_SENDING frame (it answers the frame with RESET_STREAM on its own and
// tells the application nothing). Both appear in the connection's qlog, one
// JSON-SEQ record per write: a "recovery:packet_lost" event per lost packet and
// a stop_sending frame inside "transport:packet_received". The observer reads
// just those two shapes and ignores everything else, so an unknown or changed
// record costs a figure, never a failure.

#include <cstdint>
#include <string_view>
#include <vector>

namespace varn::peer_transport {

struct StopSendingNotice {
  std::int64_t streamId = 0;
  std::uint64_t code = 0;
  friend bool operator==(const StopSendingNotice&, const StopSendingNotice&) = default;
};

class QlogObserver {
 public:
  // One chunk as ngtcp2 writes it: one or more records, each optionally led
  // by the record separator 0x1E.
  void feed(std::string_view chunk);

  std::uint64_t lostPackets() const { return lostPackets_; }
  // The STOP_SENDING frames received since the last call, in arrival order.
  std::vector<StopSendingNotice> takeStopSending();
  bool hasStopSending() const { return !stopSending_.empty(); }

 private:
  // The STOP_SENDING frames of one received packet's record.
  void readStopSending(std::string_view text);

  std::uint64_t lostPackets_ = 0;
  std::vector<StopSendingNotice> stopSending_;
};

}  // namespace varn::peer_transport
