/*
 * Builds a thread creation whose daemon is a table of functions keyed by request type, and runs
 * its coroutines to their end on the calling thread. A test sets responders, passes a task to run
 * or failure, and then looks at the value, the error or the recorded requests. The record, the
 * table, the clock and the lifecycle are held by shared pointers, so the test and the object under
 * test see the same ones. The free functions below build replies that carry the id of the request
 * they answer.
 */
#pragma once
// A Paseo thread creation over a scripted daemon channel: requests are
// recorded and answered by responders chosen by the request's "type"; the
// clock is manual; tasks run on a hand-driven io_context (with real waits
// only for git processes).

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "bridges/paseo/sync/paseo_thread_creation.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/tests/wire_test_support.h"
#include "support/clock.h"
#include "support/json_library.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::paseo::creation_test_support {

using namespace std::chrono_literals;
using support::Json;
using support::Task;

struct CreationFixture {
  using Responder = std::function<Json(const Json& request)>;

  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000});
  std::shared_ptr<std::vector<Json>> sent = std::make_shared<std::vector<Json>>();
  std::shared_ptr<std::map<std::string, Responder>> responders = std::make_shared<std::map<std::string, Responder>>();
  std::shared_ptr<PaseoCreationLifecycle> lifecycle = std::make_shared<PaseoCreationLifecycle>(ioc.get_executor());
  // Declared last, so it is built after the members its configuration uses and destroyed before
  // them.
  std::unique_ptr<PaseoThreadCreation> creation;

  PaseoThreadCreation::Configuration configuration() {
    PaseoThreadCreation::Configuration out;
    out.hostID = "h1";
    // Captures the shared pointers and not the fixture, so a responder set after construction is
    // found by the next request.
    out.daemonRPC = [sent = sent, responders = responders](Json request) -> Task<Json> {
      // Recorded before the lookup, so a request that nobody answers still counts as sent.
      sent->push_back(request);
      const std::string type = request.value("type", "");
      const auto found = responders->find(type);
      if (found == responders->end()) support::raise(PaseoBridgeError::rpcFailure, "no answer to " + type);
      co_return found->second(request);
    };
    // Drops the budget and forwards, so deadlines and cancellation have an effect only where the
    // code under test checks them itself.
    out.budgetedDaemonRPC = [daemon = out.daemonRPC](Json request, PaseoRPCBudget) -> Task<Json> {
      co_return co_await daemon(std::move(request));
    };
    out.lifecycle = lifecycle;
    out.clock = clock;
    return out;
  }

  CreationFixture() { creation = std::make_unique<PaseoThreadCreation>(configuration()); }
  // Lets a test change the configuration, such as the home directory, before the creation object
  // takes it.
  explicit CreationFixture(const std::function<void(PaseoThreadCreation::Configuration&)>& adjust) {
    PaseoThreadCreation::Configuration made = configuration();
    adjust(made);
    creation = std::make_unique<PaseoThreadCreation>(std::move(made));
  }

  // Replaces an earlier responder of the same type, which lets one test move through several
  // daemon answers.
  void respond(const std::string& type, Responder responder) { (*responders)[type] = std::move(responder); }

  std::vector<Json> sentOf(const std::string& type) const {
    std::vector<Json> out;
    for (const Json& request : *sent) {
      if (request.value("type", "") == type) out.push_back(request);
    }
    return out;
  }

  // Runs `task` to its end: the io_context is polled (and waited on briefly
  // for child processes), and the clock moves 100 ms whenever a sleeper waits.
  template <class T>
  support::TaskHandle<T> start(Task<T> task) {
    return support::spawn(ioc.get_executor(), std::move(task));
  }
  template <class T>
  void drive(const support::TaskHandle<T>& handle) {
    // Real time, unlike the manual clock: a task that hangs leaves the loop after 120 seconds
    // instead of blocking the test run.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!handle.isDone() && std::chrono::steady_clock::now() < deadline) {
      support::testing::pump(ioc);
      if (handle.isDone()) break;
      // Time moves only after a pump has left the task unfinished, so ready work runs first. A
      // wait of one second takes ten such steps.
      if (clock->pendingSleepers() > 0) {
        clock->advance(100ms);
      } else {
        // An io_context that ran out of work stays stopped until it is restarted; without this,
        // run_one_for would return at once and the loop would spin.
        ioc.restart();
        ioc.run_one_for(5ms);
      }
    }
    support::testing::pump(ioc);
  }
  template <class T>
  T run(Task<T> task) {
    auto handle = start(std::move(task));
    drive(handle);
    return support::testing::finishedValue(ioc, handle);
  }
  // The error a task ends with; nullptr when it returned.
  template <class T>
  std::exception_ptr failure(Task<T> task) {
    auto handle = start(std::move(task));
    drive(handle);
    try {
      support::testing::finishedValue(ioc, handle);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
};

template <class Code>
bool isError(std::exception_ptr error, Code code) {
  return wire_testing::errorIs(std::move(error), code);
}

// A reply that echoes the request's id, with `fields` added.
inline Json echo(const Json& request, Json fields = Json::object()) {
  // The fields are merged over the id, so a caller that passes its own "requestId" replaces the
  // echoed one.
  Json out{{"requestId", request["requestId"]}};
  out.update(fields);
  return out;
}

// A workspace page: records of (id, root, display name) and the page info.
inline Json workspaces(const Json& request, std::vector<std::tuple<std::string, std::string, std::string>> records,
                       std::optional<std::string> next = std::nullopt) {
  Json entries = Json::array();
  for (const auto& [id, root, name] : records) {
    entries.push_back(Json{{"projectId", id}, {"projectRootPath", root}, {"projectDisplayName", name}});
  }
  // hasMore follows from the cursor, so the two cannot disagree in a page built here.
  Json pageInfo{{"hasMore", next.has_value()}};
  if (next) pageInfo["nextCursor"] = *next;
  return echo(request, {{"entries", entries}, {"pageInfo", pageInfo}});
}

inline Json readyProviders(const Json& request) {
  return echo(request, {{"entries", Json::array({Json{{"provider", "dodiv"},
                                                      {"label", "Dodiv"},
                                                      {"enabled", true},
                                                      {"status", "ready"}}})}});
}

// Repeats the provider asked for, so the reply matches its question whichever provider a test
// selects.
inline Json modelList(const Json& request, Json models) {
  return echo(request, {{"provider", request["provider"]}, {"models", std::move(models)}});
}

}  // namespace varn::paseo::creation_test_support
