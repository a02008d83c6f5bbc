#pragma once
// A Happy bridge against the scripted Happy service on loopback, on a
// hand-driven io_context with a manual clock; the sealed session documents
// the service keeps (metadata, agent state, messages) made here.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridges/happy/bridge/happy_bridge.h"
#include "bridges/happy/client/testing/happy_test_service.h"
#include "domain/connection_state.h"
#include "domain/sync_event.h"
#include "net/https_session.h"
#include "support/clock.h"
#include "support/json_fwd.h"
#include "support/json_library.h"

namespace varn::happy::testing {

struct BridgeFixture {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock =
      std::make_shared<support::ManualClock>(support::Date::fromUnixSeconds(1'800'000'000), support::Instant{});
  HappyTestService service{ioc};
  std::shared_ptr<net::HTTPSession> session;
  support::Bytes secret;
  std::shared_ptr<HappyClient> client;
  std::shared_ptr<HappyBridge> bridge;
  std::vector<domain::SyncEvent> events;
  support::TaskHandle<void> collector;

  BridgeFixture();
  ~BridgeFixture();

  HappyBridge::Options options() const;
  SessionEncryption encryption() const { return SessionEncryption::legacy(secret); }
  std::string seal(const support::Json& document) const { return seal(document, encryption()); }
  std::string seal(const support::Json& document, const SessionEncryption& with) const;
  // A data key as a session or machine record carries it: a version byte 0
  // and the key sealed to the account's content key pair, in base64.
  std::string wrapped(const support::Bytes& dataKey) const;

  // A session the service lists, with sealed metadata and agent state.
  void addSession(const std::string& id, const support::Json& metadata,
                  std::optional<support::Json> agentState = std::nullopt,
                  std::optional<std::int64_t> version = std::nullopt);
  // The same for a session of a data key: the key wrapped in its record,
  // its metadata and agent state sealed under it with AES-GCM.
  void addDataKeySession(const std::string& id, const support::Bytes& dataKey, const support::Json& metadata,
                         std::optional<support::Json> agentState = std::nullopt,
                         std::optional<std::int64_t> version = std::nullopt);
  // A message record of a session as the service stores and pushes it.
  support::Json message(const std::string& id, std::int64_t seq, const support::Json& document) const {
    return message(id, seq, document, encryption());
  }
  support::Json message(const std::string& id, std::int64_t seq, const support::Json& document,
                        const SessionEncryption& with) const;
  void addMessage(const std::string& sessionID, const std::string& id, std::int64_t seq,
                  const support::Json& document);
  // An "update" socket event pushed to the bridge's socket.
  static std::string updateFrame(std::optional<std::int64_t> seq, const support::Json& body);
  static std::string eventFrame(const std::string& name, const support::Json& payload);
  void push(const std::string& frame);

  void subscribe();
  void connect();
  domain::TolmSnapshot bootstrap();

  template <class T>
  T run(support::Task<T> task);
  void runVoid(support::Task<void> task);
  // The code of the support::Error a task throws, or "returned".
  template <class T>
  std::string failure(support::Task<T> task);
  bool until(const std::function<bool()>& condition);
  void settle();

  template <class Case>
  std::vector<Case> eventsOf() const {
    std::vector<Case> found;
    for (const domain::SyncEvent& event : events) {
      if (const Case* c = event.as<Case>()) found.push_back(*c);
    }
    return found;
  }
  // Events inside records flattened in.
  std::vector<domain::SyncEvent> flatEvents() const;
  std::vector<ServiceRequest> requestsTo(const std::string& path) const;
};

support::Task<bool> completesVoid(support::Task<void> task);

template <class T>
T BridgeFixture::run(support::Task<T> task) {
  // Shared with the task, which may outlive a wait that gave up (a hang).
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
  };
  auto outcome = std::make_shared<Outcome>();
  support::spawn(ioc.get_executor(),
                 [outcome, t = std::make_shared<support::Task<T>>(std::move(task))]() -> support::Task<void> {
                   try {
                     outcome->value.emplace(co_await std::move(*t));
                   } catch (...) {
                     outcome->error = std::current_exception();  // rethrown to the test below
                   }
                   outcome->done = true;
                 });
  until([&] { return outcome->done; });
  if (outcome->error) std::rethrow_exception(outcome->error);
  if (!outcome->value) throw std::runtime_error("task did not end");
  return std::move(*outcome->value);
}

template <class T>
std::string BridgeFixture::failure(support::Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      runVoid(std::move(task));
    } else {
      run(std::move(task));
    }
  } catch (const support::Error& e) {
    return e.code();
  }
  return "returned";
}

}  // namespace varn::happy::testing
