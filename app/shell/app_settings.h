#pragma once
// The companion's own settings outside the connector: preventing idle sleep
// while devices are served, keeping the display awake while the window is
// open, and a pinned relay endpoint. With an instance directory they live in
// its "preferences.plist" as the texts "1" or "0" (only "1" reads as true);
// otherwise in the user defaults (connector/engine/bridging_preferences.h).
// Also the order in which the relay endpoint is resolved.
//
// Thread-safe: the stores lock their files.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/launch_arguments.h"

namespace varn::connector {
class InstancePreferences;
class UserDefaults;
}  // namespace varn::connector

namespace varn::app {

class AppSettings {
 public:
  static constexpr std::string_view preventIdleSleepKey = "VarnTolmMac.preventIdleSystemSleep";
  static constexpr std::string_view keepAwakeKey = "VarnTolmMac.keepAwakeWhileOpen";
  static constexpr std::string_view relayURLKey = "VarnTolmMac.relayURL";
  static constexpr std::string_view relayURLFlag = "--kiv-relay-url";
  static constexpr std::string_view relayURLArgument = "-VarnTolmMac.relayURL";
  // The product's relay service.
  static constexpr std::string_view defaultRelayURL = "wss://relay.varntolm.app";

  // Over the instance preferences when given, else over the user defaults.
  AppSettings(std::shared_ptr<connector::InstancePreferences> instance,
              std::shared_ptr<connector::UserDefaults> defaults);

  bool preventIdleSystemSleep() const;
  void storePreventIdleSystemSleep(bool prevent);
  bool keepAwakeEnabled() const;
  void storeKeepAwakeEnabled(bool enabled);
  std::optional<std::string> pinnedRelayURL() const;
  // The explicit endpoint, else "--kiv-relay-url", else "-VarnTolmMac.relayURL",
  // else the pinned endpoint, else the product's default.
  std::string resolveRelay(const std::optional<std::string>& explicitRelay, const LaunchArguments& arguments) const;

 private:
  std::optional<std::string> read(std::string_view key) const;
  void write(std::string_view key, std::string_view value);

  std::shared_ptr<connector::InstancePreferences> instance_;
  std::shared_ptr<connector::UserDefaults> defaults_;
};

}  // namespace varn::app
