/*
 * Keeps one advertisement registered with the Avahi daemon through changes on either side. publish
 * and withdraw only change the held advertisement and call register_, which rebuilds the entry
 * group from it; the client callback calls the same method once the daemon runs, so it does not
 * matter which comes first. A name collision passes through onGroup, which renames the held
 * advertisement and registers again. Avahi's callbacks run with the poll's lock held, so they take
 * no lock themselves, and the atomic flag is the one piece of state read without it.
 */
#include "connector/lan/avahi_service_advertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <optional>
#include <string>

namespace varn::connector {

struct AvahiServiceAdvertiser::Impl {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;      // under the poll's lock
  AvahiEntryGroup* group = nullptr;   // under the poll's lock
  std::optional<LanServiceAdvertisement> advertisement;  // under the poll's lock
  std::atomic<bool> established{false};

  static void onClient(AvahiClient* client, AvahiClientState state, void* user) {
    auto* self = static_cast<Impl*>(user);
    // Avahi can call this from inside avahi_client_new, before connect() has stored the result, so
    // the pointer is taken from the argument; register_ needs it.
    self->client = client;
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING: self->register_(); break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon is still settling its host name. The entries are taken back until the running
        // state brings register_ round again.
        self->established = false;
        if (self->group) avahi_entry_group_reset(self->group);
        break;
      case AVAHI_CLIENT_FAILURE:
        // The daemon went away: start over, waiting for it to come back.
        self->established = false;
        // The group belongs to the client and is freed with it, so the pointer is dropped first.
        self->group = nullptr;
        avahi_client_free(client);
        self->client = nullptr;
        self->connect();
        break;
      case AVAHI_CLIENT_CONNECTING: break;
    }
  }

  static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
      self->established = true;
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION && self->advertisement) {
      char* alternative = avahi_alternative_service_name(self->advertisement->name.c_str());
      // The new name replaces the held one, so a later registration starts from it. The string
      // copies the text before Avahi's buffer is freed.
      self->advertisement->name = alternative;
      avahi_free(alternative);
      avahi_entry_group_reset(group);
      self->register_();
    }
  }

  void connect() {
    int error = 0;
    // With AVAHI_CLIENT_NO_FAIL a client is created even when no daemon runs, and it waits in the
    // connecting state.
    client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &Impl::onClient, this, &error);
  }

  // Under the lock: (re)adds the advertisement when the daemon runs.
  void register_() {
    // Whatever was confirmed before no longer counts; only the group's callback sets the flag
    // again.
    established = false;
    // Returning early loses nothing: the advertisement stays held, and the running state calls
    // this method again.
    if (!client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
    if (!advertisement) {
      if (group) avahi_entry_group_reset(group);
      return;
    }
    if (!group) group = avahi_entry_group_new(client, &Impl::onGroup, this);
    if (!group) return;
    // The group is reused, so its old entries must go before the new ones are added.
    avahi_entry_group_reset(group);
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : advertisement->txt) {
      txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    }
    const int added = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC,
                                                           advertisement->ipv4Only ? AVAHI_PROTO_INET : AVAHI_PROTO_UNSPEC,
                                                           AvahiPublishFlags(0), advertisement->name.c_str(),
                                                           advertisement->type.c_str(), nullptr, nullptr,
                                                           advertisement->port, txt);
    avahi_string_list_free(txt);
    // A collision with a local service is reported by the return value and not by the callback, so
    // the handler is called directly; it picks another name and comes back here.
    if (added == AVAHI_ERR_COLLISION) {
      onGroup(group, AVAHI_ENTRY_GROUP_COLLISION, this);
      return;
    }
    if (added >= 0) avahi_entry_group_commit(group);
  }
};

AvahiServiceAdvertiser::AvahiServiceAdvertiser() : impl_(std::make_unique<Impl>()) {
  impl_->poll = avahi_threaded_poll_new();
  if (!impl_->poll) return;
  // The client is created under the lock and before the thread starts, so no callback can run
  // beside it.
  avahi_threaded_poll_lock(impl_->poll);
  impl_->connect();
  avahi_threaded_poll_unlock(impl_->poll);
  avahi_threaded_poll_start(impl_->poll);
}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() {
  if (!impl_->poll) return;
  // Stopping waits for the thread to end, so no callback can touch the client while it is freed.
  // The poll goes last because the client uses it.
  avahi_threaded_poll_stop(impl_->poll);
  if (impl_->client) avahi_client_free(impl_->client);  // frees the group too
  avahi_threaded_poll_free(impl_->poll);
}

void AvahiServiceAdvertiser::publish(const LanServiceAdvertisement& advertisement) {
  if (!impl_->poll) return;
  avahi_threaded_poll_lock(impl_->poll);
  impl_->advertisement = advertisement;
  impl_->register_();
  avahi_threaded_poll_unlock(impl_->poll);
}

void AvahiServiceAdvertiser::withdraw() {
  if (!impl_->poll) return;
  avahi_threaded_poll_lock(impl_->poll);
  impl_->advertisement.reset();
  impl_->register_();
  avahi_threaded_poll_unlock(impl_->poll);
}

bool AvahiServiceAdvertiser::established() const { return impl_->established; }

}  // namespace varn::connector
