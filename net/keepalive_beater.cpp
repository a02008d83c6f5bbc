/*
 * Sends a keepalive ping over a leg at each due beat and logs whether it went out, leaving the
 * timing to TolmNetBeatSource.
 */
#include "net/keepalive_beater.h"

#include "net/tolm_net_log.h"

namespace varn::net {

using support::Task;

KeepaliveBeater::KeepaliveBeater(std::optional<double> interval, std::shared_ptr<TolmNetPathWatching> pathWatch,
                                 SessionsPresent sessionsPresent, std::shared_ptr<TolmNetScheduler> scheduler)
    : interval_(interval),
      pathWatch_(std::move(pathWatch)),
      sessionsPresent_(std::move(sessionsPresent)),
      scheduler_(std::move(scheduler)) {}

Task<void> KeepaliveBeater::run(std::shared_ptr<TolmNetLeg> leg) const {
  // Without an interval keepalives are off, and run finishes at once.
  if (!interval_) co_return;
  // Named: g++ 12 destroys a temporary built inside an awaited call twice.
  std::function<Task<void>()> onDue = [this, leg]() -> Task<void> {
        if (sessionsPresent_ && sessionsPresent_()) co_return;  // the sessions' heartbeats keep the leg busy
        bool sent = true;
        try {
          co_await leg->send(TolmNetFrameHeader{tolmNetFrameVersion, tolmNetControlFrame,
                                                TolmNetFrameHeader::keepaliveConnID, 0},
                             TolmNetControlPayload::ping());
        } catch (const std::exception& e) {
          // Cancellation has to leave the callback, or it would be logged as a failed ping. Other
          // standard exceptions are absorbed, so one failed send does not throw out of the beat.
          if (support::isCancellation(e)) throw;
          sent = false;  // the "keepalive-failed" record below tells it
        }
        TolmNetLog::emitHeartbeat(
            sent ? TolmNetLog::HeartbeatKind::keepaliveSent : TolmNetLog::HeartbeatKind::keepaliveFailed,
            TolmNetFrameHeader::keepaliveConnID, observability::LogLevel::debug);
      };
  co_await TolmNetBeatSource::runDueBeats(*interval_, pathWatch_, scheduler_, std::move(onDue), "KeepaliveBeater.run");
}

}  // namespace varn::net
