#pragma once
// The home screen's search over conversations, as pure functions over the
// caller's candidates and the hits of its full-text search.
//
// `results` keeps the candidates' order (nothing here ranks): with an empty
// query every candidate, otherwise those whose title contains the query
// (ignoring case and diacritics as the user's language does) or that have a
// hit; each carries the first hit's snippet for its key. The query is used as
// typed: one space is a query. A candidate's title is the caller's, read
// while the call runs; a caller that searches its titles on every keystroke
// hands each one folded once (`LocalizedStandardQuery::fold` for the
// language searched), so that a keystroke folds the query alone.
//
// `crossHostDuplicateTitles` names the titles that occur under two or more
// hosts, so the results list can show those rows' host names. Titles group by
// exact text; the host function is asked only about results that share their
// title.
//
// `SearchCapsuleContent` says what the search capsule holds;
// `SearchResultsContent` which of the results list's cells and overlay show
// for its rows, failure and query.

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ui/conversation/text_containment.h"

namespace varn::ui::conversation {

struct HomeSearch {
  template <class Key>
  struct Hit {
    Key key;
    std::string snippet;
    friend bool operator==(const Hit&, const Hit&) = default;
  };

  template <class Key>
  struct Candidate {
    Key key;
    std::string_view title;
    const std::string* foldedTitle = nullptr;  // none: folded by the search
  };

  template <class Key>
  struct Result {
    Key key;
    std::string title;
    std::optional<std::string> snippet;
    friend bool operator==(const Result&, const Result&) = default;
  };

  template <class Key>
  static std::vector<Result<Key>> results(const std::vector<Candidate<Key>>& candidates, std::string_view query,
                                          const std::vector<Hit<Key>>& hits, std::string_view languageTag) {
    std::unordered_map<Key, const std::string*> snippets;
    snippets.reserve(hits.size());
    for (const Hit<Key>& hit : hits) snippets.try_emplace(hit.key, &hit.snippet);

    const LocalizedStandardQuery search(query, languageTag);
    std::vector<Result<Key>> out;
    for (const Candidate<Key>& candidate : candidates) {
      const auto found = snippets.find(candidate.key);
      const bool hasHit = found != snippets.end();
      if (!query.empty() && !hasHit &&
          !(candidate.foldedTitle ? search.foundInFolded(*candidate.foldedTitle) : search.foundIn(candidate.title))) {
        continue;
      }
      out.push_back(Result<Key>{candidate.key, std::string(candidate.title),
                                hasHit ? std::optional<std::string>(*found->second) : std::nullopt});
    }
    return out;
  }

  template <class Key, class HostOf>
    requires std::invocable<HostOf&, const Key&>
  static std::unordered_set<std::string> crossHostDuplicateTitles(const std::vector<Result<Key>>& results,
                                                                  HostOf&& hostID) {
    std::unordered_map<std::string, std::vector<const Key*>> byTitle;
    for (const Result<Key>& result : results) byTitle[composedText(result.title)].push_back(&result.key);

    std::unordered_set<std::string> titles;
    for (const Result<Key>& result : results) {
      const auto group = byTitle.find(composedText(result.title));
      if (group == byTitle.end()) continue;  // already judged
      const std::vector<const Key*> keys = std::move(group->second);
      byTitle.erase(group);
      if (keys.size() < 2) continue;
      std::unordered_set<std::string> hosts;
      for (const Key* key : keys) {
        if (std::optional<std::string> host = hostID(*key)) hosts.insert(std::move(*host));
      }
      if (hosts.size() >= 2) titles.insert(result.title);
    }
    return titles;
  }
};

// What the search capsule holds: while inactive one tappable placeholder
// (read as a button, whatever the query), while active the field, and the
// clear button once the query holds a character.
struct SearchCapsuleContent {
  bool showsField = false;        // "home.search.field"
  bool showsClearButton = false;  // "home.search-clear"
  bool showsPlaceholder = false;  // "home.search"
  bool takesTap = false;          // the whole capsule calls the owner's onTap
  bool readsAsButton = false;

  static SearchCapsuleContent of(bool isActive, std::string_view query) {
    return SearchCapsuleContent{isActive, isActive && !query.empty(), !isActive, !isActive, !isActive};
  }
  friend bool operator==(const SearchCapsuleContent&, const SearchCapsuleContent&) = default;
};

struct SearchResultsContent {
  bool showsEmptyCell = false;       // "search.no_results"
  bool showsNoMatchMessage = false;  // "search.no_matching_results" over an empty list
  bool showsRows = false;
  bool showsRetryCell = false;  // after the rows

  static SearchResultsContent of(bool rowsEmpty, bool failed, std::string_view query) {
    return SearchResultsContent{rowsEmpty && !failed && query.empty(), rowsEmpty && !failed && !query.empty(),
                                !rowsEmpty, failed};
  }
  friend bool operator==(const SearchResultsContent&, const SearchResultsContent&) = default;
};

}  // namespace varn::ui::conversation
