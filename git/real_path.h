#pragma once
// The canonical path of an existing file: symbolic links, "." and ".."
// resolved by the system (realpath).

#include <stdlib.h>

#include <optional>
#include <string>

namespace varn::git {

// None when the path does not exist or cannot be resolved.
inline std::optional<std::string> realPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  ::free(resolved);
  return result;
}

}  // namespace varn::git
