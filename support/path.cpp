#include "support/path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "support/utf8.h"

namespace varn::support {
namespace {

constexpr std::size_t kPasswordBufferBytes = 16384;

std::string_view trimTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::optional<std::string> standardizePath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos || !isValidUtf8(path)) return std::nullopt;
  if (path.empty()) return std::string();
  const bool absolute = isAbsolutePath(path);
  std::vector<std::string_view> kept;
  for (std::string_view segment : pathComponents(path)) {
    if (segment == "/" || segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (absolute) continue;  // nothing lies above the root
    }
    kept.push_back(segment);
  }
  std::string out;
  out.reserve(path.size());
  for (std::string_view segment : kept) {
    if (absolute || !out.empty()) out.push_back('/');
    out.append(segment);
  }
  if (out.empty()) return std::string(absolute ? "/" : ".");
  return out;
}

std::string_view lastPathComponent(std::string_view path) {
  path = trimTrailingSlashes(path);
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view deletingLastPathComponent(std::string_view path) {
  path = trimTrailingSlashes(path);
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return path.substr(0, 0);
  return trimTrailingSlashes(path.substr(0, slash + 1));
}

std::string appendingPathComponent(std::string_view path, std::string_view component) {
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  std::string out(path);
  if (out.empty()) {
    out.append(component);
    return out;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.back() != '/') out.push_back('/');
  out.append(component);
  return out;
}

std::string_view pathExtension(std::string_view path) {
  const std::string_view last = lastPathComponent(path);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return last.substr(0, 0);
  return last.substr(dot + 1);
}

std::vector<std::string_view> pathComponents(std::string_view path) {
  std::vector<std::string_view> components;
  if (isAbsolutePath(path)) components.push_back(path.substr(0, 1));
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > pos) components.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return components;
}

bool isPathInside(std::string_view child, std::string_view parent) {
  if (isAbsolutePath(child) != isAbsolutePath(parent)) return false;
  auto standardChild = standardizePath(child);
  auto standardParent = standardizePath(parent);
  if (!standardChild || !standardParent || standardParent->empty()) return false;
  const std::string& c = *standardChild;
  const std::string& p = *standardParent;
  if (c == p || p == "/") return true;
  if (p == ".") return c != ".." && c.rfind("../", 0) != 0;
  return c.size() > p.size() && c.compare(0, p.size(), p) == 0 && c[p.size()] == '/';
}

std::string homeDirectory() {
  // A relative $HOME would put the user's files wherever the process was started.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  std::string buffer(kPasswordBufferBytes, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

std::string abbreviatingHome(std::string_view path, std::string_view home) {
  home = trimTrailingSlashes(home);
  if (home.empty() || home == "/" || path.substr(0, home.size()) != home) return std::string(path);
  const std::string_view rest = path.substr(home.size());
  if (rest.empty()) return "~";
  if (rest.front() != '/') return std::string(path);
  return "~" + std::string(rest);
}

}  // namespace varn::support
