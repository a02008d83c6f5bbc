#pragma once
// DNS-SD advertisement of the LAN relay through the Avahi daemon
// (libavahi-client). The client runs on Avahi's own thread; it connects when
// the daemon is there (and again after the daemon restarts), publishes the
// one advertisement it holds, and renames it ("… #2") on a name collision.
// Nothing fails towards the caller: without a daemon nothing is announced.
//
// Thread-safety: every member may be called from any thread; the Avahi
// objects are touched only under the threaded poll's lock.

#include <memory>

#include "connector/lan/lan_relay_server.h"

namespace varn::connector {

class AvahiServiceAdvertiser final : public LanServiceAdvertising {
 public:
  AvahiServiceAdvertiser();
  ~AvahiServiceAdvertiser() override;
  AvahiServiceAdvertiser(const AvahiServiceAdvertiser&) = delete;
  AvahiServiceAdvertiser& operator=(const AvahiServiceAdvertiser&) = delete;

  void publish(const LanServiceAdvertisement& advertisement) override;
  void withdraw() override;

  // Whether the daemon confirmed the current advertisement.
  bool established() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varn::connector
