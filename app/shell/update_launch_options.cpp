/*
 * Turns the launch arguments and two instance flags into updater options or none. An override must
 * pass the loopback check; without one, only a non-isolated launch gets options, and they carry no
 * feed.
 */
#include "app/shell/update_launch_options.h"

#include "support/url.h"

namespace varn::app {

namespace {

std::string lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, which a plain char can hold.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isLoopbackFeed(const std::string& address) {
  auto url = support::Url::parse(address);
  if (!url) return false;
  if (url->scheme != "http" && url->scheme != "https") return false;
  const std::string host = lower(url->host.value_or(""));
  if (host != "localhost" && host != "127.0.0.1" && host != "::1") return false;
  return !url->user && !url->password;
}

}  // namespace

std::optional<KivUpdateLaunchOptions> KivUpdateLaunchOptions::make(const LaunchArguments& arguments,
                                                                   bool hasBakedInstance, bool isIsolated) {
  if (hasBakedInstance) return std::nullopt;
  const bool demo = KivLaunchArguments::contains("--demo-host", arguments);
  // The size means not found; otherwise the first occurrence wins.
  std::size_t at = arguments.size();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == feedOverrideArgument) {
      at = i;
      break;
    }
  }
  if (at == arguments.size()) {
    if (isIsolated) return std::nullopt;
    return KivUpdateLaunchOptions{std::nullopt, false, demo};
  }
  // If the override is the only argument, at + 1 equals the size, 1, so this returns before the
  // read below.
  if (!isIsolated || at + 1 >= arguments.size()) return std::nullopt;
  const std::string& address = arguments[at + 1];
  if (!isLoopbackFeed(address)) return std::nullopt;
  return KivUpdateLaunchOptions{address, KivLaunchArguments::contains("--quit-after-update", arguments), demo};
}

}  // namespace varn::app
