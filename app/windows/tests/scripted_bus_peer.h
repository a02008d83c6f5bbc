#pragma once
// A scripted service on the test's private session bus (dbus-run-session):
// owns a well-known name, serves one object through an sd-bus vtable and
// answers calls on a thread of its own until it goes away.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varn::app::fakes {

class ScriptedBusPeer {
 public:
  ScriptedBusPeer() = default;
  ScriptedBusPeer(const ScriptedBusPeer&) = delete;
  ScriptedBusPeer& operator=(const ScriptedBusPeer&) = delete;
  ~ScriptedBusPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  // False without a session bus or when the name or object cannot be had.
  bool start(const char* name, const char* path, const char* interface, const sd_bus_vtable* vtable, void* userdata) {
    return open() && serve(path, interface, vtable, userdata) && run(name);
  }

  // The steps of `start`, for a peer of several objects: connects to the
  // session bus (false without one); serves an object, or with `fallback`
  // every object under `path`; takes the name and starts answering.
  bool open() {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session) return false;
    address_ = session;
    return sd_bus_open_user(&bus_) >= 0;
  }
  bool serve(const char* path, const char* interface, const sd_bus_vtable* vtable, void* userdata,
             bool fallback = false) {
    if (fallback) return sd_bus_add_fallback_vtable(bus_, nullptr, path, interface, vtable, nullptr, userdata) >= 0;
    return sd_bus_add_object_vtable(bus_, nullptr, path, interface, vtable, userdata) >= 0;
  }
  // Sees every message before the objects do (before `run`); a handler that
  // answers above 0 keeps it from them.
  bool filter(sd_bus_message_handler_t handler, void* userdata) {
    return sd_bus_add_filter(bus_, nullptr, handler, userdata) >= 0;
  }
  bool run(const char* name) {
    if (sd_bus_request_name(bus_, name, 0) < 0) return false;
    thread_ = std::thread([this] {
      while (!stop_) {
        std::vector<std::function<void(sd_bus*)>> work;
        {
          std::lock_guard lock(mutex_);
          work.swap(posted_);
        }
        for (auto& job : work) job(bus_);
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, 20000);
      }
    });
    return true;
  }
  const std::string& address() const { return address_; }
  // Runs `job` on the peer's thread, the only one that touches its bus (a
  // signal to emit, say), within a few hundredths of a second.
  void post(std::function<void(sd_bus*)> job) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(job));
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void(sd_bus*)>> posted_;  // guarded by mutex_
  std::string address_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  sd_bus* bus_ = nullptr;
};

}  // namespace varn::app::fakes
