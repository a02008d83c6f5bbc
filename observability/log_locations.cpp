/*
 * Builds the log and diagnostics paths from environment variables, creating no folders here. Each
 * path function asks the lookup it is given for its XDG variables in order of preference, falls
 * back to a folder under the home directory, then appends the product folder. Since the lookup is
 * a parameter, a caller can supply other values than the process environment's.
 */
#include "observability/log_locations.h"

#include <cstdlib>

#include "observability/file_system.h"
#include "observability/log_record.h"
#include "support/path.h"

namespace varn::observability {
namespace {

// An absolute directory from the environment, else no value.
std::optional<std::string> absoluteDirectory(const LogLocations::Environment& environment, std::string_view name) {
  auto value = environment(name);
  // The empty test must come before front(), which is undefined on an empty string.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

std::string homeDirectory(const LogLocations::Environment& environment) {
  if (auto home = absoluteDirectory(environment, "HOME")) return *home;
  return support::homeDirectory();
}

}  // namespace

std::optional<std::string> LogLocations::processEnvironment(std::string_view name) {
  // A string_view need not end in a null character, which getenv requires, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string LogLocations::logDirectory(const Environment& environment) {
  std::string base;
  if (auto state = absoluteDirectory(environment, "XDG_STATE_HOME")) {
    base = *state;
  } else {
    base = support::appendingPathComponent(homeDirectory(environment), ".local/state");
  }
  return support::appendingPathComponent(base, productFolder);
}

std::string LogLocations::diagnosticsDirectory(const Environment& environment) {
  std::string base;
  if (auto runtime = absoluteDirectory(environment, "XDG_RUNTIME_DIR")) {
    base = *runtime;
  } else if (auto cache = absoluteDirectory(environment, "XDG_CACHE_HOME")) {
    base = *cache;
  } else {
    base = support::appendingPathComponent(homeDirectory(environment), ".cache");
  }
  return support::appendingPathComponent(support::appendingPathComponent(base, productFolder), diagnosticsFolder);
}

}  // namespace varn::observability
