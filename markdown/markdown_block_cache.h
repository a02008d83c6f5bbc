#pragma once
// Split documents of Markdown texts kept per caller-chosen id (a message or
// part id) with the text they describe, so that a text rendered again, or
// received chunk by chunk, is not split from its start each time. Eviction is
// least recently used, on a logical clock; the caller decides when to trim and
// which ids must stay. Thread-safe: one lock guards the state.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "markdown/markdown_splitter.h"

namespace varn::markdown {

class MarkdownBlockCache {
 public:
  // The limit callers pass to `trim` when they have no other.
  static constexpr std::size_t defaultLimit = 512;

  MarkdownBlockCache();
  ~MarkdownBlockCache();
  MarkdownBlockCache(const MarkdownBlockCache&) = delete;
  MarkdownBlockCache& operator=(const MarkdownBlockCache&) = delete;

  // The cached document; a hit counts as an access.
  std::optional<MarkdownDocument> document(const std::string& id);
  // Splits the whole text and caches it under the id, replacing any entry.
  MarkdownDocument store(const std::string& id, std::string_view text);
  // Extends the id's entry by the chunk (version + 1); without an entry the
  // chunk is split as a complete text.
  MarkdownDocument append(std::string_view chunk, const std::string& id);
  // Evicts least recently used entries down to `limit`, never one in
  // `keeping` (the cache may stay above the limit).
  void trim(const std::set<std::string>& keeping, std::size_t limit);

  std::size_t size() const;

 private:
  struct Entry {
    MarkdownDocument document;
    std::string text;
  };
  void stamp(const std::string& id);

  mutable std::mutex lock_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, std::uint64_t> lastAccess_;
  std::uint64_t accessClock_ = 0;
};

}  // namespace varn::markdown
