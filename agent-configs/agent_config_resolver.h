#pragma once
// Building the agent-configuration catalog from the tools' configuration
// files.
//
// `AgentConfigRegistry::entries()` binds each tool to its file (relative to
// the home folder) and its reader; `FileSystemSeam` is the only way files are
// reached; `AgentConfigResolver::resolve` reads the files afresh on every call
// and answers one entry per `AgentKind`, in kind order:
//   - the first registry entry of a kind counts; a kind without one is not
//     installed;
//   - the path is the home folder (one trailing "/" dropped) + "/" + the
//     configuration path;
//   - a file the seam says is absent is not installed; one larger than
//     `maxConfigBytes` (by the seam's size, when it has one, before reading;
//     else by the text read), unreadable or not UTF-8 is installed with
//     `parseFailed`; otherwise its reader runs, and `parseFailed` is true when
//     the reader found neither a model nor an endpoint (an empty string counts
//     as found); empty strings are then dropped.
//   - An endpoint loses its user info, query and fragment before it enters
//     the catalog: devices see the service address, never a key written into
//     it ("https://u:key@host/v1?api_key=k#x" becomes "https://host/v1").
// Nothing here logs: configuration files hold API keys, and a read error is
// dropped unseen.
//
// `FileSystemSeam::live()` is the real file system under the user's home
// folder (taken once, on first use); `liveIn(home)` the same under another
// folder. Its `exists` answers true only for a regular file, without
// following a symbolic link at the path itself (a link, folder, FIFO or socket
// is absent); `size` is the item's own size; `read` opens the file once,
// without following a link at the path and without blocking on a FIFO, checks
// on that descriptor that it is a regular file of at most `maxConfigBytes`,
// reads at most that much and fails on more, on anything that is not a
// regular file, and on text that is not UTF-8.
//
// Thread-safety: everything here is immutable and may be used from any
// thread; `resolve` runs synchronously on the caller's thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-configs/agent_config_catalog.h"
#include "agent-configs/agent_config_readers.h"

namespace varn::agent_configs {

// The largest configuration file read and parsed, in bytes.
inline constexpr std::int64_t maxConfigBytes = 262'144;

struct AgentConfigRegistryEntry {
  AgentKind kind = AgentKind::dodiv;
  std::string configPath;  // relative to the home folder, no leading "/"
  std::function<AgentConfigFacts(std::string_view text)> parser;
};

struct AgentConfigRegistry {
  // dodiv ".dodiv/config.toml", claude ".claude/settings.json", gemini
  // ".gemini/settings.json", opencode ".config/opencode/opencode.json".
  static const std::vector<AgentConfigRegistryEntry>& entries();
};

struct FileSystemSeam {
  std::string homeDir;
  std::function<bool(const std::string& path)> exists;
  // The whole text; no value when it cannot be read.
  std::function<std::optional<std::string>(const std::string& path)> read;
  // The size in bytes, no value when unknown; the function itself may be empty.
  std::function<std::optional<std::int64_t>(const std::string& path)> size;

  static const FileSystemSeam& live();
  static FileSystemSeam liveIn(std::string homeDir);
};

struct AgentConfigResolver {
  static AgentConfigCatalog resolve(const std::vector<AgentConfigRegistryEntry>& registry, const FileSystemSeam& fs,
                                    support::Date now);

 private:
  static AgentConfigEntry resolveEntry(const AgentConfigRegistryEntry& entry, const FileSystemSeam& fs);
};

// `endpoint` without user info, query and fragment; no value when nothing is
// left.
std::optional<std::string> endpointWithoutCredentials(std::string_view endpoint);

}  // namespace varn::agent_configs
