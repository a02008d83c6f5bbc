#pragma once
// The table of every live device timeline stream. A stream: encrypted,
// numbered frames the connector pushes over the relay to one paired device
// for as long as it watches one view (a conversation, the host directory,
// host setup, home, the host transcript).
//
// `open` registers a stream with the relay, first retiring the same device's
// streams the new scope covers and every stream that is no longer current,
// then drops the ready streams the relay says it no longer holds, and starts
// an observer that encodes each change and records it. `record` cuts the
// encoded events into fragments (a flag byte and at most 65,536 bytes each)
// and queues them; in a snapshot scope (directory, host setup, home) a new
// projection replaces the queued one that has not begun (per topic on a home
// stream). The pump (`send`) seals each fragment with the stream's cipher
// under its own sequence number (1, 2, ... without gaps) and publishes
// batches of at most 32 fragments and 524,288 bytes counting a 4-byte length
// per sealed fragment; a directory projection starts no sooner than 2 s
// after the previous one finished, a queued setup projection moving ahead
// meanwhile.
//
// A stream that cannot keep up is retired, never slowed: more than 256
// queued fragments or 2,097,152 queued bytes, a change that cannot be cut, a
// failed seal, token or publish (`onPublishFailure` is told first), its
// changes ending or failing to encode, `isCurrent` answering false. Retiring
// cancels the stream's pump, observer and directory wake and closes its relay
// registration from a task of its own (a failure there is ignored).
//
// An actor: the table is touched only on its strand; the pump gives the
// strand up while a publish is under way. The observers run off the strand
// and hold the table weakly, as do the pump, wake and close tasks.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connector/engine/contracts/device_streams.h"
#include "connector/model/ecosystem.h"
#include "relay/relay_ciphers.h"
#include "relay/relay_host_directory.h"
#include "relay/relay_timeline_stream.h"
#include "support/actor.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::connector {

// What a timeline stream shows.
struct TimelineStreamScope {
  enum class Kind { conversation, directory, hostSetup, home, hostTranscript };
  Kind kind = Kind::directory;
  // `conversation` only.
  Ecosystem eco = Ecosystem::happy;
  std::string agent;

  static TimelineStreamScope conversation(Ecosystem eco, std::string agent) {
    return {Kind::conversation, eco, std::move(agent)};
  }
  static TimelineStreamScope of(Kind kind) { return {kind, Ecosystem::happy, {}}; }
  // Every change carries the whole state: a newer one makes a queued older one worthless.
  bool isSnapshot() const { return kind == Kind::directory || kind == Kind::hostSetup || kind == Kind::home; }
  // Whether opening a stream of this scope retires the same device's stream of `other`.
  bool covers(const TimelineStreamScope& other) const;
  friend bool operator==(const TimelineStreamScope& a, const TimelineStreamScope& b) {
    if (a.kind != b.kind) return false;
    return a.kind != Kind::conversation || (a.eco == b.eco && a.agent == b.agent);
  }
};

// The relay calls of the table; by default the relay timeline stream's own.
struct TimelineStreamWriter {
  using Channel = std::shared_ptr<const relay::RelayTimelineStream>;
  std::function<support::Task<std::optional<std::set<support::Uuid>>>(Channel, std::string token, bool foreground)>
      start;
  std::function<support::Task<void>(Channel, std::vector<support::Bytes> frames, std::uint64_t firstSequence,
                                    std::string token)>
      publish;
  std::function<support::Task<void>(Channel, std::string token)> close;

  static TimelineStreamWriter relay();
};

// One change of a stream as the table records it: its encoded events and,
// on a home stream, its topic.
struct EncodedTimelineChange {
  std::vector<support::Bytes> events;
  std::optional<relay::RelayHomeTopic> topic;
};

// An engine service (`ConnectorTimelineStreams`), made by connector/handlers/.
class DeviceTimelineStreams final : public ConnectorTimelineStreams,
                                    public support::Actor,
                                    public std::enable_shared_from_this<DeviceTimelineStreams> {
 public:
  static constexpr std::size_t maxPendingFrames = 256;
  static constexpr std::int64_t maxPendingBytes = 2'097'152;
  static constexpr std::size_t maxBatchFrames = 32;
  static constexpr std::size_t maxBatchBytes = 524'288;
  static constexpr support::Duration directoryPause = std::chrono::seconds(2);

  // The next change of a stream, encoded; none once the changes ended.
  // Throws when a change does not encode (the stream then ends).
  using ChangeSource = std::function<support::Task<std::optional<EncodedTimelineChange>>()>;

  struct Opening {
    support::Uuid id;
    std::shared_ptr<const relay::RelayTimelineStream> channel;
    relay::RelayTimelineCipher cipher;
    std::string device;
    TimelineStreamScope scope;
    bool foreground = false;
    std::function<void(std::exception_ptr)> onPublishFailure;  // may be empty
    // A fresh bearer token for each relay call; may throw. Never logged.
    std::function<std::string()> token;
    // Whether the stream may still be served; callable from any task.
    std::function<bool()> isCurrent;
  };

  DeviceTimelineStreams(const support::Executor& executor, std::shared_ptr<support::Clock> clock,
                        TimelineStreamWriter writer = TimelineStreamWriter::relay());
  ~DeviceTimelineStreams() override;

  // Opens a stream fed by `changes`: each change becomes the events `encode`
  // gives (and, on a home stream, the topic `homeTopic` gives). Returns once
  // the relay accepted the stream and its publishing was scheduled; throws the
  // token's or the relay's error, or the cancellation error when the stream
  // stopped being current, was retired or the caller was cancelled meanwhile.
  template <class Change>
  support::Task<void> open(Opening opening, support::AsyncStream<Change> changes,
                           std::function<std::vector<support::Bytes>(const Change&)> encode,
                           std::function<relay::RelayHomeTopic(const Change&)> homeTopic = {}) {
    auto stream = std::make_shared<support::AsyncStream<Change>>(std::move(changes));
    ChangeSource source = [stream, encode = std::move(encode),
                           homeTopic = std::move(homeTopic)]() -> support::Task<std::optional<EncodedTimelineChange>> {
      std::optional<Change> change = co_await stream->next();
      if (!change) co_return std::nullopt;
      EncodedTimelineChange encoded{encode(*change), std::nullopt};
      if (homeTopic) encoded.topic = homeTopic(*change);
      co_return encoded;
    };
    return openSource(std::move(opening), std::move(source));
  }
  support::Task<void> openSource(Opening opening, ChangeSource source);

  // Ends one stream; an id not in the table does nothing.
  support::Task<void> retire(support::Uuid id);
  support::Task<void> retireAll() override;
  support::Task<void> retireInvalid() override;

  // Queues the events of one change (the observer's call).
  support::Task<void> record(support::Uuid id, std::vector<support::Bytes> events,
                             std::optional<relay::RelayHomeTopic> topic);

  // For tests and benchmarks: the ids in the table, and one stream's last
  // published sequence and queue.
  struct StreamView {
    bool ready = false;
    std::uint64_t sequence = 0;
    std::size_t pendingFrames = 0;
    std::int64_t pendingBytes = 0;
  };
  support::Task<std::vector<support::Uuid>> ids();
  support::Task<std::optional<StreamView>> view(support::Uuid id);

 private:
  struct Stream {
    std::shared_ptr<const relay::RelayTimelineStream> channel;
    std::shared_ptr<const relay::RelayTimelineCipher> cipher;
    std::function<std::string()> token;
    std::function<bool()> isCurrent;
    std::string device;
    TimelineStreamScope scope;
    bool foreground = false;
    std::function<void(std::exception_ptr)> onPublishFailure;
    bool ready = false;
    std::uint64_t sequence = 0;
    std::vector<support::Bytes> pending;
    std::vector<std::pair<relay::RelayHomeTopic, std::size_t>> pendingHomeTopics;
    std::optional<relay::RelayHomeTopic> startedHomeTopic;
    std::int64_t pendingBytes = 0;
    std::int64_t startedProjectionRemainder = 0;
    std::optional<support::Instant> nextDirectoryPublication;
    support::TaskHandle<void> directoryWake;
    support::TaskHandle<void> sender;
    support::TaskHandle<void> observer;
  };

  // Strand-only.
  void retireNow(const support::Uuid& id);
  void recordNow(const support::Uuid& id, std::vector<support::Bytes> events,
                 std::optional<relay::RelayHomeTopic> topic);
  void schedule(const support::Uuid& id);
  support::Task<void> send(support::Uuid id);
  void promoteSetup(Stream& stream, std::size_t index);
  void parkDirectory(const support::Uuid& id, Stream& stream, support::Instant until);
  support::TaskHandle<void> startObserver(const support::Uuid& id, ChangeSource source);
  support::Task<void> openOnStrand(Opening opening, ChangeSource source);

  support::Executor base_;
  std::shared_ptr<support::Clock> clock_;
  TimelineStreamWriter writer_;
  std::map<support::Uuid, Stream> streams_;
  // The relay closes of retired streams still under way (strand only); the
  // table cancels them when it goes.
  std::vector<support::TaskHandle<void>> closing_;
};

}  // namespace varn::connector
