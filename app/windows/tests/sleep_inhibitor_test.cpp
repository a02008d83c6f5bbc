// The inhibitor against a scripted logind on a private bus of the test's own
// (dbus-run-session gives the test its session bus).
#include "app/windows/sleep_inhibitor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "app/windows/tests/scripted_bus_peer.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"

namespace sleep_inhibitor_test {

using namespace varn;
using namespace varn::app;

// A logind of our own: Inhibit answers the write end's twin of a pipe whose
// other end the test watches, or refuses when told to.
struct ScriptedLogind {
  std::string address;
  std::atomic<bool> refuse{false};
  std::string what, who, why, mode;
  int watched = -1;  // read end: sees EOF when every copy of the lock is closed
  fakes::ScriptedBusPeer peer;  // last: stops answering before the rest goes

  static int inhibit(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<ScriptedLogind*>(userdata);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (sd_bus_message_read(call, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    self->what = what;
    self->who = who;
    self->why = why;
    self->mode = mode;
    if (self->refuse) return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "not allowed");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
    self->watched = fds[0];
    const int status = sd_bus_reply_method_return(call, "h", fds[1]);
    ::close(fds[1]);  // the reply carries its own copy
    return status;
  }

  bool start() {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &ScriptedLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    if (!peer.start("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable,
                    this)) {
      return false;
    }
    address = peer.address();
    return true;
  }
  ~ScriptedLogind() {
    if (watched >= 0) ::close(watched);
  }
};

bool closedByEveryone(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) return false;
  char byte;
  return ::read(fd, &byte, 1) == 0;
}

TEST(SleepInhibitor, HoldsTheLogindLockUntilReleased) {
  ScriptedLogind logind;
  ASSERT_TRUE(logind.start()) << "needs a session bus (run under dbus-run-session)";
  SleepInhibitor inhibitor(logind.address);
  inhibitor.acquire("Keeping paired phones reachable");
  EXPECT_TRUE(inhibitor.held());
  EXPECT_EQ(logind.what, "sleep:idle");
  EXPECT_EQ(logind.who, "Varn Kiv");
  EXPECT_EQ(logind.why, "Keeping paired phones reachable");
  EXPECT_EQ(logind.mode, "block");
  inhibitor.acquire("again");  // held: not taken twice
  EXPECT_EQ(logind.why, "Keeping paired phones reachable");
  inhibitor.release();
  EXPECT_FALSE(inhibitor.held());
  EXPECT_TRUE(closedByEveryone(logind.watched));  // the lock is gone
}

TEST(SleepInhibitor, ARefusalOrAMissingBusIsATypedError) {
  ScriptedLogind logind;
  ASSERT_TRUE(logind.start());
  logind.refuse = true;
  SleepInhibitor inhibitor(logind.address);
  try {
    inhibitor.acquire("x");
    FAIL() << "no error";
  } catch (const support::Error& error) {
    EXPECT_TRUE(error.is(SleepInhibitorError::inhibitRefused));
    EXPECT_NE(error.detail().find("AccessDenied"), std::string::npos);
  }
  EXPECT_FALSE(inhibitor.held());
  SleepInhibitor nowhere("unix:path=/nonexistent/bus");
  ASSERT_RAISES(SleepInhibitorError::busUnavailable, nowhere.acquire("x")) << "no error";
}

}  // namespace sleep_inhibitor_test
