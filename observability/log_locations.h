#pragma once
// Where the companion keeps its logs and writes diagnostics bundles.
//
// - Logs (the JSONL log files and the semantic action audit log):
//   "$XDG_STATE_HOME/VarnTolm", by default "~/.local/state/VarnTolm".
// - Diagnostics bundles: "diagnostics" in a folder of this user only,
//   "$XDG_RUNTIME_DIR/VarnTolm/diagnostics", or when there is no runtime
//   directory "$XDG_CACHE_HOME/VarnTolm/diagnostics" (by default
//   "~/.cache/VarnTolm/diagnostics"). Never the shared temporary directory,
//   where another local user could create the folder first, plant a link in it
//   or read the bundle.
//
// Relative values of the XDG variables are ignored, as the XDG base directory
// rules require. Pure functions of the environment; any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varn::observability {

struct LogLocations {
  static constexpr std::string_view productFolder = "VarnTolm";
  static constexpr std::string_view diagnosticsFolder = "diagnostics";

  // Reads one environment variable; no value when unset.
  using Environment = std::function<std::optional<std::string>(std::string_view name)>;
  static std::optional<std::string> processEnvironment(std::string_view name);

  static std::string logDirectory(const Environment& environment = processEnvironment);
  static std::string diagnosticsDirectory(const Environment& environment = processEnvironment);

  LogLocations() = delete;
};

}  // namespace varn::observability
