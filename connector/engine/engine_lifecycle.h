#pragma once
// Lifecycle and loops: how the engine is wired at construction, started and
// stopped, and the long-running loops its start launches.
//
// - Construction wiring (engine_cache_wiring.cpp): the host page cache's
//   configuration and the fetches, sinks and probes bound into it; every
//   function holds the engine weakly and fails with the cancellation error
//   once the engine is gone or the registration it read was replaced.
// - start()/stop() and the scheduler's hello terminal (engine_lifecycle.cpp).
//   start runs once per engine; there is no restart after stop.
//   stop cancels all that start launched and the HTTPS action tasks,
//   retires device streams, closes relay legs, then waits for the tasks
//   (`EngineConfig::stopGrace` at most; one that ignores cancellation is
//   logged and left) and finishes both output streams.
// - The loops (engine_loops.cpp): the connector leg with its reconnect
//   backoff and heartbeat seams; the agent/model lane and the second read
//   relay; the network path and the periodic resync.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "connector/engine/contracts/http_action_tasks.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class EngineCore;
class HostPageCache;
class RelayTransporting;
class CloudRelayTransporting;
class RelayPresence;
class RelayTerminalChannel;
class RelayOperationChannel;
class RelayTerminalSocket;
class ConnectorTerminalSessions;
class HTTPSRelayOperations;
struct HostPageCacheConfig;

class EngineLifecycle {
 public:
  // The terminal sessions of one open terminal socket.
  using TerminalSessionsMaker =
      std::function<std::shared_ptr<ConnectorTerminalSessions>(EngineCore&, std::shared_ptr<RelayTerminalSocket>)>;

  // The action pools are stopped by stop(). The cloud loops' two optional
  // parts: without the HTTPS relay operations the mailbox task does not run,
  // without the terminal sessions maker the terminal loop does not.
  EngineLifecycle(EngineCore& core, HTTPActionPools actionPools, std::unique_ptr<HTTPSRelayOperations> httpsOperations,
                  TerminalSessionsMaker terminalSessions);
  ~EngineLifecycle();
  EngineLifecycle(const EngineLifecycle&) = delete;
  EngineLifecycle& operator=(const EngineLifecycle&) = delete;

  // --- construction wiring ---
  static HostPageCacheConfig hostPageCacheConfig(EngineCore& core);
  static void wireHostPageCache(EngineCore& core, HostPageCache& cache);

  // --- start and stop ---
  // Launches the tasks for the engine's transport; returns without waiting.
  // A second call does nothing.
  void start();
  // Returns after every launched task ended (or the grace passed).
  support::Task<void> stop();
  // The scheduler's hello terminal: records the attempt as ended and rolls
  // back a session whose handshake is not ready yet.
  void endHelloLogical(const support::Uuid& connID, const support::Uuid& attempt);

  // --- the loops ---
  // The reconnect delay of an attempt over a table, scaled by a jitter factor
  // in [0.8, 1.2]: 0.8 + 0.4 × min(jitter, 1), 0.8 for jitter ≤ 0.
  static double backoffDelay(std::int64_t attempt, const std::vector<double>& table, double jitter);
  support::Task<void> runConnectorLegLoop(std::shared_ptr<RelayTransporting> transport);
  void wireHeartbeatSeams();
  support::Task<void> runAgentModelLegLoop(std::shared_ptr<RelayTransporting> transport);
  support::Task<void> runReadRelayV2Loop(std::shared_ptr<RelayTransporting> transport);
  support::Task<void> runPathLoop();
  support::Task<void> runResyncLoop();
  // With the cloud relay: this Mac's presence connection (its acknowledgements
  // set the engine state) and the terminal channel, each reconnected after
  // t = 1, 2, 4, 8, 15, 15 ... s plus 0 to 250 ms, back to 1 s after a
  // connection that lasted 12 s (presence) or 15 s (terminal).
  support::Task<void> runHostPresence(std::shared_ptr<RelayPresence> presence,
                                      std::shared_ptr<CloudRelayTransporting> cloud);
  support::Task<void> runTerminal(std::shared_ptr<RelayTerminalChannel> channel,
                                  std::shared_ptr<CloudRelayTransporting> cloud);
  // Registers the mailbox consumer in a task of its own and runs the mailbox
  // work over it; the registration is cancelled as soon as this task is (the
  // work may take longer to end) or when the work ends.
  support::Task<void> runHTTPMailboxes(std::shared_ptr<RelayOperationChannel> channel,
                                       std::shared_ptr<CloudRelayTransporting> cloud);
  // Returns at once without a path watcher; otherwise polls the path state
  // every 20 ms while it reads unsatisfied.
  support::Task<void> waitUntilPathSatisfied();

 private:
  // The tasks of the cloud relay: mailboxes, resumable pairing, cloud
  // revocations, presence and terminal.
  void startCloudTasks(const std::shared_ptr<CloudRelayTransporting>& cloud);
  // Waits for a usable path: false when the task is cancelled.
  support::Task<bool> pathReadyUnlessStopped();

  EngineCore& core_;
  const HTTPActionPools actionPools_;
  const std::unique_ptr<HTTPSRelayOperations> httpsOperations_;
  const TerminalSessionsMaker terminalSessions_;
};

}  // namespace varn::connector
