#pragma once
// The UI resource bundle: the directory "TolmUI_TolmUI.bundle" that holds the
// localisation catalogue (or per-language compiled tables) and the glyph
// images.
//
// Where it is looked for, in this order (the first directory that exists is
// the bundle):
//   1. the directory named by the environment variable VARN_UI_BUNDLE_DIR
//      (the bundle itself, for development and tests);
//   2. beside the executable: <dir of /proc/self/exe>/TolmUI_TolmUI.bundle;
//   3. the share folder of the executable's prefix, wherever it was
//      installed: <dir of /proc/self/exe>/../share/varn-kiv/TolmUI_TolmUI.bundle;
//   4. the install prefix configured at build time:
//      <prefix>/share/varn-kiv/TolmUI_TolmUI.bundle;
//   5. each entry of $XDG_DATA_DIRS (default /usr/local/share:/usr/share):
//      <entry>/varn-kiv/TolmUI_TolmUI.bundle.
// A place is listed once, where it first comes.
// A missing bundle is a typed error that names every place looked at, never
// a stop of the process; the localisation lookup then answers keys and the
// glyphs draw nothing. Thread-safe.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/enum_names.h"

namespace varn::ui {

VARN_ENUM(UiResourceError, resourceBundleMissing)

inline constexpr const char* kResourceBundleName = "TolmUI_TolmUI.bundle";

// The build tree `program` lies in: the nearest folder above it that holds
// CMake's "CMakeCache.txt"; none for an installed program.
std::optional<std::filesystem::path> buildTreeOf(const std::filesystem::path& program);
// The bundle of the build tree `program` lies in, when it has one:
// <build>/share/varn-kiv/TolmUI_TolmUI.bundle. A program started by hand
// from its build names it in VARN_UI_BUNDLE_DIR unless one is named.
std::optional<std::filesystem::path> buildTreeBundle(const std::filesystem::path& program);

// The candidate directories, in lookup order.
std::vector<std::filesystem::path> resourceBundleCandidates();
// Whether the program finds `bundle` by itself, without VARN_UI_BUNDLE_DIR:
// the first of the other places that exists is that folder.
bool foundWithoutNaming(const std::filesystem::path& bundle);
// The bundle directory; throws support::Error(UiResourceError::resourceBundleMissing)
// with "unable to find bundle named TolmUI_TolmUI" and the places looked at.
std::filesystem::path findResourceBundle();

// The process's bundle, found once on first use and kept; empty when it was
// not found then (a later call looks again).
std::filesystem::path moduleBundle();

}  // namespace varn::ui
