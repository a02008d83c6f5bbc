#pragma once
// Diagnostic events of the relay client, and the relay access trace that
// measures the stages of reaching a relay from them.
//
// The relay client marks each stage of opening a relay connection with a
// diagnostic event (its module, a level and a fixed message). Events go to the
// listener installed on the emitting thread, if any; without one they cost a
// thread-local check.
//
// The access trace is off unless the environment variable
// VARNTOLM_IROH_ACCESS_TRACE is exactly "1" when the library's runtime starts.
// Then every runtime thread gets a listener that recognises the six stage
// events and records them with their time in one process-wide ring of the 64
// newest; a dial asks for the stages of its own time window afterwards.
//
// Thread-safety: everything is thread-safe. The listener never waits for the
// ring (an event that finds it busy is dropped); a measurement waits for it.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "peer-transport/peer_types.h"
#include "support/clock.h"

namespace varn::peer_transport::trace {

inline constexpr std::string_view kSwitchVariable = "VARNTOLM_IROH_ACCESS_TRACE";
inline constexpr std::size_t kRingCapacity = 64;

// Where relay client events come from.
inline constexpr std::string_view kRelayModule = "varn_net_iroh::relay";
inline constexpr std::string_view kTlsModule = "varn_net_iroh::relay::tls_connector";
inline constexpr std::string_view kConnectionModule = "varn_net_iroh::relay::connection";

// The messages of the six stage events, in stage order, and their modules.
inline constexpr std::string_view kDialStartMessage = "connecting to relay server";
inline constexpr std::string_view kTcpStartMessage = "starting TCP connection";
inline constexpr std::string_view kTcpConnectedMessage = "TCP connection established";
inline constexpr std::string_view kTlsDoneMessage = "TLS connection established";
inline constexpr std::string_view kHandshakeStartMessage = "starting relay handshake";
inline constexpr std::string_view kHandshakeDoneMessage = "relay handshake done";

enum class Level { debug, info, warning, error };

struct Event {
  std::string_view module;
  Level level = Level::info;
  std::string_view message;
};

class Listener {
 public:
  virtual ~Listener() = default;
  virtual void event(const Event& event) = 0;
};

// Hands `event` to the calling thread's listener, if it has one.
void emit(const Event& event);
// Makes `listener` the calling thread's listener for the thread's life
// (replacing any earlier one); null removes it.
void setThreadListener(std::shared_ptr<Listener> listener);

// --- the access trace ---

enum class Stage : std::uint8_t { dialStart, beforeFirstTcp, tcpConnected, tlsDone, upgradeDone, relayAuthenticated };

// The stage an event marks, if any: the module must match the stage's and the
// message equal its text; the TCP-connected event counts only at debug level.
std::optional<Stage> stageOf(const Event& event);

using Entry = std::pair<support::Instant, Stage>;

// The stages of one dial between `start` and `end` (both included): the
// entries in that window, with each run of consecutive TCP starts counted from
// its first, must be exactly the six stages in order.
std::optional<RelayAccessStages> durations(const std::vector<Entry>& entries, support::Instant start,
                                           support::Instant end);

// True when `value` (the variable's value, if set) switches the trace on.
bool switchedOn(const char* value);

// The process-wide ring, made by the first call with `create` (the runtime
// does that when the switch is on); null while there is none.
class Ring;
std::shared_ptr<Ring> processRing(bool create = false);

class Ring {
 public:
  // Records `stage` at `now` unless the ring is busy.
  void record(Stage stage, support::Instant now);
  std::vector<Entry> entries() const;

 private:
  mutable std::mutex mutex_;  // guards entries_
  std::deque<Entry> entries_;
};

// The listener that feeds a ring with the stage events it sees, stamped on the
// continuous clock.
std::shared_ptr<Listener> accessListener(std::shared_ptr<Ring> ring);

// The stages for the window, from the process ring; none when the trace is
// off or the window does not hold exactly one relay dial.
std::optional<RelayAccessStages> takeMeasurement(support::Instant start, support::Instant end);

}  // namespace varn::peer_transport::trace
