#pragma once
// Presence: whether the Mac is reachable through the relay.
//
// The Mac keeps one WebSocket open to wss://<relay>/presence/v1/kiv/<connector>
// ("Authorization: Bearer <token>", incoming messages at most 128 bytes) and
// beats on it: it sends the text "beat:<id>" (a fresh lower-case UUID per
// beat), the relay answers "ack:<id>", `acknowledged` is called, and the next
// beat goes out 12 seconds later. A beat without its acknowledgement within 8
// seconds (the first beat's allowance includes the handshake) closes the
// socket with 1001 and ends `heartbeat` with `deadlineExceeded`; a binary
// reply, or any other text, is `invalidResponse`; socket errors pass through
// unchanged (socket closed with 1001). Cancelling the calling task closes the
// socket with 1000 at once; seen between beats, `heartbeat` returns normally.
// `heartbeat` never retries.
//
// A device asks which of its Macs are online: `snapshot` POSTs its grant
// tokens ({"tokens":[...]}, 1 to 32, no Authorization) to
// <relay>/presence/v1/snapshot and reads a JSON array (at most 16,384 bytes) of
// {"connector", "online" (true, false, absent or null)}; `watch` POSTs them to
// <relay>/presence/v1/events and follows the server-sent events
// (relay/relay_presence_frame.h), calling `update` once per event and reading
// nothing more until it returns; `follow` combines both into one loop that
// keeps a set of connectors current, reports `unknown` for each after every
// attempt and backs off 1, 2, 4, 8, 15, 15 ... seconds after short attempts
// (1 second after one of 15 seconds or more), plus 0 to 250 ms. `follow`
// never fails and returns only when its task is cancelled.
//
// Copies share one HTTP session (40-second idle and one-day whole-exchange
// time-outs, no redirects). `close()` cancels everything running on it,
// heartbeat sockets included; the value must not be used afterwards. Time
// comes from the sessions' clock.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "relay/relay_sessions.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::relay {

enum class RelayHostStatus { online, offline, unknown };
VARN_ENUM_NAMES(RelayHostStatus, online, offline, unknown)

class RelayPresence {
 public:
  static constexpr int grantsPerSubscription = 32;
  static constexpr std::size_t maxIncomingMessageBytes = 128;
  static constexpr support::Duration beatAllowance = std::chrono::seconds(8);
  static constexpr support::Duration beatPause = std::chrono::seconds(12);
  static constexpr std::size_t maxSnapshotBytes = 16'384;

  using Acknowledged = std::function<void()>;
  using Update = std::function<support::Task<void>(std::string connector, RelayHostStatus status)>;

  // The HTTPS origin rule: "https://host[:port]" of a URL whose scheme is
  // "https" or "wss" (any case), with a host, no user, password, query or
  // fragment, and a path that is empty or "/"; none otherwise.
  static std::optional<std::string> httpsOrigin(std::string_view url);

  // `invalidConfiguration` when the rule gives no origin.
  RelayPresence(std::shared_ptr<RelaySessions> sessions, std::string_view origin);

  // The Mac side (see above). The connector id must be a segment.
  support::Task<void> heartbeat(std::string connector, std::string token, Acknowledged acknowledged) const;

  // The relay's report of one connector: a snapshot's element, or an event's
  // payload.
  struct Report {
    std::string connector;
    RelayHostStatus status = RelayHostStatus::unknown;
  };
  // A snapshot's body, the JSON array (a later element of a connector wins),
  // and one event's payload, the JSON object; the JSON decoder's error for
  // anything else.
  static std::map<std::string, RelayHostStatus> decodeSnapshot(std::string_view body);
  static Report decodeEvent(std::string_view payload);

  support::Task<std::map<std::string, RelayHostStatus>> snapshot(std::vector<std::string> tokens) const;
  support::Task<void> watch(std::vector<std::string> tokens, Update update) const;
  support::Task<void> follow(std::vector<std::string> tokens, std::set<std::string> connectors, Update update) const;

  // One follow attempt, given its two halves: `snapshot` (none when it
  // failed) and `watch`, which feeds events to the callback it is given and
  // returns when its stream ended. Neither may fail.
  using SnapshotFunction = std::function<support::Task<std::optional<std::map<std::string, RelayHostStatus>>>()>;
  using EventSink = std::function<void(std::string connector, RelayHostStatus status)>;
  using WatchFunction = std::function<support::Task<void>(EventSink)>;
  static support::Task<void> followAttempt(std::set<std::string> connectors, SnapshotFunction snapshot,
                                           WatchFunction watch, Update update);

  void close() const;
  // Heartbeat sockets held for `close` now: one per running heartbeat.
  std::size_t heartbeatSockets() const;

  const std::string& origin() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::relay
