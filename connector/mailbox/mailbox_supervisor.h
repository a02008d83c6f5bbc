#pragma once
// The HTTPS mailbox supervisor: registers this engine as the consumer of its
// relay mailboxes and runs them for the life of the engine.
//
// Two consumer scopes are registered at once and independently: the write
// scope (relay resource "consumer"), which carries the operation mailbox, and
// the read scope ("read-consumer"), which carries the eleven read lanes. The
// read side starts at once; the operation loop runs only once the write
// registration succeeded. A read scope the relay does not offer (404 when it
// is prepared) falls back to the write registration's layout.
//
// Read layout, with targets (read scope, or a write registration that the
// relay confirmed consumer targets for): the timeline group (publisher target
// "timeline", lanes catalog, history, live, transcript), the home group
// ("home-timeline", lane home) and the six other lanes alone; a group's lanes
// register their own targets only once the publisher target is registered,
// and a lane reads once its targets are. Without targets (the relay did not
// confirm them), every lane reads at once.
//
// The operation loop long-polls claims under the write consumer and hands
// each to operation admission in a work of its own: works of one operation id
// run one after the other, and at most `maximumAdmissions` admissions run at
// once; later claims wait, claimed, in the order they came.
//
// A 409 ends a registration, a group, a lane or the operation loop for good
// (another consumer took over; the operation loop then also stops the
// engine's action and upload pools). Nothing restarts. Every other failure is
// retried: registrations and claims after 1 s, doubling to at most 30 s while
// failures follow each other, with their warning written once a minute at
// most (and the count of failures it stands for); target registrations
// after 1, 2, 4, 8 and then 15 s, each plus 0 to 250 ms of jitter, with a
// warning each. Registration, targets and claims sign a fresh token for every
// attempt; a token that cannot be signed is an ordinary failure.
//
// Lifetime: owned by the engine, whose tasks run it; every operation returns
// only after the tasks it started have ended. None throws but for
// cancellation.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "connector/engine/components/https_relay_operations.h"
#include "relay/relay_operation_channel.h"
#include "relay/relay_read_lane.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"

namespace varn::connector {

class HTTPOperationAdmitting;
class SupervisorEngine;

class HTTPSMailboxSupervisor final : public HTTPSRelayOperations {
 public:
  using MailboxChannel = std::shared_ptr<const relay::RelayOperationChannel>;
  using ConsumerTarget = relay::RelayOperationChannel::ConsumerTarget;

  // Admissions running at once; claims beyond wait in claim order.
  static constexpr std::size_t maximumAdmissions = 16;
  static constexpr support::Duration maximumRetryWait = std::chrono::seconds(30);
  static constexpr support::Duration warningInterval = std::chrono::seconds(60);
  static constexpr support::Duration maximumTargetWait = std::chrono::seconds(15);
  static constexpr int maximumTargetJitterMilliseconds = 250;

  HTTPSMailboxSupervisor(std::shared_ptr<SupervisorEngine> engine, std::shared_ptr<HTTPOperationAdmitting> admission);
  ~HTTPSMailboxSupervisor() override;

  // The engine's operation channel is the relay client's (a
  // `RelayServiceOperationChannel`); with any other, nothing is registered
  // (`stopped`) and nothing runs.
  support::Task<HTTPConsumerRegistration> registerHTTPConsumer(std::shared_ptr<RelayOperationChannel> channel,
                                                               std::shared_ptr<CloudRelayTransporting> cloud,
                                                               bool readScope) override;
  // The read side at once, the operation loop after a successful write
  // registration; returns when both have ended.
  support::Task<void> runMailboxes(std::shared_ptr<RelayOperationChannel> channel,
                                   std::shared_ptr<CloudRelayTransporting> cloud,
                                   support::TaskHandle<HTTPConsumerRegistration> registration) override;

  // --- the steps, on the relay client's channel ---

  // One scope's registration; retries until it has an outcome.
  support::Task<HTTPConsumerRegistration> registerConsumer(MailboxChannel channel,
                                                           std::shared_ptr<CloudRelayTransporting> cloud,
                                                           bool readScope);
  // The read side: registers the read scope, lays the lanes out by its
  // outcome (the write registration's when the relay has no read scope) and
  // returns once every lane has ended.
  support::Task<void> runHTTPReadMailboxes(MailboxChannel channel, std::shared_ptr<CloudRelayTransporting> cloud,
                                           support::TaskHandle<HTTPConsumerRegistration> writeRegistration);
  // True once `target` is registered for the consumer; false when it was
  // superseded or the task cancelled.
  support::Task<bool> registerConsumerTarget(ConsumerTarget target, MailboxChannel channel,
                                             std::shared_ptr<CloudRelayTransporting> cloud, bool readScope);
  // The claim loop; returns when cancelled or superseded, once every work it
  // started has ended.
  support::Task<void> runHTTPOperations(MailboxChannel channel, std::shared_ptr<CloudRelayTransporting> cloud);

 private:
  support::Task<void> runRegisteredReadGroup(std::vector<relay::RelayReadLane> lanes, ConsumerTarget publisher,
                                             MailboxChannel channel, std::shared_ptr<CloudRelayTransporting> cloud,
                                             bool readScope);
  support::Task<void> runLaneReads(relay::RelayReadLane lane, MailboxChannel target,
                                   std::shared_ptr<CloudRelayTransporting> cloud, bool readScope);

  std::shared_ptr<SupervisorEngine> engine_;
  std::shared_ptr<HTTPOperationAdmitting> admission_;
};

}  // namespace varn::connector
