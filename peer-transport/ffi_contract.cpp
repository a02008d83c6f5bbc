// The contract of the exported interface: its version, and one checksum per
// operation computed from the operation's signature as written below (FNV-1a
// over its text, folded to 16 bits). The header carries the same values for
// the host's side; a signature changed here without the header fails to
// build, and a host built against another header sees the difference at run
// time.

#include <array>
#include <cstdint>
#include <string_view>

#include "peer-transport/varn_net_iroh.h"

namespace {

// Folds a signature into 16 bits with 32-bit FNV-1a: xor one byte in, then multiply, byte after
// byte. Every character counts, including spaces and the order of parameters, so renaming a
// parameter changes the result as much as changing its type does. For the one-character text "a"
// the hash ends as 0xe40c292c, and the fold gives 0xe40c ^ 0x292c = 0xcd20. It is constexpr
// because agrees() runs it during the build, while checksumOf() runs the same code at run time.
constexpr std::uint16_t checksum(std::string_view signature) {
  std::uint32_t hash = 0x811c9dc5u;
  for (char c : signature) {
    // Plain char may be signed. Without the cast, a byte above 0x7F would be sign-extended and
    // flip the upper 24 bits as well, so the result would depend on the platform.
    hash ^= static_cast<std::uint8_t>(c);
    // The product is meant to wrap modulo 2^32, which is well defined for unsigned arithmetic and
    // therefore also allowed while compiling.
    hash *= 0x01000193u;
  }
  // Xoring the halves lets the upper 16 bits influence the result too. Both operands fit in 16
  // bits, so the final cast drops nothing.
  return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
}

// Pairs the text that is hashed with the value the header promises for it. The view does not own
// its text; here it points at string literals, which live as long as the program.
struct Operation {
  std::string_view signature;
  // Filled from a macro inside braces, so a header constant that does not fit in 16 bits is
  // rejected as a narrowing conversion and not silently cut.
  std::uint16_t published;
};

// In the order in which the bindings check them.
constexpr std::array<Operation, 30> kOperations = {{
    {"endpointIdentity(secret:bytes)->string throws TransportError", VARN_NET_IROH_CHECKSUM_FUNC_ENDPOINT_IDENTITY},
    {"generateIdentity()->bytes", VARN_NET_IROH_CHECKSUM_FUNC_GENERATE_IDENTITY},
    {"PeerClient.close() async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_CLIENT_CLOSE},
    {"PeerClient.connect(timeoutMs:u64)->DialResult async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_CLIENT_CONNECT},
    {"PeerClient.relayReadiness()->string", VARN_NET_IROH_CHECKSUM_PEER_CLIENT_RELAY_READINESS},
    {"PeerClient.request(request:bytes,timeoutMs:u64)->TransportReply async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_CLIENT_REQUEST},
    {"PeerClient.waitForRelayChange(previous:RelayObservation?)->RelayObservation async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_CLIENT_WAIT_FOR_RELAY_CHANGE},
    {"PeerConnection.close()", VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_CLOSE},
    {"PeerConnection.duplex(request:bytes,timeoutMs:u64)->PeerDuplex async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_DUPLEX},
    {"PeerConnection.request(request:bytes,timeoutMs:u64)->TransportReply async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_REQUEST},
    {"PeerConnection.subscribe(request:bytes,timeoutMs:u64)->PeerSubscription async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_SUBSCRIBE},
    {"PeerConnection.waitClosed()->string async", VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_WAIT_CLOSED},
    {"PeerServer.close() async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_SERVER_CLOSE},
    {"PeerServer.disconnectPeer(endpointId:string) async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_SERVER_DISCONNECT_PEER},
    {"PeerServer.relayReady(timeoutMs:u64)->[string] async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_SERVER_RELAY_READY},
    {"PeerServer.waitForRelayChange(previous:RelayObservation?)->RelayObservation async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_SERVER_WAIT_FOR_RELAY_CHANGE},
    {"PeerSubscription.close() async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_SUBSCRIPTION_CLOSE},
    {"PeerSubscription.next()->SubscriptionFrame? async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_SUBSCRIPTION_NEXT},
    {"RequestHandler.handle(authenticatedPeer:string,request:bytes)->HandlerReply async throws TransportError", VARN_NET_IROH_CHECKSUM_REQUEST_HANDLER_HANDLE},
    {"RequestHandler.responseWrite(timing:ResponseWriteTiming)", VARN_NET_IROH_CHECKSUM_REQUEST_HANDLER_RESPONSE_WRITE},
    {"SubscriptionHandler.subscribe(authenticatedPeer:string,request:bytes,output:SubscriptionOutput) async throws TransportError", VARN_NET_IROH_CHECKSUM_SUBSCRIPTION_HANDLER_SUBSCRIBE},
    {"SubscriptionOutput.send(bytes:bytes) async throws TransportError", VARN_NET_IROH_CHECKSUM_SUBSCRIPTION_OUTPUT_SEND},
    {"DuplexHandler.exchange(authenticatedPeer:string,request:bytes,stream:PeerDuplex) async throws TransportError", VARN_NET_IROH_CHECKSUM_DUPLEX_HANDLER_EXCHANGE},
    {"PeerDuplex.cancel()", VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_CANCEL},
    {"PeerDuplex.close() async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_CLOSE},
    {"PeerDuplex.finishSending() async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_FINISH_SENDING},
    {"PeerDuplex.next(timeoutMs:u64)->bytes? async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_NEXT},
    {"PeerDuplex.send(bytes:bytes,timeoutMs:u64) async throws TransportError", VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_SEND},
    {"PeerClient(secret:bytes,peer:PeerAddress,mode:PathMode) async throws TransportError", VARN_NET_IROH_CHECKSUM_CONSTRUCTOR_PEER_CLIENT_NEW},
    {"PeerServer(secret:bytes,relay:string,allowedPeer:string?,handler:RequestHandler,subscriptions:SubscriptionHandler?,duplexes:DuplexHandler?) async throws TransportError", VARN_NET_IROH_CHECKSUM_CONSTRUCTOR_PEER_SERVER_NEW},
}};

// Compares each row with its own constant and stops at the first difference, without saying which
// row it was. Swapping two whole rows still passes, since text and constant move together, but it
// changes what the numbered entries below return.
constexpr bool agrees() {
  for (const auto& operation : kOperations) {
    if (checksum(operation.signature) != operation.published) return false;
  }
  return true;
}
// Evaluated by the compiler, so a mismatch stops the build before a library with differing values
// can exist. This works only while checksum(), the table and agrees() all stay constexpr.
static_assert(agrees(), "a signature changed: update its checksum in varn_net_iroh.h");

// Hashes the signature anew on each call and does not return the published constant; the assertion
// above makes the two equal. The index is not range-checked, so callers must stay within 0 to 29.
std::uint16_t checksumOf(std::size_t index) { return checksum(kOperations[index].signature); }

}  // namespace

extern "C" {

// Returns the version this library was compiled with, which a host can compare with the one in its
// own header.
uint32_t varn_net_iroh_contract_version(void) { return VARN_NET_IROH_CONTRACT_VERSION; }

// The number is the row's position in kOperations, and nothing in the build checks that it suits
// the function's name. A row inserted at position 5, for example, would shift all later
// operations, so each literal from 5 upwards would have to grow by one.
uint16_t varn_net_iroh_checksum_func_endpoint_identity(void) { return checksumOf(0); }
uint16_t varn_net_iroh_checksum_func_generate_identity(void) { return checksumOf(1); }
uint16_t varn_net_iroh_checksum_peer_client_close(void) { return checksumOf(2); }
uint16_t varn_net_iroh_checksum_peer_client_connect(void) { return checksumOf(3); }
uint16_t varn_net_iroh_checksum_peer_client_relay_readiness(void) { return checksumOf(4); }
uint16_t varn_net_iroh_checksum_peer_client_request(void) { return checksumOf(5); }
uint16_t varn_net_iroh_checksum_peer_client_wait_for_relay_change(void) { return checksumOf(6); }
uint16_t varn_net_iroh_checksum_peer_connection_close(void) { return checksumOf(7); }
uint16_t varn_net_iroh_checksum_peer_connection_duplex(void) { return checksumOf(8); }
uint16_t varn_net_iroh_checksum_peer_connection_request(void) { return checksumOf(9); }
uint16_t varn_net_iroh_checksum_peer_connection_subscribe(void) { return checksumOf(10); }
uint16_t varn_net_iroh_checksum_peer_connection_wait_closed(void) { return checksumOf(11); }
uint16_t varn_net_iroh_checksum_peer_server_close(void) { return checksumOf(12); }
uint16_t varn_net_iroh_checksum_peer_server_disconnect_peer(void) { return checksumOf(13); }
uint16_t varn_net_iroh_checksum_peer_server_relay_ready(void) { return checksumOf(14); }
uint16_t varn_net_iroh_checksum_peer_server_wait_for_relay_change(void) { return checksumOf(15); }
uint16_t varn_net_iroh_checksum_peer_subscription_close(void) { return checksumOf(16); }
uint16_t varn_net_iroh_checksum_peer_subscription_next(void) { return checksumOf(17); }
uint16_t varn_net_iroh_checksum_request_handler_handle(void) { return checksumOf(18); }
uint16_t varn_net_iroh_checksum_request_handler_response_write(void) { return checksumOf(19); }
uint16_t varn_net_iroh_checksum_subscription_handler_subscribe(void) { return checksumOf(20); }
uint16_t varn_net_iroh_checksum_subscription_output_send(void) { return checksumOf(21); }
// The duplex rows follow the subscription output in the table, so these numbers go by position and
// not by the alphabetical order of the names.
uint16_t varn_net_iroh_checksum_duplex_handler_exchange(void) { return checksumOf(22); }
uint16_t varn_net_iroh_checksum_peer_duplex_cancel(void) { return checksumOf(23); }
uint16_t varn_net_iroh_checksum_peer_duplex_close(void) { return checksumOf(24); }
uint16_t varn_net_iroh_checksum_peer_duplex_finish_sending(void) { return checksumOf(25); }
uint16_t varn_net_iroh_checksum_peer_duplex_next(void) { return checksumOf(26); }
uint16_t varn_net_iroh_checksum_peer_duplex_send(void) { return checksumOf(27); }
// Both constructors sit after all methods in the table, at the last two positions, 28 and 29.
uint16_t varn_net_iroh_checksum_constructor_peer_client_new(void) { return checksumOf(28); }
uint16_t varn_net_iroh_checksum_constructor_peer_server_new(void) { return checksumOf(29); }

}  // extern "C"
