#include "bridges/paseo/testing/scripted_paseo_daemon.h"
#include "support/json_library.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <list>

#include "support/task_handle.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::paseo::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using support::Json;
using support::Task;
using websocket_stream::WebSocketStream;

struct ScriptedLink {
  std::shared_ptr<WebSocketStream> stream;
  bool open = false;         // upgraded and not yet closed
  bool replacement = false;  // a replacement link (known from its hello)
  bool said = false;         // its hello arrived
  std::deque<std::string> queue;
  bool writing = false;
};

struct ScriptedPaseoDaemon::State {
  State(asio::io_context& ioc_, std::uint16_t port) : ioc(ioc_), acceptor(ioc_, {asio::ip::address_v4::loopback(), port}) {}

  asio::io_context& ioc;
  tcp::acceptor acceptor;
  std::list<std::shared_ptr<ScriptedLink>> links;
  int running = 0;
  std::size_t accepted = 0;
  std::size_t hellos = 0;
  std::optional<std::uint16_t> lastCloseCode;

  std::optional<std::string> version = "0.7.0";
  std::optional<Json> features;
  bool holdHello = false;
  bool confirmSubscriptions = true;
  std::map<std::string, Responder> responders;
  std::vector<Json> agents;
  struct Timeline {
    std::string epoch;
    std::vector<Json> entries;
  };
  std::map<std::string, Timeline> timelines;
  std::vector<Json> received;

  static Task<void> writeAll(std::shared_ptr<State> state, std::shared_ptr<ScriptedLink> link) {
    while (!link->queue.empty() && link->open) {
      const std::string text = std::move(link->queue.front());
      link->queue.pop_front();
      const websocket_stream::ErrorCode error = co_await link->stream->write(support::asBytes(text), true);
      if (error) break;
    }
    link->writing = false;
    (void)state;
  }

  void send(const std::shared_ptr<ScriptedLink>& link, std::string text) {
    if (!link->open) return;
    link->queue.push_back(std::move(text));
    if (link->writing) return;
    link->writing = true;
    support::spawn(ioc.get_executor(), [state = shared(), link]() { return writeAll(state, link); });
  }

  void sendSession(const std::shared_ptr<ScriptedLink>& link, const Json& message) {
    send(link, Json{{"type", "session"}, {"message", message}}.dump());
  }

  std::shared_ptr<State> shared() { return self.lock(); }
  std::weak_ptr<State> self;

  std::vector<Json> answer(const Json& request) {
    const std::string type = request.value("type", "");
    if (const auto responder = responders.find(type); responder != responders.end()) return responder->second(request);
    const Json requestId = request.value("requestId", Json());
    if (type == "fetch_agents_request") {
      Json entries = Json::array();
      for (const Json& agent : agents) entries.push_back(Json{{"agent", agent}});
      return {Json{{"type", "fetch_agents_response"}, {"payload", {{"requestId", requestId}, {"entries", entries}}}}};
    }
    if (type == "fetch_agent_timeline_request") {
      const std::string agentId = request.value("agentId", "");
      const auto found = timelines.find(agentId);
      const Timeline timeline = found != timelines.end() ? found->second : Timeline{"e1", {}};
      Json payload{{"requestId", requestId}, {"agentId", agentId},  {"epoch", timeline.epoch},
                   {"gap", false},           {"staleCursor", false}, {"reset", false},
                   {"hasNewer", false},      {"hasOlder", false},    {"entries", timeline.entries}};
      if (!timeline.entries.empty()) {
        const std::int64_t first = timeline.entries.front().value("seqStart", 0);
        const std::int64_t last = timeline.entries.back().value("seqEnd", 0);
        payload["startCursor"] = {{"epoch", timeline.epoch}, {"seq", first}};
        payload["endCursor"] = {{"epoch", timeline.epoch}, {"seq", last}};
        payload["window"] = {{"minSeq", first}, {"maxSeq", last}};
      }
      return {Json{{"type", "fetch_agent_timeline_response"}, {"payload", payload}}};
    }
    return {};
  }

  void handle(const std::shared_ptr<ScriptedLink>& link, const std::string& text) {
    Json message;
    try {
      message = support::parseJson(text);
    } catch (const std::exception&) {
      return;
    }
    if (!message.is_object()) return;
    received.push_back(message);
    const std::string type = message.value("type", "");
    if (type == "hello") {
      ++hellos;
      link->said = true;
      const Json capabilities = message.value("capabilities", Json::object());
      link->replacement = capabilities.value("timeline_replacement_invalidation", false);
      if (link->replacement || holdHello) return;
      Json payload{{"status", "server_info"}};
      if (version) payload["version"] = *version;
      if (features) payload["features"] = *features;
      sendSession(link, Json{{"type", "status"}, {"payload", payload}});
      return;
    }
    if (type != "session" || !message.contains("message") || !message["message"].is_object()) return;
    const Json& request = message["message"];
    if (link->replacement) {
      if (request.value("type", "") == "agent.timeline.set_subscription.request" && confirmSubscriptions) {
        sendSession(link, Json{{"type", "agent.timeline.set_subscription.response"},
                               {"payload",
                                {{"requestId", request.value("requestId", "")},
                                 {"agentIds", request.value("agentIds", Json::array())}}}});
      }
      return;
    }
    for (const Json& reply : answer(request)) sendSession(link, reply);
  }

  static Task<void> serve(std::shared_ptr<State> state, std::shared_ptr<ScriptedLink> link) {
    const websocket_stream::UpgradeRequest upgrade = co_await link->stream->readUpgradeRequest();
    if (upgrade.error) co_return;
    websocket_stream::HeaderFields noHeaders;
    const websocket_stream::ErrorCode acceptError = co_await link->stream->accept(std::move(noHeaders));
    if (acceptError) co_return;
    link->stream->setMessageLimit(64 * 1024 * 1024);
    link->open = true;
    for (;;) {
      const websocket_stream::ErrorCode error = co_await link->stream->read();
      if (error) break;
      if (!link->stream->gotText()) continue;
      const support::ByteView bytes = link->stream->message();
      state->handle(link, std::string(bytes.begin(), bytes.end()));
    }
    link->open = false;
    if (const std::uint16_t code = link->stream->closeCode()) state->lastCloseCode = code;
  }

  static Task<void> acceptLoop(std::shared_ptr<State> state) {
    for (;;) {
      auto accepted = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      auto& [error, socket] = accepted;
      if (error) co_return;
      auto link = std::make_shared<ScriptedLink>();
      link->stream = std::make_shared<WebSocketStream>(std::move(socket), nullptr);
      state->links.push_back(link);
      ++state->accepted;
      ++state->running;
      support::spawn(state->ioc.get_executor(), [state, link]() -> Task<void> {
        co_await serve(state, link);
        --state->running;
      });
    }
  }
};

ScriptedPaseoDaemon::ScriptedPaseoDaemon(asio::io_context& ioc, std::uint16_t port)
    : state_(std::make_shared<State>(ioc, port)) {
  state_->self = state_;
  ++state_->running;
  support::spawn(ioc.get_executor(), [state = state_]() -> Task<void> {
    co_await State::acceptLoop(state);
    --state->running;
  });
}

ScriptedPaseoDaemon::~ScriptedPaseoDaemon() {
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  for (auto& link : state_->links) {
    link->open = false;
    link->stream->closeSocket();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (state_->running > 0 && std::chrono::steady_clock::now() < deadline) {
    state_->ioc.restart();
    state_->ioc.run_one_for(std::chrono::milliseconds(20));
  }
}

std::uint16_t ScriptedPaseoDaemon::port() const { return state_->acceptor.local_endpoint().port(); }

std::string ScriptedPaseoDaemon::url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/ws"; }

void ScriptedPaseoDaemon::setServerVersion(std::optional<std::string> version) { state_->version = std::move(version); }

void ScriptedPaseoDaemon::setFeatures(Json features) { state_->features = std::move(features); }

void ScriptedPaseoDaemon::holdHello(bool hold) { state_->holdHello = hold; }

void ScriptedPaseoDaemon::respond(std::string type, Responder responder) {
  state_->responders[std::move(type)] = std::move(responder);
}

void ScriptedPaseoDaemon::setAgents(std::vector<Json> agents) { state_->agents = std::move(agents); }

void ScriptedPaseoDaemon::setTimeline(const std::string& agentId, std::string epoch, std::vector<Json> entries) {
  state_->timelines[agentId] = State::Timeline{std::move(epoch), std::move(entries)};
}

void ScriptedPaseoDaemon::push(const Json& message) {
  for (const auto& link : state_->links) {
    if (link->open && !link->replacement) state_->sendSession(link, message);
  }
}

void ScriptedPaseoDaemon::pushText(const std::string& text) {
  for (const auto& link : state_->links) {
    if (link->open && !link->replacement) state_->send(link, text);
  }
}

void ScriptedPaseoDaemon::dropLinks() {
  for (const auto& link : state_->links) {
    if (!link->open) continue;
    link->open = false;
    link->stream->closeSocket();
  }
}

void ScriptedPaseoDaemon::confirmSubscriptions(bool confirm) { state_->confirmSubscriptions = confirm; }

void ScriptedPaseoDaemon::pushReplacementLinks(const Json& message) {
  for (const auto& link : state_->links) {
    if (link->open && link->replacement) state_->sendSession(link, message);
  }
}

void ScriptedPaseoDaemon::pushReplacement(const std::string& agentId, const std::string& epoch) {
  pushReplacementLinks(
      Json{{"type", "agent.timeline.replacement"}, {"payload", {{"agentId", agentId}, {"epoch", epoch}}}});
}

const std::vector<Json>& ScriptedPaseoDaemon::received() const { return state_->received; }

std::vector<Json> ScriptedPaseoDaemon::sessionRequests(const std::string& type) const {
  std::vector<Json> out;
  for (const Json& message : state_->received) {
    if (message.value("type", "") != "session" || !message.contains("message")) continue;
    const Json& inner = message["message"];
    if (inner.is_object() && inner.value("type", "") == type) out.push_back(inner);
  }
  return out;
}

std::size_t ScriptedPaseoDaemon::hellos() const { return state_->hellos; }

std::size_t ScriptedPaseoDaemon::openLinks() const {
  std::size_t count = 0;
  for (const auto& link : state_->links) count += link->open ? 1 : 0;
  return count;
}

std::size_t ScriptedPaseoDaemon::openReplacementLinks() const {
  std::size_t count = 0;
  for (const auto& link : state_->links) count += link->open && link->replacement ? 1 : 0;
  return count;
}

std::size_t ScriptedPaseoDaemon::acceptedLinks() const { return state_->accepted; }

std::optional<std::uint16_t> ScriptedPaseoDaemon::lastCloseCode() const { return state_->lastCloseCode; }

namespace daemon_messages {

Json agent(const std::string& id, const std::string& status) {
  return Json{{"id", id},
              {"title", "Agent " + id},
              {"cwd", "/work/" + id},
              {"status", status},
              {"activeTurn", nullptr},
              {"updatedAt", "2024-05-01T12:00:00.000Z"},
              {"runtimeInfo", {{"provider", "dodiv"}, {"model", "m"}}}};
}

Json textEntry(std::int64_t seq, const std::string& itemType, const std::string& text, const std::string& turnId) {
  return Json{{"seqStart", seq},
              {"seqEnd", seq},
              {"turnId", turnId},
              {"timestamp", "2024-05-01T12:00:00.000Z"},
              {"item", {{"type", itemType}, {"messageId", "msg" + std::to_string(seq)}, {"text", text}}}};
}

Json assistantStream(const std::string& agentId, const std::string& epoch, std::optional<std::int64_t> seq,
                     const std::string& messageId, const std::string& text) {
  Json payload{{"agentId", agentId},
               {"epoch", epoch},
               {"event",
                {{"type", "timeline"},
                 {"turnId", "t1"},
                 {"item", {{"type", "assistant_message"}, {"messageId", messageId}, {"text", text}}}}}};
  if (seq) payload["seq"] = *seq;
  return Json{{"type", "agent_stream"}, {"payload", std::move(payload)}};
}

}  // namespace daemon_messages

}  // namespace varn::paseo::testing
