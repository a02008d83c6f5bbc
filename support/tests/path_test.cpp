/*
 * Checks the path functions against tables of expected results that follow from the text alone, so
 * the paths named need not exist. Standard forms come first, since the test of whether one path is
 * inside another is stated in terms of them. The home directory test is the one that touches
 * shared state: it changes HOME for the whole process and puts it back before it ends.
 */
#include "support/path.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace varn::support {
namespace path_test {

// A ".." removes the name before it; at the root it is dropped, and at the start of a relative
// path it stays. So "../a/../.." keeps the first "..", adds and removes "a", then keeps the last,
// giving "../..". A relative path that cancels out becomes ".", while empty text stays empty. Text
// with a NUL byte or invalid UTF-8 has no standard form.
TEST(Path, StandardForms) {
  struct Case {
    std::string path;
    std::optional<std::string> standard;
  } cases[] = {
      {"/Users/me/Projects/", "/Users/me/Projects"},
      {"/Users/me/x/../Projects", "/Users/me/Projects"},
      {"/a/./b//c/", "/a/b/c"},
      {"//a///b", "/a/b"},
      {"/", "/"},
      {"///", "/"},
      {"/..", "/"},
      {"/../../a/..", "/"},
      {"/a/b/../../..", "/"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"./a", "a"},
      {"../a/../..", "../.."},
      {"../../b", "../../b"},
      {".", "."},
      {"", ""},
      {"/a/.../b", "/a/.../b"},  // three dots are a name
      {"/a/\xC3\xA9", "/a/\xC3\xA9"},
      {std::string("/a\0b", 4), std::nullopt},
      {"/a/\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Comparing optionals keeps a refusal (nullopt) apart from the empty path, whose result is an
    // empty string.
    EXPECT_EQ(standardizePath(c.path), c.standard);
  }
}

// Trailing slashes are ignored when the last name is taken. The root is its own last component and
// parent, but a lone relative name has an empty parent. An extension needs a name before its dot
// and text after it, so ".bashrc" and "name." have none, and a dot in a folder's name does not
// count.
TEST(Path, ComponentsAndExtensions) {
  struct Case {
    std::string path, last, parent, extension;
  } cases[] = {
      {"/a/b.txt", "b.txt", "/a", "txt"},
      {"/a/b/", "b", "/a", ""},
      {"/a", "a", "/", ""},
      {"/", "/", "/", ""},
      {"///", "/", "/", ""},
      {"a", "a", "", ""},
      {"a/b//", "b", "a", ""},
      {"/a//b", "b", "/a", ""},
      {"", "", "", ""},
      {"/x/archive.tar.gz", "archive.tar.gz", "/x", "gz"},
      {"/x/.bashrc", ".bashrc", "/x", ""},
      {"/x/name.", "name.", "/x", ""},
      {"/x.d/name", "name", "/x.d", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lastPathComponent(c.path), c.last);
    EXPECT_EQ(deletingLastPathComponent(c.path), c.parent);
    EXPECT_EQ(pathExtension(c.path), c.extension);
  }
  using Parts = std::vector<std::string_view>;
  // The leading slash is a component of its own, which tells "/a/b" from "a/b"; doubled and
  // trailing slashes add none.
  EXPECT_EQ(pathComponents("/a//b/"), (Parts{"/", "a", "b"}));
  EXPECT_EQ(pathComponents("a/b"), (Parts{"a", "b"}));
  EXPECT_EQ(pathComponents("/"), (Parts{"/"}));
  EXPECT_EQ(pathComponents(""), Parts{});

  // The join has exactly one slash whichever side brings one. An empty base adds no slash, so the
  // result stays relative, but an empty component leaves a trailing one.
  EXPECT_EQ(appendingPathComponent("/a", "b"), "/a/b");
  EXPECT_EQ(appendingPathComponent("/a/", "/b"), "/a/b");
  EXPECT_EQ(appendingPathComponent("/", "b"), "/b");
  EXPECT_EQ(appendingPathComponent("", "b"), "b");
  EXPECT_EQ(appendingPathComponent("a", ""), "a/");

  EXPECT_TRUE(isAbsolutePath("/x"));
  EXPECT_FALSE(isAbsolutePath("x/"));
  EXPECT_FALSE(isAbsolutePath(""));
}

// Paths are compared by whole components after standardizing, and a path counts as inside itself.
// "..b" is an ordinary name and so lies inside ".", whereas "../b" climbs out of it. An absolute
// path is not inside a relative one.
TEST(Path, InsideByStandardForms) {
  struct Case {
    std::string child, parent;
    bool inside;
  } cases[] = {
      {"/w/app/src/x", "/w/app", true},
      {"/w/app", "/w/app/", true},
      {"/w/app/../other", "/w/app", false},
      {"/w/apple", "/w/app", false},  // a prefix of the text is not a parent
      {"/w/app/./b", "/w/./app", true},
      {"/anything", "/", true},
      {"a/b", "a", true},
      {"b", ".", true},
      {"../b", ".", false},
      {"..b", ".", true},
      {"/w/app", "w/app", false},
      {std::string("/w/app/\0", 8), "/w/app", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.child + " in " + c.parent);
    EXPECT_EQ(isPathInside(c.child, c.parent), c.inside);
  }
}

TEST(Path, HomeAndAbbreviation) {
  const char* saved = std::getenv("HOME");
  // The text is copied before the first `setenv`, which may invalidate what `getenv` returned;
  // afterwards `saved` only tells whether HOME was set.
  const std::string previous = saved ? saved : "";
  ::setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(homeDirectory(), "/home/tester");
  ::setenv("HOME", "", 1);
  EXPECT_FALSE(homeDirectory().empty());  // from the password database
  ::setenv("HOME", "relative/home", 1);
  EXPECT_EQ(homeDirectory().substr(0, 1), "/");  // the password database's, not the working directory
  // An unset HOME and an empty one are different states, so each is restored as it was.
  if (saved) {
    ::setenv("HOME", previous.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }

  // The home is passed in here, so these results do not depend on HOME. It must match whole
  // components: "/home/meta" is not under "/home/me". A home of "/" or empty text abbreviates
  // nothing.
  EXPECT_EQ(abbreviatingHome("/home/me/logs/a.log", "/home/me"), "~/logs/a.log");
  EXPECT_EQ(abbreviatingHome("/home/me", "/home/me/"), "~");
  EXPECT_EQ(abbreviatingHome("/home/meta/x", "/home/me"), "/home/meta/x");
  EXPECT_EQ(abbreviatingHome("/etc/x", "/home/me"), "/etc/x");
  EXPECT_EQ(abbreviatingHome("/etc/x", "/"), "/etc/x");
  EXPECT_EQ(abbreviatingHome("/etc/x", ""), "/etc/x");
}

}  // namespace path_test
}  // namespace varn::support
