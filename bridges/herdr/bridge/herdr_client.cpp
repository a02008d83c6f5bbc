/*
 * Speaks herdr's line-based JSON protocol over one Unix or TCP stream socket. A request gets an
 * id, is registered as pending and queued as a line for the write loop; the read loop matches
 * answers to pending ids and hands other messages to the event handler. The shared `Impl` holds
 * this state and confines most of it to a strand, while the two callbacks sit behind a lock.
 * `connect` must come before the first request and succeeds at most once per client; closing fails
 * the requests still waiting. The typed calls are thin wrappers that build parameters and read the
 * answer's JSON.
 */
#include "bridges/herdr/bridge/herdr_client.h"
#include "support/json_library.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "bridges/herdr/bridge/herdr_line_reader.h"
#include "support/actor.h"
#include "support/async_stream.h"
#include "support/path.h"
#include "support/task_handle.h"

namespace varn::herdr {

namespace asio = boost::asio;
using support::Json;
using support::Task;

namespace {

using Outcome = std::variant<Json, HerdrError>;

// Stamps tapped frames. A monotonic clock is not moved by changes to the wall time, so the stamps
// give order and distance, not a date.
std::uint64_t monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

support::Bytes bytesOf(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

// The first of `keys` whose value is a string, else `placeholder`.
std::string firstString(const Json& object, std::initializer_list<const char*> keys, const char* placeholder) {
  // The order of `keys` is the order of preference, and a key with a value of another type is
  // passed over: `{"id":7,"agentId":"a"}` asked for id, then agentId, gives "a".
  for (const char* key : keys) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return placeholder;
}

// An empty array passes, so a list with no agents is a valid answer.
bool allObjects(const Json& array) {
  return array.is_array() && std::all_of(array.begin(), array.end(), [](const Json& e) { return e.is_object(); });
}

// Names the keys of an unexpected answer for an error text, as in `id,result`. Values are left
// out; a message that is no object gives an empty string.
std::string sortedKeys(const Json& object) {
  std::vector<std::string> keys;
  if (object.is_object()) {
    for (const auto& [key, value] : object.items()) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  std::string joined;
  for (const auto& key : keys) joined += (joined.empty() ? "" : ",") + key;
  return joined;
}

}  // namespace

// The base class is initialised before the members, so it still sees the whole text; the move into
// `text_` comes after.
HerdrError::HerdrError(HerdrErrorCode kind, std::string text)
    : support::Error(kind, text), kind_(kind), text_(std::move(text)) {}
HerdrError HerdrError::rpc(std::string text) { return {HerdrErrorCode::rpc, std::move(text)}; }
HerdrError HerdrError::malformed(std::string text) { return {HerdrErrorCode::malformed, std::move(text)}; }
HerdrError HerdrError::notConnected() { return {HerdrErrorCode::notConnected, {}}; }

// Lives in a shared pointer because posted work, running requests and the write loop can outlast
// the client object; each holds a reference for as long as it needs the state.
struct HerdrClient::Impl : std::enable_shared_from_this<HerdrClient::Impl> {
  using Socket = asio::generic::stream_protocol::socket;
  using Strand = asio::strand<support::Executor>;

  Impl(const support::Executor& executor, Transport transport, std::shared_ptr<support::Clock> clock)
      : strand(asio::make_strand(executor)),
        transport(std::move(transport)),
        clock(clock ? std::move(clock) : support::systemClock()),
        socket(strand) {}

  // Must stay declared before `socket`, which is constructed on it: members are initialised in the
  // order of their declaration.
  const Strand strand;
  const Transport transport;
  const std::shared_ptr<support::Clock> clock;

  // The socket's adoption, under `connectLock`; then strand only.
  std::mutex connectLock;
  Socket socket;
  std::atomic<bool> connected = false;  // requests are taken; also read off the strand
  // Set by the first successful `connect` and not cleared by `close`, so a closed client cannot be
  // connected again; a new one has to be made.
  bool everConnected = false;
  // Differs from `connected` during a disconnect: that flag drops at once on the caller's thread,
  // this one when `close` runs on the strand.
  bool socketOpen = false;  // strand only once the read loop runs
  std::int64_t nextId = 1;
  // The requests waiting for an answer, by id. An entry leaves by its answer, by its timeout or by
  // `close`.
  std::map<std::string, support::StreamContinuation<Outcome>> pending;
  EventHandler eventHandler;
  std::deque<std::string> outbox;
  // True while a write loop runs. Two loops at once could mix the bytes of two lines on the
  // socket.
  bool writing = false;
  // A member and not a local, because a line may arrive over several reads and its beginning has
  // to be kept between them.
  HerdrLineReader lines{maxLineBytes};

  // Set once by the owner, read anywhere.
  std::mutex callbacksLock;
  std::function<void()> onDisconnect;
  std::function<void(const HerdrWireTapFrame&)> onWireFrame;

  // Hands out a copy so that the callback runs without the lock; a callback that sets a new tap
  // would otherwise block on the mutex its own thread holds.
  std::function<void(const HerdrWireTapFrame&)> tap() {
    std::lock_guard lock(callbacksLock);
    return onWireFrame;
  }

  // Strand only: closes the socket and fails every waiting request.
  void close(bool byPeer) {
    // A failed read and a failed write can both end up here. The first call does the work and
    // later ones return, so the disconnect callback runs at most once.
    if (!socketOpen) return;
    socketOpen = false;
    connected = false;
    boost::system::error_code ignored;
    socket.close(ignored);
    outbox.clear();
    // The map is emptied before the waiters are told, so nothing they set off can change the map
    // this loop walks.
    for (auto& [id, continuation] : std::exchange(pending, {})) {
      continuation.yield(Outcome{HerdrError::notConnected()});
      continuation.finish();
    }
    // `disconnect` and the destructor pass false and so cause no callback. True covers a read or
    // write error, the end of the stream and a line past the bound.
    if (byPeer) {
      std::function<void()> callback;
      {
        std::lock_guard lock(callbacksLock);
        callback = onDisconnect;
      }
      if (callback) callback();
    }
  }

  void tapInbound(std::string_view line) {
    if (auto frameTap = tap()) {
      frameTap({HerdrWireTapFrame::Direction::inbound, bytesOf(line), monotonicNanoseconds()});
    }
  }

  // A message with a string `id` is an answer and goes to its request alone. Others, including
  // those with a numeric id, go to the event handler, on the strand, so a slow handler holds up
  // reads and writes.
  void route(Json&& message) {
    const auto id = message.find("id");
    if (id != message.end() && id->is_string()) {
      const auto waiting = pending.find(id->get<std::string>());
      // An id nobody waits for is dropped; this happens when the answer comes after its request
      // timed out.
      if (waiting == pending.end()) return;
      // Copied before the erase, which invalidates `waiting`.
      auto continuation = waiting->second;
      pending.erase(waiting);
      const auto error = message.find("error");
      // Only an object counts as an error, so an answer with `"error":null` is passed on as a
      // success.
      if (error != message.end() && error->is_object()) {
        const auto text = error->find("message");
        continuation.yield(Outcome{HerdrError::rpc(text != error->end() && text->is_string() ? text->get<std::string>()
                                                                                             : "rpc error")});
      } else {
        continuation.yield(Outcome{std::move(message)});
      }
      continuation.finish();
      return;
    }
    if (eventHandler) eventHandler(message);
  }

  // Takes a weak pointer and locks it anew for each round. The strong reference held during a read
  // keeps the socket alive until that read completes; closing the socket cancels the read, and the
  // loop then ends.
  static Task<void> readLoop(std::weak_ptr<Impl> weak) {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      auto self = weak.lock();
      if (!self || !self->socketOpen) co_return;
      auto [error, got] = co_await self->socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      // `close` may have run while the read was waiting. Bytes that came in just before it must
      // not reach the tap or the handlers any more.
      if (!self->socketOpen) co_return;
      if (error || got == 0) {
        self->close(true);
        co_return;
      }
      try {
        self->lines.feed(
            std::string_view(reinterpret_cast<const char*>(buffer.data()), got),
            [&](std::string_view line) { self->tapInbound(line); },
            [&](Json&& message) { self->route(std::move(message)); });
      } catch (const support::Error&) {
        // A line past the bound: the stream cannot be trusted any further.
        self->close(true);
        co_return;
      }
    }
  }

  // Sends the queued lines one at a time, in queue order, and ends when none is left. Its strong
  // reference keeps the state alive until then.
  static Task<void> writeLoop(std::shared_ptr<Impl> self) {
    while (self->socketOpen && !self->outbox.empty()) {
      // The line is moved into a local because the write only refers to its bytes, and `close` may
      // clear the outbox while the write is under way.
      const std::string line = std::move(self->outbox.front());
      self->outbox.pop_front();
      auto [error, written] = co_await asio::async_write(self->socket, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
      (void)written;
      if (error) {
        self->close(true);
        break;
      }
    }
    // Reached on every way out, so a later request can start a new loop. No suspension lies
    // between finding the outbox empty and this line, so on the strand no request can queue a line
    // that nobody would send.
    self->writing = false;
  }
};

std::shared_ptr<HerdrClient> HerdrClient::make(const support::Executor& executor, Transport transport,
                                               std::shared_ptr<support::Clock> clock) {
  return std::make_shared<HerdrClient>(std::make_shared<Impl>(executor, std::move(transport), std::move(clock)));
}

HerdrClient::HerdrClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HerdrClient::~HerdrClient() {
  // The closure owns the state, so `close` can run on the strand after the client object itself is
  // gone.
  asio::post(impl_->strand, [impl = impl_] { impl->close(false); });
}

std::string HerdrClient::defaultSocketPath() { return support::homeDirectory() + "/.config/herdr/herdr.sock"; }

// Connects with blocking system calls on the caller's thread and returns once the read loop has
// been started. A path that is too long throws `malformed`; the other failures throw
// `notConnected`.
void HerdrClient::connect() {
  int fd = -1;
  if (const auto* unix = std::get_if<UnixSocket>(&impl_->transport)) {
    // Checked before the copy into `sun_path`, a fixed array, because `std::copy` has no bound of
    // its own.
    if (unix->path.size() > maxUnixPathBytes) throw HerdrError::malformed("socket path too long");
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw HerdrError::notConnected();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(unix->path.begin(), unix->path.end(), address.sun_path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      throw HerdrError::notConnected();
    }
  } else {
    const auto& tcp = std::get<Tcp>(impl_->transport);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (tcp.port < 0 || tcp.port > 65535 || ::inet_pton(AF_INET, tcp.host.c_str(), &address.sin_addr) != 1) {
      throw HerdrError::notConnected();
    }
    address.sin_port = htons(static_cast<std::uint16_t>(tcp.port));
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw HerdrError::notConnected();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      throw HerdrError::notConnected();
    }
  }
  auto impl = impl_;
  const int domain = std::holds_alternative<UnixSocket>(impl->transport) ? AF_UNIX : AF_INET;
  {
    // No operation runs on the socket before this: adopting it here is safe.
    std::lock_guard lock(impl->connectLock);
    boost::system::error_code ec;
    // A second call is found out here, with its new descriptor already open, so that descriptor is
    // closed before the throw.
    if (impl->everConnected) {
      ::close(fd);
      throw HerdrError::notConnected();
    }
    impl->socket.assign(asio::generic::stream_protocol(domain, SOCK_STREAM), fd, ec);
    // The asio socket owns the descriptor only after a successful `assign`; on an error it is
    // still this function's to close.
    if (ec) {
      ::close(fd);
      throw HerdrError::notConnected();
    }
    impl->everConnected = true;
    // Set before the read loop is started, since the loop returns at once when it finds the socket
    // not open.
    impl->socketOpen = true;
    impl->connected = true;
  }
  support::spawn(support::Executor(impl->strand),
                 [weak = std::weak_ptr<Impl>(impl)]() -> Task<void> { co_await Impl::readLoop(weak); });
}

// Returns without waiting: new requests are refused from now on, and those already waiting fail
// once the posted `close` runs.
void HerdrClient::disconnect() {
  asio::post(impl_->strand, [impl = impl_] { impl->close(false); });
  impl_->connected = false;  // no request starts any more
}

bool HerdrClient::isConnected() const { return impl_->connected; }

void HerdrClient::setEventHandler(EventHandler handler) {
  // The handler belongs to the strand, so it is replaced there. There is one slot, and a new
  // handler takes the place of the last for all events.
  asio::post(impl_->strand, [impl = impl_, handler = std::move(handler)]() mutable { impl->eventHandler = std::move(handler); });
}

void HerdrClient::setOnDisconnect(std::function<void()> callback) {
  std::lock_guard lock(impl_->callbacksLock);
  impl_->onDisconnect = std::move(callback);
}

void HerdrClient::setOnWireFrame(std::function<void(const HerdrWireTapFrame&)> callback) {
  std::lock_guard lock(impl_->callbacksLock);
  impl_->onWireFrame = std::move(callback);
}

// Registers and queues the request on the strand, then waits for its outcome. Throws
// `notConnected` when the connection is or goes down, and `rpc` for an error answer, too many
// pending requests or a timeout. A timeout does not recall the line, so herdr may still carry out
// the method.
Task<HerdrClient::Message> HerdrClient::request(std::string method, Message params, support::Duration timeout) {
  auto impl = impl_;
  // Not a structured binding: clang 14 cannot capture one.
  auto made = support::makeAsyncStream<Outcome>(support::StreamBuffering::unbounded());
  auto stream = std::move(made.first);
  auto continuation = made.second;
  std::string id;
  // Registers the request and queues its line, on the strand.
  auto registering = support::onExecutor(
      support::Executor(impl->strand),
      [impl, continuation, &id, &method, &params]() -> Task<std::optional<HerdrError>> {
        // The counter is read on the strand, so two concurrent requests cannot get the same id:
        // they become `vt-1` and `vt-2`.
        id = "vt-" + std::to_string(impl->nextId++);
        Json request = Json::object();
        request["id"] = id;
        request["method"] = method;
        // Params that are no object, such as null, are sent as `{}`.
        request["params"] = params.is_object() ? params : Json::object();
        const std::string line = support::writeJson(request);
        // Tested here on the strand, because the connection can go down between the call and this
        // point.
        if (!impl->connected) co_return HerdrError::notConnected();
        if (impl->pending.size() >= maxPendingRequests) co_return HerdrError::rpc("too many pending requests");
        // Registered before the line is queued, so even the fastest answer finds its entry.
        impl->pending.emplace(id, continuation);
        if (auto frameTap = impl->tap()) {
          frameTap({HerdrWireTapFrame::Direction::outbound, bytesOf(line), monotonicNanoseconds()});
        }
        impl->outbox.push_back(line + "\n");
        if (!impl->writing) {
          impl->writing = true;
          support::spawn(support::Executor(impl->strand), [impl]() -> Task<void> { co_await Impl::writeLoop(impl); });
        }
        co_return std::nullopt;
      });
  // The lambda refers to `id`, `method` and `params` in this coroutine's frame, so it must have
  // finished before the function goes on.
  const std::optional<HerdrError> refused = co_await std::move(registering);
  if (refused) throw *refused;
  auto waiting = support::withTimeout(*impl->clock, timeout, stream.next());
  std::optional<std::optional<Outcome>> outcome = co_await std::move(waiting);
  // The outer optional is empty when time ran out, the inner one when the stream ended without an
  // outcome; both are reported as a timeout.
  if (!outcome || !*outcome) {
    // Timed out: the entry goes, so a late answer finds nobody.
    auto forgetting = support::onExecutor(support::Executor(impl->strand), [impl, id]() -> Task<void> {
      impl->pending.erase(id);
      co_return;
    });
    co_await std::move(forgetting);
    throw HerdrError::rpc("timeout: " + method);
  }
  if (auto* error = std::get_if<HerdrError>(&**outcome)) throw *error;
  co_return std::get<Json>(std::move(**outcome));
}

// Accepts three shapes: `result.agents`, `result` as an array, and a top-level `agents`. Once
// `result` is an object, the other shapes are not tried, and without a usable `agents` in it the
// list is empty; `malformed` is thrown when no shape fits.
std::vector<HerdrAgent> HerdrClient::agentsOf(const Message& response) {
  Json list = Json::array();
  const auto result = response.find("result");
  if (result != response.end() && result->is_object()) {
    const auto agents = result->find("agents");
    if (agents != result->end() && allObjects(*agents)) list = *agents;
  } else if (result != response.end() && allObjects(*result)) {
    list = *result;
  } else if (const auto agents = response.find("agents"); agents != response.end() && allObjects(*agents)) {
    list = *agents;
  } else {
    throw HerdrError::malformed("agent.list keys: " + sortedKeys(response));
  }
  std::vector<HerdrAgent> agents;
  for (const auto& object : list) {
    // A missing field becomes a placeholder and the agent stays in the list:
    // `{"id":"t1","name":"n"}` gives t1, n, ? and ?.
    agents.push_back({firstString(object, {"terminal_id", "id", "agentId"}, "?"),
                      firstString(object, {"title", "name", "terminal_id"}, "(untitled)"),
                      firstString(object, {"agent_status", "status", "agentStatus"}, "?"),
                      firstString(object, {"pane_id", "paneId", "paneID", "pane"}, "?")});
  }
  return agents;
}

// Looks for a string in `result.read.text`, `result.text`, `result.content` and the top-level
// `text`, in that order, and throws `malformed` when none has one. An empty string counts as
// found.
std::string HerdrClient::paneTextOf(const Message& response) {
  const auto result = response.find("result");
  if (result != response.end() && result->is_object()) {
    const auto read = result->find("read");
    if (read != result->end() && read->is_object()) {
      const auto text = read->find("text");
      if (text != read->end() && text->is_string()) return text->get<std::string>();
    }
    for (const char* key : {"text", "content"}) {
      const auto value = result->find(key);
      if (value != result->end() && value->is_string()) return value->get<std::string>();
    }
  }
  const auto text = response.find("text");
  if (text != response.end() && text->is_string()) return text->get<std::string>();
  throw HerdrError::malformed("pane.read keys: " + sortedKeys(response));
}

Task<std::vector<HerdrAgent>> HerdrClient::listAgents() {
  const Message response = co_await request("agent.list", Json::object(), typedCallTimeout);
  co_return agentsOf(response);
}

Task<std::string> HerdrClient::readPane(std::string paneID, std::int64_t lines) {
  Json params = Json::object();
  params["pane_id"] = paneID;
  params["source"] = "visible";
  params["lines"] = lines;
  const Message response = co_await request("pane.read", std::move(params), typedCallTimeout);
  co_return paneTextOf(response);
}

Task<void> HerdrClient::sendText(std::string paneID, std::string text) {
  Json params = Json::object();
  params["pane_id"] = paneID;
  params["text"] = text;
  // The answer's content is dropped, but waiting for it lets a refusal by herdr reach the caller
  // as an exception.
  co_await request("pane.send_text", std::move(params), typedCallTimeout);
}

Task<HerdrClient::Message> HerdrClient::sessionSnapshot() {
  // Gives the whole answer message, its `id` included, without checking its shape.
  co_return co_await request("session.snapshot", Json::object(), typedCallTimeout);
}

namespace {

// Builds the params of `events.subscribe`. An entry without a pane gets no `pane_id` key:
// `layout.updated` alone gives `{"subscriptions":[{"type":"layout.updated"}]}`.
Json subscriptionsOf(const std::vector<std::pair<std::string, std::optional<std::string>>>& entries) {
  Json list = Json::array();
  for (const auto& [type, pane] : entries) {
    Json entry = Json::object();
    entry["type"] = type;
    if (pane) entry["pane_id"] = *pane;
    list.push_back(std::move(entry));
  }
  Json params = Json::object();
  params["subscriptions"] = std::move(list);
  return params;
}

}  // namespace

Task<void> HerdrClient::subscribeAgentStatus(std::vector<std::string> paneIDs, EventHandler handler) {
  // No panes means no request, and the handler already set stays in place.
  if (paneIDs.empty()) co_return;
  // Set before the request goes out, so that events arriving right behind the answer find it. It
  // stays set if the request then fails.
  setEventHandler(std::move(handler));
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
  for (auto& pane : paneIDs) entries.emplace_back("pane.agent_status_changed", std::move(pane));
  co_await request("events.subscribe", subscriptionsOf(entries), typedCallTimeout);
}

Task<void> HerdrClient::subscribeLayout(EventHandler handler) {
  // This replaces the handler of an earlier status subscription, which then gets no more events;
  // one handler has to tell the event kinds apart if both are wanted.
  setEventHandler(std::move(handler));
  const std::vector<std::pair<std::string, std::optional<std::string>>> entries{{"layout.updated", std::nullopt}};
  co_await request("events.subscribe", subscriptionsOf(entries), typedCallTimeout);
}

Task<void> HerdrClient::subscribe(std::optional<std::string> paneID, EventHandler handler) {
  setEventHandler(std::move(handler));
  // Without a pane id the entry names the event type alone.
  const std::vector<std::pair<std::string, std::optional<std::string>>> entries{{"pane.agent_status_changed", paneID}};
  co_await request("events.subscribe", subscriptionsOf(entries), typedCallTimeout);
}

}  // namespace varn::herdr
