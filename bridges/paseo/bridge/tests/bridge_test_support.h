#pragma once
// A Paseo bridge on a hand-driven io_context with a manual clock, connected to
// the scripted daemon on a loopback socket. Socket work is waited for by
// polling the io_context (never by sleeping); the bridge's timers move only
// when a test advances the clock.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "bridges/paseo/bridge/paseo_bridge.h"
#include "net/listener_ownership.h"
#include "bridges/paseo/testing/scripted_paseo_daemon.h"
#include "bridges/paseo/wire/tests/wire_test_support.h"
#include "support/clock.h"
#include "support/json_library.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::paseo::bridge_test_support {

using namespace std::chrono_literals;
using support::Json;
using support::Task;
using testing::ScriptedPaseoDaemon;
namespace dm = testing::daemon_messages;

// Answers a fixed verdict for every listener.
struct FixedOwnership final : net::ListenerOwnership {
  explicit FixedOwnership(bool owned) : owned(owned) {}
  bool ownedByCurrentUser(const net::TcpSocketEndpoint&, const net::TcpSocketEndpoint&) const override { return owned; }
  bool owned;
};

inline domain::HostDescriptor paseoHost(const std::string& url) {
  domain::HostDescriptor descriptor;
  descriptor.id = "h1";
  descriptor.name = "Paseo";
  descriptor.payload = domain::pairing::DirectWebSocket{url};
  return descriptor;
}

struct BridgeFixture {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000});
  ScriptedPaseoDaemon daemon{ioc};
  std::shared_ptr<PaseoBridge> bridge;

  explicit BridgeFixture(std::shared_ptr<const net::ListenerOwnership> ownership = nullptr,
                         std::optional<std::string> url = std::nullopt) {
    bridge = PaseoBridge::make(paseoHost(url.value_or(daemon.url())), domain::SyncBudgetPolicy::production,
                               PaseoBridge::kDefaultMaxEncodedRequestBytes,
                               PaseoBridgeEnvironment{ioc.get_executor(), clock, std::move(ownership)});
  }
  // A new bridge with `budget` (and `maxEncodedRequestBytes`) in place of the current one.
  void remake(domain::SyncBudgetPolicy budget,
              std::int64_t maxEncodedRequestBytes = PaseoBridge::kDefaultMaxEncodedRequestBytes) {
    bridge = PaseoBridge::make(paseoHost(daemon.url()), std::move(budget), maxEncodedRequestBytes,
                               PaseoBridgeEnvironment{ioc.get_executor(), clock, nullptr});
  }
  ~BridgeFixture() {
    bridge.reset();
    pump();
  }

  std::size_t pump() { return support::testing::pump(ioc); }

  // Runs the io_context until `done` holds (socket work included); false after
  // `limit`, which only a hang reaches.
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ioc.restart();
      ioc.run_one_for(5ms);
    }
    pump();
    return true;
  }

  template <class T>
  support::TaskHandle<T> start(Task<T> task) {
    return support::spawn(ioc.get_executor(), std::move(task));
  }
  template <support::TaskFactory F>
  auto start(F factory) {
    return support::spawn(ioc.get_executor(), std::move(factory));
  }

  // Runs `task` to its end over real sockets and answers its value.
  template <class T>
  T run(Task<T> task) {
    auto handle = start(std::move(task));
    if (!runUntil([&] { return handle.isDone(); })) throw std::runtime_error("the task did not finish in time");
    return support::testing::finishedValue(ioc, handle);
  }

  // The error a finished task failed with.
  template <class T>
  std::exception_ptr failure(const support::TaskHandle<T>& handle) {
    try {
      support::testing::finishedValue(ioc, handle);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  void connect() {
    run(bridge->connect());
    ASSERT_EQ(bridge->state(), domain::ConnectionState::online);
  }

  // Polls until the daemon has received `count` session requests of `type`.
  bool awaitRequests(const std::string& type, std::size_t count) {
    return runUntil([&] { return daemon.sessionRequests(type).size() >= count; });
  }
};

// The events one subscriber receives, collected by a task of its own.
struct Collected {
  std::shared_ptr<std::vector<domain::SyncEvent>> events = std::make_shared<std::vector<domain::SyncEvent>>();
  support::TaskHandle<void> task;

  template <class Case>
  std::size_t count() const {
    return static_cast<std::size_t>(std::count_if(events->begin(), events->end(),
                                                  [](const domain::SyncEvent& e) { return e.as<Case>() != nullptr; }));
  }
};

inline Collected collect(BridgeFixture& f) {
  Collected out;
  out.task = f.start([stream = std::make_shared<support::AsyncStream<domain::SyncEvent>>(f.bridge->events()),
                      events = out.events]() -> Task<void> {
    while (auto event = co_await stream->next()) events->push_back(std::move(*event));
  });
  f.pump();
  return out;
}

template <class Code>
bool failedWith(std::exception_ptr error, Code code) {
  return wire_testing::errorIs(std::move(error), code);
}

// The detail text of a support::Error ("" for none or another error).
inline std::string detailOf(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const support::Error& e) {
    return e.detail();
  } catch (...) {
    // Another error has no detail.
  }
  return "";
}

// Pushes `agent` as an agent update and waits until the sync state holds it
// (each pushed agent carries a title of its own to tell it from the last);
// false when it never arrives.
inline bool pushAgent(BridgeFixture& f, Json agent) {
  static int pushed = 0;
  const std::string marker = "pushed " + std::to_string(++pushed);
  agent["title"] = marker;
  const std::string id = agent["id"];
  f.daemon.push(Json{{"type", "agent_update"}, {"payload", {{"kind", "upsert"}, {"agent", std::move(agent)}}}});
  const std::shared_ptr<PaseoSyncState> state = f.bridge->syncState();
  return f.runUntil([&] {
    const std::optional<PaseoAgentEntry> entry = f.run(state->latestAgent(id));
    return entry && entry->title == marker;
  });
}

// A Dodiv question q1 of agent a1 with one question "x" and one option "A".
inline Json questionRequest() {
  const Json question{{"id", "x"}, {"header", "H"}, {"question", "Q?"}, {"options", Json::array({Json{{"label", "A"}}})}};
  const Json request{{"id", "q1"},
                     {"name", "request_user_input"},
                     {"kind", "question"},
                     {"provider", "dodiv"},
                     {"input", {{"questions", Json::array({question})}}}};
  return Json{{"type", "agent_permission_request"}, {"payload", {{"agentId", "a1"}, {"request", request}}}};
}

// Pushes the question q1 and waits until the sync state holds it.
inline std::optional<domain::PermissionRequest> pendingQuestion(BridgeFixture& f) {
  f.daemon.push(questionRequest());
  const std::shared_ptr<PaseoSyncState> state = f.bridge->syncState();
  std::optional<domain::PermissionRequest> question;
  f.runUntil([&] {
    question = f.run(state->permission("q1"));
    return question.has_value();
  });
  return question;
}

}  // namespace varn::paseo::bridge_test_support
