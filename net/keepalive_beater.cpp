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
  if (!interval_) co_return;
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  auto beats = TolmNetBeatSource::beats(executor, *interval_, pathWatch_, scheduler_);
  bool pathDown = false;
  try {
    for (;;) {
      const std::optional<TolmNetBeat> beat = co_await beats.next();
      if (!beat) break;
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelled) break;

      const auto* path = std::get_if<TolmNetBeatPath>(&*beat);
      const bool due = path ? path->event == TolmNetPathEvent::restored : !pathDown;
      if (!due) {
        pathDown = true;
        continue;
      }
      if (sessionsPresent_ && sessionsPresent_()) {
        pathDown = false;
        continue;
      }
      bool sent = true;
      try {
        co_await leg->send(TolmNetFrameHeader{tolmNetFrameVersion, tolmNetControlFrame,
                                              TolmNetFrameHeader::keepaliveConnID, 0},
                           TolmNetControlPayload::ping());
      } catch (...) {
        sent = false;
      }
      TolmNetLog::emitHeartbeat(
          sent ? TolmNetLog::HeartbeatKind::keepaliveSent : TolmNetLog::HeartbeatKind::keepaliveFailed,
          TolmNetFrameHeader::keepaliveConnID, observability::LogLevel::debug);
      pathDown = false;
    }
  } catch (...) {
    // Cancelled while waiting for a beat: the run ends.
  }
}

}  // namespace varn::net
