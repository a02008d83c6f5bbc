#pragma once
// A Secret Service of the test's own on its private session bus: the few
// calls libsecret makes to read and store an item, over an empty keyring
// that has no default collection. Opening a session ("plain" only), searching
// (nothing is found), reading the default alias (none) and making a
// collection, whose prompt the scripted user turns down at once.
//
// `holdSearches` keeps every search unanswered until `release`: a keyring
// that takes as long as its user. The counts are of calls seen.
#include <systemd/sd-bus.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/windows/tests/scripted_bus_peer.h"

namespace varn::app::fakes {

class ScriptedSecretService {
 public:
  explicit ScriptedSecretService(bool holdSearches) : holding_(holdSearches) {}
  ScriptedSecretService(const ScriptedSecretService&) = delete;
  ScriptedSecretService& operator=(const ScriptedSecretService&) = delete;
  ~ScriptedSecretService() {
    peer_.reset();  // stops answering first
    for (sd_bus_message* call : held_) sd_bus_message_unref(call);
  }

  // False without a session bus, or when another Secret Service has the name.
  bool start() {
    static const sd_bus_vtable service[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenSession", "sv", "vo", &ScriptedSecretService::openSession, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SearchItems", "a{ss}", "aoao", &ScriptedSecretService::searchItems, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Unlock", "ao", "aoo", &ScriptedSecretService::unlock, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetSecrets", "aoo", "a{o(oayays)}", &ScriptedSecretService::getSecrets,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ReadAlias", "s", "o", &ScriptedSecretService::readAlias, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CreateCollection", "a{sv}s", "oo", &ScriptedSecretService::createCollection,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("Collections", "ao", &ScriptedSecretService::collections, 0, 0),
        SD_BUS_VTABLE_END};
    static const sd_bus_vtable session[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Close", "", "", &ScriptedSecretService::nothing, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    static const sd_bus_vtable prompt[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Prompt", "s", "", &ScriptedSecretService::prompt, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Dismiss", "", "", &ScriptedSecretService::nothing, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("Completed", "bv", 0),
        SD_BUS_VTABLE_END};
    return peer_->open() && peer_->serve(kRoot, "org.freedesktop.Secret.Service", service, this) &&
           peer_->serve(kSessions, "org.freedesktop.Secret.Session", session, this, true) &&
           peer_->serve(kPrompts, "org.freedesktop.Secret.Prompt", prompt, this, true) &&
           peer_->run("org.freedesktop.secrets");
  }

  // Answers the searches held so far, and every later one at once.
  void release() {
    peer_->post([this](sd_bus*) {
      std::vector<sd_bus_message*> held;
      {
        std::lock_guard lock(mutex_);
        holding_ = false;
        held.swap(held_);
      }
      for (sd_bus_message* call : held) {
        answerSearch(call);
        sd_bus_message_unref(call);
      }
    });
  }

  int searches() const { return searches_; }
  int heldSearches() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(held_.size());
  }
  int collectionsMade() const { return collectionsMade_; }
  int prompts() const { return prompts_; }

 private:
  static constexpr const char* kRoot = "/org/freedesktop/secrets";
  static constexpr const char* kSessions = "/org/freedesktop/secrets/session";
  static constexpr const char* kPrompts = "/org/freedesktop/secrets/prompt";

  static ScriptedSecretService& of(void* userdata) { return *static_cast<ScriptedSecretService*>(userdata); }

  static int reply(sd_bus_message* reply) {
    const int sent = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return sent < 0 ? sent : 1;
  }

  // Only the plain transfer: libsecret asks for another first and falls back.
  static int openSession(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const char* algorithm = nullptr;
    if (sd_bus_message_read(call, "s", &algorithm) < 0) return -EINVAL;
    if (std::string_view(algorithm) != "plain") {
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.NotSupported", "only plain");
    }
    const std::string path = std::string(kSessions) + "/s" + std::to_string(++of(userdata).sessions_);
    return sd_bus_reply_method_return(call, "vo", "s", "", path.c_str());
  }

  static int answerSearch(sd_bus_message* call) {
    sd_bus_message* answer = nullptr;
    if (sd_bus_message_new_method_return(call, &answer) < 0) return -ENOMEM;
    sd_bus_message_append(answer, "ao", 0);
    sd_bus_message_append(answer, "ao", 0);
    return reply(answer);
  }

  static int searchItems(sd_bus_message* call, void* userdata, sd_bus_error*) {
    ScriptedSecretService& self = of(userdata);
    ++self.searches_;
    {
      std::lock_guard lock(self.mutex_);
      if (self.holding_) {
        self.held_.push_back(sd_bus_message_ref(call));
        return 1;  // answered by `release`
      }
    }
    return answerSearch(call);
  }

  static int unlock(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "aoo", 0, "/");
  }

  static int getSecrets(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "a{o(oayays)}", 0);
  }

  static int readAlias(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, "o", "/"); }

  // A new keyring asks its user for a password: the prompt comes back.
  static int createCollection(sd_bus_message* call, void* userdata, sd_bus_error*) {
    ScriptedSecretService& self = of(userdata);
    const std::string path = std::string(kPrompts) + "/p" + std::to_string(++self.collectionsMade_);
    return sd_bus_reply_method_return(call, "oo", "/", path.c_str());
  }

  // The user turns the prompt down: no collection was made.
  static int prompt(sd_bus_message* call, void* userdata, sd_bus_error*) {
    ++of(userdata).prompts_;
    const std::string path = sd_bus_message_get_path(call);
    const int answered = sd_bus_reply_method_return(call, "");
    if (answered < 0) return answered;
    sd_bus_emit_signal(sd_bus_message_get_bus(call), path.c_str(), "org.freedesktop.Secret.Prompt", "Completed", "bv",
                       1, "o", "/");
    return 1;
  }

  static int nothing(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

  static int collections(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "ao", 0);
  }

  mutable std::mutex mutex_;
  bool holding_;                       // guarded by mutex_
  std::vector<sd_bus_message*> held_;  // guarded by mutex_
  std::atomic<int> searches_{0};
  std::atomic<int> sessions_{0};
  std::atomic<int> collectionsMade_{0};
  std::atomic<int> prompts_{0};
  std::unique_ptr<ScriptedBusPeer> peer_ = std::make_unique<ScriptedBusPeer>();
};

}  // namespace varn::app::fakes
