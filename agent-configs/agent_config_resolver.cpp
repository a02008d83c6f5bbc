#include "agent-configs/agent_config_resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/path.h"
#include "support/utf8.h"

namespace varn::agent_configs {
namespace {

std::optional<struct stat> itemStatus(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

bool liveExists(const std::string& path) {
  const auto status = itemStatus(path);
  return status && S_ISREG(status->st_mode);
}

std::optional<std::int64_t> liveSize(const std::string& path) {
  const auto status = itemStatus(path);
  if (!status) return std::nullopt;
  return static_cast<std::int64_t>(status->st_size);
}

// One descriptor from open to the last byte, so the file checked is the file
// read: no link followed at the path, no wait on a FIFO's writer.
std::optional<std::string> liveRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxConfigBytes) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // The file grew since fstat: past the limit it is not read further.
    if (text.size() > static_cast<std::size_t>(maxConfigBytes)) return std::nullopt;
  }
  if (!support::isValidUtf8(text)) return std::nullopt;
  return text;
}

std::string configFilePath(std::string_view homeDir, std::string_view configPath) {
  std::string path(homeDir);
  if (path.ends_with('/')) path.pop_back();
  path += '/';
  path += configPath;
  return path;
}

}  // namespace

const std::vector<AgentConfigRegistryEntry>& AgentConfigRegistry::entries() {
  static const std::vector<AgentConfigRegistryEntry> registry{
      {AgentKind::dodiv, ".dodiv/config.toml", [](std::string_view text) { return DodivConfigParser::parse(text); }},
      {AgentKind::claude, ".claude/settings.json",
       [](std::string_view text) { return ClaudeSettingsParser::parse(text); }},
      {AgentKind::gemini, ".gemini/settings.json",
       [](std::string_view text) { return GeminiSettingsParser::parse(text, std::nullopt); }},
      {AgentKind::opencode, ".config/opencode/opencode.json",
       [](std::string_view text) { return OpenCodeConfigParser::parse(text); }},
  };
  return registry;
}

FileSystemSeam FileSystemSeam::liveIn(std::string homeDir) {
  return FileSystemSeam{std::move(homeDir), liveExists, liveRead, liveSize};
}

const FileSystemSeam& FileSystemSeam::live() {
  static const FileSystemSeam seam = liveIn(support::homeDirectory());
  return seam;
}

std::optional<std::string> endpointWithoutCredentials(std::string_view endpoint) {
  std::string_view kept = endpoint.substr(0, endpoint.find_first_of("?#"));
  std::string result;
  // The authority runs from after "//" (after the scheme, when there is one)
  // to the next "/"; without "//" the text may still begin with one.
  std::size_t authorityStart = 0;
  if (const std::size_t slashes = kept.find("//"); slashes != std::string_view::npos) {
    const std::size_t colon = kept.find(':');
    if (slashes == 0 || (colon != std::string_view::npos && colon + 1 == slashes)) authorityStart = slashes + 2;
  }
  const std::size_t authorityEnd = std::min(kept.find('/', authorityStart), kept.size());
  const std::string_view authority = kept.substr(authorityStart, authorityEnd - authorityStart);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    result.append(kept.substr(0, authorityStart));
    result.append(kept.substr(authorityStart + at + 1));
  } else {
    result.append(kept);
  }
  if (result.empty()) return std::nullopt;
  return result;
}

AgentConfigEntry AgentConfigResolver::resolveEntry(const AgentConfigRegistryEntry& entry, const FileSystemSeam& fs) {
  const std::string path = configFilePath(fs.homeDir, entry.configPath);
  AgentConfigEntry result{entry.kind, false, std::nullopt, std::nullopt, false};
  if (!fs.exists || !fs.exists(path)) return result;
  result.installed = true;
  result.parseFailed = true;
  if (fs.size) {
    if (const auto size = fs.size(path); size && *size > maxConfigBytes) return result;
  }
  const auto text = fs.read ? fs.read(path) : std::nullopt;
  if (!text || text->size() > static_cast<std::size_t>(maxConfigBytes)) return result;
  AgentConfigFacts facts = entry.parser ? entry.parser(*text) : AgentConfigFacts{};
  result.parseFailed = !facts.defaultModel && !facts.endpoint;
  if (facts.defaultModel && !facts.defaultModel->empty()) result.defaultModel = std::move(facts.defaultModel);
  if (facts.endpoint && !facts.endpoint->empty()) result.endpoint = endpointWithoutCredentials(*facts.endpoint);
  return result;
}

AgentConfigCatalog AgentConfigResolver::resolve(const std::vector<AgentConfigRegistryEntry>& registry,
                                                const FileSystemSeam& fs, support::Date now) {
  std::vector<AgentConfigEntry> entries;
  entries.reserve(std::size(allAgentKinds));
  for (const AgentKind kind : allAgentKinds) {
    const auto found =
        std::find_if(registry.begin(), registry.end(), [kind](const auto& entry) { return entry.kind == kind; });
    if (found == registry.end()) {
      entries.push_back(AgentConfigEntry{kind, false, std::nullopt, std::nullopt, false});
    } else {
      entries.push_back(resolveEntry(*found, fs));
    }
  }
  return AgentConfigCatalog(now, std::move(entries));
}

}  // namespace varn::agent_configs
