/*
 * Keeps each id's document and text in one map and its latest access number in another, both
 * changed under the same lock. Lookups that hit, stores and appends stamp the id, and trimming
 * sorts by those stamps. Documents are returned by value, so a later eviction leaves the caller's
 * result valid.
 */
#include "markdown/markdown_block_cache.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace varn::markdown {

MarkdownBlockCache::MarkdownBlockCache() = default;
MarkdownBlockCache::~MarkdownBlockCache() = default;

// The caller must already hold lock_, which is not recursive. The first stamp is 1, so the 0 that
// trim gives an unstamped id sorts as oldest.
void MarkdownBlockCache::stamp(const std::string& id) { lastAccess_[id] = ++accessClock_; }

std::optional<MarkdownDocument> MarkdownBlockCache::document(const std::string& id) {
  const std::scoped_lock guard(lock_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  stamp(id);
  return found->second.document;
}

MarkdownDocument MarkdownBlockCache::store(const std::string& id, std::string_view text) {
  // Split before locking, so a long text does not block other callers; when two stores race on one
  // id, the last to lock wins.
  MarkdownDocument document = MarkdownSplitter::parse(text);
  const std::scoped_lock guard(lock_);
  entries_[id] = Entry{document, std::string(text)};
  stamp(id);
  return document;
}

MarkdownDocument MarkdownBlockCache::append(std::string_view chunk, const std::string& id) {
  const std::scoped_lock guard(lock_);
  auto found = entries_.find(id);
  if (found == entries_.end()) {
    MarkdownDocument document = MarkdownSplitter::parse(chunk);
    entries_.emplace(id, Entry{document, std::string(chunk)});
    stamp(id);
    return document;
  }
  Entry& entry = found->second;
  // The splitter gets the text without the chunk, matching the document so far; the chunk joins it
  // only afterwards.
  MarkdownSplitter::appendChunk(chunk, entry.document, entry.text);
  entry.text.append(chunk);
  stamp(id);
  return entry.document;
}

void MarkdownBlockCache::trim(const std::set<std::string>& keeping, std::size_t limit) {
  const std::scoped_lock guard(lock_);
  if (entries_.size() <= limit) return;
  std::vector<std::pair<std::uint64_t, std::string>> candidates;
  for (const auto& [id, entry] : entries_) {
    if (keeping.contains(id)) continue;
    const auto found = lastAccess_.find(id);
    candidates.emplace_back(found == lastAccess_.end() ? 0 : found->second, id);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t excess = entries_.size() - limit;
  // With 5 entries, limit 3 and 4 ids kept, the excess is 2 but only 1 candidate goes, leaving 4.
  const std::size_t n = std::min(candidates.size(), excess);
  for (std::size_t i = 0; i < n; ++i) {
    entries_.erase(candidates[i].second);
    lastAccess_.erase(candidates[i].second);
  }
}

std::size_t MarkdownBlockCache::size() const {
  const std::scoped_lock guard(lock_);
  return entries_.size();
}

}  // namespace varn::markdown
