#pragma once
// One log value of the host page cache: the engine writes it as one
// "hostCache" record (`EngineQueries::writeHostCache`).

#include <cstdint>
#include <optional>
#include <string>

namespace varn::connector {

// One log value of the cache; the engine writes it as one "hostCache" record
// (`writeHostCache`).
struct HostCacheLog {
  std::string phase;
  std::string kind;
  std::optional<std::string> eco;
  std::optional<std::string> outcome;
  std::optional<std::string> reason;
  std::optional<std::string> key;
  std::optional<std::int64_t> coalescedCount;
  std::optional<std::int64_t> pathCount;
  std::optional<std::int64_t> added;
  std::optional<std::int64_t> removed;
  std::optional<std::int64_t> droppedGitCount;
  std::optional<std::string> level;
  std::optional<std::int64_t> durationMs;
  std::optional<std::int64_t> pendingCount;
  std::optional<std::int64_t> materializedCount;
  std::optional<std::string> state;
  std::optional<std::int64_t> entryCount;
  std::optional<std::int64_t> ageMs;
  std::optional<std::int64_t> generation;
  std::optional<std::uint64_t> resolverEpoch;
  friend bool operator==(const HostCacheLog& a, const HostCacheLog& b);
};

}  // namespace varn::connector
