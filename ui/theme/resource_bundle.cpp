/*
 * Builds an ordered list of candidate directories and settles on the first that exists. The
 * throwing lookup and the check without a named bundle share that list, differing only in whether
 * VARN_UI_BUNDLE_DIR may head it. The cached lookup wraps the throwing one and turns its error
 * into an empty path. The build-tree functions stand apart: they walk up from a given program path
 * and consult no environment.
 */
#include "ui/theme/resource_bundle.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#include "support/error.h"

#ifndef VARN_UI_INSTALL_DATADIR
#define VARN_UI_INSTALL_DATADIR "/usr/local/share"
#endif

namespace varn::ui {

namespace {
// An unset variable reads the same as an empty one, so callers test only for empty.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}
}  // namespace

std::optional<std::filesystem::path> buildTreeOf(const std::filesystem::path& program) {
  std::error_code error;
  for (std::filesystem::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (std::filesystem::is_regular_file(folder / "CMakeCache.txt", error)) return folder;
    // The root is its own parent, so an absolute path would loop here forever without this stop; a
    // relative one ends at the empty folder.
    if (folder == folder.root_path()) break;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> buildTreeBundle(const std::filesystem::path& program) {
  const auto build = buildTreeOf(program);
  if (!build) return std::nullopt;
  const std::filesystem::path bundle = *build / "share" / "varn-kiv" / kResourceBundleName;
  std::error_code error;
  if (!std::filesystem::is_directory(bundle, error)) return std::nullopt;
  return bundle;
}

namespace {
std::vector<std::filesystem::path> candidatesOf(bool named) {
  std::vector<std::filesystem::path> candidates;
  const auto add = [&candidates](std::filesystem::path candidate) {
    // Paths are compared by their elements, not on disk, so a symlink and its target both stay
    // listed.
    if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
      candidates.push_back(std::move(candidate));
    }
  };
  if (auto explicitDir = environment("VARN_UI_BUNDLE_DIR"); named && !explicitDir.empty()) add(explicitDir);
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    add(executable.parent_path() / kResourceBundleName);
    // Installed under any prefix: <prefix>/bin/varn-kiv finds <prefix>/share/varn-kiv.
    add((executable.parent_path() / ".." / "share" / "varn-kiv" / kResourceBundleName).lexically_normal());
  }
  add(std::filesystem::path(VARN_UI_INSTALL_DATADIR) / "varn-kiv" / kResourceBundleName);
  std::string dataDirs = environment("XDG_DATA_DIRS");
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  // The view points into `dataDirs`, which must stay unchanged while the loop runs.
  std::string_view rest = dataDirs;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // Relative entries are invalid in the XDG rules and ignored.
    if (!entry.empty() && entry.front() == '/') {
      add(std::filesystem::path(std::string(entry)) / "varn-kiv" / kResourceBundleName);
    }
    // With "/a::b" the entries are "/a", an empty one and "b", and only the first is added; after
    // the last colon the empty view ends the loop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return candidates;
}
}  // namespace

std::vector<std::filesystem::path> resourceBundleCandidates() { return candidatesOf(true); }

bool foundWithoutNaming(const std::filesystem::path& bundle) {
  for (const auto& candidate : candidatesOf(false)) {
    std::error_code error;
    // The first candidate that exists decides, even when a later one would match, because a lookup
    // would stop there too. The comparison is made on disk, so another spelling of the same folder
    // matches, and an error reads as false.
    if (std::filesystem::is_directory(candidate, error)) return std::filesystem::equivalent(candidate, bundle, error);
  }
  return false;
}

std::filesystem::path findResourceBundle() {
  std::string looked;
  for (const auto& candidate : resourceBundleCandidates()) {
    std::error_code error;
    if (std::filesystem::is_directory(candidate, error)) return candidate;
    looked += looked.empty() ? "" : ", ";
    looked += candidate.string();
  }
  support::raise(UiResourceError::resourceBundleMissing,
                 "unable to find bundle named TolmUI_TolmUI (looked in: " + looked + ")");
}

std::filesystem::path moduleBundle() {
  static std::mutex mutex;
  static std::filesystem::path found;
  // Held through the search, so threads that arrive together wait for one result instead of
  // reading `found` while it is written.
  std::lock_guard lock(mutex);
  if (found.empty()) {
    try {
      found = findResourceBundle();
    } catch (const support::Error&) {
      return {};
    }
  }
  return found;
}

}  // namespace varn::ui
