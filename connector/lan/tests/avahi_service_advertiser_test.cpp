// The LAN relay's DNS-SD advertisement, browsed and resolved through a
// private Avahi daemon (scripts/with-avahi runs this program).

#include <gtest/gtest.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "connector/lan/avahi_service_advertiser.h"

namespace varn::connector {
namespace avahi_service_advertiser_test {

// Browses one service type and resolves what it finds.
struct Browser {
  // Guards both maps: Avahi's poll thread fills them while the test's thread reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, LanServiceAdvertisement> found;  // by name
  std::map<std::string, bool> removed;
  AvahiThreadedPoll* poll = avahi_threaded_poll_new();
  AvahiClient* client = nullptr;

  explicit Browser(const std::string& type) {
    int error = 0;
    client = avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
    EXPECT_NE(client, nullptr) << "no Avahi daemon: run through scripts/with-avahi";
    if (!client) return;
    // The browser is created before the poll thread starts, so no callback can run while the
    // constructor is still at work. It is not kept, because freeing the client frees it too.
    avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr, AvahiLookupFlags(0),
                              &Browser::onBrowse, this);
    avahi_threaded_poll_start(poll);
  }
  ~Browser() {
    // Stopping first ends the callbacks that use this object. The client goes before the poll it
    // was built on.
    avahi_threaded_poll_stop(poll);
    if (client) avahi_client_free(client);
    avahi_threaded_poll_free(poll);
  }

  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                       AvahiLookupResultFlags, void* user) {
    auto* self = static_cast<Browser*>(user);
    if (event == AVAHI_BROWSER_NEW) {
      // Each new service gets a resolver of its own, which onResolve frees after its one answer.
      // The same name may be seen on several interfaces or protocols; the maps are keyed by name,
      // so later answers overwrite earlier ones.
      avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type, domain,
                                 AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &Browser::onResolve, self);
    } else if (event == AVAHI_BROWSER_REMOVE) {
      std::lock_guard lock(self->mutex);
      self->removed[name] = true;
      self->changed.notify_all();
    }
  }

  static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                        const char* name, const char* type, const char*, const char*, const AvahiAddress*,
                        uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* user) {
    auto* self = static_cast<Browser*>(user);
    if (event == AVAHI_RESOLVER_FOUND) {
      LanServiceAdvertisement ad{name, type, port, {}};
      for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        // Zero means the pair was split, and key and value are then ours to free. An entry without
        // "=" has a null value and is stored as an empty string.
        if (avahi_string_list_get_pair(item, &key, &value, nullptr) == 0) {
          ad.txt[key] = value ? value : "";
          avahi_free(key);
          avahi_free(value);
        }
      }
      std::lock_guard lock(self->mutex);
      self->found[name] = ad;
      self->changed.notify_all();
    }
    // Freed after a failure as well as after a find. A failed resolution leaves no entry in found,
    // so a test waiting for the name runs into its time limit.
    avahi_service_resolver_free(resolver);
  }

  // Returns the predicate's last result after at most 120 seconds. The predicate runs with the
  // mutex held, so it reads the maps directly and must not lock again.
  template <class P>
  bool waitFor(P predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(120), predicate);
  }
};

// Compares the whole advertisement as it came back through the daemon, so name, type, port and
// both TXT entries must survive the trip. The withdrawal is then seen as a remove event for the
// same name.
TEST(AvahiServiceAdvertiser, PublishesTheServiceWithItsTxtRecordAndWithdrawsIt) {
  LanServiceAdvertisement ad{"Varn Tolm cdc-0123", "_varntolm._tcp", 4242,
                             {{"v", "1"}, {"cid", "cdc-0123456789abcdef"}}};
  AvahiServiceAdvertiser advertiser;
  advertiser.publish(ad);
  Browser browser("_varntolm._tcp");
  ASSERT_TRUE(browser.waitFor([&] { return browser.found.count(ad.name) != 0; }));
  {
    std::lock_guard lock(browser.mutex);
    EXPECT_EQ(browser.found.at(ad.name), ad);
  }
  // The daemon may answer the browser before its own group callback reaches
  // the advertiser's thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // There is nothing to wait on for established(), so it is polled every 10 ms up to the deadline.
  while (!advertiser.established() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(advertiser.established());
  advertiser.withdraw();
  ASSERT_TRUE(browser.waitFor([&] { return browser.removed.count(ad.name) != 0; }));
}

}  // namespace avahi_service_advertiser_test
}  // namespace varn::connector
