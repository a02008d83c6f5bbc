/*
 * Takes the lock over a bus connection that lives only for one acquire call and keeps just a
 * duplicated descriptor afterwards. That descriptor is the whole state: it is set in the last
 * step, so a throw on the way leaves the inhibitor not held and a later acquire can try again.
 */
#include "app/windows/sleep_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "support/error.h"

namespace varn::app {

namespace {
struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

std::unique_ptr<sd_bus, BusDeleter> openBus(const std::string& address) {
  sd_bus* bus = nullptr;
  int status = 0;
  if (address.empty()) {
    status = sd_bus_open_system(&bus);
  } else {
    status = sd_bus_new(&bus);
    if (status >= 0) status = sd_bus_set_address(bus, address.c_str());
    // Makes the start send the Hello call that a message bus, unlike a direct peer, expects before
    // anything else.
    if (status >= 0) status = sd_bus_set_bus_client(bus, 1);
    if (status >= 0) status = sd_bus_start(bus);
  }
  // Owned before the status check, so a connection that was created but failed to start is closed
  // as the throw unwinds.
  std::unique_ptr<sd_bus, BusDeleter> owned(bus);
  if (status < 0) support::raise(SleepInhibitorError::busUnavailable, std::string(std::strerror(-status)));
  return owned;
}
}  // namespace

SleepInhibitor::SleepInhibitor(std::string busAddress) : busAddress_(std::move(busAddress)) {}

SleepInhibitor::~SleepInhibitor() { release(); }

void SleepInhibitor::acquire(std::string_view why) {
  if (held()) return;
  auto bus = openBus(busAddress_);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const std::string reason(why);
  const int status = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                                        "sleep:idle", "Varn Kiv", reason.c_str(), "block");
  std::unique_ptr<sd_bus_message, MessageDeleter> owned(reply);
  if (status < 0) {
    std::string detail = error.name ? std::string(error.name) : std::string(std::strerror(-status));
    if (error.message) detail += std::string(": ") + error.message;
    // Freed by hand before the raise throws; the detail already holds its own copies of name and
    // message.
    sd_bus_error_free(&error);
    support::raise(SleepInhibitorError::inhibitRefused, detail);
  }
  int fd = -1;
  if (sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0) {
    support::raise(SleepInhibitorError::badReply, "no file descriptor in the answer");
  }
  // The message owns its descriptor: keep a copy of our own.
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (fd_ < 0) support::raise(SleepInhibitorError::badReply, std::string(std::strerror(errno)));
}

void SleepInhibitor::release() {
  if (fd_ >= 0) ::close(fd_);
  // Back to -1, so a second release, or the destructor after one, closes nothing.
  fd_ = -1;
}

}  // namespace varn::app
