// The path watcher on the kernel's real routing tables: a veth pair in a
// network namespace of the test's own (scripts/in-netns runs this program).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "connector/transport/system_path_watcher.h"
#include "connector/transport/tests/transport_test_loop.h"

namespace varn::connector {
namespace system_path_watcher_test {

using testing::runUntil;

void sh(const std::string& command) {
  ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
}

// A veth pair v0/v1, both up, with a default route through v0.
struct Veth {
  Veth() {
    sh("ip link add v0 type veth peer name v1");
    sh("ip link set v1 up");
    sh("ip link set v0 up");
    sh("ip route add default dev v0");
  }
  ~Veth() { std::system("ip link del v0 2>/dev/null"); }
};

struct Watch {
  boost::asio::io_context ioc;
  std::shared_ptr<SystemPathWatcher> watcher = std::make_shared<SystemPathWatcher>(ioc.get_executor());
  std::vector<RelayPathState> events;
  bool ended = false;
  support::TaskHandle<void> task;

  void start() {
    task = support::spawn(ioc.get_executor(), [this, s = watcher->updates()]() mutable -> support::Task<void> {
      while (auto state = co_await s.next()) events.push_back(*state);
      ended = true;
    });
  }
  bool waitFor(std::size_t count) {
    return runUntil(ioc, [&] { return events.size() >= count; });
  }
  void stop() {
    task.cancel();
    runUntil(ioc, [&] { return task.isDone(); });
  }
};

TEST(SystemPathWatcher, LinkDownIsALossEvenWithoutARouteMessageAndANewRouteIsTheReturn) {
  Veth veth;
  EXPECT_EQ(SystemPathWatcher::samplePath(), true);
  Watch watch;
  watch.start();
  sh("ip link set v0 down");  // the kernel flushes the IPv4 default route silently
  ASSERT_TRUE(watch.waitFor(1));
  EXPECT_EQ(watch.events, std::vector{RelayPathState::unsatisfied});  // nothing for the up start
  sh("ip link set v0 up");
  sh("ip route add default dev v0");
  ASSERT_TRUE(watch.waitFor(2));
  EXPECT_EQ(watch.events, (std::vector{RelayPathState::unsatisfied, RelayPathState::satisfied}));
  watch.stop();
}

TEST(SystemPathWatcher, CarrierLossOfTheRouteLinkIsALoss) {
  Veth veth;
  Watch watch;
  watch.start();
  sh("ip link set v1 down");  // v0 stays up but loses its carrier
  ASSERT_TRUE(watch.waitFor(1));
  sh("ip link set v1 up");
  ASSERT_TRUE(watch.waitFor(2));
  EXPECT_EQ(watch.events, (std::vector{RelayPathState::unsatisfied, RelayPathState::satisfied}));
  watch.stop();
}

TEST(SystemPathWatcher, ANewStreamAfterTheLastOneEndedReportsAfresh) {
  Veth veth;
  Watch watch;
  watch.start();
  sh("ip route del default dev v0");
  ASSERT_TRUE(watch.waitFor(1));
  watch.stop();
  EXPECT_TRUE(watch.ended || watch.task.isDone());

  // The route stays away; a fresh stream starts with the unsatisfied sample.
  watch.events.clear();
  watch.start();
  ASSERT_TRUE(watch.waitFor(1));
  EXPECT_EQ(watch.events, std::vector{RelayPathState::unsatisfied});
  watch.stop();
}

TEST(SystemPathWatcher, LoopbackAloneIsNoPath) {
  sh("ip link set lo up");
  EXPECT_EQ(SystemPathWatcher::samplePath(), false);
}

}  // namespace system_path_watcher_test
}  // namespace varn::connector
