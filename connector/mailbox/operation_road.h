#pragma once
// How the stages of the HTTPS operation road meet. The operation loop claims
// operations from the relay's operation mailbox and hands each claim to
// operation admission (`HTTPOperationAdmitting`), which opens it with the
// device's key, makes the operation's publisher and routes it: reads to the
// git operation registry with the read work that answers them
// (`HTTPReadWorks`), actions to action admission (`HTTPActionAdmitting`).
// Action admission runs an action in the engine's action pool; its reply
// dispatcher answers most kinds itself and hands thread creation
// (`HTTPCreationActions`), the journaled interrupt and Paseo settings
// (`HTTPJournaledActions`) and host setup (`HTTPHostSetupMutating`) to the
// classes that own them. Each stage is a class of its own, put together in
// connector/handlers/; a stage's tests put fakes in place of the next.
//
// Every reply reaches the device as operation events numbered from the
// claim: a first claim (no `after`) is announced or refused at sequence 0 and
// answered from 1; a claim resumed after n is answered from n + 1, and a
// refusal of its own is `failed` at n + 1 (`admissionRefusal`).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git/git_operation_registry.h"
#include "pairing/business_operation_wire.h"
#include "relay/relay_operation_channel.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::pairing::HostSetupWire {
struct Mutation;
}

namespace varn::connector {

class CloudRelayTransporting;
class HTTPGitOperationPublisher;

namespace DataPlaneCodec::request {
struct TurnInterrupt;
struct PaseoPlanMode;
struct PaseoServiceTier;
struct PaseoSessionModel;
struct PaseoThinking;
struct ThreadCreate;
struct ThreadCreationStatus;
struct ThreadCreationConfiguration;
struct ThreadLookup;
struct ThreadCancel;
}  // namespace DataPlaneCodec::request

// The operation's authorization: true while the device's authorization as of
// admission still holds (callable from any task; takes the engine's lock for
// a moment).
using OperationAuthorization = std::function<bool()>;
using OperationClaim = relay::RelayOperationChannel::Claim;
using OperationEvent = pairing::BusinessOperationWire::Event;
using OperationFailure = pairing::BusinessOperationWire::Failure;
using ReadWork = git::GitOperationRegistry::Work;

class HTTPOperationAdmitting {
 public:
  virtual ~HTTPOperationAdmitting() = default;
  // Routes or drops one claimed operation. Throws (the loop logs it) when the
  // pairing key cannot be read, the body does not open or decode, or the
  // command is not one a claim may carry.
  virtual support::Task<void> admitHTTPOperation(OperationClaim claim,
                                                 std::shared_ptr<const relay::RelayOperationChannel> channel,
                                                 std::shared_ptr<CloudRelayTransporting> cloud) = 0;
};

class HTTPActionAdmitting {
 public:
  virtual ~HTTPActionAdmitting() = default;
  // Starts, refuses or drops one action (`payload`: its plaintext device
  // request); throws when the body is not an admissible action.
  virtual support::Task<void> admitHTTPAction(OperationClaim claim, support::Bytes payload,
                                              std::shared_ptr<HTTPGitOperationPublisher> publisher,
                                              OperationAuthorization authorized) = 0;
};

// The read works of a fresh read request, offered in this order after the
// archive read; each answers none when the bytes are not its kind of request
// and never runs the work itself.
class HTTPReadWorks {
 public:
  virtual ~HTTPReadWorks() = default;
  virtual std::optional<ReadWork> paseoPlanHTTPReadWork(support::Bytes data, std::string device,
                                                        OperationAuthorization authorized) = 0;
  virtual std::optional<ReadWork> paseoThinkingHTTPReadWork(support::Bytes data,
                                                            OperationAuthorization authorized) = 0;
  virtual std::optional<ReadWork> paseoServiceTierHTTPReadWork(support::Bytes data,
                                                               OperationAuthorization authorized) = 0;
  virtual std::optional<ReadWork> paseoSessionModelHTTPReadWork(support::Bytes data, std::string device,
                                                                OperationAuthorization authorized) = 0;
  virtual std::optional<ReadWork> workspaceFilesHTTPWork(support::Bytes data, support::Uuid operation,
                                                         OperationAuthorization authorized) = 0;
  virtual std::optional<ReadWork> gitDiffHTTPWork(support::Bytes data, support::Uuid operation,
                                                  OperationAuthorization authorized, support::Duration testDelay) = 0;
};

// The reply bytes of the five thread-creation kinds. Errors of the creation
// source become results; throws only for what the dispatcher answers
// `failed(unavailable)`.
class HTTPCreationActions {
 public:
  virtual ~HTTPCreationActions() = default;
  virtual support::Task<support::Bytes> threadCreate(DataPlaneCodec::request::ThreadCreate request,
                                                     support::Bytes payload, OperationClaim claim,
                                                     OperationAuthorization authorized) = 0;
  virtual support::Task<support::Bytes> threadLookup(DataPlaneCodec::request::ThreadLookup request,
                                                     OperationClaim claim, OperationAuthorization authorized) = 0;
  virtual support::Task<support::Bytes> threadCreationStatus(DataPlaneCodec::request::ThreadCreationStatus request,
                                                             OperationClaim claim,
                                                             OperationAuthorization authorized) = 0;
  virtual support::Task<support::Bytes> threadCancel(DataPlaneCodec::request::ThreadCancel request,
                                                     OperationClaim claim, OperationAuthorization authorized) = 0;
  virtual support::Task<support::Bytes> threadCreationConfiguration(
      DataPlaneCodec::request::ThreadCreationConfiguration request, support::Bytes payload, OperationClaim claim,
      OperationAuthorization authorized) = 0;
};

// The reply bytes of the turn interrupt and the four Paseo settings, each at
// most once under the delivery journal; `key` is the action's key.
class HTTPJournaledActions {
 public:
  virtual ~HTTPJournaledActions() = default;
  virtual support::Task<support::Bytes> turnInterrupt(DataPlaneCodec::request::TurnInterrupt request,
                                                      support::Bytes payload, std::string key, OperationClaim claim,
                                                      OperationAuthorization authorized) = 0;
  virtual support::Task<support::Bytes> paseoPlanMode(DataPlaneCodec::request::PaseoPlanMode request,
                                                      support::Bytes payload, std::string key, OperationClaim claim,
                                                      OperationAuthorization authorized) = 0;
  virtual support::Task<support::Bytes> paseoServiceTier(DataPlaneCodec::request::PaseoServiceTier request,
                                                         support::Bytes payload, std::string key, OperationClaim claim,
                                                         OperationAuthorization authorized) = 0;
  virtual support::Task<support::Bytes> paseoSessionModel(DataPlaneCodec::request::PaseoSessionModel request,
                                                          support::Bytes payload, std::string key,
                                                          OperationClaim claim, OperationAuthorization authorized) = 0;
  virtual support::Task<support::Bytes> paseoThinking(DataPlaneCodec::request::PaseoThinking request,
                                                      support::Bytes payload, std::string key, OperationClaim claim,
                                                      OperationAuthorization authorized) = 0;
};

// A device's change of this computer's host setup, at most once under the
// delivery journal; answers the encoded receipt.
class HTTPHostSetupMutating {
 public:
  virtual ~HTTPHostSetupMutating() = default;
  virtual support::Task<support::Bytes> executeHostSetupMutation(pairing::HostSetupWire::Mutation mutation,
                                                                 OperationClaim claim,
                                                                 OperationAuthorization authorized) = 0;
};

// --- publication ----------------------------------------------------------------

// Publishes `events` while the task lives and `authorized` holds: a publish
// to try again later is repeated after 250 ms on `clock`, without growth. True
// once published; false when refused for good, no longer authorized or
// cancelled (a cancellation is not thrown). Never throws.
support::Task<bool> publishHTTPAction(std::vector<OperationEvent> events, HTTPGitOperationPublisher& publisher,
                                      const OperationAuthorization& authorized, support::Clock& clock);

// The refusal of an operation that came in the relay's interactive or control
// class without qualifying for it: `rejected(unavailable)` at 0 for a first
// claim, published as above; nothing for a resumed one. Never throws.
support::Task<void> rejectUnqualifiedInteractiveAction(const OperationClaim& claim,
                                                       HTTPGitOperationPublisher& publisher,
                                                       const OperationAuthorization& authorized,
                                                       support::Clock& clock);

// A refusal made by admission itself: `rejected(failure)` at 0 for a first
// claim, `failed(failure)` at `after` + 1 for a resumed one; none when
// `after` is the largest 32-bit value (no sequence follows it, so nothing
// can be said to the device).
std::optional<OperationEvent> admissionRefusal(const OperationClaim& claim, OperationFailure failure);

}  // namespace varn::connector
