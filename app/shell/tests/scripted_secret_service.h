#pragma once
// A Secret Service of the test's own on its private session bus: the few
// calls libsecret makes to read and store an item, over an empty keyring
// that has no default collection. Opening a session ("plain" only), searching
// (nothing is found), reading the default alias (none) and making a
// collection, whose prompt the scripted user turns down at once.
//
// Its script says how it answers:
// - `holdSearches` keeps every search unanswered until `release`: a keyring
//   that takes as long as its user (`hold` does the same from then on);
// - `answersNothing` owns the name and answers no call at all (not even the
//   properties a client reads first): a keyring that hangs;
// - `delay` answers every call (the properties too) that long after it came:
//   a keyring that is slow;
// - `refuses` answers every call with an error of its own (access denied):
//   a keyring that refuses (with `delay`, that late);
// - `holdPrompts` leaves every prompt open (on screen, waiting for its user)
//   until `answerPrompts`, whose user then turns it down.
// The counts are of calls seen.
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/windows/tests/scripted_bus_peer.h"

namespace varn::app::fakes {

class ScriptedSecretService {
 public:
  struct Script {
    bool holdSearches = false;
    bool answersNothing = false;
    std::chrono::milliseconds delay{0};
    bool refuses = false;
    bool holdPrompts = false;
  };

  explicit ScriptedSecretService(bool holdSearches) : ScriptedSecretService(Script{holdSearches}) {}
  explicit ScriptedSecretService(Script script) : script_(script), holding_(script.holdSearches) {}
  ScriptedSecretService(const ScriptedSecretService&) = delete;
  ScriptedSecretService& operator=(const ScriptedSecretService&) = delete;
  ~ScriptedSecretService() {
    peer_.reset();  // stops answering first
    for (sd_bus_message* call : held_) sd_bus_message_unref(call);
    for (Due& due : due_) sd_bus_message_unref(due.reply);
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
    return peer_->open() && peer_->filter(&ScriptedSecretService::screen, this) &&
           peer_->serve(kRoot, "org.freedesktop.Secret.Service", service, this) &&
           peer_->serve(kSessions, "org.freedesktop.Secret.Session", session, this, true) &&
           peer_->serve(kPrompts, "org.freedesktop.Secret.Prompt", prompt, this, true) &&
           peer_->run("org.freedesktop.secrets");
  }

  // Holds every later search until `release`.
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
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

  // The user answers the prompts left open so far (turning them down).
  void answerPrompts() {
    peer_->post([this](sd_bus* bus) {
      std::vector<std::string> open;
      {
        std::lock_guard lock(mutex_);
        open.swap(openPrompts_);
      }
      for (const std::string& path : open) complete(bus, path);
    });
  }

  int calls() const { return calls_; }
  int searches() const { return searches_; }
  int heldSearches() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(held_.size());
  }
  int sessions() const { return sessions_; }
  int propertyReads() const { return propertyReads_; }
  int collectionsMade() const { return collectionsMade_; }
  int prompts() const { return prompts_; }

 private:
  static constexpr const char* kRoot = "/org/freedesktop/secrets";
  static constexpr const char* kSessions = "/org/freedesktop/secrets/session";
  static constexpr const char* kPrompts = "/org/freedesktop/secrets/prompt";

  struct Due {
    sd_bus_message* reply;
    std::chrono::steady_clock::time_point at;
    std::string completedPrompt;  // a prompt's path: its Completed signal follows the reply
  };

  static ScriptedSecretService& of(void* userdata) { return *static_cast<ScriptedSecretService*>(userdata); }

  // Every call passes here first: counted, swallowed by a keyring that
  // answers nothing, and a slow one's reading of properties answered late
  // here (the objects would answer it at once).
  static int screen(sd_bus_message* message, void* userdata, sd_bus_error*) {
    if (!sd_bus_message_is_method_call(message, nullptr, nullptr)) return 0;
    ScriptedSecretService& self = of(userdata);
    ++self.calls_;
    if (self.script_.answersNothing) return 1;
    if (self.script_.refuses) {
      if (self.script_.delay.count() == 0) {
        sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.AccessDenied", "not for this program");
        return 1;
      }
      sd_bus_message* refusal = nullptr;
      sd_bus_error denied = SD_BUS_ERROR_MAKE_CONST("org.freedesktop.DBus.Error.AccessDenied", "not for this program");
      if (sd_bus_message_new_method_error(message, &refusal, &denied) < 0) return -ENOMEM;
      return self.respond(refusal);
    }
    if (sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "GetAll")) {
      ++self.propertyReads_;
      if (self.script_.delay.count() == 0) return 0;
      sd_bus_message* answer = nullptr;
      if (sd_bus_message_new_method_return(message, &answer) < 0) return -ENOMEM;
      sd_bus_message_open_container(answer, 'a', "{sv}");
      sd_bus_message_open_container(answer, 'e', "sv");
      sd_bus_message_append(answer, "s", "Collections");
      sd_bus_message_open_container(answer, 'v', "ao");
      sd_bus_message_append(answer, "ao", 0);
      sd_bus_message_close_container(answer);
      sd_bus_message_close_container(answer);
      sd_bus_message_close_container(answer);
      return self.respond(answer);
    }
    return 0;
  }

  // Sends an answer now, or once the script's delay has passed.
  int respond(sd_bus_message* answer, std::string completedPrompt = {}) {
    if (script_.delay.count() == 0) {
      sd_bus* bus = sd_bus_message_get_bus(answer);
      const int sent = sd_bus_send(bus, answer, nullptr);
      sd_bus_message_unref(answer);
      if (sent < 0) return sent;
      if (!completedPrompt.empty()) complete(bus, completedPrompt);
      return 1;
    }
    {
      std::lock_guard lock(mutex_);
      due_.push_back(Due{answer, std::chrono::steady_clock::now() + script_.delay, std::move(completedPrompt)});
    }
    peer_->post([this](sd_bus* bus) { sendDue(bus); });
    return 1;
  }

  // Sends the answers whose time has come; looks again on the peer's next turn
  // while some are still to come.
  void sendDue(sd_bus* bus) {
    std::vector<Due> now;
    bool more = false;
    {
      std::lock_guard lock(mutex_);
      const auto clock = std::chrono::steady_clock::now();
      for (auto it = due_.begin(); it != due_.end();) {
        if (it->at <= clock) {
          now.push_back(*it);
          it = due_.erase(it);
        } else {
          ++it;
        }
      }
      more = !due_.empty();
    }
    for (Due& due : now) {
      sd_bus_send(bus, due.reply, nullptr);
      sd_bus_message_unref(due.reply);
      if (!due.completedPrompt.empty()) complete(bus, due.completedPrompt);
    }
    if (more) peer_->post([this](sd_bus* next) { sendDue(next); });
  }

  // The user turns the prompt down: no collection was made.
  static void complete(sd_bus* bus, const std::string& path) {
    sd_bus_emit_signal(bus, path.c_str(), "org.freedesktop.Secret.Prompt", "Completed", "bv", 1, "o", "/");
  }

  static sd_bus_message* returnOf(sd_bus_message* call) {
    sd_bus_message* answer = nullptr;
    if (sd_bus_message_new_method_return(call, &answer) < 0) return nullptr;
    return answer;
  }

  // Only the plain transfer: libsecret asks for another first and falls back.
  static int openSession(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const char* algorithm = nullptr;
    if (sd_bus_message_read(call, "s", &algorithm) < 0) return -EINVAL;
    if (std::string_view(algorithm) != "plain") {
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.NotSupported", "only plain");
    }
    ScriptedSecretService& self = of(userdata);
    const std::string path = std::string(kSessions) + "/s" + std::to_string(++self.sessions_);
    sd_bus_message* answer = returnOf(call);
    if (!answer) return -ENOMEM;
    sd_bus_message_append(answer, "vo", "s", "", path.c_str());
    return self.respond(answer);
  }

  int answerSearch(sd_bus_message* call) {
    sd_bus_message* answer = returnOf(call);
    if (!answer) return -ENOMEM;
    sd_bus_message_append(answer, "ao", 0);
    sd_bus_message_append(answer, "ao", 0);
    return respond(answer);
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
    return self.answerSearch(call);
  }

  static int unlock(sd_bus_message* call, void* userdata, sd_bus_error*) {
    sd_bus_message* answer = returnOf(call);
    if (!answer) return -ENOMEM;
    sd_bus_message_append(answer, "aoo", 0, "/");
    return of(userdata).respond(answer);
  }

  static int getSecrets(sd_bus_message* call, void* userdata, sd_bus_error*) {
    sd_bus_message* answer = returnOf(call);
    if (!answer) return -ENOMEM;
    sd_bus_message_append(answer, "a{o(oayays)}", 0);
    return of(userdata).respond(answer);
  }

  static int readAlias(sd_bus_message* call, void* userdata, sd_bus_error*) {
    sd_bus_message* answer = returnOf(call);
    if (!answer) return -ENOMEM;
    sd_bus_message_append(answer, "o", "/");
    return of(userdata).respond(answer);
  }

  // A new keyring asks its user for a password: the prompt comes back.
  static int createCollection(sd_bus_message* call, void* userdata, sd_bus_error*) {
    ScriptedSecretService& self = of(userdata);
    const std::string path = std::string(kPrompts) + "/p" + std::to_string(++self.collectionsMade_);
    sd_bus_message* answer = returnOf(call);
    if (!answer) return -ENOMEM;
    sd_bus_message_append(answer, "oo", "/", path.c_str());
    return self.respond(answer);
  }

  static int prompt(sd_bus_message* call, void* userdata, sd_bus_error*) {
    ScriptedSecretService& self = of(userdata);
    ++self.prompts_;
    sd_bus_message* answer = returnOf(call);
    if (!answer) return -ENOMEM;
    if (self.script_.holdPrompts) {
      // On screen until the user answers: no Completed yet.
      {
        std::lock_guard lock(self.mutex_);
        self.openPrompts_.emplace_back(sd_bus_message_get_path(call));
      }
      return self.respond(answer);
    }
    return self.respond(answer, sd_bus_message_get_path(call));
  }

  static int nothing(sd_bus_message* call, void* userdata, sd_bus_error*) {
    sd_bus_message* answer = returnOf(call);
    if (!answer) return -ENOMEM;
    return of(userdata).respond(answer);
  }

  static int collections(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "ao", 0);
  }

  const Script script_;
  mutable std::mutex mutex_;
  bool holding_;                       // guarded by mutex_
  std::vector<sd_bus_message*> held_;  // guarded by mutex_
  std::vector<Due> due_;               // guarded by mutex_
  std::vector<std::string> openPrompts_;  // guarded by mutex_
  std::atomic<int> calls_{0};
  std::atomic<int> searches_{0};
  std::atomic<int> sessions_{0};
  std::atomic<int> propertyReads_{0};
  std::atomic<int> collectionsMade_{0};
  std::atomic<int> prompts_{0};
  std::unique_ptr<ScriptedBusPeer> peer_ = std::make_unique<ScriptedBusPeer>();
};

}  // namespace varn::app::fakes
