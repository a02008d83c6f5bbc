#pragma once
// The request handlers' tests run the reply's real road: a real engine with
// its real transports over the LAN hub, devices that open their replies with
// their session keys, a scripted bridge on every ecosystem, and the real
// delivery journal on a temporary directory when asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connector/engine/tests/transport_road.h"
#include "connector/handlers/handler_parts.h"
#include "connector/ingress/request_context.h"
#include "connector/ingress/response_send.h"
#include "connector/requests/command_requests.h"
#include "connector/requests/creation_requests.h"
#include "connector/requests/history_requests.h"

namespace request_fixture {

using namespace transport_road;
using namespace varn::connector;
using domain::ReceiptState;
using observability::LogLevel;

// 2026-01-31T09:05:00Z
inline const support::Date kNow = support::Date::fromUnixSeconds(1769850300);

inline std::string text(const support::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A bridge that answers with a scripted receipt (or throws), taking
// `sourceTime` of the engine's clock, and records every call.
class ScriptedBridge final : public HostBridging {
 public:
  explicit ScriptedBridge(std::shared_ptr<support::ManualClock> clock) : clock_(std::move(clock)) {}

  support::Task<domain::CommandReceipt> handle(domain::DomainCommand command) override {
    const auto executor = co_await boost::asio::this_coro::executor;
    {
      std::lock_guard lock(mutex);
      calls.push_back("handle:" + domain::commandID(command));
    }
    clock_->advance(sourceTime);
    const bool hooked = static_cast<bool>(duringHandle);
    if (hooked) duringHandle();
    // One turn of the loop, whose wait sees no cancellation: what the hook
    // posted runs before the answer.
    if (hooked) co_await boost::asio::post(executor, boost::asio::use_awaitable);
    if (failWith) std::rethrow_exception(failWith);
    domain::CommandReceipt receipt = answer;
    if (receipt.commandID.empty()) receipt.commandID = domain::commandID(command);
    co_return receipt;
  }
  void setOutgoingAgent(std::optional<std::string> agent, std::string sessionID) override {
    std::lock_guard lock(mutex);
    calls.push_back("agent:" + agent.value_or("-") + ":" + sessionID);
  }
  support::AsyncStream<domain::TolmChange> changes() override {
    auto [stream, input] = support::makeAsyncStream<domain::TolmChange>();
    input.finish();
    return std::move(stream);
  }
  std::size_t handled() {
    std::lock_guard lock(mutex);
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("handle:", 0) == 0; });
  }

  domain::CommandReceipt answer{"", ReceiptState::accepted, kNow, std::nullopt};
  std::exception_ptr failWith;
  // Run inside each handle, one turn of the loop before it answers (e.g. to
  // cancel the caller, which the bridge does not notice).
  std::function<void()> duringHandle;
  support::Duration sourceTime = std::chrono::milliseconds(250);
  std::mutex mutex;
  std::vector<std::string> calls;

 private:
  std::shared_ptr<support::ManualClock> clock_;
};

// The real road of a reply: a started engine whose transports component is
// the real one, over the LAN hub, with devices that open what they receive
// with their session keys. Handlers run on the engine's own io_context.
struct Fixture {
  explicit Fixture(bool journal = false, bool withBridge = true) {
    if (journal) {
      directory = std::filesystem::temp_directory_path() / ("command-requests-" + support::Uuid::random().text());
    }
    RoadOptions options;
    options.configure = [this](Harness::Options& harness) {
      if (!directory.empty()) harness.config.messageWriteDirectory = directory;
    };
    road = std::make_unique<Road>(std::move(options));
    road->h->clock->setNow(kNow);
    road->start();
    bridge = std::make_shared<ScriptedBridge>(road->h->clock);
    if (withBridge) {
      for (Ecosystem eco : allEcosystems) road->h->engine->registerBridge(eco, bridge);
    }
    engineReplies = std::make_unique<EngineReplies>(road->core());
    commands = std::make_unique<CommandRequests>(CommandRequests::Faces{
        road->core(), *engineReplies, road->core(), road->core().bridges(), road->core().messageDeliveryJournal()});
    creations = std::make_unique<CreationRequests>(road->core(), *engineReplies, road->core().creation());
    history = std::make_unique<HistoryRequests>(road->core(), *engineReplies, installedHistorySources(road->core()));
  }
  ~Fixture() {
    // The command handler holds the engine's delivery journal, whose worker
    // returns onto the engine's executor: it goes before the engine does.
    commands.reset();
    road.reset();
    if (!directory.empty()) std::filesystem::remove_all(directory);
  }

  Device& device() {
    if (road->devices.empty()) road->addDevice();
    return road->devices.front();
  }
  // The context routing makes for a request of `device`, started now.
  RequestContext contextOf(Device& d) {
    RequestContext context;
    context.binding.ticket = IngressTicket{d.session.legGeneration, d.session.generation, d.session.connID};
    context.connID = d.session.connID;
    context.generation = d.session.generation;
    context.legGeneration = d.session.legGeneration;
    context.started = road->core().now();
    return context;
  }
  void command(Device& d, domain::DomainCommand c, Ecosystem eco = Ecosystem::paseo,
               std::optional<std::string> agent = std::nullopt) {
    road->run(commands->handleCommandRequest(contextOf(d), DataPlaneCodec::request::Command{eco, std::move(c),
                                                                                              std::move(agent)}));
  }
  // The same, as if it came in a box with this nonce.
  void commandInBox(Device& d, domain::DomainCommand c, support::Bytes boxNonce) {
    RequestContext context = contextOf(d);
    context.boxNonce = BoxNonce(boxNonce);
    road->run(commands->handleCommandRequest(std::move(context),
                                             DataPlaneCodec::request::Command{Ecosystem::paseo, std::move(c), std::nullopt}));
  }
  // What `d` received, opened with its session key, once the writes ran.
  std::vector<std::string> replies(Device& d, std::size_t expected) {
    road->waitUntil([&] { return d.opened().size() >= expected; });
    road->settle();
    return d.opened();
  }
  std::vector<std::string> replies(std::size_t expected) { return replies(device(), expected); }
  ConnectorStats stats() {
    return engine_fakes::EngineProbe(road->core()).stats();
  }
  RecordingLogSink& log() { return *road->h->log; }
  std::shared_ptr<support::ManualClock> clock() { return road->h->clock; }

  std::filesystem::path directory;
  std::unique_ptr<Road> road;
  std::shared_ptr<ScriptedBridge> bridge;
  std::unique_ptr<CommandRequests> commands;
  std::unique_ptr<EngineReplies> engineReplies;  // the replies the handlers above answer through
  std::unique_ptr<CreationRequests> creations;
  std::unique_ptr<HistoryRequests> history;
};

inline std::string field(const observability::LogRecord& record, const std::string& key) {
  const auto it = record.fields.find(key);
  if (it == record.fields.end()) return "<none>";
  return std::get<observability::PublicValue>(it->second).text;
}

}  // namespace request_fixture
