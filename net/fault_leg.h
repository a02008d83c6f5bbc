#pragma once
// A relay leg that reaches no network, for driving the toolkit through faults.
//
// `FaultLeg` records what is sent on it; whoever drives it injects inbound
// frames and turns faults on: outbound frames counted as dropped, inbound
// frames held for a time, one late frame, a leg that dies, a leg that takes
// nothing in. Every delay sleeps on the scheduler it is given, so a test
// moves time with a manual clock.
//
//   auto leg = FaultLeg::create(ioc.get_executor(), scheduler);
//   co_await leg->swallow(5s);                 // hold inbound frames for 5 s
//   co_await leg->deliver(header, payload);    // held
//   co_await leg->dieAt(FaultPhase::session);  // closed(1006, "fault:dieAt:session"), then the end
//
// It is an actor: every operation and both timer tasks run on its strand, so
// its lists and switches are never touched concurrently; callers await the
// operations from any task. `events()` is the leg's stream (unbounded) and may
// be read without entering the actor. The leg never throws: `send` succeeds
// even after `dieAt`, and a failed sleep inside a hold or a late frame still
// releases or delivers.
//
// Ownership: held by std::shared_ptr (made by `create`); a pending hold or late
// frame keeps the leg alive until it fires. The scheduler must outlive them.

#include <memory>
#include <vector>

#include "net/tolm_net_leg.h"
#include "net/tolm_net_scheduler.h"
#include "support/actor.h"
#include "support/enum_names.h"

namespace varn::net {

// Where a dying leg says it died.
VARN_ENUM(FaultPhase, handshake, session)

class FaultLeg final : public TolmNetLeg, public support::Actor, public std::enable_shared_from_this<FaultLeg> {
 public:
  // The close code every death reports.
  static constexpr std::uint16_t deathCloseCode = 1006;

  static std::shared_ptr<FaultLeg> create(const support::Executor& executor,
                                          std::shared_ptr<TolmNetScheduler> scheduler);

  // Records the frame (and counts it as dropped after `dropOutbound`).
  support::Task<void> send(TolmNetFrameHeader header, support::Bytes payload) override;
  support::AsyncStream<TolmNetLegEvent>& events() override { return events_; }

  // Injects one inbound frame: discarded after `refuseHandshake`, held during
  // a `swallow`, otherwise yielded at once.
  support::Task<void> deliver(TolmNetFrameHeader header, support::Bytes payload);
  // From now on every sent frame is also counted as dropped.
  support::Task<void> dropOutbound();
  // Holds inbound frames for `duration`, then releases them in order. A
  // swallow during a hold is ignored.
  support::Task<void> swallow(support::Duration duration);
  // Makes one frame arrive after `duration`, whatever the switches say.
  support::Task<void> lateFrame(support::Duration after, TolmNetFrameHeader header, support::Bytes payload);
  // Yields closed(1006, "fault:dieAt:<phase>") and ends the stream; once.
  support::Task<void> dieAt(FaultPhase phase);
  // From now on every injected inbound frame is discarded.
  support::Task<void> refuseHandshake();

  // Every frame sent, and those counted as dropped, in order.
  support::Task<std::vector<TolmNetFrame>> sentFrames();
  support::Task<std::vector<TolmNetFrame>> droppedOutbound();

 private:
  struct Token {};

 public:
  FaultLeg(Token, const support::Executor& executor, std::shared_ptr<TolmNetScheduler> scheduler);

 private:
  using EventChannel =
      std::pair<support::AsyncStream<TolmNetLegEvent>, support::StreamContinuation<TolmNetLegEvent>>;
  FaultLeg(const support::Executor& executor, std::shared_ptr<TolmNetScheduler> scheduler, EventChannel channel);

  void yieldFrame(TolmNetFrameHeader header, support::Bytes payload);
  void flushSwallowed();

  support::AsyncStream<TolmNetLegEvent> events_;
  support::StreamContinuation<TolmNetLegEvent> continuation_;
  const std::shared_ptr<TolmNetScheduler> scheduler_;

  // Strand only.
  bool droppingOutbound_ = false;
  std::vector<TolmNetFrame> sentFrames_;
  std::vector<TolmNetFrame> droppedOutbound_;
  bool refusing_ = false;
  bool swallowing_ = false;
  std::vector<TolmNetFrame> swallowed_;
  bool dead_ = false;
};

}  // namespace varn::net
