#include "app/shell/launch_arguments.h"

#include <cstdlib>
#include <functional>
#include <system_error>

#include "connector/control/control_socket_server.h"
#include "support/path.h"

namespace varn::app {

std::optional<std::string> KivLaunchArguments::value(std::string_view flag, const LaunchArguments& arguments) {
  for (std::size_t i = arguments.size(); i-- > 0;) {
    if (arguments[i] != flag) continue;
    if (i + 1 >= arguments.size()) return std::nullopt;
    const std::string& next = arguments[i + 1];
    if (next.empty() || next.front() == '-') return std::nullopt;
    return next;
  }
  return std::nullopt;
}

bool KivLaunchArguments::contains(std::string_view flag, const LaunchArguments& arguments) {
  for (const auto& argument : arguments) {
    if (argument == flag) return true;
  }
  return false;
}

std::optional<std::string> KivLaunchArguments::absolutePath(std::string_view flag, const LaunchArguments& arguments) {
  auto found = value(flag, arguments);
  if (!found || found->front() != '/') return std::nullopt;
  return found;
}

std::optional<std::filesystem::path> KivLaunchArguments::instanceDirectory(const LaunchArguments& arguments) {
  auto found = absolutePath(instanceDirectoryFlag, arguments);
  if (!found) return std::nullopt;
  std::filesystem::path normal = std::filesystem::path(*found).lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text);
}

std::optional<std::filesystem::path> KivLaunchArguments::pairingIdentityFile(const LaunchArguments& arguments) {
  if (!contains(identityFileFlag, arguments)) return std::nullopt;
  auto found = value(identityFileFlag, arguments);
  if (!found || found->front() != '/') {
    throw std::filesystem::filesystem_error("invalid file name", std::make_error_code(std::errc::invalid_argument));
  }
  return std::filesystem::path(*found);
}

LaunchArguments sameCompanionArguments(const LaunchArguments& arguments) {
  LaunchArguments same;
  if (auto directory = KivLaunchArguments::instanceDirectory(arguments)) {
    same.insert(same.end(), {std::string(KivLaunchArguments::instanceDirectoryFlag), directory->string()});
  }
  if (auto file = KivLaunchArguments::absolutePath(KivLaunchArguments::identityFileFlag, arguments)) {
    same.insert(same.end(), {std::string(KivLaunchArguments::identityFileFlag), *file});
  }
  return same;
}

namespace {

std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return std::filesystem::path(value);
  return std::filesystem::path(support::homeDirectory()) / fallback;
}

}  // namespace

InstanceLayout InstanceLayout::forInstance(std::optional<std::filesystem::path> instanceDirectory) {
  InstanceLayout layout;
  layout.instanceDirectory = instanceDirectory;
  if (instanceDirectory) {
    layout.socketPath = *instanceDirectory / "connector.sock";
    layout.logDirectory = *instanceDirectory / "Logs";
    layout.preferencesFile = *instanceDirectory / "preferences.plist";
    layout.orgStateDirectory = *instanceDirectory / "org-state";
    layout.isolatedDirectory = *instanceDirectory / "keychain";
  } else {
    layout.socketPath = xdgFolder("XDG_DATA_HOME", ".local/share") / "VarnTolm" / "connector.sock";
    layout.logDirectory = xdgFolder("XDG_STATE_HOME", ".local/state") / "VarnTolm";
  }
  return layout;
}

InstanceLayout InstanceLayout::fromArguments(const LaunchArguments& arguments) {
  return forInstance(KivLaunchArguments::instanceDirectory(arguments));
}

std::optional<EntryExit> entryExit(const LaunchArguments& arguments,
                                   const std::function<IdentityInstallResult()>& installIdentity) {
  if (KivLaunchArguments::contains(KivLaunchArguments::instanceDirectoryFlag, arguments) &&
      !KivLaunchArguments::instanceDirectory(arguments)) {
    return EntryExit{"invalidInstanceDirectory", 1};
  }
  if (arguments.size() == 2 && arguments[1] == KivLaunchArguments::installIdentityFlag) {
    switch (installIdentity ? installIdentity() : IdentityInstallResult::identityImportFailed) {
      case IdentityInstallResult::installed: return EntryExit{"", 0};
      case IdentityInstallResult::invalidConfiguration: return EntryExit{"invalidConfiguration", 1};
      case IdentityInstallResult::identityNotRegistered: return EntryExit{"identityNotRegistered", 1};
      case IdentityInstallResult::identityAlreadyInstalled: return EntryExit{"identityAlreadyInstalled", 1};
      case IdentityInstallResult::identityImportFailed: return EntryExit{"identityImportFailed", 1};
    }
  }
  return std::nullopt;
}

bool anotherInstanceOwns(const std::filesystem::path& socketPath) {
  return connector::ControlSocketServer::anotherInstanceOwns(socketPath);
}

}  // namespace varn::app
