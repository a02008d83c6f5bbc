#pragma once
// The Mac's end of the LAN relay: a WebSocket listener (TCP, no TLS) for
// paired devices on the local network, announced over DNS-SD, that reads the
// device path from each upgrade request, checks the device's token and hands
// each admitted connection to the LAN hub, one socket per device.
//
// Device path, the request target of the upgrade request (percent-decoded):
//   /connect/device/<connectorID>/<deviceID>?token=<device-leg token>
// Empty path segments are dropped; exactly these four segments, the last two
// not empty; the first "token" query item counts and must not be empty; a
// target with a fragment or a malformed escape in its query is refused.
// A socket is admitted only when the connector id is this server's and the
// token is valid for that connector and device; otherwise it is closed
// without a word. A second admission for a device replaces and closes the
// first (the engine gets "peer_closed" for its connections).
//
// The upgrade: the request head is read by an HTTP parser limited to 16,384
// bytes; it must be a GET that upgrades to WebSocket version 13. The request
// target and its token live only in the admission's own frame: they are never
// logged, stored or kept once the connection is admitted, refused or gone.
// Each upgrade must finish within `upgradeTimeLimit` (10 s), and at most
// `maxPendingHandshakes` upgrades run at once; a connection beyond that is
// closed at once. Messages are at most 32 MiB. A failed accept (descriptors
// running out) is tried again after the shared accept backoff
// (support/accept_backoff.h), on the server's clock.
//
// Lifecycle: `start` listens on both address families (one IPv6 socket that
// takes IPv4 too; IPv4 alone on a host without IPv6, which the advertisement
// then says) on the port (0: any port; `boundPort` tells which) and
// advertises the service; `stop` stops listening and advertising, detaches
// every admitted socket and tears the hub down for good, so a later `start`
// listens again but its admissions are closed by the hub at once.
//
// Threads: the listener and every connection run on strands of the given
// executor. Held by `std::shared_ptr`; its tasks hold it weakly.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "connector/lan/lan_hub.h"
#include "connector/transport/device_token_verifier.h"
#include "support/actor.h"
#include "support/clock.h"

namespace varn::connector {

VARN_ENUM(LanRelayServerError, alreadyStarted)

// The DNS-SD service the server announces while it listens.
struct LanServiceAdvertisement {
  std::string name;                          // "Varn Tolm " and the first 8 characters of the connector id
  std::string type;                          // "_varntolm._tcp"
  std::uint16_t port = 0;
  std::map<std::string, std::string> txt;    // "v" = "1", "cid" = the connector id
  bool ipv4Only = false;                     // the listener has no IPv6 (the host lacks it)
  friend bool operator==(const LanServiceAdvertisement&, const LanServiceAdvertisement&) = default;
};

// Publishes one advertisement at a time; `withdraw` ends it. Production:
// `AvahiServiceAdvertiser` (avahi_service_advertiser.h).
class LanServiceAdvertising {
 public:
  virtual ~LanServiceAdvertising() = default;
  virtual void publish(const LanServiceAdvertisement& advertisement) = 0;
  virtual void withdraw() = 0;
};

// One admitted socket per device; an actor (a suspended operation lets
// others in, hence the re-check after a displacement).
class LanAdmissions final : public support::Actor {
 public:
  LanAdmissions(const support::Executor& executor, std::shared_ptr<LanHub> hub);
  support::Task<void> displaceAndAttach(std::string deviceID, std::shared_ptr<LanSocket> socket);
  support::Task<void> detachAll();

 private:
  std::shared_ptr<LanHub> hub_;
  std::map<std::string, std::shared_ptr<LanSocket>> attached_;  // strand only
};

struct LanDevicePath {
  std::string connectorID;
  std::string deviceID;
  std::string token;
};

// How long an upgrade may take and how many may run at once.
struct LanRelayLimits {
  std::chrono::milliseconds upgradeTimeLimit{10'000};
  std::size_t maxPendingHandshakes = 32;
};

class LanRelayServer : public std::enable_shared_from_this<LanRelayServer> {
 public:
  static constexpr std::size_t maxMessageBytes = 33'554'432;
  static constexpr std::size_t requestHeadLimit = 16'384;
  static constexpr std::string_view serviceType = "_varntolm._tcp";

  using Limits = LanRelayLimits;

  LanRelayServer(const support::Executor& executor, std::shared_ptr<LanHub> hub, DeviceTokenVerifier tokenVerifier,
                 std::string connectorID, std::uint16_t port, std::shared_ptr<support::Clock> clock,
                 std::shared_ptr<LanServiceAdvertising> advertiser = nullptr, Limits limits = {});
  ~LanRelayServer();
  LanRelayServer(const LanRelayServer&) = delete;
  LanRelayServer& operator=(const LanRelayServer&) = delete;

  // Listens and advertises; throws `alreadyStarted` while listening, or the
  // listener's error (as `boost::system::system_error`).
  support::Task<void> start();
  // The port of the last listener that started; none before the first.
  std::optional<std::uint16_t> boundPort() const;
  support::Task<void> stop();

  // Admits or closes one upgraded socket for a request target.
  support::Task<void> accept(std::shared_ptr<LanSocket> socket, std::string requestTarget);

  static std::optional<LanDevicePath> parseDevicePath(std::string_view requestTarget);
  LanServiceAdvertisement advertisement(std::uint16_t port, bool ipv4Only = false) const;

  // Upgrades in progress.
  std::size_t pendingHandshakes() const;

  struct Listener;

 private:
  support::Task<void> acceptLoop(std::shared_ptr<Listener> listener);

  const support::Executor executor_;
  const std::shared_ptr<LanHub> hub_;
  const DeviceTokenVerifier tokenVerifier_;
  const std::string connectorID_;
  const std::uint16_t port_;
  const std::shared_ptr<support::Clock> clock_;
  const std::shared_ptr<LanServiceAdvertising> advertiser_;
  const Limits limits_;
  const std::shared_ptr<LanAdmissions> admissions_;

  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<Listener> listener_;
  std::optional<std::uint16_t> boundPort_;
  std::shared_ptr<std::size_t> pending_ = std::make_shared<std::size_t>(0);
};

}  // namespace varn::connector
