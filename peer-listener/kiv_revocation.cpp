// Revocation: the phone loses access first, before any slow step, and a
// later failing step does not give it back.

#include "peer-listener/kiv_pairing_session.h"
#include "peer-listener/kiv_session_state.h"

namespace varn::peer_listener {

using session_detail::refuse;

// Builds the two remote steps from the listener, the push revocation and the control service, then
// hands them to the overload below, which fixes their order.
Task<void> KivPairingSession::revoke(std::string tolm, peer_bindings::IRPCServer listener,
                                     std::function<Task<void>(std::string)> revokePush,
                                     std::function<void(const std::string&)> removeApproval) const {
  auto shared = shared_;
  // Push is revoked before the connection is closed; if revokePush throws, the disconnect is not
  // reached.
  std::function<Task<void>(std::string)> disconnect = [listener, revokePush](std::string id) -> Task<void> {
    co_await revokePush(id);
    co_await listener.disconnect(id);
  };
  std::function<Task<void>()> synchronize = [shared, tolm]() -> Task<void> {
    std::string kiv = shared->endpoint;
    std::string phone = tolm;
    std::string token = shared->token;
    co_await shared->control.revoke(std::move(kiv), std::move(phone), std::move(token));
  };
  co_await revoke(std::move(tolm), std::move(removeApproval), std::move(disconnect), std::move(synchronize));
}

Task<void> KivPairingSession::revoke(std::string tolm, std::function<void(const std::string&)> removeApproval,
                                     std::function<Task<void>(std::string)> disconnect,
                                     std::function<Task<void>()> synchronize) const {
  auto shared = shared_;
  // Both tests are needed: 64 hex digits make the 32 bytes of an endpoint id, and the length alone
  // would admit other characters.
  if (tolm.size() != 64 || !peer_protocol::bytesFromPairingHex(tolm)) refuse("not an endpoint id");
  const std::optional<KivAuthorizationState::Snapshot> before = co_await shared->authorization->beginRevocation(tolm);
  if (!before) refuse("a change of the phone's grant is in progress");

  // C++ forbids co_await inside a catch handler, so the exception is kept here and the clean-up is
  // awaited after the block.
  std::exception_ptr failure;
  try {
    // The marker replaces the stored approval instead of deleting it. The entry goes only after
    // the disconnect and synchronize steps succeed, so if synchronize throws, removeApproval does
    // not run and the marker stays stored.
    const auto write = shared->writeApproval;
    std::function<void()> marking = [write, &tolm] { write(tolm, std::string(KivAuthorizationState::revokedMarker)); };
    co_await shared->credentialIO->perform(std::move(marking));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The only step that is undone: the earlier grant comes back.
    std::optional<std::string> earlier = before->value;
    std::string id = tolm;
    co_await shared->authorization->finishMutation(std::move(earlier), std::move(id));
    std::rethrow_exception(failure);
  }

  try {
    co_await disconnect(tolm);
    co_await synchronize();
    std::function<void()> removing = [removeApproval, &tolm] { removeApproval(tolm); };
    co_await shared->credentialIO->perform(std::move(removing));
  } catch (...) {
    failure = std::current_exception();
  }
  std::string id = tolm;
  if (failure) {
    // Abandoned, not finished with `before`: the marker is already written, so the earlier grant
    // must not be put back.
    co_await shared->authorization->abandonMutation(std::move(id));
    std::rethrow_exception(failure);
  }
  // An empty value finishes the change with no grant for this phone.
  std::optional<std::string> forgotten;
  co_await shared->authorization->finishMutation(std::move(forgotten), std::move(id));
}

}  // namespace varn::peer_listener
