#include "app/shell/app_settings.h"

#include "connector/engine/bridging_preferences.h"

namespace varn::app {

AppSettings::AppSettings(std::shared_ptr<connector::InstancePreferences> instance,
                         std::shared_ptr<connector::UserDefaults> defaults)
    : instance_(std::move(instance)), defaults_(std::move(defaults)) {}

std::optional<std::string> AppSettings::read(std::string_view key) const {
  if (instance_) return instance_->string(key);
  if (defaults_) return defaults_->string(key);
  return std::nullopt;
}

void AppSettings::write(std::string_view key, std::string_view value) {
  if (instance_) {
    instance_->setString(value, key);
  } else if (defaults_) {
    defaults_->setString(key, value);
  }
}

bool AppSettings::preventIdleSystemSleep() const { return read(preventIdleSleepKey) == "1"; }
void AppSettings::storePreventIdleSystemSleep(bool prevent) { write(preventIdleSleepKey, prevent ? "1" : "0"); }
bool AppSettings::keepAwakeEnabled() const { return read(keepAwakeKey) == "1"; }
void AppSettings::storeKeepAwakeEnabled(bool enabled) { write(keepAwakeKey, enabled ? "1" : "0"); }
std::optional<std::string> AppSettings::pinnedRelayURL() const { return read(relayURLKey); }

std::string AppSettings::resolveRelay(const std::optional<std::string>& explicitRelay,
                                      const LaunchArguments& arguments) const {
  if (explicitRelay) return *explicitRelay;
  if (auto flag = KivLaunchArguments::value(relayURLFlag, arguments)) return *flag;
  if (auto argument = KivLaunchArguments::value(relayURLArgument, arguments)) return *argument;
  if (auto pinned = pinnedRelayURL()) return *pinned;
  return std::string(defaultRelayURL);
}

}  // namespace varn::app
