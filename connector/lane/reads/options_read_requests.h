#pragma once
// The two reads that feed a device's new-thread form, from either road:
// "creationOptions" (decoded, admitted against the options read budget and
// handed to the creation options read task, which coalesces reads by key and
// answers) and "providerStatus" (decoded, admitted, resolved through the
// provider directory and answered "providerStatusResponse" on the lane or as
// one response job on the session's downlink).
//
// Budgets count from the request's enqueue instant. Lane creation options
// reads and all provider status reads are capped by the live lane budget (ten
// minutes without one); a provider status read without a budget is bounded by
// the scheduler's queue deadline. Neither read writes a completion record.
// Never throws.

#include <cstdint>
#include <memory>
#include <optional>

#include "connector/lane/core/creation_options_reads.h"
#include "connector/scheduling/ingress_binding.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class LaneEngine;
class LaneReadBudget;

// One options read as its road hands it over.
struct OptionsRead {
  support::Bytes payload;
  support::Uuid connID;
  support::Uuid generation;
  support::Instant enqueuedAt;
  AgentModelReply agentModelReply;  // the lane's; empty on the main leg
  IngressBinding binding;           // the main leg's request binding
};

class OptionsReadRequests {
 public:
  // The engine's lane face outlives the requests.
  OptionsReadRequests(LaneEngine& engine, LaneReadBudget& budget, std::shared_ptr<const CreationOptionsReads> reads)
      : engine_(engine), budget_(budget), reads_(std::move(reads)) {}

  support::Task<void> dispatchCreationOptionsRead(OptionsRead read) const;
  support::Task<void> handleProviderStatusRequest(OptionsRead read) const;

 private:
  // The read's deadline (none: no budget), or none at all when the session is
  // gone or replaced (`gone`) or the budget was refused (`rejected`, counted
  // and logged with `rejectedMessage`).
  struct Admission {
    bool gone = false;
    bool rejected = false;
    std::optional<support::Instant> cutoff;
  };
  Admission admit(const OptionsRead& read, std::optional<std::uint64_t> remainingMs, bool capped,
                  const char* rejectedMessage) const;
  void badFrame(const support::Uuid& connID, std::string message) const;

  LaneEngine& engine_;
  LaneReadBudget& budget_;
  std::shared_ptr<const CreationOptionsReads> reads_;
};

}  // namespace varn::connector
