// The workspace search: containment that ignores case and diacritics, the
// query used as typed, the order of the list kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/workspace_file_filter.h"

namespace workspace_file_filter_test {

using varn::diff::WorkspaceFileFilter;

// matching() gives indexes into paths(), so the result shows the paths as they were passed in, not
// in folded form, and in the order the filter returned them.
std::vector<std::string> shown(const WorkspaceFileFilter& filter, std::string_view query) {
  std::vector<std::string> out;
  for (const std::size_t i : filter.matching(query)) out.push_back(filter.paths()[i]);
  return out;
}

// Both the query and the paths are folded before they are compared, so accents may stand on either
// side.
TEST(WorkspaceFileFilter, MatchesIgnoringCaseAndDiacritics) {
  const WorkspaceFileFilter filter({"src/main.c", "docs/README.md", "notes/r\xC3\xA9sum\xC3\xA9.txt", "a  b.txt",
                                    "STRASSE.txt", "Gro\xC3\x9F.txt"});
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> expected;
  };
  // Folding turns the sharp s into "ss", so "gross" finds a path one letter shorter. The query of
  // two spaces is not trimmed and matches only the path with two adjacent spaces.
  const std::vector<Case> cases = {
      {"case", "readme", {"docs/README.md"}},
      {"an accented query finds the plain letter", "m\xC3\xA1in", {"src/main.c"}},
      {"a plain query finds the accented letter", "resume", {"notes/r\xC3\xA9sum\xC3\xA9.txt"}},
      {"a decomposed accent", "re\xCC\x81sume\xCC\x81", {"notes/r\xC3\xA9sum\xC3\xA9.txt"}},
      {"full case folding", "gross", {"Gro\xC3\x9F.txt"}},
      {"two spaces are a query", "  ", {"a  b.txt"}},
      {"nothing matches", "zzz", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(filter, c.query), c.expected) << c.name;
  // An empty query filters nothing: all six paths remain.
  EXPECT_EQ(filter.matching("").size(), 6u);
  EXPECT_EQ(shown(filter, "txt"), (std::vector<std::string>{"notes/r\xC3\xA9sum\xC3\xA9.txt", "a  b.txt",
                                                            "STRASSE.txt", "Gro\xC3\x9F.txt"}));
}

TEST(WorkspaceFileFilter, TurkishFoldsTheDottedCapitalI) {
  const WorkspaceFileFilter root({"\xC4\xB0stanbul.txt", "Irmak.txt"});  // İstanbul, Irmak
  const WorkspaceFileFilter turkish({"\xC4\xB0stanbul.txt", "Irmak.txt"}, "tr-TR");
  EXPECT_EQ(shown(root, "istanbul"), std::vector<std::string>{"\xC4\xB0stanbul.txt"});
  EXPECT_EQ(shown(turkish, "istanbul"), std::vector<std::string>{"\xC4\xB0stanbul.txt"});
  // In Turkish a dotless capital I is the dotless small one, not "i".
  EXPECT_EQ(shown(turkish, "irmak"), std::vector<std::string>{});
  EXPECT_EQ(shown(turkish, "\xC4\xB1rmak"), std::vector<std::string>{"Irmak.txt"});
  EXPECT_EQ(shown(root, "irmak"), std::vector<std::string>{"Irmak.txt"});
}

}  // namespace workspace_file_filter_test
