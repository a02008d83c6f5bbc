// A peer in a process of its own, driven through the exported C interface as
// the host application drives it: a server that answers every request with
// its bytes, every subscription with three frames, and every duplex exchange
// by echoing its frames until the client finishes.
//
//   peer_transport_test_peer RELAY_URL [--pair-listener-via-relay]
//
// Prints "ENDPOINT_ID DIRECT_ADDRESS" (the loopback one, or "-" without one)
// once the relay is usable, then serves until its standard input closes.

#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "peer-transport/endpoint_id.h"
#include "peer-transport/ffi_values.h"
#include "peer-transport/varn_net_iroh.h"

namespace {

using varn::peer_transport::SecretKey;
namespace ffi = varn::peer_transport::ffi;
using ffi::Bytes;

// Wraps bytes in the buffer type that the C calls take; take() is the way back.
VarnNetIrohBuffer buffer(const Bytes& bytes) {
  VarnNetIrohCallStatus status{};
  return varn_net_iroh_buffer_from_bytes(bytes.data(), bytes.size(), &status);
}

// Ends the buffer's life: the contents are copied out before the free, so a buffer may pass
// through here once. Calling it and dropping the result is how the handlers release buffers they
// do not read.
Bytes take(VarnNetIrohBuffer buffer) {
  Bytes out(buffer.data, buffer.data + buffer.len);
  VarnNetIrohCallStatus status{};
  varn_net_iroh_buffer_free(buffer, &status);
  return out;
}

// Guards the map and the counter, which main, the handler threads and the poll callback share.
std::mutex waitersMutex;
// The C callback cannot capture anything, so it gets a number and finds its promise here. An entry
// lives from just before the poll until the callback fires.
std::map<std::uint64_t, std::promise<void>> waiters;
std::uint64_t nextWaiter = 1;

// Waits for a call and gives its value; exits on a failure.
Bytes await(std::uint64_t future) {
  std::future<void> ready;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(waitersMutex);
    id = nextWaiter++;
    // Taken before the poll, because the callback erases the entry; looking it up afterwards could
    // create a new promise that nobody fulfils. The lock ends with this block, so a callback made
    // from inside the poll can still take it.
    ready = waiters[id].get_future();
  }
  varn_net_iroh_future_poll(
      future,
      [](std::uint64_t data, std::int8_t) {
        std::lock_guard lock(waitersMutex);
        waiters[data].set_value();
        // The waiting side keeps the shared state alive through its std::future, so the promise
        // can go at once.
        waiters.erase(data);
      },
      id);
  ready.wait();
  VarnNetIrohCallStatus status{};
  Bytes value = take(varn_net_iroh_future_complete(future, &status));
  take(status.error_buf);
  varn_net_iroh_future_free(future);
  // Thrown after the value, the error buffer and the future have been released. In main it leads
  // to exit code 1; on a detached handler thread nothing catches it, so std::terminate ends the
  // process.
  if (status.code != VARN_NET_IROH_CALL_SUCCESS) throw std::runtime_error("a call failed");
  return value;
}

// `data` must be the number the handler was called with, as it ties the result to that call.
void complete(VarnNetIrohForeignComplete done, std::uint64_t data, const Bytes& value) {
  done(data, VarnNetIrohForeignResult{buffer(value), VarnNetIrohCallStatus{VARN_NET_IROH_CALL_SUCCESS, {}}});
}

void noFree(std::uint64_t) {}
void release(std::uint64_t) {}
// The handlers keep no state behind their handle, so a clone is the same number and there is
// nothing to count or release.
std::uint64_t clone(std::uint64_t handle) { return handle; }

const VarnNetIrohRequestHandlerVTable kRequests = {
    release, clone,
    [](std::uint64_t, VarnNetIrohBuffer peer, VarnNetIrohBuffer request, VarnNetIrohForeignComplete done,
       std::uint64_t data, VarnNetIrohForeignFuture* out) {
      take(peer);
      const Bytes bytes = ffi::decodeBytes(take(request));
      *out = VarnNetIrohForeignFuture{data, noFree};
      // The answer is ready at once, so `done` runs inside this callback, after `*out` has been
      // filled.
      complete(done, data, ffi::encodeHandlerReply({bytes, std::nullopt}));
    },
    [](std::uint64_t, VarnNetIrohBuffer timing, void*, VarnNetIrohCallStatus* status) {
      take(timing);
      status->code = VARN_NET_IROH_CALL_SUCCESS;
    }};

const VarnNetIrohSubscriptionHandlerVTable kSubscriptions = {
    release, clone,
    [](std::uint64_t, VarnNetIrohBuffer peer, VarnNetIrohBuffer request, std::uint64_t output,
       VarnNetIrohForeignComplete done, std::uint64_t data, VarnNetIrohForeignFuture* out) {
      take(peer);
      take(request);
      *out = VarnNetIrohForeignFuture{data, noFree};
      // await() blocks, so the frames are sent from a thread of their own and the callback returns
      // at once. The captures are copies because the parameters are gone by then.
      std::thread([output, done, data] {
        for (std::uint8_t i = 0; i < 3; ++i) {
          VarnNetIrohCallStatus status{};
          // Each send gets its own clone, while `output` stays with this thread until it is freed
          // below. Waiting for one send before the next keeps the frames 0, 1, 2 in order.
          await(varn_net_iroh_method_subscription_output_send(varn_net_iroh_clone_subscription_output(output, &status),
                                                              buffer(ffi::encodeBytes(Bytes{i}))));
        }
        VarnNetIrohCallStatus status{};
        varn_net_iroh_free_subscription_output(output, &status);
        complete(done, data, {});
      }).detach();
    }};

const VarnNetIrohDuplexHandlerVTable kDuplexes = {
    release, clone,
    [](std::uint64_t, VarnNetIrohBuffer peer, VarnNetIrohBuffer request, std::uint64_t stream,
       VarnNetIrohForeignComplete done, std::uint64_t data, VarnNetIrohForeignFuture* out) {
      take(peer);
      take(request);
      *out = VarnNetIrohForeignFuture{data, noFree};
      std::thread([stream, done, data] {
        for (;;) {
          VarnNetIrohCallStatus status{};
          const Bytes next = await(varn_net_iroh_method_peer_duplex_next(varn_net_iroh_clone_peer_duplex(stream, &status), 60'000));
          ffi::Reader reader(next);
          // An absent value means that the client has finished. The flag comes before the frame,
          // so it has to be read first.
          if (!reader.present()) break;
          const Bytes frame = reader.bytes();
          await(varn_net_iroh_method_peer_duplex_send(varn_net_iroh_clone_peer_duplex(stream, &status),
                                                      buffer(ffi::encodeBytes(frame)), 60'000));
        }
        VarnNetIrohCallStatus status{};
        // The stream handle is given up before the exchange is reported as complete.
        varn_net_iroh_free_peer_duplex(stream, &status);
        complete(done, data, {});
      }).detach();
    }};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: peer_transport_test_peer RELAY_URL [--pair-listener-via-relay]\n";
    return 2;
  }
  // Compares the header this program was built with against the linked library, before any other
  // call relies on their agreement.
  if (varn_net_iroh_contract_version() != VARN_NET_IROH_CONTRACT_VERSION) return 3;
  // The tables have static storage, so the pointers stay valid until exit. They are registered
  // before a server exists that could call them.
  varn_net_iroh_init_callback_vtable_request_handler(&kRequests);
  varn_net_iroh_init_callback_vtable_subscription_handler(&kSubscriptions);
  varn_net_iroh_init_callback_vtable_duplex_handler(&kDuplexes);
  try {
    const SecretKey key = SecretKey::generate();
    const Bytes secret(key.bytes().begin(), key.bytes().end());
    ffi::Writer subscriptions;
    subscriptions.u8(1);
    subscriptions.u64(3);
    ffi::Writer duplexes;
    duplexes.u8(1);
    duplexes.u64(5);
    const Bytes made = await(varn_net_iroh_constructor_peer_server_new(
        buffer(ffi::encodeBytes(secret)), buffer(ffi::encodeString(argv[1])), buffer(Bytes{0}), 1,
        buffer(subscriptions.take()), buffer(duplexes.take())));
    ffi::Reader handleReader(made);
    // The constructor's result arrives as encoded bytes, and the new server's handle is the 64-bit
    // number in them.
    const std::uint64_t server = handleReader.u64();
    VarnNetIrohCallStatus status{};
    const Bytes ready = await(varn_net_iroh_method_peer_server_relay_ready(varn_net_iroh_clone_peer_server(server, &status), 30'000));
    ffi::Reader reader(ready);
    std::string direct = "-";
    const std::int32_t count = reader.i32();
    for (std::int32_t i = 0; i < count; ++i) {
      const std::string address = reader.string();
      if (address.rfind("127.0.0.1:", 0) == 0) direct = address;
    }
    // std::endl flushes, so a parent reading through a pipe gets the line while this process keeps
    // running.
    std::cout << key.endpointId().text() << " " << direct << std::endl;
    std::string line;
    // Lines that arrive are ignored; just the end of input leaves the loop.
    while (std::getline(std::cin, line)) {
    }
    await(varn_net_iroh_method_peer_server_close(varn_net_iroh_clone_peer_server(server, &status)));
    varn_net_iroh_free_peer_server(server, &status);
  } catch (const std::exception& error) {
    std::cerr << "peer_transport_test_peer: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
