#pragma once
// The HTTP sessions of the relay client, held by an object the caller owns.
//
// Every channel runs its requests on sessions of its kind: the operation
// channel on four recovery sessions (operation, pairing, and the foreground
// and background consumer activations), the read channel on two plain
// sessions and three maps of recovery sessions per lane, the timeline streams
// on three write sessions, pairing status on one session. `RelaySessions`
// makes each on first use (under a lock, so concurrent first use makes one)
// and keeps it until it goes; channels built on it share them. The caller
// holds it for as long as its channels run, so no session outlives the
// executor it runs on.
//
// The environment fixes for every session: the executor whose strands run
// the sockets, the clock of every time-out, back-off and deadline, and the
// TLS trust (net/tls_trust.h: the system's authorities and any extra anchors;
// certificate checks are never switched off). Sessions never follow a
// redirect: the 3xx answer is the result.
//
// `cancelAll` ends every session made so far (their running exchanges fail
// with the URL error `cancelled`); the destructor does the same.
//
// Thread-safety: every member may be called from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/https_session.h"
#include "net/tls_trust.h"
#include "relay/relay_read_lane.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::relay {

class RelayHTTPRecoverySession;

struct RelayHTTPEnvironment {
  support::Executor executor;
  // None: the system clock.
  std::shared_ptr<support::Clock> clock{};
  net::TlsTrust trust{};
};

class RelaySessions {
 public:
  enum class Operation { operation, pairing, foregroundActivation, backgroundActivation };
  enum class Timeline { timelineWrite, homeWrite, homeBackupWrite };

  explicit RelaySessions(RelayHTTPEnvironment environment);
  ~RelaySessions();
  RelaySessions(const RelaySessions&) = delete;
  RelaySessions& operator=(const RelaySessions&) = delete;

  const support::Executor& executor() const { return environment_.executor; }
  // The environment's clock, or the system clock when it has none.
  std::shared_ptr<support::Clock> clock() const;
  const net::TlsTrust& trust() const { return environment_.trust; }

  // A new session of this environment (for owners that keep their own: a
  // probe transport, presence, a terminal socket, a timeline watch).
  std::shared_ptr<net::HTTPSession> makeSession(net::HTTPSessionConfiguration configuration) const;
  std::shared_ptr<RelayHTTPRecoverySession> makeRecoverySession(bool idleRead) const;

  std::shared_ptr<RelayHTTPRecoverySession> operationSession(Operation which);
  // Plain sessions of the read channel: 16 s whole-exchange time-out, 30 s on
  // the pairing lane.
  std::shared_ptr<net::HTTPSession> readSession(RelayReadLane lane);
  // Recovery sessions of the read channel; null where the lane has none:
  // pipelined claims on every lane but pairing; claims and publishes on
  // recovery lanes; device reads (idle-read sessions) on recovery lanes.
  std::shared_ptr<RelayHTTPRecoverySession> pipelineClaimSession(RelayReadLane lane);
  std::shared_ptr<RelayHTTPRecoverySession> recoverySession(RelayReadLane lane);
  std::shared_ptr<RelayHTTPRecoverySession> idleReadSession(RelayReadLane lane);
  std::shared_ptr<RelayHTTPRecoverySession> timelineSession(Timeline which);
  std::shared_ptr<net::HTTPSession> pairingStatusSession();

  void cancelAll();

 private:
  template <class T, class Make>
  std::shared_ptr<T> once(const std::string& key, std::map<std::string, std::shared_ptr<T>>& store, Make make);

  const RelayHTTPEnvironment environment_;
  std::mutex mutex_;  // guards the maps
  std::map<std::string, std::shared_ptr<net::HTTPSession>> plain_;
  std::map<std::string, std::shared_ptr<RelayHTTPRecoverySession>> recovery_;
};

}  // namespace varn::relay
