#pragma once
// The operation road's test fixture: a test relay on loopback, the relay
// client's operation channel to it, the git operation registry and a manual
// clock. A device submits an operation, the connector claims it, the code
// under test answers through a publisher, and the device reads the events
// back and opens them. Every wait is bounded by wall time.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/mailbox/http_git_operation_publisher.h"
#include "git/git_operation_registry.h"
#include "pairing/business_operation_wire.h"
#include "relay/relay_operation_channel.h"
#include "relay/relay_sessions.h"
#include "relay/testing/test_relay.h"
#include "support/clock.h"
#include "support/task_handle.h"
#include "support/text.h"

namespace varn::connector::mailbox_testing {

namespace operation_wire = pairing::BusinessOperationWire;

// Names the road's tests share.
using namespace std::chrono_literals;
using relay::RelayOperationChannel;
using relay::testing::TestRelay;
using support::Bytes;
using support::Task;
using support::Uuid;
using Registry = git::GitOperationRegistry;

inline constexpr std::uint32_t largestSequence = std::numeric_limits<std::uint32_t>::max();
// The operation's parties, and the connector's bearer token, which must reach
// the relay only in the authorisation header.
inline const std::string connectorID = "conn-git", device = "dev-9", fingerprint = "fingerprint of dev-9";
inline const std::string connectorToken = "connector-bearer-secret";
inline const support::Bytes sessionKey(32, 0x5a);

struct OperationRelayFixture : ::testing::Test {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  TestRelay relay;
  std::shared_ptr<relay::RelaySessions> sessions = std::make_shared<relay::RelaySessions>(
      relay::RelayHTTPEnvironment{ioc.get_executor(), clock, relay.trust()});
  std::shared_ptr<const RelayOperationChannel> channel = std::make_shared<const RelayOperationChannel>(
      sessions, relay.origin(), connectorID, RelayOperationChannel::Purpose::operation);
  std::shared_ptr<Registry> registry = std::make_shared<Registry>(ioc.get_executor(), clock);
  int tokensAsked = 0;
  std::vector<support::TaskHandle<void>> handles;

  ~OperationRelayFixture() override {
    for (auto& handle : handles) handle.cancel();
    sessions->cancelAll();
    registry.reset();
    for (int round = 0; round < 40; ++round) {
      ioc.restart();
      ioc.run_for(5ms);
    }
  }

  static RelayOperationChannel::Cipher cipher(const Uuid& operation) {
    return RelayOperationChannel::Cipher(sessionKey, connectorID, device, fingerprint, operation);
  }

  // Runs the client until `done` holds, moving the clock on whenever nothing
  // is ready and the relay answers nothing (back-offs run on it); 120 s of
  // wall time bound the wait (a hang).
  template <class Predicate>
  void runUntil(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ioc.restart();
      if (ioc.run_one_for(20ms) == 0 && !relay.answering()) clock->advance(100ms);
    }
    ASSERT_TRUE(done());
  }

  template <class T>
  T await(std::function<Task<T>()> make) {
    auto result = std::make_shared<std::optional<T>>();
    auto error = std::make_shared<std::exception_ptr>();
    handles.push_back(support::spawn(ioc.get_executor(), [make, result, error]() -> Task<void> {
      try {
        result->emplace(co_await make());
      } catch (...) {
        *error = std::current_exception();
      }
    }));
    runUntil([&] { return result->has_value() || *error; });
    if (*error) std::rethrow_exception(*error);
    return std::move(**result);
  }

  // A device submits an operation and the connector claims it.
  RelayOperationChannel::Claim submitAndClaim(const Uuid& operation,
                                              Bytes plaintext = support::toBytes("facts request"),
                                              bool interactive = false, bool control = false) {
    const Bytes sealed = cipher(operation).sealRequest(plaintext);
    auto made = channel;
    await<bool>([made, sealed, operation, interactive, control]() -> Task<bool> {
      co_await made->submit(sealed, operation, device, fingerprint, "device-token", interactive, control);
      co_return true;
    });
    const auto claim = await<std::optional<RelayOperationChannel::Claim>>(
        [made]() -> Task<std::optional<RelayOperationChannel::Claim>> {
          co_return co_await made->claim(Uuid::random(), connectorToken);
        });
    EXPECT_TRUE(claim);
    return claim.value_or(RelayOperationChannel::Claim{});
  }

  std::shared_ptr<HTTPGitOperationPublisher> publisher(const RelayOperationChannel::Claim& claim,
                                                       bool tokenFails = false) {
    HTTPGitOperationPublisher::Token token = [this, tokenFails]() -> Task<std::string> {
      ++tokensAsked;
      if (tokenFails) throw std::runtime_error("keychain locked");
      co_return connectorToken;
    };
    return std::make_shared<HTTPGitOperationPublisher>(ioc.get_executor(), channel, cipher(claim.id), claim, token);
  }

  HTTPGitOperationPublisher::Result publish(const std::shared_ptr<HTTPGitOperationPublisher>& to, std::vector<operation_wire::Event> events) {
    return await<HTTPGitOperationPublisher::Result>([to, events]() -> Task<HTTPGitOperationPublisher::Result> { co_return co_await to->publish(events); });
  }

  // What the device reads after `after`, opened and decoded, until a terminal
  // event or until `count` events arrived.
  std::vector<operation_wire::Event> deviceReads(const Uuid& operation, std::optional<std::uint32_t> after,
                                       std::size_t count = std::numeric_limits<std::size_t>::max()) {
    std::vector<operation_wire::Event> events;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto made = channel;
      const auto batch = await<std::vector<RelayOperationChannel::Event>>(
          [made, operation, after]() -> Task<std::vector<RelayOperationChannel::Event>> {
            co_return co_await made->events(operation, device, after, "device-token");
          });
      for (const auto& sealed : batch) {
        const Bytes plain = cipher(operation).openEvent(sealed.ciphertext, sealed.sequence, sealed.terminal);
        events.push_back(operation_wire::decodeEvent(plain));
        EXPECT_EQ(sealed.terminal, operation_wire::isTerminal(events.back().update));
        after = sealed.sequence;
      }
      if (events.size() >= count || (!events.empty() && operation_wire::isTerminal(events.back().update))) break;
      // Nothing new yet: let the connector's side run, its back-offs included.
      ioc.restart();
      ioc.run_for(5ms);
      if (!relay.answering()) clock->advance(100ms);
    }
    return events;
  }

  std::vector<TestRelay::Request> publishes(const Uuid& operation) {
    return relay.requestsTo("/operation/v1/" + connectorID + "/events/" + support::toLowercase(operation.text()));
  }

  void receive(Registry::Command command, Registry::Route route, std::optional<Registry::Work> work) {
    auto held = registry;
    await<bool>([held, command, route, work]() -> Task<bool> {
      Registry::Authorization allowed = [] { return true; };
      co_await held->receive(command, device, route, 30s, allowed, work);
      co_return true;
    });
  }

  static Registry::Work parts(std::vector<std::string> texts) {
    return [texts]() -> Task<Registry::WorkResult> {
      std::vector<Bytes> result;
      for (const auto& text : texts) result.push_back(support::toBytes(text));
      co_return result;
    };
  }
};

}  // namespace varn::connector::mailbox_testing
