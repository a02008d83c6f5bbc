#pragma once
// The search of the workspace file list: a path is shown when it contains the
// query, ignoring case and diacritics as the user's language does ("é"
// finds "e", "README" finds "readme"). Each path is folded once when the
// list arrives and the query once per keystroke, so a keystroke costs one
// substring search per path. The query is used as typed: two spaces are a
// query of two spaces.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varn::diff {

class WorkspaceFileFilter {
 public:
  // `languageTag` is the user's language ("tr", "de-CH"); Turkish and
  // Azerbaijani fold the dotted and dotless i their own way.
  explicit WorkspaceFileFilter(std::vector<std::string> paths, std::string_view languageTag = {});

  const std::vector<std::string>& paths() const { return paths_; }

  // The indices of the paths shown for `query`, in list order; every path for
  // an empty query.
  std::vector<std::size_t> matching(std::string_view query) const;

  // Case and diacritics folded away: full case folding, canonical
  // decomposition, nonspacing marks removed.
  static std::string fold(std::string_view text, bool turkic = false);

  // Turkish and Azerbaijani ("tr", "az-Latn") fold the dotted and dotless i
  // their own way.
  static bool foldsTurkic(std::string_view languageTag);

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> folded_;
  bool turkic_ = false;
};

}  // namespace varn::diff
