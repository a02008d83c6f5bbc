/*
 * Decides from environment variables which Qt platforms to try, in what order, and whether windows
 * are wanted. DisplayEnvironment::current takes a snapshot of the variables, and chooseDisplay
 * works on that snapshot alone, so it gives the same answer for the same values. The two line
 * functions fill a sentence from the given texts for a run without windows.
 */
#include "app/shell/display_choice.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace varn::app {

namespace {

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::string lowercase(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so a char above 127 has to go
  // through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Cuts at the first ';' and then at ':', dropping a platform's options: "wayland:a=1;xcb" gives
// "wayland". Without either mark, find returns npos and substr keeps the whole text.
std::string firstPlatform(std::string_view list) {
  const std::string_view first = list.substr(0, list.find(';'));
  return std::string(first.substr(0, first.find(':')));
}

}  // namespace

DisplayEnvironment DisplayEnvironment::current() {
  return {environmentValue("QT_QPA_PLATFORM"), environmentValue("DISPLAY"), environmentValue("WAYLAND_DISPLAY"), environmentValue("XDG_SESSION_TYPE"),
          environmentValue("XDG_CURRENT_DESKTOP")};
}

DisplayChoice chooseDisplay(const DisplayEnvironment& environment) {
  DisplayChoice choice;
  if (environment.waylandDisplay) choice.displayName = "WAYLAND_DISPLAY=" + *environment.waylandDisplay;
  if (environment.x11Display) {
    choice.displayName += (choice.displayName.empty() ? "" : ", ") + std::string("DISPLAY=") + *environment.x11Display;
  }
  if (environment.qpaPlatform) {
    const std::string first = firstPlatform(*environment.qpaPlatform);
    if (first == "offscreen" || first == "minimal") return choice;
    choice.windows = true;
    choice.displayName = choice.displayName.empty() ? "QT_QPA_PLATFORM=" + *environment.qpaPlatform : choice.displayName;
    // A list that already contains "offscreen" leaves platforms unset; "xcb" becomes
    // "xcb;offscreen".
    if (environment.qpaPlatform->find("offscreen") == std::string::npos) {
      choice.platforms = *environment.qpaPlatform + ";offscreen";
    }
    return choice;
  }
  if (!environment.x11Display && !environment.waylandDisplay) {
    choice.platforms = "offscreen";
    return choice;
  }
  choice.windows = true;
  const bool gnome = environment.currentDesktop && lowercase(*environment.currentDesktop).find("gnome") != std::string::npos;
  // With both displays set and session type "wayland", an unset desktop gives
  // "wayland;xcb;offscreen", while "X:GNOME" gives "xcb;wayland;offscreen".
  const bool waylandFirst = environment.waylandDisplay && environment.sessionType == "wayland" && !gnome;
  std::vector<std::string> platforms;
  if (waylandFirst) platforms.push_back("wayland");
  if (environment.x11Display) platforms.push_back("xcb");
  if (environment.waylandDisplay && !waylandFirst) platforms.push_back("wayland");
  platforms.push_back("offscreen");
  std::string list;
  for (const std::string& platform : platforms) list += (list.empty() ? "" : ";") + platform;
  choice.platforms = list;
  return choice;
}

std::string noDisplayLine(std::string_view socketPath, const LineTexts& texts) {
  return sentenceOf(texts, "companion.launch.no_display", {std::string(socketPath)});
}

std::string unreachableDisplayLine(std::string_view displayName, std::string_view socketPath, const LineTexts& texts) {
  return sentenceOf(texts, "companion.launch.display_unreachable", {std::string(displayName), std::string(socketPath)});
}

}  // namespace varn::app
