#pragma once
// A real engine over the engine's test doubles for the request handlers'
// tests: a scripted bridge on every ecosystem, a recording response send, the
// handlers over one service delivery, and the real delivery journal on a
// temporary directory when asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "connector/engine/engine_state.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/requests/command_requests.h"
#include "connector/requests/creation_requests.h"
#include "connector/requests/history_requests.h"
#include "connector/requests/service_delivery.h"

namespace request_fixture {

using namespace engine_fakes;
using namespace varn::connector::requests;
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
    {
      std::lock_guard lock(mutex);
      calls.push_back("handle:" + domain::commandID(command));
    }
    clock_->advance(sourceTime);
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
  support::Duration sourceTime = std::chrono::milliseconds(250);
  std::mutex mutex;
  std::vector<std::string> calls;

 private:
  std::shared_ptr<support::ManualClock> clock_;
};

struct Sent {
  IngressBinding binding;
  std::string reply;
  support::Uuid connID;
  std::optional<DownlinkReadTrace> read;
};

struct Fixture {
  explicit Fixture(bool journal = false, bool bridge = true) {
    if (journal) {
      directory = std::filesystem::temp_directory_path() / ("command-requests-" + support::Uuid::random().text());
      options.config.messageWriteDirectory = directory;
    }
    h = std::make_unique<Harness>(std::move(options));
    h->clock->setNow(kNow);
    this->bridge = std::make_shared<ScriptedBridge>(h->clock);
    if (bridge) {
      for (Ecosystem eco : allEcosystems) h->engine->registerBridge(eco, this->bridge);
    }
    delivery = std::make_unique<ServiceDelivery>(
        h->core(), [this](IngressBinding binding, support::Bytes reply, support::Uuid connID,
                          std::optional<DownlinkReadTrace> read) -> support::Task<void> {
          std::lock_guard lock(mutex);
          sent.push_back({binding, text(reply), connID, read});
          co_return;
        });
    commands = std::make_unique<CommandRequests>(*delivery);
    creations = std::make_unique<CreationRequests>(*delivery);
    history = std::make_unique<HistoryRequests>(*delivery);
  }
  ~Fixture() {
    h->stop();
    if (!directory.empty()) std::filesystem::remove_all(directory);
  }

  static IngressBinding bindingOf(const Session& session) {
    return IngressBinding{IngressTicket{session.legGeneration, session.generation, session.connID}, std::nullopt};
  }
  void command(const Session& session, domain::DomainCommand c, Ecosystem eco = Ecosystem::paseo,
               std::optional<std::string> agent = std::nullopt) {
    h->run(commands->handleCommandRequest(bindingOf(session), eco, std::move(c), std::move(agent), session.connID, h->core().now()));
  }
  std::vector<std::string> replies() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.reply);
    return out;
  }
  ConnectorStats stats() {
    return h->core().withState([](EngineBox& box) { return box.stats; });
  }

  Harness::Options options;
  std::filesystem::path directory;
  std::unique_ptr<Harness> h;
  std::shared_ptr<ScriptedBridge> bridge;
  std::unique_ptr<ServiceDelivery> delivery;
  std::unique_ptr<CommandRequests> commands;
  std::unique_ptr<CreationRequests> creations;
  std::unique_ptr<HistoryRequests> history;
  std::mutex mutex;
  std::vector<Sent> sent;
};


inline std::string field(const observability::LogRecord& record, const std::string& key) {
  const auto it = record.fields.find(key);
  if (it == record.fields.end()) return "<none>";
  return std::get<observability::PublicValue>(it->second).text;
}

}  // namespace request_fixture
