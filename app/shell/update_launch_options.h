#pragma once
// Whether the companion would run an updater at all, and with which options.
// Linux has no update framework for the companion (updates come with the
// system's packages), so no updater is ever attached; the options are kept
// so that a launch that asks for a test feed is still checked the same way:
// an isolated instance only against a loopback feed without credentials, a
// bundle with a baked-in instance never.

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/launch_arguments.h"

namespace varn::app {

struct KivUpdateLaunchOptions {
  // The update framework's feed-override argument.
  static constexpr std::string_view feedOverrideArgument = "-VarnUpdateFeedURL";

  std::optional<std::string> feedURL;
  bool quitAfterUpdate = false;
  bool demoHost = false;
  friend bool operator==(const KivUpdateLaunchOptions&, const KivUpdateLaunchOptions&) = default;

  // None: run no updater.
  static std::optional<KivUpdateLaunchOptions> make(const LaunchArguments& arguments, bool hasBakedInstance,
                                                    bool isIsolated);
};

}  // namespace varn::app
