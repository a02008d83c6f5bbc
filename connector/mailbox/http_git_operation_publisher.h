#pragma once
// Delivers the events of one claimed git operation to its device through the
// relay's operation channel.
//
// Each event is encoded, sealed with the claim's cipher under its sequence
// number and terminal flag, and the batch is published under the claim's
// lease. A sealed event is kept until a publish of it succeeds, so a batch
// sent again after a failure carries byte-identical ciphertext.
//
// A `resumeUnavailable` event has no sequence of its own: it goes out as a
// terminal `failed(unavailable)` numbered one after the claim's `after`.
// Without an `after`, or when `after` is the largest 32-bit value (no number
// follows it, so the device asked after a sequence never offered), the call
// answers `permanentFailure` and sends nothing.
//
// Answers: `published` (the device holds the events; the route counts it as
// its acknowledgement), `transientFailure` (send again later: encoding,
// sealing, token or transport failures, 429 and every status outside 400 to
// 499), `permanentFailure` (a 4xx other than 429, or a batch that can never
// be sent; the engine detaches the route). An empty batch fetches a token and
// answers `published` without a request: the relay has no empty batch.
//
// An actor: calls are safe from any thread and may overlap while one awaits
// the relay; each removes only its own sequences after its own success. The
// token is never logged nor kept.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "git/git_operation_registry.h"
#include "pairing/business_operation_wire.h"
#include "relay/relay_operation_channel.h"
#include "support/task.h"

namespace varn::connector {

class HTTPGitOperationPublisher {
 public:
  enum class Result { published, transientFailure, permanentFailure };
  using Event = pairing::BusinessOperationWire::Event;
  // Supplies the bearer token of each publish request; may fail.
  using Token = std::function<support::Task<std::string>()>;

  // `channel` must stay valid as long as the publisher.
  HTTPGitOperationPublisher(const support::Executor& executor,
                            std::shared_ptr<const relay::RelayOperationChannel> channel,
                            relay::RelayOperationChannel::Cipher cipher, relay::RelayOperationChannel::Claim claim,
                            Token token);
  ~HTTPGitOperationPublisher();
  HTTPGitOperationPublisher(const HTTPGitOperationPublisher&) = delete;
  HTTPGitOperationPublisher& operator=(const HTTPGitOperationPublisher&) = delete;

  // Events in sequence order. Never fails; a cancelled caller gets the
  // cancellation error.
  support::Task<Result> publish(std::vector<Event> events);

  const relay::RelayOperationChannel::Claim& claim() const noexcept;

  class State;

 private:
  std::shared_ptr<State> state_;
};

// The registry route of one claim: acknowledges on write, up to 8 events per
// write. `published` answers true, `transientFailure` false (the registry
// sends again later), `permanentFailure` awaits `onPermanentFailure` (the
// engine detaches the route there) and answers false. With `authorized`, a
// write while it answers false sends nothing: it too awaits
// `onPermanentFailure` and answers false, so a device no longer authorized
// gets nothing more.
git::GitOperationRegistry::Route makeGitOperationRoute(std::shared_ptr<HTTPGitOperationPublisher> publisher,
                                                       support::Uuid routeID,
                                                       std::function<support::Task<void>()> onPermanentFailure,
                                                       std::function<bool()> authorized = nullptr);

}  // namespace varn::connector
