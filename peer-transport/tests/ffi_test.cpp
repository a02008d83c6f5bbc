// The exported C interface, driven as the host drives it: buffers, futures,
// handles, callback tables, the contract check, and whole exchanges between a
// server and a client made through it.

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "peer-transport/endpoint_id.h"
#include "peer-transport/ffi_calls.h"
#include "peer-transport/ffi_values.h"
#include "peer-transport/runtime.h"
#include "peer-transport/tests/peer_test_support.h"
#include "peer-transport/varn_net_iroh.h"

namespace varn::peer_transport {
namespace ffi_test {

using namespace std::chrono_literals;
using ffi::Bytes;

// --- the host's side of buffers and calls ---

VarnNetIrohBuffer buffer(const Bytes& bytes) {
  VarnNetIrohCallStatus status{};
  return varn_net_iroh_buffer_from_bytes(bytes.data(), bytes.size(), &status);
}

// Consumes the buffer: the bytes are copied out before the library frees its memory, so the caller
// must not touch the buffer again. collect() also passes the zeroed error_buf of a successful
// call, which comes out as empty Bytes.
Bytes take(VarnNetIrohBuffer buffer) {
  Bytes out(buffer.data, buffer.data + buffer.len);
  VarnNetIrohCallStatus status{};
  varn_net_iroh_buffer_free(buffer, &status);
  return out;
}

struct Outcome {
  std::int8_t code = VARN_NET_IROH_CALL_SUCCESS;
  Bytes value;
  Bytes error;

  // Only a declared error carries an encoded TransportError. An unexpected error carries plain
  // text, which message() reads, so decoding it here would be wrong and every other code gives
  // nullopt.
  std::optional<TransportError> transportError() const {
    if (code != VARN_NET_IROH_CALL_ERROR) return std::nullopt;
    return ffi::decodeTransportError(error);
  }
  std::string message() const { return std::string(error.begin(), error.end()); }
};

// Takes both buffers whatever the code says, so that neither the value nor the error text leaks.
Outcome collect(std::uint64_t future, VarnNetIrohBuffer value, VarnNetIrohCallStatus status) {
  (void)future;
  Outcome outcome;
  outcome.code = status.code;
  outcome.value = take(value);
  outcome.error = take(status.error_buf);
  return outcome;
}

// Drives a future as the host does: poll, wait for the continuation, complete, free.
Outcome await(std::uint64_t future, std::chrono::seconds limit = 120s) {
  auto ready = std::make_shared<std::promise<void>>();
  auto signal = ready->get_future();
  // The continuation is a C function pointer and cannot capture, so it gets a number and finds its
  // promise in this map. The map is static and locked because host threads in these tests call
  // await() at the same time as the test thread.
  static std::mutex pendingMutex;
  static std::map<std::uint64_t, std::shared_ptr<std::promise<void>>> pending;
  static std::atomic<std::uint64_t> next{1};
  const std::uint64_t id = next++;
  {
    // Registered before the poll, since the continuation may run at once, even inside the poll
    // call. The lock must be gone by then too, or a continuation on this same thread would block
    // on it.
    std::lock_guard lock(pendingMutex);
    pending[id] = ready;
  }
  varn_net_iroh_future_poll(
      future,
      [](std::uint64_t data, std::int8_t) {
        std::shared_ptr<std::promise<void>> done;
        {
          // The promise is moved out of the map under the lock but fulfilled after it. The shared
          // pointer keeps it alive even when await() has already given up and thrown.
          std::lock_guard lock(pendingMutex);
          done = pending[data];
          pending.erase(data);
        }
        if (done) done->set_value();
      },
      id);
  if (signal.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the call did not finish");
  // The result has to be fetched before the future is freed; after the free the handle means
  // nothing.
  VarnNetIrohCallStatus status{};
  VarnNetIrohBuffer value = varn_net_iroh_future_complete(future, &status);
  Outcome outcome = collect(future, value, status);
  varn_net_iroh_future_free(future);
  return outcome;
}

std::uint64_t handleOf(const Outcome& outcome) {
  ffi::Reader reader(outcome.value);
  const std::uint64_t handle = reader.u64();
  reader.finish();
  return handle;
}

// Waits for another thread to make `done` hold (120 s at most: a hang).
bool eventually(const std::function<bool()>& done) {
  // The condition is tested before the clock, so one that already holds returns at once. It runs
  // on the calling thread and must take whatever lock its data needs. The steady clock keeps the
  // limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

Bytes bytesArg(const Bytes& bytes) { return ffi::encodeBytes(bytes); }
Bytes stringArg(std::string_view text) { return ffi::encodeString(text); }

Bytes peerAddressArg(const std::string& id, const std::string& relay, const std::vector<std::string>& direct) {
  // The fields have no names on the wire, so their order is the format: id, relay, then an i32
  // count followed by that many strings. With one direct address the count is 1; with none it is 0
  // and nothing follows.
  ffi::Writer w;
  w.string(id);
  w.string(relay);
  w.i32(static_cast<std::int32_t>(direct.size()));
  for (const auto& d : direct) w.string(d);
  return w.take();
}

Bytes modeArg(std::int32_t position) {
  // An enum travels as its bare position. These tests send 1 and 3 as positions that decode and 4
  // as one that does not.
  ffi::Writer w;
  w.i32(position);
  return w.take();
}

// An optional value starts with a presence byte, and 0 stands alone. The same single byte is what
// the stream tests expect from a next() call once the stream has ended.
Bytes absent() { return Bytes{0}; }

Bytes handleArg(std::uint64_t handle) {
  // A present optional handle: the byte 1, then the eight bytes of the handle, nine in all.
  ffi::Writer w;
  w.u8(1);
  w.u64(handle);
  return w.take();
}

// --- host handlers, named by odd handles ---

struct HostCall {
  // Copied by value into host threads, so a handler can finish the call after its callback has
  // returned. `complete` must be given back the `data` that came with it, which tells the library
  // which call is meant.
  std::string peer;
  Bytes request;
  std::uint64_t object = 0;  // the output or stream handed over
  VarnNetIrohForeignComplete complete = nullptr;
  std::uint64_t data = 0;
};

// Shared by the three callback tables and the tests. `mutex` guards `timings` and `live`, which
// library threads change; `pendingFreed` is atomic and is counted without it.
struct Host {
  std::mutex mutex;
  std::function<void(HostCall)> onHandle;     // must complete the call, at once or later
  std::function<void(HostCall)> onSubscribe;
  std::function<void(HostCall)> onExchange;
  std::vector<std::string> timings;
  std::set<std::uint64_t> live;  // host handles the library holds
  std::atomic<int> pendingFreed{0};
};

Host& host() {
  // Never deleted, so a callback that arrives while the process is shutting down still finds its
  // state.
  static Host* const instance = new Host();
  return *instance;
}

std::string text(const Bytes& encoded) { return ffi::decodeString(encoded); }

// `value` must already be encoded as the callback's result: a handler reply for a request, nothing
// for a subscription or an exchange. The buffer made here goes to the library with the completion.
void succeed(const HostCall& call, const Bytes& value) {
  call.complete(call.data, VarnNetIrohForeignResult{buffer(value), VarnNetIrohCallStatus{VARN_NET_IROH_CALL_SUCCESS, {}}});
}

// The failure a handler is allowed to report. The value stays a zeroed buffer and the error
// travels encoded, so the library can decode which TransportError it was.
void failDeclared(const HostCall& call, TransportError error) {
  call.complete(call.data, VarnNetIrohForeignResult{VarnNetIrohBuffer{}, VarnNetIrohCallStatus{
                                                                          VARN_NET_IROH_CALL_ERROR,
                                                                          buffer(ffi::encodeTransportError(error))}});
}

// Stands for a host that broke rather than refused: the error buffer holds plain text, not an
// encoded TransportError. The request test shows that the client sees a different error for each
// of the two.
void failUnexpected(const HostCall& call) {
  call.complete(call.data, VarnNetIrohForeignResult{VarnNetIrohBuffer{}, VarnNetIrohCallStatus{
                                                                          VARN_NET_IROH_CALL_UNEXPECTED_ERROR,
                                                                          buffer(support::toBytes("host broke"))}});
}

// Erasing a handle that is already gone does nothing. That matters because cloneHandle() returns
// the same number, so several releases can name one entry.
void releaseHandle(std::uint64_t handle) {
  std::lock_guard lock(host().mutex);
  host().live.erase(handle);
}

std::uint64_t cloneHandle(std::uint64_t handle) { return handle; }

// Installed by hostCall() for each pending call. A rising count is how a test sees that the
// library has let go of a call the host never completed.
void pendingFree(std::uint64_t) { ++host().pendingFreed; }

HostCall hostCall(VarnNetIrohBuffer peer, VarnNetIrohBuffer request, std::uint64_t object,
                  VarnNetIrohForeignComplete complete, std::uint64_t data, VarnNetIrohForeignFuture* out) {
  // `out` is filled in before the table passes the call to the test's handler, because that
  // handler may complete the call immediately. Both buffers are consumed here, so the handlers
  // work on decoded copies and have nothing to free.
  out->handle = data;
  out->free = pendingFree;
  return HostCall{text(take(peer)), ffi::decodeBytes(take(request)), object, complete, data};
}

// The entries are positional: release, clone, then the methods. The lambdas ignore the handle and
// go through host(), so a test changes the behaviour by replacing a function there, even while a
// server is running. Requests have no stream, hence object 0.
const VarnNetIrohRequestHandlerVTable kRequestTable = {
    releaseHandle, cloneHandle,
    [](std::uint64_t, VarnNetIrohBuffer peer, VarnNetIrohBuffer request, VarnNetIrohForeignComplete complete,
       std::uint64_t data, VarnNetIrohForeignFuture* out) {
      host().onHandle(hostCall(peer, request, 0, complete, data, out));
    },
    [](std::uint64_t, VarnNetIrohBuffer timing, void*, VarnNetIrohCallStatus* status) {
      // The timing is decoded before the lock is taken, which keeps the locked part to the push.
      // Attempt "a1" with outcome "submitted" is stored as "a1:submitted".
      const auto decoded = ffi::decodeResponseWriteTiming(take(timing));
      std::lock_guard lock(host().mutex);
      host().timings.push_back(decoded.attemptId + ":" + decoded.outcome);
      status->code = VARN_NET_IROH_CALL_SUCCESS;
    }};

// `output` becomes the call's object, through which the handler sends its frames. The handler
// frees that handle itself before it completes the call.
const VarnNetIrohSubscriptionHandlerVTable kSubscriptionTable = {
    releaseHandle, cloneHandle,
    [](std::uint64_t, VarnNetIrohBuffer peer, VarnNetIrohBuffer request, std::uint64_t output,
       VarnNetIrohForeignComplete complete, std::uint64_t data, VarnNetIrohForeignFuture* out) {
      host().onSubscribe(hostCall(peer, request, output, complete, data, out));
    }};

const VarnNetIrohDuplexHandlerVTable kDuplexTable = {
    releaseHandle, cloneHandle,
    [](std::uint64_t, VarnNetIrohBuffer peer, VarnNetIrohBuffer request, std::uint64_t stream,
       VarnNetIrohForeignComplete complete, std::uint64_t data, VarnNetIrohForeignFuture* out) {
      host().onExchange(hostCall(peer, request, stream, complete, data, out));
    }};

// Gives each test its own relay and fresh keys, and closes what startServer() and startClient()
// made. The handles in `servers` and `clients` belong to the fixture: method calls get clones, and
// the originals are freed once at the end. A test that frees one itself must remove it from the
// list.
class FfiTest : public ::testing::Test {
 protected:
  // Declared before `relay`, which is built from it: members are destroyed in reverse order, so
  // the directory outlives the relay.
  testing::TempDir dir;
  std::unique_ptr<testing::TestRelay> relay;
  std::vector<std::uint64_t> servers;
  std::vector<std::uint64_t> clients;
  SecretKey serverKey = SecretKey::generate();
  SecretKey clientKey = SecretKey::generate();

  void SetUp() override {
    varn_net_iroh_init_callback_vtable_request_handler(&kRequestTable);
    varn_net_iroh_init_callback_vtable_subscription_handler(&kSubscriptionTable);
    varn_net_iroh_init_callback_vtable_duplex_handler(&kDuplexTable);
    // By default a request is echoed without an attempt id, while subscriptions and exchanges are
    // refused. host() outlives the tests, so setting all three here also replaces whatever
    // handlers the previous test left behind.
    host().onHandle = [](HostCall call) { succeed(call, ffi::encodeHandlerReply({call.request, std::nullopt})); };
    host().onSubscribe = [](HostCall call) { failDeclared(call, TransportError::Remote); };
    host().onExchange = [](HostCall call) { failDeclared(call, TransportError::Remote); };
    relay = std::make_unique<testing::TestRelay>(dir);
  }

  void TearDown() override {
    // Clients go first, so their closes run while the servers are still up. The close gets a clone
    // and the stored handle is freed after it, as closing an object and releasing its handle are
    // separate steps.
    for (auto client : clients) {
      VarnNetIrohCallStatus status{};
      await(varn_net_iroh_method_peer_client_close(varn_net_iroh_clone_peer_client(client, &status)));
      varn_net_iroh_free_peer_client(client, &status);
      EXPECT_EQ(status.code, VARN_NET_IROH_CALL_SUCCESS);
    }
    for (auto server : servers) {
      await(varn_net_iroh_method_peer_server_close(clone(server)));
      VarnNetIrohCallStatus status{};
      varn_net_iroh_free_peer_server(server, &status);
      EXPECT_EQ(status.code, VARN_NET_IROH_CALL_SUCCESS);
    }
  }

  static std::uint64_t clone(std::uint64_t server) {
    VarnNetIrohCallStatus status{};
    return varn_net_iroh_clone_peer_server(server, &status);
  }

  std::uint64_t startServer(bool withSubscriptions = true, bool withDuplexes = true) {
    {
      std::lock_guard lock(host().mutex);
      // The handles given to the constructor below: 1 for requests, 3 for subscriptions and 5 for
      // exchanges.
      host().live.insert({1, 3, 5});
    }
    const Bytes secret(serverKey.bytes().begin(), serverKey.bytes().end());
    const Outcome made = await(varn_net_iroh_constructor_peer_server_new(
        buffer(bytesArg(secret)), buffer(stringArg(relay->url())), buffer(absent()), 1,
        buffer(withSubscriptions ? handleArg(3) : absent()), buffer(withDuplexes ? handleArg(5) : absent())));
    // EXPECT rather than ASSERT, since a fatal GoogleTest assertion can only be used in a function
    // returning void.
    EXPECT_EQ(made.code, VARN_NET_IROH_CALL_SUCCESS) << made.message();
    servers.push_back(handleOf(made));
    return servers.back();
  }

  std::uint64_t startClient(std::uint64_t server) {
    // Waiting for the relay first also yields the server's direct addresses, and with them the
    // port it was bound to. The client cannot be given an address before this call has finished.
    const Outcome ready = await(varn_net_iroh_method_peer_server_relay_ready(clone(server), 10'000));
    EXPECT_EQ(ready.code, VARN_NET_IROH_CALL_SUCCESS);
    // The server's port from its direct addresses: the loopback one.
    ffi::Reader reader(ready.value);
    std::string loopback;
    const std::int32_t count = reader.i32();
    for (std::int32_t i = 0; i < count; ++i) {
      const std::string address = reader.string();
      if (address.rfind("127.0.0.1:", 0) == 0) loopback = address;
    }
    const Bytes secret(clientKey.bytes().begin(), clientKey.bytes().end());
    const Outcome made = await(varn_net_iroh_constructor_peer_client_new(
        buffer(bytesArg(secret)), buffer(peerAddressArg(serverKey.endpointId().text(), relay->url(), {loopback})),
        buffer(modeArg(3))));
    EXPECT_EQ(made.code, VARN_NET_IROH_CALL_SUCCESS) << made.message();
    clients.push_back(handleOf(made));
    return clients.back();
  }

  // The result starts with an i32 that says how the dial ended, and a handle follows when it is 1.
  // The fixture does not keep this handle, so the test that asks for it must free it.
  std::uint64_t connection(std::uint64_t client) {
    VarnNetIrohCallStatus status{};
    const Outcome dialled =
        await(varn_net_iroh_method_peer_client_connect(varn_net_iroh_clone_peer_client(client, &status), 10'000));
    ffi::Reader reader(dialled.value);
    EXPECT_EQ(reader.i32(), 1) << "connected";
    return reader.u64();
  }
};

TEST(FfiContract, VersionAndChecksumsMatchTheHeader) {
  EXPECT_EQ(varn_net_iroh_contract_version(), VARN_NET_IROH_CONTRACT_VERSION);
  // Each exported function is paired with the constant from the header. A host compares the same
  // numbers to notice a library whose signatures differ from those it was built against. These are
  // a sample, not the full list.
  const std::pair<std::uint16_t (*)(), std::uint16_t> checks[] = {
      {varn_net_iroh_checksum_func_endpoint_identity, VARN_NET_IROH_CHECKSUM_FUNC_ENDPOINT_IDENTITY},
      {varn_net_iroh_checksum_func_generate_identity, VARN_NET_IROH_CHECKSUM_FUNC_GENERATE_IDENTITY},
      {varn_net_iroh_checksum_peer_client_connect, VARN_NET_IROH_CHECKSUM_PEER_CLIENT_CONNECT},
      {varn_net_iroh_checksum_peer_duplex_send, VARN_NET_IROH_CHECKSUM_PEER_DUPLEX_SEND},
      {varn_net_iroh_checksum_constructor_peer_server_new, VARN_NET_IROH_CHECKSUM_CONSTRUCTOR_PEER_SERVER_NEW},
  };
  for (const auto& [function, published] : checks) EXPECT_EQ(function(), published);
  // Different signatures give different checksums.
  EXPECT_NE(varn_net_iroh_checksum_peer_client_request(), varn_net_iroh_checksum_peer_connection_request());
}

TEST(FfiIdentity, SecretsAndTheirEndpointIds) {
  VarnNetIrohCallStatus status{};
  const Bytes first = ffi::decodeBytes(take(varn_net_iroh_func_generate_identity(&status)));
  const Bytes second = ffi::decodeBytes(take(varn_net_iroh_func_generate_identity(&status)));
  ASSERT_EQ(first.size(), 32u);
  EXPECT_NE(first, second);
  const std::string id = text(take(varn_net_iroh_func_endpoint_identity(buffer(bytesArg(first)), &status)));
  EXPECT_EQ(status.code, VARN_NET_IROH_CALL_SUCCESS);
  // The C result is compared with the C++ class, so the test would notice if the interface derived
  // the id from anything but these 32 bytes.
  EXPECT_EQ(id, SecretKey::fromBytes(first)->endpointId().text());
  EXPECT_EQ(id, text(take(varn_net_iroh_func_endpoint_identity(buffer(bytesArg(first)), &status))));
  // Nothing at all, then one byte either side of the valid 32. Such a secret decodes properly as a
  // byte string, so it is a declared Configuration error and not a decoding failure.
  for (std::size_t size : {0, 31, 33}) {
    take(varn_net_iroh_func_endpoint_identity(buffer(bytesArg(Bytes(size, 1))), &status));
    ASSERT_EQ(status.code, VARN_NET_IROH_CALL_ERROR) << size;
    EXPECT_EQ(ffi::decodeTransportError(take(status.error_buf)), TransportError::Configuration);
  }
  // A buffer that is not one encoded byte string fails naming the argument.
  take(varn_net_iroh_func_endpoint_identity(buffer(Bytes{0, 0, 0, 5, 1}), &status));
  // The prefix announces five bytes and only one follows, so decoding fails before the secret's
  // length is looked at. That is why the code differs from the one in the loop above.
  ASSERT_EQ(status.code, VARN_NET_IROH_CALL_UNEXPECTED_ERROR);
  EXPECT_NE(text(ffi::encodeString(support::toString(take(status.error_buf)))).find("secret"), std::string::npos);
}

TEST_F(FfiTest, ArgumentsThatCannotBeDecodedFailTheCallNamingThem) {
  const Bytes secret(32, 1);
  const Outcome badMode = await(varn_net_iroh_constructor_peer_client_new(
      buffer(bytesArg(secret)), buffer(peerAddressArg(serverKey.endpointId().text(), relay->url(), {})),
      buffer(modeArg(4))));
  EXPECT_EQ(badMode.code, VARN_NET_IROH_CALL_UNEXPECTED_ERROR);
  EXPECT_NE(badMode.message().find("'mode'"), std::string::npos) << badMode.message();
  // A number that was never handed out as a client handle. It has to fail the call by name instead
  // of being followed as if it were an object.
  const Outcome badSelf = await(varn_net_iroh_method_peer_client_connect(12345678, 10));
  EXPECT_NE(badSelf.message().find("'self'"), std::string::npos) << badSelf.message();
  Bytes trailing = peerAddressArg(serverKey.endpointId().text(), relay->url(), {});
  // The address itself is valid; the extra byte checks that a decoder must use up its whole
  // buffer.
  trailing.push_back(0);
  const Outcome badPeer = await(
      varn_net_iroh_constructor_peer_client_new(buffer(bytesArg(secret)), buffer(trailing), buffer(modeArg(1))));
  EXPECT_NE(badPeer.message().find("'peer'"), std::string::npos) << badPeer.message();
  // A decodable argument that is wrong is the library's declared error.
  const Outcome http = await(varn_net_iroh_constructor_peer_client_new(
      buffer(bytesArg(secret)), buffer(peerAddressArg(serverKey.endpointId().text(), "http://x/", {})),
      buffer(modeArg(1))));
  EXPECT_EQ(http.transportError(), TransportError::Configuration);
}

TEST(FfiRuntime, AFaultInsideACallFailsThatCallAloneWithEndpoint) {
  const Outcome faulted = await(ffi::startCall([]() -> support::Task<Bytes> {
    throw std::logic_error("an unexpected fault");
    // Never reached, but needed: without a co_return the lambda would be an ordinary function that
    // throws when called, before there is a task for the runtime to contain the fault in.
    co_return Bytes{};
  }));
  EXPECT_EQ(faulted.transportError(), TransportError::Endpoint);
  // A second call on the same runtime shows that the fault did not take a worker down with it.
  const Outcome next = await(ffi::startCall([]() -> support::Task<Bytes> { co_return Bytes{7}; }));
  EXPECT_EQ(next.code, VARN_NET_IROH_CALL_SUCCESS);
  EXPECT_EQ(next.value, Bytes{7});
}

TEST_F(FfiTest, TheRuntimeHasTwoNamedWorkers) {
  const std::uint64_t server = startServer();
  ASSERT_NE(server, 0u);
  ASSERT_NE(Runtime::get(), nullptr);
  EXPECT_EQ(Runtime::get()->workers(), kRuntimeWorkers);
  int named = 0;
  DIR* tasks = opendir("/proc/self/task");
  ASSERT_NE(tasks, nullptr);
  while (const dirent* entry = readdir(tasks)) {
    // On Linux each thread has a directory here, and its comm file holds the name, cut to 15
    // characters. A thread that ends before its file is opened reads as an empty name and is not
    // counted.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == kRuntimeThreadName) ++named;
  }
  closedir(tasks);
  // The workers, and threads they started (the resolver's) carry the name.
  EXPECT_GE(named, 2);
}

TEST_F(FfiTest, ARequestTravelsThroughTheInterfaceBothWays) {
  host().onHandle = [](HostCall call) {
    // Completed from a thread of the host, after the callback returned.
    std::thread([call] { succeed(call, ffi::encodeHandlerReply({call.request, std::string("a1")})); }).detach();
  };
  const std::uint64_t server = startServer();
  const std::uint64_t client = startClient(server);
  VarnNetIrohCallStatus status{};
  const Outcome reply = await(varn_net_iroh_method_peer_client_request(varn_net_iroh_clone_peer_client(client, &status),
                                                                       buffer(bytesArg(Bytes{1, 2, 3})), 10'000));
  ASSERT_EQ(reply.code, VARN_NET_IROH_CALL_SUCCESS) << reply.message();
  ffi::Reader reader(reply.value);
  EXPECT_EQ(reader.bytes(), (Bytes{1, 2, 3}));
  EXPECT_EQ(reader.string(), "udp");
  // The timing comes through a separate callback that the reply does not wait for, so it may
  // arrive after the client has its answer.
  ASSERT_TRUE(eventually([] {
    std::lock_guard lock(host().mutex);
    return !host().timings.empty();
  }));
  {
    std::lock_guard lock(host().mutex);
    // The id is the one the handler put in its reply, which is how a host matches a timing to the
    // request it answered.
    EXPECT_EQ(host().timings.back(), "a1:submitted");
  }
  const std::string readiness =
      text(take(varn_net_iroh_method_peer_client_relay_readiness(varn_net_iroh_clone_peer_client(client, &status), &status)));
  EXPECT_EQ(readiness, "notSelected");

  // Declared failures come back as no data; broken ones as a failed stream.
  host().onHandle = [](HostCall call) { failDeclared(call, TransportError::Deadline); };
  const Outcome remote = await(varn_net_iroh_method_peer_client_request(varn_net_iroh_clone_peer_client(client, &status),
                                                                        buffer(bytesArg(Bytes{1})), 10'000));
  // The handler said Deadline, yet the client sees Remote: the server's own reason does not cross
  // to the peer.
  EXPECT_EQ(remote.transportError(), TransportError::Remote);
  host().onHandle = [](HostCall call) { failUnexpected(call); };
  const Outcome broken = await(varn_net_iroh_method_peer_client_request(varn_net_iroh_clone_peer_client(client, &status),
                                                                        buffer(bytesArg(Bytes{1})), 10'000));
  EXPECT_EQ(broken.transportError(), TransportError::Connection);
}

TEST_F(FfiTest, SubscriptionsAndDuplexesThroughTheInterface) {
  host().onSubscribe = [](HostCall call) {
    std::thread([call] {
      for (std::uint8_t i = 0; i < 2; ++i) {
        VarnNetIrohCallStatus status{};
        // Each send gets its own clone, so the handle in call.object remains usable for the next
        // round and for the final free. Waiting for each send before the next keeps the frames in
        // order, 0 then 1.
        const std::uint64_t output = varn_net_iroh_clone_subscription_output(call.object, &status);
        const Outcome sent = await(varn_net_iroh_method_subscription_output_send(output, buffer(bytesArg(Bytes{i}))));
        EXPECT_EQ(sent.code, VARN_NET_IROH_CALL_SUCCESS);
      }
      VarnNetIrohCallStatus status{};
      // The output is given up before the call is completed, so the host holds nothing of the
      // stream once it has reported success.
      varn_net_iroh_free_subscription_output(call.object, &status);
      succeed(call, {});
    }).detach();
  };
  host().onExchange = [](HostCall call) {
    std::thread([call] {
      // Echo one frame, then finish.
      VarnNetIrohCallStatus status{};
      // Blocks until the client has sent its frame, which it does only after the exchange has
      // opened. The handler therefore runs on its own thread and not inside the callback.
      const Outcome frame =
          await(varn_net_iroh_method_peer_duplex_next(varn_net_iroh_clone_peer_duplex(call.object, &status), 10'000));
      ffi::Reader reader(frame.value);
      EXPECT_TRUE(reader.present());
      const Bytes payload = reader.bytes();
      await(varn_net_iroh_method_peer_duplex_send(varn_net_iroh_clone_peer_duplex(call.object, &status),
                                                  buffer(bytesArg(payload)), 10'000));
      varn_net_iroh_free_peer_duplex(call.object, &status);
      succeed(call, {});
    }).detach();
  };
  const std::uint64_t server = startServer();
  const std::uint64_t client = startClient(server);
  const std::uint64_t connectionHandle = connection(client);
  VarnNetIrohCallStatus status{};

  const Outcome subscribed = await(varn_net_iroh_method_peer_connection_subscribe(
      varn_net_iroh_clone_peer_connection(connectionHandle, &status), buffer(bytesArg(Bytes{9})), 10'000));
  const std::uint64_t subscription = handleOf(subscribed);
  for (std::uint8_t i = 0; i < 2; ++i) {
    const Outcome next =
        await(varn_net_iroh_method_peer_subscription_next(varn_net_iroh_clone_peer_subscription(subscription, &status)));
    ffi::Reader reader(next.value);
    ASSERT_TRUE(reader.present());
    EXPECT_EQ(reader.bytes(), Bytes{i});
  }
  const Outcome end =
      await(varn_net_iroh_method_peer_subscription_next(varn_net_iroh_clone_peer_subscription(subscription, &status)));
  // After frames 0 and 1 the stream ends with an absent value and not an error, so a host can tell
  // a finished subscription from a broken one.
  EXPECT_EQ(end.value, absent());
  varn_net_iroh_free_peer_subscription(subscription, &status);

  const Outcome opened = await(varn_net_iroh_method_peer_connection_duplex(
      varn_net_iroh_clone_peer_connection(connectionHandle, &status), buffer(bytesArg(Bytes{})), 10'000));
  const std::uint64_t duplex = handleOf(opened);
  EXPECT_EQ(await(varn_net_iroh_method_peer_duplex_send(varn_net_iroh_clone_peer_duplex(duplex, &status),
                                                        buffer(bytesArg(Bytes{7, 7})), 10'000))
                .code,
            VARN_NET_IROH_CALL_SUCCESS);
  const Outcome echoed =
      await(varn_net_iroh_method_peer_duplex_next(varn_net_iroh_clone_peer_duplex(duplex, &status), 10'000));
  // Compared as encoded bytes, presence byte included: the echo is a present value holding 7, 7.
  EXPECT_EQ(echoed.value, ffi::encodeOptionalBytes(Bytes{7, 7}));
  const Outcome finished =
      await(varn_net_iroh_method_peer_duplex_next(varn_net_iroh_clone_peer_duplex(duplex, &status), 10'000));
  EXPECT_EQ(finished.value, absent()) << "the host's exchange returned: the server finished";
  varn_net_iroh_method_peer_duplex_cancel(varn_net_iroh_clone_peer_duplex(duplex, &status), &status);
  EXPECT_EQ(status.code, VARN_NET_IROH_CALL_SUCCESS);
  varn_net_iroh_free_peer_duplex(duplex, &status);

  const Outcome reason = [&] {
    // The close returns at once through its status, and the wait afterwards reports why the
    // connection ended. The handle still works after the close, so the reason can be read later;
    // it is released only at the end.
    varn_net_iroh_method_peer_connection_close(varn_net_iroh_clone_peer_connection(connectionHandle, &status), &status);
    return await(
        varn_net_iroh_method_peer_connection_wait_closed(varn_net_iroh_clone_peer_connection(connectionHandle, &status)));
  }();
  EXPECT_EQ(text(reason.value), "localClose");
  varn_net_iroh_free_peer_connection(connectionHandle, &status);
}

TEST_F(FfiTest, CancellingACallAbortsItExceptAClose) {
  // The server's handler never completes: a request waits for it.
  auto calls = std::make_shared<std::vector<HostCall>>();
  auto callsMutex = std::make_shared<std::mutex>();
  host().onHandle = [calls, callsMutex](HostCall call) {
    std::lock_guard lock(*callsMutex);
    calls->push_back(call);
  };
  const std::uint64_t server = startServer();
  const std::uint64_t client = startClient(server);
  VarnNetIrohCallStatus status{};
  // The call starts without being polled: the wait below sees it reach the host's handler before
  // await() is ever used on it.
  const std::uint64_t pending = varn_net_iroh_method_peer_client_request(varn_net_iroh_clone_peer_client(client, &status),
                                                                         buffer(bytesArg(Bytes{1})), 60'000);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(*callsMutex);
    return !calls->empty();
  }));
  varn_net_iroh_future_cancel(pending);
  // A cancelled future is still polled, completed and freed like any other; the cancellation shows
  // up as its status code.
  const Outcome cancelled = await(pending);
  EXPECT_EQ(cancelled.code, VARN_NET_IROH_CALL_CANCELLED);

  // Releasing the server stops its work: the host's pending call is freed.
  const int freedBefore = host().pendingFreed.load();
  varn_net_iroh_free_peer_server(servers.back(), &status);
  // TearDown() would otherwise close and free a handle that has just been released.
  servers.pop_back();
  ASSERT_TRUE(eventually([&] { return host().pendingFreed.load() > freedBefore; }));
  {
    // A late completion is ignored.
    std::lock_guard lock(*callsMutex);
    succeed(calls->front(), ffi::encodeHandlerReply({Bytes{1}, std::nullopt}));
  }

  // A close cancelled right away still closes.
  const std::uint64_t closing = varn_net_iroh_method_peer_client_close(varn_net_iroh_clone_peer_client(client, &status));
  varn_net_iroh_future_cancel(closing);
  // The outcome is left unchecked, as the cancellation only ends the waiting. What counts is that
  // the client reports "closed" in the end, which may happen after this returns, hence the
  // repeated check. TearDown() then closes the same client a second time.
  await(closing);
  ASSERT_TRUE(eventually([&] {
    VarnNetIrohCallStatus s{};
    return text(take(varn_net_iroh_method_peer_client_relay_readiness(varn_net_iroh_clone_peer_client(client, &s), &s))) ==
           "closed";
  }));
}

}  // namespace ffi_test
}  // namespace varn::peer_transport
