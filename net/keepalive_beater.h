#pragma once
// Keeps a relay leg busy when no device session does: a control ping on the
// leg itself at every due beat.
//
// `run(leg)` opens its own beat stream (net/tolm_net_beat_source.h) and, per
// beat: a `path(restored)` beat, or a timer beat while the path is not down,
// is due; any other beat marks the path down and nothing else. A due beat
// sends nothing when `sessionsPresent()` answers true (the sessions'
// heartbeats keep the leg busy); otherwise it sends one keepalive (version 1,
// type 2, the all-zero connection id, sequence 0, payload {"type":"ping"})
// and writes the "relay.net.heartbeat" record of kind "keepalive-sent" or
// "keepalive-failed". Either way the path is no longer down.
//
//   KeepaliveBeater beater(25.0, pathWatch, [engine] { return engine->hasSessions(); }, scheduler);
//   ScopedTask<> keepalive(spawn(executor, [&beater, leg] { return beater.run(leg); }));
//
// The beater holds only its configuration and may run more than once at a
// time; each run owns its beat stream and its path-down flag. `run` never
// throws and ends when its task is cancelled (a beat stream never ends by
// itself); a beater without interval returns at once and sends nothing.
// `sessionsPresent` is called on the running task and must be safe to call
// from any thread. The beater must outlive its runs.

#include <functional>
#include <memory>
#include <optional>

#include "net/tolm_net_beat_source.h"
#include "net/tolm_net_leg.h"
#include "net/tolm_net_scheduler.h"

namespace varn::net {

class KeepaliveBeater {
 public:
  using SessionsPresent = std::function<bool()>;

  // `interval` in seconds, greater than zero; none switches keepalives off.
  KeepaliveBeater(std::optional<double> interval, std::shared_ptr<TolmNetPathWatching> pathWatch,
                  SessionsPresent sessionsPresent, std::shared_ptr<TolmNetScheduler> scheduler);

  support::Task<void> run(std::shared_ptr<TolmNetLeg> leg) const;

 private:
  const std::optional<double> interval_;
  const std::shared_ptr<TolmNetPathWatching> pathWatch_;
  const SessionsPresent sessionsPresent_;
  const std::shared_ptr<TolmNetScheduler> scheduler_;
};

}  // namespace varn::net
