// The scripted transport that stands in for an SSH terminal in its users'
// tests: what it records, what its readers get, and its single ending.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <stdexcept>

#include "ssh/testing/fake_ssh_transport.h"
#include "support/tests/async_test_support.h"

namespace varn::ssh {
namespace ssh_transport_test {

using support::Task;
using support::testing::runToEnd;
using testing::FakeSshTransport;

support::Bytes bytesOf(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

const domain::SshRoute route{"build.example", 2222, "ann", "ref", std::nullopt, std::nullopt};
const SshCredential password = credential::Password{"pw"};
const SshTransportEvent connected{SshTransportEvent::Connected{}};
SshTransportEvent disconnected(std::optional<std::string> reason) {
  return SshTransportEvent{SshTransportEvent::Disconnected{std::move(reason)}};
}

TEST(FakeSshTransport, RecordsEveryCallAndFansOutItsOutput) {
  boost::asio::io_context ioc;
  FakeSshTransport fake;
  auto states = fake.stateEvents();
  std::vector<std::pair<std::string, std::string>> shown;
  runToEnd(ioc, fake.connect(route, password, [&](std::string fingerprint, std::string algorithm) -> Task<void> {
    shown.emplace_back(std::move(fingerprint), std::move(algorithm));
    co_return;
  }));
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{{"SHA256:fake-simulated-host-key", "ssh-ed25519"}}));
  EXPECT_TRUE(fake.isAlive());
  EXPECT_EQ(fake.recordedConnects(), (std::vector<testing::ConnectRecord>{{route, password}}));
  // A reader that comes after `connected` does not get it.
  auto late = fake.stateEvents();
  runToEnd(ioc, fake.openPty(120, 40, std::string("htop")));
  runToEnd(ioc, fake.send(bytesOf("q")));
  runToEnd(ioc, fake.resize(100, 30));
  EXPECT_EQ(fake.recordedPtyRequests(), (std::vector<testing::PtyRequest>{{120, 40, "htop"}}));
  EXPECT_EQ(fake.recordedSends(), std::vector<support::Bytes>{bytesOf("q")});
  EXPECT_EQ(fake.recordedResizes(), (std::vector<std::pair<int, int>>{{100, 30}}));
  auto first = fake.inbound();
  auto second = fake.inbound();
  fake.injectInbound(bytesOf("out"));
  EXPECT_EQ(runToEnd(ioc, first.next()), bytesOf("out"));
  EXPECT_EQ(runToEnd(ioc, second.next()), bytesOf("out"));
  fake.simulateDisconnect("reset by peer");
  EXPECT_FALSE(fake.isAlive());
  EXPECT_EQ(runToEnd(ioc, states.next()), connected);
  EXPECT_EQ(runToEnd(ioc, states.next()), disconnected("reset by peer"));
  EXPECT_EQ(runToEnd(ioc, late.next()), disconnected("reset by peer"));
}

// A refused host key ends the transport once with the refusal's text; a
// later close counts but sends nothing more.
TEST(FakeSshTransport, ARefusedKeyEndsItOnce) {
  boost::asio::io_context ioc;
  auto fake = std::make_unique<FakeSshTransport>();
  auto states = fake->stateEvents();
  EXPECT_THROW(runToEnd(ioc, fake->connect(route, password, [](std::string, std::string) -> Task<void> {
                 throw std::runtime_error("host key changed");
                 co_return;
               })),
               std::runtime_error);
  EXPECT_FALSE(fake->isAlive());
  EXPECT_TRUE(fake->recordedConnects().empty());
  runToEnd(ioc, fake->close());
  fake->simulateDisconnect("later");
  EXPECT_EQ(fake->closeCount(), 1);
  // The readers' streams end with the transport: after the one event,
  // nothing.
  fake.reset();
  EXPECT_EQ(runToEnd(ioc, states.next()), disconnected("host key changed"));
  EXPECT_EQ(runToEnd(ioc, states.next()), std::nullopt);
}

}  // namespace ssh_transport_test
}  // namespace varn::ssh
