#pragma once
// Admission of one claimed operation: whether it is served at all (the
// device still authorized, a pairing key for it), the operation's cipher and
// publisher, and where it goes. An uploaded body is fetched in the upload
// pool and handed to action admission; an inline action goes to action
// admission; a read goes to the git operation registry, fresh with the first
// read work that recognises it (the archive read, then the injected read
// works in their order, git facts last), resumed after the claim's `after`,
// or cancelled. The device learns every outcome only from the operation's
// events; admission never answers the relay itself.
//
// A claim whose `after` is the largest 32-bit value is refused before
// anything runs: no sequence follows it, so no reply (not even a refusal)
// could be numbered, and a registry job could only answer what the device
// can never read. Admission throws `invalidResponse` for it, which the loop
// logs like every other claim it cannot admit.
//
// Keeps no state of its own; several admissions run at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "connector/mailbox/operation_road.h"

namespace varn::connector {

class OperationAdmissionEngine;

// What admission makes of an opened operation, before anything runs.
enum class OperationRoute {
  action,        // to action admission
  refusedRead,   // a read in the interactive or control class: refused
  cancelRead,    // the registry's cancel
  resumedRead,   // the registry's resume after the claim's `after`
  freshRead,     // the registry's request, with the chosen read work
};

// The route of `command` opened from `claim`. Throws the relay client's
// `invalidResponse` for a command a claim may not carry (acknowledge, resume,
// cancel) and for a request id other than the claim's.
OperationRoute routeOperation(const OperationClaim& claim, const pairing::BusinessOperationWire::Command& command);

// The execution limit of a read: the git read budget (milliseconds), at most
// 120 s; 120 s without a budget.
inline constexpr support::Duration longestReadLimit = std::chrono::seconds(120);
support::Duration operationReadLimit(std::optional<std::uint64_t> gitBudgetMs);

class HTTPOperationAdmission final : public HTTPOperationAdmitting {
 public:
  // Throws std::invalid_argument for a missing collaborator.
  HTTPOperationAdmission(std::shared_ptr<OperationAdmissionEngine> engine,
                         std::shared_ptr<HTTPActionAdmitting> actions, std::shared_ptr<HTTPReadWorks> reads);

  support::Task<void> admitHTTPOperation(OperationClaim claim, std::shared_ptr<const relay::RelayOperationChannel> channel,
                                         std::shared_ptr<CloudRelayTransporting> cloud) override;

 private:
  support::Task<void> admitUpload(OperationClaim claim, std::shared_ptr<const relay::RelayOperationChannel> channel,
                                  std::shared_ptr<CloudRelayTransporting> cloud, relay::RelayOperationChannel::Cipher cipher,
                                  std::shared_ptr<HTTPGitOperationPublisher> publisher, OperationAuthorization authorized);
  support::Task<void> admitRead(OperationRoute route, pairing::BusinessOperationWire::RequestCommand request,
                                OperationClaim claim, std::shared_ptr<HTTPGitOperationPublisher> publisher,
                                OperationAuthorization authorized);
  std::optional<ReadWork> chooseReadWork(const pairing::BusinessOperationWire::RequestCommand& request,
                                         const OperationClaim& claim, const OperationAuthorization& authorized,
                                         support::Duration limit);

  std::shared_ptr<OperationAdmissionEngine> engine_;
  std::shared_ptr<HTTPActionAdmitting> actions_;
  std::shared_ptr<HTTPReadWorks> reads_;
};

}  // namespace varn::connector
