#include "peer-bindings/library_object.h"

#include <string>

#include "peer-bindings/binding_error.h"
#include "peer-bindings/contract.h"
#include "peer-bindings/library_calls.h"

namespace varn::peer_bindings {

const ObjectKind kPeerClientKind{"PeerClient", &varn_net_iroh_clone_peer_client, &varn_net_iroh_free_peer_client};
const ObjectKind kPeerConnectionKind{"PeerConnection", &varn_net_iroh_clone_peer_connection,
                                     &varn_net_iroh_free_peer_connection};
const ObjectKind kPeerSubscriptionKind{"PeerSubscription", &varn_net_iroh_clone_peer_subscription,
                                       &varn_net_iroh_free_peer_subscription};
const ObjectKind kPeerDuplexKind{"PeerDuplex", &varn_net_iroh_clone_peer_duplex, &varn_net_iroh_free_peer_duplex};
const ObjectKind kPeerServerKind{"PeerServer", &varn_net_iroh_clone_peer_server, &varn_net_iroh_free_peer_server};
const ObjectKind kSubscriptionOutputKind{"SubscriptionOutput", &varn_net_iroh_clone_subscription_output,
                                         &varn_net_iroh_free_subscription_output};
const ObjectKind kRequestHandlerKind{"RequestHandler", &varn_net_iroh_clone_request_handler,
                                     &varn_net_iroh_free_request_handler};
const ObjectKind kSubscriptionHandlerKind{"SubscriptionHandler", &varn_net_iroh_clone_subscription_handler,
                                          &varn_net_iroh_free_subscription_handler};
const ObjectKind kDuplexHandlerKind{"DuplexHandler", &varn_net_iroh_clone_duplex_handler,
                                    &varn_net_iroh_free_duplex_handler};

LibraryObject::~LibraryObject() {
  if (handle_ != 0) releaseReference(kind_, handle_);
}

std::uint64_t LibraryObject::cloneHandle() const {
  ensureReady();
  if (handle_ == 0) failBinding(BindingInternalError::referenceFailed, std::string(kind_.name) + " has no handle");
  VarnNetIrohCallStatus status = detail::emptyStatus();
  const std::uint64_t copy = kind_.clone(handle_, &status);
  const support::Bytes message = detail::fromLibrary(status.error_buf);
  if (status.code != VARN_NET_IROH_CALL_SUCCESS || copy == 0) {
    failBinding(BindingInternalError::referenceFailed,
                "cloning a " + std::string(kind_.name) + " failed: " + support::toString(message));
  }
  return copy;
}

void releaseReference(const ObjectKind& kind, std::uint64_t handle) noexcept {
  try {
    if (initializationResult().result != InitializationResult::ready) {
      reportBindingFault(BindingInternalError::referenceFailed,
                         "a " + std::string(kind.name) + " reference outlives a failed contract check");
      return;
    }
    VarnNetIrohCallStatus status = detail::emptyStatus();
    kind.release(handle, &status);
    const support::Bytes message = detail::fromLibrary(status.error_buf);
    if (status.code != VARN_NET_IROH_CALL_SUCCESS) {
      reportBindingFault(BindingInternalError::referenceFailed,
                         "releasing a " + std::string(kind.name) + " failed: " + support::toString(message));
    }
  } catch (...) {
    // Nothing may leave a release; the fault is already logged where it arose.
  }
}

}  // namespace varn::peer_bindings
