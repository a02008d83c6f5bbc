/*
 * Serves a table of settings, sorted by group and key, from a ScriptedBusPeer that answers on its
 * own thread. The test's thread edits the table through change while readAll walks it on the
 * peer's thread, so mutex_ guards it on both sides. A change reaches a client twice over: as a
 * signal posted to the peer, and in the next ReadAll reply.
 */
#pragma once
// A desktop portal of the test's own on its private session bus: answers
// org.freedesktop.portal.Settings ReadAll with the settings it is given and
// emits SettingChanged when a setting is changed.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "app/windows/tests/scripted_bus_peer.h"

namespace varn::app::fakes {

class ScriptedPortal {
 public:
  using Value = std::variant<std::uint32_t, bool, std::string, std::int32_t>;
  using Settings = std::map<std::string, std::map<std::string, Value>>;  // group, key

  explicit ScriptedPortal(Settings settings) : settings_(std::move(settings)) {}

  // False without a session bus.
  bool start() {
    // Static because sd-bus keeps the pointer to the table rather than a copy. Each handler gets
    // `this` back as its userdata.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ReadAll", "as", "a{sa{sv}}", &ScriptedPortal::readAll, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
        SD_BUS_VTABLE_END};
    return peer_.start("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                       "org.freedesktop.portal.Settings", vtable, this);
  }

  // Changes one setting and says so on the bus.
  void change(const std::string& group, const std::string& key, Value value) {
    {
      // Stored before the signal is posted, so a client that answers the signal with ReadAll
      // already reads the new value.
      std::lock_guard lock(mutex_);
      settings_[group][key] = value;
    }
    // The captures are copies: the job runs later on the peer's thread, after the caller's
    // references may be gone.
    peer_.post([group, key, value](sd_bus* bus) {
      sd_bus_message* signal = nullptr;
      if (sd_bus_message_new_signal(bus, &signal, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                    "SettingChanged") < 0) {
        return;
      }
      sd_bus_message_append(signal, "ss", group.c_str(), key.c_str());
      appendVariant(signal, value);
      sd_bus_send(bus, signal, nullptr);
      sd_bus_message_unref(signal);
    });
  }

  int reads() const { return reads_; }

 private:
  static void appendVariant(sd_bus_message* message, const Value& value) {
    if (const auto* number = std::get_if<std::uint32_t>(&value)) {
      sd_bus_message_append(message, "v", "u", *number);
    } else if (const auto* whole = std::get_if<std::int32_t>(&value)) {
      sd_bus_message_append(message, "v", "i", *whole);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
      // The bus type "b" is read from the variable arguments as an int, hence the cast.
      sd_bus_message_append(message, "v", "b", static_cast<int>(*flag));
    } else {
      sd_bus_message_append(message, "v", "s", std::get<std::string>(value).c_str());
    }
  }

  // Returns a negative errno, which sd-bus turns into an error reply, or 1 once the reply is sent.
  static int readAll(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ScriptedPortal*>(userdata);
    char** groups = nullptr;
    if (sd_bus_message_read_strv(call, &groups) < 0) return -EINVAL;
    ++self->reads_;
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(call, &reply) < 0) return -ENOMEM;
    sd_bus_message_open_container(reply, 'a', "{sa{sv}}");
    {
      std::lock_guard lock(self->mutex_);
      for (const auto& [group, keys] : self->settings_) {
        bool asked = false;
        // Whole names only, no patterns: asked for "a" and "x" with just "a" stored, the reply
        // holds "a" alone. An empty list gives an empty dictionary.
        for (char** name = groups; name && *name; ++name) asked = asked || group == *name;
        if (!asked) continue;
        sd_bus_message_open_container(reply, 'e', "sa{sv}");
        sd_bus_message_append(reply, "s", group.c_str());
        sd_bus_message_open_container(reply, 'a', "{sv}");
        for (const auto& [key, value] : keys) {
          sd_bus_message_open_container(reply, 'e', "sv");
          sd_bus_message_append(reply, "s", key.c_str());
          appendVariant(reply, value);
          sd_bus_message_close_container(reply);
        }
        // Closes the group's array of keys, then the entry that pairs it with the group's name.
        sd_bus_message_close_container(reply);
        sd_bus_message_close_container(reply);
      }
    }
    sd_bus_message_close_container(reply);
    // The caller of sd_bus_message_read_strv owns both the strings and the array.
    for (char** name = groups; name && *name; ++name) std::free(*name);
    std::free(groups);
    const int sent = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return sent < 0 ? sent : 1;
  }

  std::mutex mutex_;
  Settings settings_;  // guarded by mutex_
  // Atomic, as the peer's thread counts while the test reads.
  std::atomic<int> reads_{0};
  ScriptedBusPeer peer_;  // last: stops answering before the rest goes
};

}  // namespace varn::app::fakes
