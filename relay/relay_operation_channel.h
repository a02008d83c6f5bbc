#pragma once
// The operation channel: a device's one-shot operations (commands, thread
// creations, resumable pairing steps) sent via the relay to the connector,
// whose results return as numbered, sealed events.
//
// The device seals its request (`Cipher::sealRequest`) and `submit`s it, or
// `upload`s it in sealed parts with a sealed manifest when it is large; the
// connector, registered as the channel's consumer (`prepareConsumer`,
// `activateConsumer`, `activateTarget`), long-polls `claim`, opens the request
// (or `download`s it), seals each result with `sealEvent` under consecutive
// sequence numbers (0 to 127, the last one terminal) and `publish`es them in
// batches of up to 8 under the claim's lease; the device polls `events` and
// may `cancel`.
//
// Endpoints, below <origin>/operation/v1/<connector> (purpose operation) or
// <origin>/pairing/v2/<connector>/handshake (purpose pairing):
//
//   POST   device/<device>/<operation>               submit, upload manifest   202
//   PUT    device/<device>/<operation>/parts/<i>     upload part               204
//   DELETE device/<device>/<operation>               cancel                    202, 404
//   GET    events/device/<device>/<operation>?after= read events               200, 204
//   GET    claim                                     claim (X-Varn-Consumer)   200, 204
//   PUT    events/<operation>/<first>                publish (X-Varn-Lease)    204
//   GET    parts/<operation>/<i>                     download part             200
//   GET    consumer | read-consumer                  prepare consumer          204
//   PUT    consumer | read-consumer[/<target>]       activate consumer, target 204
//
// Every request carries "Authorization: Bearer <token>" and
// "Content-Type: application/octet-stream"; operation ids and leases travel
// in lower case. A device request on a pairing channel carries the resume
// proof ("X-Varn-Pairing-Resume"); without one it is `invalidConfiguration`.
// Submissions, uploads and downloads retry within a deadline (20 s, 120 s,
// 75 s) on URL errors and on 408, 429 and 5xx, waiting 250, 500, 1,000 and
// then 2,000 ms; the deadline's end is the URL error `timedOut`. Everything
// else makes one attempt.
//
// Sessions: the purpose's recovery session; consumer activations run on the
// foreground activation session (read-scoped, and the foreground and projects
// read targets) or the background one (relay/relay_sessions.h).
//
// Failures: RelayError (invalidConfiguration before anything is sent,
// invalidResponse for a malformed answer, responseStatus for an unexpected
// status, invalidCiphertext for a manifest, part or joined request that does
// not authenticate), the HTTP client's errors and the cancellation error.
//
// A value: immutable, shared between tasks; it must outlive the calls made on
// it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relay/relay_ciphers.h"
#include "relay/relay_operation_wire.h"
#include "relay/relay_read_lane.h"
#include "relay/relay_sessions.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::relay {

class RelayOperationChannel {
 public:
  enum class Purpose { operation, pairing };
  using Cipher = RelayOperationCipher;
  using Event = RelayOperationEvent;

  static constexpr std::size_t maximumBatch = operationMaximumBatch;
  static constexpr std::int64_t maximumUploadBytes = operationMaximumUploadBytes;
  // Parts of an upload or download in flight at once.
  static constexpr std::size_t maximumPartsInFlight = 4;

  // One operation handed to the connector.
  struct Claim {
    support::Uuid id;
    std::string device;
    std::string fingerprint;  // the device key fingerprint it presented (any text)
    support::Uuid lease;
    std::optional<std::uint32_t> after;  // the last event the relay holds
    bool cancelling = false;
    support::Bytes ciphertext;                // the sealed request, or the sealed manifest
    std::optional<std::int64_t> uploadParts;  // present for an upload
    bool interactive = false;
    bool control = false;
    friend bool operator==(const Claim&, const Claim&) = default;
  };

  struct ConsumerActivation {
    support::Uuid id;
    std::optional<support::Uuid> previous;
    friend bool operator==(const ConsumerActivation&, const ConsumerActivation&) = default;
  };

  // What a consumer registers for: a read lane, the timeline or the home timeline.
  struct ConsumerTarget {
    enum class Kind { read, timeline, homeTimeline };
    Kind kind = Kind::timeline;
    RelayReadLane lane = RelayReadLane::provider;  // for `read`

    static ConsumerTarget read(RelayReadLane lane) { return {Kind::read, lane}; }
    static ConsumerTarget timeline() { return {Kind::timeline, RelayReadLane::provider}; }
    static ConsumerTarget homeTimeline() { return {Kind::homeTimeline, RelayReadLane::provider}; }
    // The lane's raw value, "timeline" or "home-timeline".
    std::string name() const;
    friend bool operator==(const ConsumerTarget&, const ConsumerTarget&) = default;
  };

  // `invalidConfiguration` for an origin the HTTPS origin rule refuses, a
  // connector id that is no segment, or a resume proof that is not 64
  // lower-case hexadecimal digits or is given to an operation channel.
  RelayOperationChannel(std::shared_ptr<RelaySessions> sessions, std::string_view origin, std::string connector,
                        Purpose purpose, std::optional<std::string> resumeProof = std::nullopt);

  // Device side.
  support::Task<void> submit(support::Bytes sealed, support::Uuid id, std::string device, std::string fingerprint,
                             std::string token, bool interactive, bool control) const;
  support::Task<std::vector<Event>> events(support::Uuid id, std::string device, std::optional<std::uint32_t> after,
                                           std::string token) const;
  support::Task<void> cancel(support::Uuid id, std::string device, std::string token) const;
  // Returns the number of parts uploaded.
  support::Task<std::int64_t> upload(support::Bytes payload, Cipher cipher, support::Uuid id, std::string device,
                                     std::string fingerprint, std::string token) const;

  // Connector side.
  support::Task<std::optional<Claim>> claim(support::Uuid consumer, std::string token) const;
  support::Task<void> publish(std::vector<Event> events, Claim claim, std::string token) const;
  support::Task<support::Bytes> download(Claim claim, Cipher cipher, std::string token) const;
  support::Task<ConsumerActivation> prepareConsumer(support::Uuid id, std::string token, bool readScope) const;
  // True when the relay confirmed a split read consumer (independent
  // activations only).
  support::Task<bool> activateConsumer(ConsumerActivation activation, std::string token, bool independent,
                                       bool readScope) const;
  support::Task<void> activateTarget(ConsumerTarget target, support::Uuid consumer, std::string token,
                                     bool readScope) const;

  static support::Bytes encodeEvents(const std::vector<Event>& events) { return encodeOperationEvents(events); }
  static std::vector<Event> decodeEvents(support::ByteView data, std::uint32_t first, std::uint32_t last) {
    return decodeOperationEvents(data, first, last);
  }

  const std::string& endpoint() const { return endpoint_; }
  Purpose purpose() const { return purpose_; }
  const std::optional<std::string>& resumeProof() const { return resumeProof_; }

 private:
  net::HTTPRequest request(std::string method, std::string url, std::string_view token,
                           support::Duration timeout) const;
  // The device id and the resume proof a device request needs.
  void checkDeviceRequest(std::string_view device) const;
  void addResumeHeader(net::HTTPRequest& request) const;
  std::shared_ptr<class RelayHTTPRecoverySession> purposeSession() const;
  support::Task<net::HTTPResponse> exchange(net::HTTPRequest request,
                                            std::optional<ConsumerTarget> target = std::nullopt) const;
  support::Task<support::Bytes> transferRequest(net::HTTPRequest request, int expected, support::Instant until) const;
  net::HTTPRequest consumerRequest(const support::Uuid& consumer, std::string_view token, std::string url) const;

  std::shared_ptr<RelaySessions> sessions_;
  std::string endpoint_;
  Purpose purpose_;
  std::optional<std::string> resumeProof_;
};

}  // namespace varn::relay
