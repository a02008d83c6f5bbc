/*
 * The exported interface of the peer transport library, for its host (the
 * peer bindings). Pure C; INTERFACE.md gives the encoding of every value and
 * the rules of ownership, threads and cancellation in full.
 *
 * In short:
 *   - Objects (PeerClient, PeerConnection, PeerSubscription, PeerDuplex,
 *     PeerServer, SubscriptionOutput) are named by handles: non-zero even
 *     numbers, each one counted reference. Every method consumes the handle it
 *     is given (clone one for the call); free_* drops a reference, clone_*
 *     makes a new one.
 *   - Values other than handles and timeouts travel in buffers that hold one
 *     encoded value (INTERFACE.md). Buffers given to the library are consumed;
 *     buffers the library returns (results, error buffers, callback arguments)
 *     belong to the host, which frees them with varn_net_iroh_buffer_free.
 *   - Every call reports through a VarnNetIrohCallStatus: success, a declared
 *     error (the TransportError in error_buf), an unexpected error (a UTF-8
 *     message in error_buf), or cancelled.
 *   - Asynchronous operations return a future handle at once; the host polls
 *     it with a continuation, then completes it (result and status) and frees
 *     it. Cancelling or freeing an unfinished future aborts its work (except
 *     PeerClient.close, which runs to its end).
 *   - Host callback objects (RequestHandler, SubscriptionHandler,
 *     DuplexHandler) are named by host handles, which are odd; their function
 *     tables are registered once per process, before the first PeerServer.
 *   - Any thread may call anything, at any time. The library calls back from
 *     its own runtime threads.
 *
 * Before any other call the host compares varn_net_iroh_contract_version()
 * and every checksum with the values below, and refuses the library on any
 * difference.
 */
#ifndef VARN_NET_IROH_H
#define VARN_NET_IROH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VARN_NET_IROH_CONTRACT_VERSION 1u

#define VARN_NET_IROH_CHECKSUM_FUNC_ENDPOINT_IDENTITY 41013u
#define VARN_NET_IROH_CHECKSUM_FUNC_GENERATE_IDENTITY 46187u
#define VARN_NET_IROH_CHECKSUM_PEER_CLIENT_CLOSE 34278u
#define VARN_NET_IROH_CHECKSUM_PEER_CLIENT_CONNECT 16427u
#define VARN_NET_IROH_CHECKSUM_PEER_CLIENT_RELAY_READINESS 54297u
#define VARN_NET_IROH_CHECKSUM_PEER_CLIENT_REQUEST 4499u
#define VARN_NET_IROH_CHECKSUM_PEER_CLIENT_WAIT_FOR_RELAY_CHANGE 61657u
#define VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_CLOSE 46371u
#define VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_DUPLEX 13636u
#define VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_REQUEST 47875u
#define VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_SUBSCRIBE 60988u
#define VARN_NET_IROH_CHECKSUM_PEER_CONNECTION_WAIT_CLOSED 55050u
#define VARN_NET_IROH_CHECKSUM_PEER_SERVER_CLOSE 27258u
#define VARN_NET_IROH_CHECKSUM_PEER_SERVER_DISCONNECT_PEER 8954u
#define VARN_NET_IROH_CHECKSUM_PEER_SERVER_RELAY_READY 55407u
#define VARN_NET_IROH_CHECKSUM_PEER_SERVER_WAIT_FOR_RELAY_CHANGE 63156u
#define VARN_NET_IROH_CHECKSUM_PEER_SUBSCRIPTION_CLOSE 60342u
#define VARN_NET_IROH_CHECKSUM_PEER_SUBSCRIPTION_NEXT 32612u
#define VARN_NET_IROH_CHECKSUM_REQUEST_HANDLER_HANDLE 51802u
#define VARN_NET_IROH_CHECKSUM_REQUEST_HANDLER_RESPONSE_WRITE 34502u
#define VARN_NET_IROH_CHECKSUM_SUBSCRIPTION_HANDLER_SUBSCRIBE 56375u
#define VARN_NET_IROH_CHECKSUM_SUBSCRIPTION_OUTPUT_SEND 19240u
#define VARN_NET_IROH_CHECKSUM_DUPLEX_HANDLER_EXCHANGE 14685u
#define VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_CANCEL 6661u
#define VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_CLOSE 18971u
#define VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_FINISH_SENDING 62388u
#define VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_NEXT 37583u
#define VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_SEND 50450u
#define VARN_NET_IROH_CHECKSUM_CONSTRUCTOR_PEER_CLIENT_NEW 62282u
#define VARN_NET_IROH_CHECKSUM_CONSTRUCTOR_PEER_SERVER_NEW 2132u

/* ---- buffers and call statuses ---- */

typedef struct VarnNetIrohBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} VarnNetIrohBuffer;

enum {
  VARN_NET_IROH_CALL_SUCCESS = 0,
  VARN_NET_IROH_CALL_ERROR = 1,            /* error_buf: the TransportError */
  VARN_NET_IROH_CALL_UNEXPECTED_ERROR = 2, /* error_buf: a UTF-8 message */
  VARN_NET_IROH_CALL_CANCELLED = 3
};

typedef struct VarnNetIrohCallStatus {
  int8_t code;
  VarnNetIrohBuffer error_buf;
} VarnNetIrohCallStatus;

/* TransportError positions, as they travel in an error buffer (i32). */
enum {
  VARN_NET_IROH_TRANSPORT_ERROR_CONFIGURATION = 1,
  VARN_NET_IROH_TRANSPORT_ERROR_ENDPOINT = 2,
  VARN_NET_IROH_TRANSPORT_ERROR_CONNECTION = 3,
  VARN_NET_IROH_TRANSPORT_ERROR_DEADLINE = 4,
  VARN_NET_IROH_TRANSPORT_ERROR_REMOTE = 5,
  VARN_NET_IROH_TRANSPORT_ERROR_RESPONSE = 6
};

VarnNetIrohBuffer varn_net_iroh_buffer_alloc(uint64_t size, VarnNetIrohCallStatus* status);
VarnNetIrohBuffer varn_net_iroh_buffer_from_bytes(const uint8_t* data, uint64_t len, VarnNetIrohCallStatus* status);
VarnNetIrohBuffer varn_net_iroh_buffer_reserve(VarnNetIrohBuffer buffer, uint64_t additional,
                                               VarnNetIrohCallStatus* status);
void varn_net_iroh_buffer_free(VarnNetIrohBuffer buffer, VarnNetIrohCallStatus* status);

/* ---- the contract ---- */

uint32_t varn_net_iroh_contract_version(void);
uint16_t varn_net_iroh_checksum_func_endpoint_identity(void);
uint16_t varn_net_iroh_checksum_func_generate_identity(void);
uint16_t varn_net_iroh_checksum_peer_client_close(void);
uint16_t varn_net_iroh_checksum_peer_client_connect(void);
uint16_t varn_net_iroh_checksum_peer_client_relay_readiness(void);
uint16_t varn_net_iroh_checksum_peer_client_request(void);
uint16_t varn_net_iroh_checksum_peer_client_wait_for_relay_change(void);
uint16_t varn_net_iroh_checksum_peer_connection_close(void);
uint16_t varn_net_iroh_checksum_peer_connection_duplex(void);
uint16_t varn_net_iroh_checksum_peer_connection_request(void);
uint16_t varn_net_iroh_checksum_peer_connection_subscribe(void);
uint16_t varn_net_iroh_checksum_peer_connection_wait_closed(void);
uint16_t varn_net_iroh_checksum_peer_server_close(void);
uint16_t varn_net_iroh_checksum_peer_server_disconnect_peer(void);
uint16_t varn_net_iroh_checksum_peer_server_relay_ready(void);
uint16_t varn_net_iroh_checksum_peer_server_wait_for_relay_change(void);
uint16_t varn_net_iroh_checksum_peer_subscription_close(void);
uint16_t varn_net_iroh_checksum_peer_subscription_next(void);
uint16_t varn_net_iroh_checksum_request_handler_handle(void);
uint16_t varn_net_iroh_checksum_request_handler_response_write(void);
uint16_t varn_net_iroh_checksum_subscription_handler_subscribe(void);
uint16_t varn_net_iroh_checksum_subscription_output_send(void);
uint16_t varn_net_iroh_checksum_duplex_handler_exchange(void);
uint16_t varn_net_iroh_checksum_peer_duplex_cancel(void);
uint16_t varn_net_iroh_checksum_peer_duplex_close(void);
uint16_t varn_net_iroh_checksum_peer_duplex_finish_sending(void);
uint16_t varn_net_iroh_checksum_peer_duplex_next(void);
uint16_t varn_net_iroh_checksum_peer_duplex_send(void);
uint16_t varn_net_iroh_checksum_constructor_peer_client_new(void);
uint16_t varn_net_iroh_checksum_constructor_peer_server_new(void);

/* ---- futures (pending asynchronous calls) ---- */

enum {
  VARN_NET_IROH_POLL_READY = 0,
  VARN_NET_IROH_POLL_WAKE = 1 /* poll again */
};
typedef void (*VarnNetIrohFutureContinuation)(uint64_t data, int8_t poll_result);

/* Calls `continuation` once the call is ready: at once when it is, else later
 * from a runtime thread. One continuation at a time per future. */
void varn_net_iroh_future_poll(uint64_t future, VarnNetIrohFutureContinuation continuation, uint64_t data);
/* Ends the call with the status cancelled (its work is aborted, except for
 * PeerClient.close) and wakes its continuation. */
void varn_net_iroh_future_cancel(uint64_t future);
/* The result of a ready call: a buffer with the encoded value (empty for
 * nothing) and its status. */
VarnNetIrohBuffer varn_net_iroh_future_complete(uint64_t future, VarnNetIrohCallStatus* status);
/* Forgets the future; an unfinished call is aborted (except PeerClient.close). */
void varn_net_iroh_future_free(uint64_t future);

/* ---- identities ---- */

VarnNetIrohBuffer varn_net_iroh_func_generate_identity(VarnNetIrohCallStatus* status);
VarnNetIrohBuffer varn_net_iroh_func_endpoint_identity(VarnNetIrohBuffer secret, VarnNetIrohCallStatus* status);

/* ---- references ---- */

uint64_t varn_net_iroh_clone_peer_client(uint64_t handle, VarnNetIrohCallStatus* status);
void varn_net_iroh_free_peer_client(uint64_t handle, VarnNetIrohCallStatus* status);
uint64_t varn_net_iroh_clone_peer_connection(uint64_t handle, VarnNetIrohCallStatus* status);
void varn_net_iroh_free_peer_connection(uint64_t handle, VarnNetIrohCallStatus* status);
uint64_t varn_net_iroh_clone_peer_subscription(uint64_t handle, VarnNetIrohCallStatus* status);
void varn_net_iroh_free_peer_subscription(uint64_t handle, VarnNetIrohCallStatus* status);
uint64_t varn_net_iroh_clone_peer_duplex(uint64_t handle, VarnNetIrohCallStatus* status);
void varn_net_iroh_free_peer_duplex(uint64_t handle, VarnNetIrohCallStatus* status);
uint64_t varn_net_iroh_clone_peer_server(uint64_t handle, VarnNetIrohCallStatus* status);
void varn_net_iroh_free_peer_server(uint64_t handle, VarnNetIrohCallStatus* status);
uint64_t varn_net_iroh_clone_subscription_output(uint64_t handle, VarnNetIrohCallStatus* status);
void varn_net_iroh_free_subscription_output(uint64_t handle, VarnNetIrohCallStatus* status);
uint64_t varn_net_iroh_clone_request_handler(uint64_t handle, VarnNetIrohCallStatus* status);
void varn_net_iroh_free_request_handler(uint64_t handle, VarnNetIrohCallStatus* status);
uint64_t varn_net_iroh_clone_subscription_handler(uint64_t handle, VarnNetIrohCallStatus* status);
void varn_net_iroh_free_subscription_handler(uint64_t handle, VarnNetIrohCallStatus* status);
uint64_t varn_net_iroh_clone_duplex_handler(uint64_t handle, VarnNetIrohCallStatus* status);
void varn_net_iroh_free_duplex_handler(uint64_t handle, VarnNetIrohCallStatus* status);

/* ---- PeerClient ---- (futures unless a status is taken) */

uint64_t varn_net_iroh_constructor_peer_client_new(VarnNetIrohBuffer secret, VarnNetIrohBuffer peer,
                                                   VarnNetIrohBuffer mode);
uint64_t varn_net_iroh_method_peer_client_close(uint64_t self);
uint64_t varn_net_iroh_method_peer_client_connect(uint64_t self, uint64_t timeout_ms);
VarnNetIrohBuffer varn_net_iroh_method_peer_client_relay_readiness(uint64_t self, VarnNetIrohCallStatus* status);
uint64_t varn_net_iroh_method_peer_client_request(uint64_t self, VarnNetIrohBuffer request, uint64_t timeout_ms);
uint64_t varn_net_iroh_method_peer_client_wait_for_relay_change(uint64_t self, VarnNetIrohBuffer previous);

/* ---- PeerConnection ---- */

void varn_net_iroh_method_peer_connection_close(uint64_t self, VarnNetIrohCallStatus* status);
uint64_t varn_net_iroh_method_peer_connection_duplex(uint64_t self, VarnNetIrohBuffer request, uint64_t timeout_ms);
uint64_t varn_net_iroh_method_peer_connection_request(uint64_t self, VarnNetIrohBuffer request, uint64_t timeout_ms);
uint64_t varn_net_iroh_method_peer_connection_subscribe(uint64_t self, VarnNetIrohBuffer request,
                                                        uint64_t timeout_ms);
uint64_t varn_net_iroh_method_peer_connection_wait_closed(uint64_t self);

/* ---- PeerServer ---- */

/* handler: a host handle (odd); subscriptions, duplexes: optional handles. */
uint64_t varn_net_iroh_constructor_peer_server_new(VarnNetIrohBuffer secret, VarnNetIrohBuffer relay,
                                                   VarnNetIrohBuffer allowed_peer, uint64_t handler,
                                                   VarnNetIrohBuffer subscriptions, VarnNetIrohBuffer duplexes);
uint64_t varn_net_iroh_method_peer_server_close(uint64_t self);
uint64_t varn_net_iroh_method_peer_server_disconnect_peer(uint64_t self, VarnNetIrohBuffer endpoint_id);
uint64_t varn_net_iroh_method_peer_server_relay_ready(uint64_t self, uint64_t timeout_ms);
uint64_t varn_net_iroh_method_peer_server_wait_for_relay_change(uint64_t self, VarnNetIrohBuffer previous);

/* ---- PeerSubscription, SubscriptionOutput, PeerDuplex ---- */

uint64_t varn_net_iroh_method_peer_subscription_close(uint64_t self);
uint64_t varn_net_iroh_method_peer_subscription_next(uint64_t self);
uint64_t varn_net_iroh_method_subscription_output_send(uint64_t self, VarnNetIrohBuffer bytes);
void varn_net_iroh_method_peer_duplex_cancel(uint64_t self, VarnNetIrohCallStatus* status);
uint64_t varn_net_iroh_method_peer_duplex_close(uint64_t self);
uint64_t varn_net_iroh_method_peer_duplex_finish_sending(uint64_t self);
uint64_t varn_net_iroh_method_peer_duplex_next(uint64_t self, uint64_t timeout_ms);
uint64_t varn_net_iroh_method_peer_duplex_send(uint64_t self, VarnNetIrohBuffer bytes, uint64_t timeout_ms);

/* ---- handlers implemented in the library (no operation gives one out) ---- */

uint64_t varn_net_iroh_method_request_handler_handle(uint64_t self, VarnNetIrohBuffer authenticated_peer,
                                                     VarnNetIrohBuffer request);
void varn_net_iroh_method_request_handler_response_write(uint64_t self, VarnNetIrohBuffer timing,
                                                         VarnNetIrohCallStatus* status);
uint64_t varn_net_iroh_method_subscription_handler_subscribe(uint64_t self, VarnNetIrohBuffer authenticated_peer,
                                                             VarnNetIrohBuffer request, uint64_t output);
uint64_t varn_net_iroh_method_duplex_handler_exchange(uint64_t self, VarnNetIrohBuffer authenticated_peer,
                                                      VarnNetIrohBuffer request, uint64_t stream);

/* ---- callback interfaces implemented by the host ---- */

typedef void (*VarnNetIrohForeignFutureFree)(uint64_t handle);
/* The host's own pending work for one callback call; the library frees it
 * exactly once, after the completion or when it stops waiting. */
typedef struct VarnNetIrohForeignFuture {
  uint64_t handle;
  VarnNetIrohForeignFutureFree free;
} VarnNetIrohForeignFuture;

typedef struct VarnNetIrohForeignResult {
  VarnNetIrohBuffer return_value; /* consumed by the library */
  VarnNetIrohCallStatus call_status;
} VarnNetIrohForeignResult;
/* Called by the host exactly once per callback call, from any thread. */
typedef void (*VarnNetIrohForeignComplete)(uint64_t callback_data, VarnNetIrohForeignResult result);

typedef void (*VarnNetIrohReleaseHandle)(uint64_t handle);
typedef uint64_t (*VarnNetIrohCloneHandle)(uint64_t handle);

typedef struct VarnNetIrohRequestHandlerVTable {
  VarnNetIrohReleaseHandle release;
  VarnNetIrohCloneHandle clone;
  void (*handle)(uint64_t handle, VarnNetIrohBuffer authenticated_peer, VarnNetIrohBuffer request,
                 VarnNetIrohForeignComplete complete, uint64_t callback_data,
                 VarnNetIrohForeignFuture* out_future);
  void (*response_write)(uint64_t handle, VarnNetIrohBuffer timing, void* out_return,
                         VarnNetIrohCallStatus* status);
} VarnNetIrohRequestHandlerVTable;

typedef struct VarnNetIrohSubscriptionHandlerVTable {
  VarnNetIrohReleaseHandle release;
  VarnNetIrohCloneHandle clone;
  void (*subscribe)(uint64_t handle, VarnNetIrohBuffer authenticated_peer, VarnNetIrohBuffer request,
                    uint64_t output, VarnNetIrohForeignComplete complete, uint64_t callback_data,
                    VarnNetIrohForeignFuture* out_future);
} VarnNetIrohSubscriptionHandlerVTable;

typedef struct VarnNetIrohDuplexHandlerVTable {
  VarnNetIrohReleaseHandle release;
  VarnNetIrohCloneHandle clone;
  void (*exchange)(uint64_t handle, VarnNetIrohBuffer authenticated_peer, VarnNetIrohBuffer request,
                   uint64_t stream, VarnNetIrohForeignComplete complete, uint64_t callback_data,
                   VarnNetIrohForeignFuture* out_future);
} VarnNetIrohDuplexHandlerVTable;

/* Registers a table for the life of the process (the pointer must stay valid). */
void varn_net_iroh_init_callback_vtable_request_handler(const VarnNetIrohRequestHandlerVTable* vtable);
void varn_net_iroh_init_callback_vtable_subscription_handler(const VarnNetIrohSubscriptionHandlerVTable* vtable);
void varn_net_iroh_init_callback_vtable_duplex_handler(const VarnNetIrohDuplexHandlerVTable* vtable);

#ifdef __cplusplus
}
#endif

#endif /* VARN_NET_IROH_H */
