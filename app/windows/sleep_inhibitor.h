#pragma once
// Keeps the computer from sleeping while it is held: a logind inhibitor lock,
// taken with org.freedesktop.login1.Manager.Inhibit("sleep:idle", "Varn Kiv",
// <why>, "block") and held as the file descriptor logind answers; closing it
// releases the lock. This is the Linux stand-in for the keep-awake process
// activity the app model takes while the setting is on.
//
// The bus is the system bus unless an address is given (tests run their own
// bus with a scripted logind). A lock already held is not taken twice.
// Failure (no bus, logind refuses, no descriptor in the answer) throws
// support::Error(SleepInhibitorError), with the bus error's name and message as
// detail; the inhibitor is then not held. Not thread-safe: one owner thread.

#include <string>
#include <string_view>

#include "support/enum_names.h"

namespace varn::app {

VARN_ENUM(SleepInhibitorError, busUnavailable, inhibitRefused, badReply)

class SleepInhibitor {
 public:
  explicit SleepInhibitor(std::string busAddress = {});
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  void acquire(std::string_view why);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  std::string busAddress_;
  int fd_ = -1;
};

}  // namespace varn::app
