#pragma once
// One timeline stream: an ordered sequence of sealed events from the
// connector, through the relay, to one paired device.
//
// The stream lives at <origin>/<family>/v1/<connector>/device/<device>/<stream>
// (family "timeline", or "home-timeline" for the home journal; the stream id
// in lower case). The connector registers it (`start`: POST .../start), sends
// batches of sealed events (`publish`: PUT .../frames/<first sequence>, the
// body each event's 4-byte big-endian length and bytes; 1 to 32 events of 1
// to 131,072 bytes, at most 524,288 bytes in all) and removes it (`close`:
// DELETE). The device follows it (`watch`: GET .../events with
// "Last-Event-ID: <after>", a server-sent-event feed of blocks
// "id: <sequence>\ndata: <base64>\n\n"; relay/relay_timeline_frames.h), opens
// each event with the stream's timeline cipher, reassembles the fragments and
// applies every payload in order.
//
// Headers: "Authorization: Bearer <token>" on everything, "X-Varn-Consumer"
// (the publisher, lower case) when there is one; `start` adds
// "X-Varn-Timeline-Retained-Scope: device", "X-Varn-Timeline-Receipt: stream"
// and (foreground registrations and the home journal only)
// "X-Varn-Timeline-Class: foreground". No request carries a content type.
//
// `start` answers: no set when the relay reports it opened this very stream
// ("X-Varn-Timeline-Opened"), else the union of the device's retained and
// foreground streams ("X-Varn-Timeline-Streams", "X-Varn-Timeline-Foreground-
// Streams": empty text or UUIDs joined by ",", at most 24, no repeats), which
// must not overlap and must hold this stream where its class says. A publish
// counts only when acknowledged with "X-Varn-Timeline-Last-Sequence" equal to
// the batch's last sequence, character for character. A home journal publish
// still unanswered after 2 seconds gets a competing second attempt on
// another session.
//
// `watch` drops a record that repeats the last accepted one (same sequence,
// no bytes or the same bytes), after it was authenticated; a record out of
// order or oversized ends it with `invalidResponse`, one that does not open
// with `invalidCiphertext`, the relay's reset block with `responseStatus` 409,
// the task's cancellation (checked before each record) with the cancellation
// error. It returns when the relay ends the feed; its session (35-second
// idle, one-day whole time-outs) is ended with it.
//
// A value; it keeps no record of what was published (sequences and retries
// are the caller's). It must outlive the calls made on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "relay/relay_ciphers.h"
#include "relay/relay_sessions.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::relay {

class RelayTimelineStream {
 public:
  static constexpr std::size_t maxBatchFrames = 32;
  static constexpr std::size_t maxBatchBytes = 524'288;
  static constexpr std::size_t frameLengthBytes = 4;
  static constexpr std::size_t maxEventBytes = 131'072;
  static constexpr std::size_t maxRetainedStreams = 24;

  using OnReady = std::function<support::Task<void>()>;
  using Apply = std::function<support::Task<void>(support::Bytes payload, std::uint64_t sequence)>;

  // `invalidConfiguration` for an origin the HTTPS origin rule refuses or a
  // connector or device id that is no segment.
  RelayTimelineStream(std::shared_ptr<RelaySessions> sessions, std::string_view origin, std::string connector,
                      std::string device, support::Uuid stream, std::optional<support::Uuid> publisher,
                      bool homeJournal);

  support::Task<std::optional<std::set<support::Uuid>>> start(std::string token, bool foreground) const;
  support::Task<void> publish(std::vector<support::Bytes> events, std::uint64_t firstSequence, std::string token) const;
  support::Task<void> close(std::string token) const;
  support::Task<void> watch(std::string token, std::uint64_t after, RelayTimelineCipher cipher, OnReady onReady,
                            Apply apply) const;

  // The batch body; `invalidConfiguration` when the batch breaks its bounds.
  static support::Bytes encodeBatch(const std::vector<support::Bytes>& events);
  // A stream-id list: the set, or none when an item is no UUID, repeats, or
  // there are more than 24.
  static std::optional<std::set<support::Uuid>> retainedIDs(std::string_view list);

  const std::string& endpoint() const { return endpoint_; }
  const support::Uuid& stream() const { return stream_; }
  const std::optional<support::Uuid>& publisher() const { return publisher_; }
  bool homeJournal() const { return homeJournal_; }

 private:
  net::HTTPRequest request(std::string method, std::string url, std::string_view token,
                           support::Duration timeout) const;

  std::shared_ptr<RelaySessions> sessions_;
  std::string endpoint_;
  support::Uuid stream_;
  std::optional<support::Uuid> publisher_;
  bool homeJournal_ = false;
};

}  // namespace varn::relay
