#pragma once
// A desktop panel's tray of the test's own on its private session bus: the
// StatusNotifier watcher ("org.kde.StatusNotifierWatcher", which says that a
// host shows the items) and the host, which reads an item's menu over
// com.canonical.dbusmenu and chooses an entry as a panel does on a click:
// AboutToShow and GetLayout of the menu's root, its "opened" event, the
// entry's "clicked" and the root's "closed".
//
// The watcher answers on the peer's thread; the host's calls go over a bus
// connection of their own from the caller's thread, each bounded (a menu that
// never answers fails the choice instead of hanging the test).
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/windows/tests/scripted_bus_peer.h"

namespace varn::app::fakes {

class ScriptedStatusNotifierHost {
 public:
  // An entry of a menu: its id and its label as the menu gives it.
  struct Entry {
    int id = 0;
    std::string label;
    bool visible = true;
    bool enabled = true;
  };

  ScriptedStatusNotifierHost() = default;
  ScriptedStatusNotifierHost(const ScriptedStatusNotifierHost&) = delete;
  ScriptedStatusNotifierHost& operator=(const ScriptedStatusNotifierHost&) = delete;
  ~ScriptedStatusNotifierHost() {
    peer_.reset();
    if (host_) sd_bus_flush_close_unref(host_);
  }

  // False without a session bus, or when another watcher has the name.
  bool start() {
    static const sd_bus_vtable watcher[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &ScriptedStatusNotifierHost::registerItem,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", &ScriptedStatusNotifierHost::registerHost,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", &ScriptedStatusNotifierHost::registeredItems, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", &ScriptedStatusNotifierHost::hostRegistered, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("ProtocolVersion", "i", &ScriptedStatusNotifierHost::protocolVersion, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
        SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
        SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
        SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
        SD_BUS_VTABLE_END};
    if (sd_bus_open_user(&host_) < 0) return false;
    return peer_->start("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        watcher, this);
  }

  // The items registered so far (their count; one that left its name stays counted).
  int items() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
  }

  // The top entries of the last registered item's menu, read as a panel
  // reads them to show the menu (AboutToShow, then GetLayout); none when
  // there is no item or its menu does not answer.
  std::optional<std::vector<Entry>> menu() {
    const std::optional<Item> item = lastItem();
    if (!item) return std::nullopt;
    const std::optional<std::string> path = menuPath(*item);
    if (!path) return std::nullopt;
    return readMenu(item->bus, *path);
  }

  // Opens the last registered item's menu and clicks the visible, enabled
  // entry labelled `label` (its mnemonic marks left out); false when there is
  // no such entry or the menu did not take the click.
  bool choose(const std::string& label) {
    const std::optional<Item> item = lastItem();
    if (!item) return false;
    const std::optional<std::string> path = menuPath(*item);
    if (!path) return false;
    const std::optional<std::vector<Entry>> entries = readMenu(item->bus, *path);
    if (!entries) return false;
    std::optional<int> chosen;
    for (const Entry& entry : *entries) {
      if (entry.visible && entry.enabled && withoutMnemonics(entry.label) == label) chosen = entry.id;
    }
    if (!chosen) return false;
    if (!event(item->bus, *path, 0, "opened")) return false;
    if (!event(item->bus, *path, *chosen, "clicked")) return false;
    // The panel closes its menu after the click; the item may be gone by then.
    event(item->bus, *path, 0, "closed");
    return true;
  }

 private:
  static constexpr std::uint64_t kCallBound = 30'000'000;  // microseconds: catches a menu that never answers

  struct Item {
    std::string bus;   // the name that answers for it
    std::string path;  // its object
  };

  // A label as a panel shows it: dbusmenu marks a mnemonic with "_" and writes a "_" as "__".
  static std::string withoutMnemonics(const std::string& label) {
    std::string shown;
    for (std::size_t i = 0; i < label.size(); ++i) {
      if (label[i] == '_' && i + 1 < label.size() && label[i + 1] == '_') {
        shown += '_';
        ++i;
      } else if (label[i] != '_') {
        shown += label[i];
      }
    }
    return shown;
  }

  static ScriptedStatusNotifierHost& of(void* userdata) { return *static_cast<ScriptedStatusNotifierHost*>(userdata); }

  // An item names its bus name (and is at "/StatusNotifierItem") or its object
  // path (and is on the caller's connection).
  static int registerItem(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const char* service = nullptr;
    if (sd_bus_message_read(call, "s", &service) < 0) return -EINVAL;
    const std::string named = service;
    const char* sender = sd_bus_message_get_sender(call);
    Item item = named.starts_with("/") ? Item{sender ? sender : "", named} : Item{named, "/StatusNotifierItem"};
    ScriptedStatusNotifierHost& self = of(userdata);
    {
      std::lock_guard lock(self.mutex_);
      self.items_.push_back(item);
    }
    sd_bus* bus = sd_bus_message_get_bus(call);
    sd_bus_emit_signal(bus, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                       "s", (item.bus + item.path).c_str());
    return sd_bus_reply_method_return(call, "");
  }

  static int registerHost(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

  static int registeredItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                             sd_bus_error*) {
    ScriptedStatusNotifierHost& self = of(userdata);
    std::lock_guard lock(self.mutex_);
    int opened = sd_bus_message_open_container(reply, 'a', "s");
    for (const Item& item : self.items_) {
      if (opened >= 0) opened = sd_bus_message_append(reply, "s", (item.bus + item.path).c_str());
    }
    return opened < 0 ? opened : sd_bus_message_close_container(reply);
  }

  static int hostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                            sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
  }

  static int protocolVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                             sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
  }

  std::optional<Item> lastItem() const {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return items_.back();
  }

  // The item's "Menu" property: the object of its dbusmenu.
  std::optional<std::string> menuPath(const Item& item) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::optional<std::string> path;
    if (sd_bus_call_method(host_, item.bus.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           &error, &reply, "ss", "org.kde.StatusNotifierItem", "Menu") >= 0) {
      const char* menu = nullptr;
      if (sd_bus_message_read(reply, "v", "o", &menu) >= 0 && menu) path = menu;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return path;
  }

  std::optional<std::vector<Entry>> readMenu(const std::string& bus, const std::string& path) {
    if (!aboutToShow(bus, path)) return std::nullopt;
    sd_bus_message* request = nullptr;
    if (sd_bus_message_new_method_call(host_, &request, bus.c_str(), path.c_str(), "com.canonical.dbusmenu",
                                       "GetLayout") < 0) {
      return std::nullopt;
    }
    sd_bus_message_append(request, "ii", 0, 1);
    sd_bus_message_append_strv(request, nullptr);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call(host_, request, kCallBound, &error, &reply);
    sd_bus_message_unref(request);
    sd_bus_error_free(&error);
    std::optional<std::vector<Entry>> entries;
    std::uint32_t revision = 0;
    Entry root;
    if (called >= 0 && sd_bus_message_read(reply, "u", &revision) >= 0 &&
        sd_bus_message_enter_container(reply, 'r', "ia{sv}av") >= 0 && readProperties(reply, root)) {
      entries.emplace();
      if (sd_bus_message_enter_container(reply, 'a', "v") >= 0) {
        while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
          Entry entry;
          if (sd_bus_message_enter_container(reply, 'r', "ia{sv}av") < 0 || !readProperties(reply, entry)) {
            entries.reset();
            break;
          }
          sd_bus_message_skip(reply, "av");  // its own entries: the tray's menu has none
          sd_bus_message_exit_container(reply);
          sd_bus_message_exit_container(reply);
          entries->push_back(std::move(entry));
        }
      }
    }
    sd_bus_message_unref(reply);
    return entries;
  }

  // An entry's id and the properties the host looks at; the message stands
  // at its children afterwards.
  static bool readProperties(sd_bus_message* reply, Entry& entry) {
    if (sd_bus_message_read(reply, "i", &entry.id) < 0) return false;
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return false;
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(reply, "s", &key) < 0) return false;
      const std::string name = key;
      char type = 0;
      const char* contents = nullptr;
      if (sd_bus_message_peek_type(reply, &type, &contents) < 0 || !contents) return false;
      const std::string held = contents;
      if (name == "label" && held == "s") {
        const char* label = nullptr;
        if (sd_bus_message_read(reply, "v", "s", &label) < 0) return false;
        entry.label = label;
      } else if ((name == "visible" || name == "enabled") && held == "b") {
        int flag = 1;
        if (sd_bus_message_read(reply, "v", "b", &flag) < 0) return false;
        (name == "visible" ? entry.visible : entry.enabled) = flag != 0;
      } else if (sd_bus_message_skip(reply, "v") < 0) {
        return false;
      }
      sd_bus_message_exit_container(reply);
    }
    return sd_bus_message_exit_container(reply) >= 0;
  }

  bool event(const std::string& bus, const std::string& path, int id, const char* name) {
    return callMenu(bus, path, "Event", "isvu", id, name, "i", 0, std::uint32_t{0});
  }

  // The menu is about to show: its items are brought up to date first.
  bool aboutToShow(const std::string& bus, const std::string& path) {
    return callMenu(bus, path, "AboutToShow", "i", 0);
  }

  // One bounded call of the menu whose answer only has to come.
  template <class... Args>
  bool callMenu(const std::string& bus, const std::string& path, const char* member, const char* types,
                Args... args) {
    sd_bus_message* request = nullptr;
    if (sd_bus_message_new_method_call(host_, &request, bus.c_str(), path.c_str(), "com.canonical.dbusmenu", member) <
        0) {
      return false;
    }
    sd_bus_message_append(request, types, args...);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call(host_, request, kCallBound, &error, &reply);
    sd_bus_message_unref(request);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return called >= 0;
  }

  mutable std::mutex mutex_;
  std::vector<Item> items_;  // guarded by mutex_
  sd_bus* host_ = nullptr;   // the host's own connection, the caller's thread only
  std::unique_ptr<ScriptedBusPeer> peer_ = std::make_unique<ScriptedBusPeer>();
};

}  // namespace varn::app::fakes
