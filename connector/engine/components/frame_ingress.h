#pragma once
// Frame ingress and admission: the engine operations they define
// that the core installs or calls. Implemented by the ingress
// (connector/ingress/); tests fake it.

#include <cstdint>
#include <memory>
#include <string>

#include "connector/model/work_records.h"
#include "connector/scheduling/transport_scheduler.h"
#include "pairing/relay_frame.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class FrameIngress {
 public:
  virtual ~FrameIngress() = default;
  // The scheduler's drain handler: starts the processing of one admitted item.
  virtual void scheduleAdmitted(ScheduledIngress item) = 0;
  // The scheduler's ingress expiry: one item whose deadline elapsed
  // ("businessRequestExpired", "request deadline elapsed").
  virtual void expireAdmitted(ScheduledIngress item, bool running) = 0;
  // One received data frame; may take over the release of its charged bytes
  // by lowering `hold`.
  virtual support::Task<void> handleData(pairing::RelayFrameHeader header, support::Bytes payload,
                                         support::Instant enqueuedAt, std::uint64_t legGeneration,
                                         std::shared_ptr<RawHold> hold) = 0;
  // The same for an ingress whose data path never waits: the frame is handled
  // before this returns, in the caller's turn, with no coroutine made and
  // awaited for it, and the answer is true. False (the default) leaves
  // `payload` as it was: the frame goes to handleData.
  virtual bool handleDataNow(const pairing::RelayFrameHeader& header, support::Bytes& payload,
                             support::Instant enqueuedAt, std::uint64_t legGeneration,
                             const std::shared_ptr<RawHold>& hold) {
    (void)header, (void)payload, (void)enqueuedAt, (void)legGeneration, (void)hold;
    return false;
  }
  // One received control frame, likewise.
  virtual support::Task<void> handleControl(pairing::RelayFrameHeader header, support::Bytes payload,
                                            support::Instant enqueuedAt, std::uint64_t legGeneration,
                                            std::shared_ptr<RawHold> hold) = 0;
};

}  // namespace varn::connector
