/*
 * Compares the contract values compiled into the bindings with the answers of the linked library,
 * and registers the callback tables only when they agree. Names, built checksums and checksum
 * functions sit in three parallel arrays, where one index means the same operation in each.
 * initializationResult runs the comparison and keeps its outcome; ensureReady turns that outcome
 * into a plain return or a thrown error.
 */
#include "peer-bindings/contract.h"

#include <atomic>
#include <mutex>

#include "peer-bindings/binding_error.h"
#include "peer-bindings/handler_registry.h"
#include "peer-transport/varn_net_iroh.h"

namespace varn::peer_bindings {

// The position is what counts: a mismatch is kept as an index and looked up here. A new operation
// must go in at the same place in this list, builtContract and linkedLibraryContract, and
// kContractOperationCount must grow with them. An entry left out still compiles and leaves an
// empty name at the end.
const std::array<std::string_view, kContractOperationCount>& contractOperationNames() {
  static constexpr std::array<std::string_view, kContractOperationCount> kNames = {
      "endpointIdentity",
      "generateIdentity",
      "PeerClient.close",
      "PeerClient.connect",
      "PeerClient.relayReadiness",
      "PeerClient.request",
      "PeerClient.waitForRelayChange",
      "PeerConnection.close",
      "PeerConnection.duplex",
      "PeerConnection.request",
      "PeerConnection.subscribe",
      "PeerConnection.waitClosed",
      "PeerServer.close",
      "PeerServer.disconnectPeer",
      "PeerServer.relayReady",
      "PeerServer.waitForRelayChange",
      "PeerSubscription.close",
      "PeerSubscription.next",
      "RequestHandler.handle",
      "RequestHandler.responseWrite",
      "SubscriptionHandler.subscribe",
      "SubscriptionOutput.send",
      "DuplexHandler.exchange",
      "PeerDuplex.cancel",
      "PeerDuplex.close",
      "PeerDuplex.finishSending",
      "PeerDuplex.next",
      "PeerDuplex.send",
      "PeerClient(secret:peer:mode:)",
      "PeerServer(secret:relay:allowedPeer:handler:subscriptions:duplexes:)",
  };
  return kNames;
}

// These are constants from the header, so no library call happens here. A list that is one entry
// short would compile with a zero checksum in the last place.
ContractValues builtContract() {
  return ContractValues{VARN_NET_IROH_CONTRACT_VERSION,
                        {VARN_NET_IROH_CHECKSUM_FUNC_ENDPOINT_IDENTITY,
                         VARN_NET_IROH_CHECKSUM_FUNC_GENERATE_IDENTITY,
                         VARN_NET_IROH_CHECKSUM_PEER_CLIENT_CLOSE,
                         VARN_NET_IROH_CHECKSUM_PEER_CLIENT_CONNECT,
                         VARN_NET_IROH_CHECKSUM_PEER_CLIENT_RELAY_READINESS,
                         VARN_NET_IROH_CHECKSUM_PEER_CLIENT_REQUEST,
                         VARN_NET_IROH_CHECKSUM_PEER_CLIENT_WAIT_FOR_RELAY_CHANGE,
                         VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_CLOSE,
                         VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_DUPLEX,
                         VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_REQUEST,
                         VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_SUBSCRIBE,
                         VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_WAIT_CLOSED,
                         VARN_NET_IROH_CHECKSUM_PEER_SERVER_CLOSE,
                         VARN_NET_IROH_CHECKSUM_PEER_SERVER_DISCONNECT_PEER,
                         VARN_NET_IROH_CHECKSUM_PEER_SERVER_RELAY_READY,
                         VARN_NET_IROH_CHECKSUM_PEER_SERVER_WAIT_FOR_RELAY_CHANGE,
                         VARN_NET_IROH_CHECKSUM_PEER_SUBSCRIPTION_CLOSE,
                         VARN_NET_IROH_CHECKSUM_PEER_SUBSCRIPTION_NEXT,
                         VARN_NET_IROH_CHECKSUM_REQUEST_HANDLER_HANDLE,
                         VARN_NET_IROH_CHECKSUM_REQUEST_HANDLER_RESPONSE_WRITE,
                         VARN_NET_IROH_CHECKSUM_SUBSCRIPTION_HANDLER_SUBSCRIBE,
                         VARN_NET_IROH_CHECKSUM_SUBSCRIPTION_OUTPUT_SEND,
                         VARN_NET_IROH_CHECKSUM_DUPLEX_HANDLER_EXCHANGE,
                         VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_CANCEL,
                         VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_CLOSE,
                         VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_FINISH_SENDING,
                         VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_NEXT,
                         VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_SEND,
                         VARN_NET_IROH_CHECKSUM_CONSTRUCTOR_PEER_CLIENT_NEW,
                         VARN_NET_IROH_CHECKSUM_CONSTRUCTOR_PEER_SERVER_NEW}};
}

// Only addresses are taken; the functions run later, in checkContract. The pointer types make a
// changed return type or parameter list a compile error, but a forgotten entry would compile,
// leaving a null pointer last for the checksum loop to call.
LibraryContract linkedLibraryContract() {
  return LibraryContract{&varn_net_iroh_contract_version,
                         {&varn_net_iroh_checksum_func_endpoint_identity,
                          &varn_net_iroh_checksum_func_generate_identity,
                          &varn_net_iroh_checksum_peer_client_close,
                          &varn_net_iroh_checksum_peer_client_connect,
                          &varn_net_iroh_checksum_peer_client_relay_readiness,
                          &varn_net_iroh_checksum_peer_client_request,
                          &varn_net_iroh_checksum_peer_client_wait_for_relay_change,
                          &varn_net_iroh_checksum_peer_connection_close,
                          &varn_net_iroh_checksum_peer_connection_duplex,
                          &varn_net_iroh_checksum_peer_connection_request,
                          &varn_net_iroh_checksum_peer_connection_subscribe,
                          &varn_net_iroh_checksum_peer_connection_wait_closed,
                          &varn_net_iroh_checksum_peer_server_close,
                          &varn_net_iroh_checksum_peer_server_disconnect_peer,
                          &varn_net_iroh_checksum_peer_server_relay_ready,
                          &varn_net_iroh_checksum_peer_server_wait_for_relay_change,
                          &varn_net_iroh_checksum_peer_subscription_close,
                          &varn_net_iroh_checksum_peer_subscription_next,
                          &varn_net_iroh_checksum_request_handler_handle,
                          &varn_net_iroh_checksum_request_handler_response_write,
                          &varn_net_iroh_checksum_subscription_handler_subscribe,
                          &varn_net_iroh_checksum_subscription_output_send,
                          &varn_net_iroh_checksum_duplex_handler_exchange,
                          &varn_net_iroh_checksum_peer_duplex_cancel,
                          &varn_net_iroh_checksum_peer_duplex_close,
                          &varn_net_iroh_checksum_peer_duplex_finish_sending,
                          &varn_net_iroh_checksum_peer_duplex_next,
                          &varn_net_iroh_checksum_peer_duplex_send,
                          &varn_net_iroh_checksum_constructor_peer_client_new,
                          &varn_net_iroh_checksum_constructor_peer_server_new}};
}

// Works on its arguments alone and touches no process-wide state, so it can be run with other
// values, functions and callbacks than the linked ones.
ContractCheck checkContract(const ContractValues& expected, const LibraryContract& library,
                            const std::function<void()>& registerCallbacks) {
  if (library.version() != expected.version) return {InitializationResult::contractVersionMismatch, std::nullopt};
  for (std::size_t i = 0; i < kContractOperationCount; ++i) {
    // If the fourth answer is the first to differ, i is 3 and the result points at
    // "PeerClient.connect"; later checksums are not asked.
    if (library.checksums[i]() != expected.checksums[i]) return {InitializationResult::checksumMismatch, i};
  }
  registerCallbacks();
  return {InitializationResult::ready, std::nullopt};
}

namespace {
// Kept apart from the once flag so that contractChecked can ask without starting the check.
std::atomic<bool> checked{false};
}  // namespace

// The result is written only inside call_once, and each caller returns after that run has
// completed, so it can be read without a lock. The reference stays valid because the object is
// static.
const ContractCheck& initializationResult() {
  static std::once_flag once;
  static ContractCheck result;
  std::call_once(once, [] {
    // registerCallbackTables must not lead back to ensureReady, because entering call_once again
    // on the same flag from inside it can deadlock. Should it throw, the flag stays unset and the
    // next caller repeats the whole check.
    result = checkContract(builtContract(), linkedLibraryContract(), &detail::registerCallbackTables);
    // Set after a mismatch as well: true means that the check has run, not that it passed.
    checked = true;
  });
  return result;
}

// May still answer false while another thread is in the middle of the check.
bool contractChecked() { return checked; }

// The comparison is not repeated, but a kept mismatch is logged and thrown anew on every call.
void ensureReady() { raiseUnlessReady(initializationResult()); }

void raiseUnlessReady(const ContractCheck& check) {
  switch (check.result) {
    case InitializationResult::ready:
      return;
    case InitializationResult::contractVersionMismatch:
      // No break is needed, since failBinding is declared noreturn and control cannot fall into
      // the next case.
      failBinding(BindingInternalError::contractVersionMismatch);
    case InitializationResult::checksumMismatch:
      // A given detail replaces the default description, so the description is put in front again
      // before the operation's name. The index must be set whenever the result is
      // checksumMismatch; checkContract does so, and a ContractCheck built by hand has to as well.
      failBinding(BindingInternalError::checksumMismatch,
                  std::string(describe(BindingInternalError::checksumMismatch)) + " (operation " +
                      std::string(contractOperationNames()[*check.mismatchedOperation]) + ")");
  }
}

}  // namespace varn::peer_bindings
