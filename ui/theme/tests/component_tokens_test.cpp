// Every number of a component's token family is read where that component
// draws: by a QML file (Theme.tokens.<Family>.<member>, or through a property
// that holds the family) or by C++ (tokens::<family>::<member>, or through a
// namespace alias of the family), tests and benchmarks aside. The members that
// no drawn view stands for are listed with the reason; a listed member that
// gains a reader leaves the list.
#include "ui/theme/theme_tokens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ui/theme/tests/qml_sources.h"

namespace component_tokens_test {

namespace fs = std::filesystem;

// One token family under its three names. The C++ and QML names are what the patterns match in
// source text; the dotted name is the common key, so a read from either language ends up as the
// same "Family.member" string.
struct Family {
  std::string cpp;     // tokens::<cpp>
  std::string qml;     // Theme.tokens.<qml>
  std::string dotted;  // the name the views know it by
  std::vector<std::string> members;
};

// Turns one entry of a token list into its quoted name and a comma, dropping the value. A list
// takes two macros for its entries; the family macro hands it this one for both, so each entry
// becomes a plain string in `members`, whichever macro it uses.
#define VARN_UI_TEST_MEMBER(name, value) #name,
#define VARN_UI_TEST_FAMILY(ns, qml, dotted, LIST) \
  Family{#ns, #qml, dotted, {LIST(VARN_UI_TEST_MEMBER, VARN_UI_TEST_MEMBER)}},
// Built from the token header's own list of families, so a family or member added there comes
// under the test with no change here.
const std::vector<Family>& families() {
  static const std::vector<Family> all{VARN_UI_THEME_FAMILIES(VARN_UI_TEST_FAMILY)};
  return all;
}
#undef VARN_UI_TEST_FAMILY
#undef VARN_UI_TEST_MEMBER

// The shared scales and the Markdown families are no component's.
bool isComponentFamily(const Family& family) {
  // These are dotted names, not C++ or QML ones. The prefix test below keeps its dot, so only
  // names under "Markdown." are left out, not a family whose name merely begins with that word.
  static const std::set<std::string> shared{"Spacing", "Radius", "Motion", "Measure"};
  return !shared.contains(family.dotted) && !family.dotted.starts_with("Markdown.");
}

// A member excused from having a reader. Family and member are joined with a dot to form the key,
// so `family` must be the dotted name, such as "Control.Row".
struct Unread {
  const char* family;
  const char* member;
  const char* reason;
};

// The test holds this list to the code from both sides: an entry must name a member of a component
// family, appear once, give a reason and have no reader. Renaming or removing a token in the
// header therefore means changing its entry here too.
const std::vector<Unread>& unreadMembers() {
  static const std::vector<Unread> list{
    {"Composer", "compactInputLeadingInset",
     "the idle input stands in the tool row after the plus button, at the row's gap"},
    {"Composer", "placeholderLeadingInset", "the placeholder stands in the field itself"},
    {"Composer", "placeholderTopOffset", "the placeholder stands in the field itself"},
    {"Composer", "floatHorizontalInset", "the card takes its idle or focused posture's insets: no posture floats it"},
    {"Composer", "replyCopyStroke", "the reply's copy glyph is a named glyph"},
    {"Composer", "approvalHeadingPointSize", "the approval card draws no heading over its rows"},
    {"Composer", "approvalHeaderGroupGap", "the approval card draws no heading over its rows"},
    {"Composer", "approvalTouchTopReserve", "the approval card is no sheet to drag: it shows with its overlay"},
    {"Composer", "approvalStableProjectionMinimum",
     "the approval card is no sheet to drag: it shows with its overlay"},
    {"Composer", "approvalTerminalGlyphScale", "the approval rows draw named glyphs at their icon side, none scaled"},
    {"Composer", "approvalHandWidthRatio", "the approval rows draw the hand as a named glyph"},
    {"Composer", "approvalHandHeightRatio", "the approval rows draw the hand as a named glyph"},
    {"Composer", "approvalHandBaselineRatio", "the approval rows draw the hand as a named glyph"},
    {"Composer", "approvalSheetToolOverlap", "the approval card stands on the card's foot, over the whole tool row"},
    {"Composer", "effortGlyphSide", "the effort gauge is a named glyph"},
    {"Composer", "effortGlyphStroke", "the effort gauge is a named glyph"},
    {"Composer", "effortNeedleStroke", "the effort gauge is a named glyph"},
    {"Composer", "effortHorizontalInset", "the effort sheet lies over the card, at the row inset of the card's panels"},
    {"Composer", "effortBlurHeight", "no view blurs what lies under the effort sheet"},
    {"Composer", "dictationGlyphSide", "dictation draws named glyphs"},
    {"Composer", "dictationGlyphStroke", "dictation draws named glyphs"},
    {"Composer", "fileChipGap", "the composer draws no file chip; the diff chip keeps its own insets"},
    {"Composer", "fileChipHorizontalInset", "the composer draws no file chip; the diff chip keeps its own insets"},
    {"Composer", "fileChipVerticalInset", "the composer draws no file chip; the diff chip keeps its own insets"},
    {"Composer", "fileChipLabelStatsGap", "the composer draws no file chip; the diff chip keeps its own insets"},
    {"Composer", "fileChipStatGap", "the composer draws no file chip; the diff chip keeps its own insets"},
    {"Composer", "fileChipHaloRadius", "the composer draws no file chip; the diff chip keeps its own insets"},
    {"Composer", "fileChipHaloOffsetY", "the composer draws no file chip; the diff chip keeps its own insets"},
    {"Composer", "queuedBubbleMaxLines", "queued inputs are the pending queue's lines, not bubbles"},
    {"Composer", "queuedBubbleLeadingReserve", "queued inputs are the pending queue's lines, not bubbles"},
    {"Composer", "queuedTextBubbleRadius", "queued inputs are the pending queue's lines, not bubbles"},
    {"Composer", "queuedTailRestingClearance", "queued inputs are the pending queue's lines, not bubbles"},
    {"Composer", "queuedPhotoSummaryRadius", "queued inputs are the pending queue's lines, not bubbles"},
    {"Composer", "queuedPhotoOnlyVerticalPadding", "queued inputs are the pending queue's lines, not bubbles"},
    {"Composer", "queuedMixedPhotoHorizontalPadding", "queued inputs are the pending queue's lines, not bubbles"},
    {"Composer", "queuedMixedPhotoVerticalPadding", "queued inputs are the pending queue's lines, not bubbles"},
    {"Composer", "queuedMixedPhotoLineGap", "queued inputs are the pending queue's lines, not bubbles"},
    {"Composer", "queuedMixedPhotoOuterInset", "queued inputs are the pending queue's lines, not bubbles"},
    {"Composer", "skillHorizontalInset", "no view draws an inline skill chip"},
    {"Composer", "skillIconMaxSide", "no view draws an inline skill chip"},
    {"Composer", "skillIconNameGap", "no view draws an inline skill chip"},
    {"Composer", "skillIconVerticalClearance", "no view draws an inline skill chip"},
    {"Composer", "skillNameMaxWidth", "no view draws an inline skill chip"},
    {"PlanSheet", "dockBottomGap", "no screen docks the execute sheet: it stands in the plan's column"},
    {"Permission", "dockHorizontalInset", "the dock stands inside the composer's attention card, at the card's inset"},
    {"Control.Row", "verticalInset",
     "the home's rows take their least heights, the section heads insets of their own"},
    {"Control.HomeThread", "archiveTrailingInset", "archiving is a menu item: no row reveals an archive button"},
    {"Control.HomeSearch", "closePointSize", "the search capsule has a clear button and no close button"},
    {"Control.Conversation", "composeGlyphSize", "the bar draws no compose glyph: a new thread is a menu item"},
    {"Control.Conversation", "composeStroke", "the bar draws no compose glyph: a new thread is a menu item"},
    {"Control.Conversation", "composeTopInset", "the bar draws no compose glyph: a new thread is a menu item"},
    {"Timeline", "subagentChipBottomInset", "the subagent chip stands in the navigation bar, not over the rows' foot"},
    {"Provisioning", "contentInset", "no view draws a provisioning screen"},
    {"Provisioning", "contentGap", "no view draws a provisioning screen"},
  };
  return list;
}

// "Family.member" of every token read outside the token lists themselves.
std::set<std::string> readTokens(const fs::path& root) {
  // The patterns capture single words, while a dotted name such as "Control.Row" holds two, so a
  // captured name has to be translated before it can be a key.
  std::map<std::string, std::string> qmlFamily;  // QML name -> dotted
  std::map<std::string, std::string> cppFamily;  // namespace -> dotted
  for (const Family& family : families()) {
    qmlFamily[family.qml] = family.dotted;
    cppFamily[family.cpp] = family.dotted;
  }
  // Captures family and member: `Theme.tokens.Composer.idleHeight` gives "Composer" and
  // "idleHeight". The alias pattern below ends in `$`, so it takes a property that holds a whole
  // family, and not one that holds a single member, such as `property var h:
  // Theme.tokens.Composer.idleHeight`.
  const std::regex qmlRead(R"(Theme\.tokens\.(\w+)\.(\w+))");
  const std::regex qmlAlias(R"(property\s+var\s+(\w+)\s*:\s*Theme\.tokens\.(\w+)\s*$)");
  const std::regex cppRead(R"(\btokens::(\w+)::(\w+))");
  // Allows a qualified target, so both `tokens::timeline` and `varn::ui::tokens::timeline` can be
  // given a shorter name. The semicolon marks the end of the alias, so no line splitting is needed
  // for C++.
  const std::regex cppAlias(R"(namespace\s+(\w+)\s*=\s*[\w:]*\btokens::(\w+)\s*;)");
  std::set<std::string> read;
  // Records the reads of one file in two passes: first the direct ones, then those through an
  // alias. Aliases are gathered from the whole text before any is followed, so a use above its
  // declaration counts. They belong to this one call: a name declared in one file says nothing
  // about the same name in another.
  const auto scan = [&](const std::string& text, const std::regex& direct, const std::regex& alias,
                        const std::map<std::string, std::string>& byName, bool lineAliases) {
    for (std::sregex_iterator it(text.begin(), text.end(), direct), end; it != end; ++it) {
      const auto found = byName.find((*it)[1]);
      // A name that is no known family is passed over without failing; only families from the
      // header can enter the result.
      if (found != byName.end()) read.insert(found->second + "." + std::string((*it)[2]));
    }
    std::map<std::string, std::string> aliases;
    std::vector<std::string> pieces;
    // The QML alias pattern is anchored at the end of what it searches. Fed line by line, it finds
    // a declaration anywhere in the file; fed the whole text, it could be held to the file's last
    // line.
    if (lineAliases) {
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) pieces.push_back(line);
    } else {
      pieces.push_back(text);
    }
    for (const std::string& piece : pieces) {
      for (std::sregex_iterator it(piece.begin(), piece.end(), alias), end; it != end; ++it) {
        const auto found = byName.find((*it)[2]);
        if (found != byName.end()) aliases[(*it)[1]] = found->second;
      }
    }
    for (const auto& [name, dotted] : aliases) {
      // The same flag picks the separator, a dot for QML and `::` for C++. The word boundary lets
      // a qualifier stand before the alias, so with `tokens` holding PlanCard, `root.tokens.inset`
      // is recorded as "PlanCard.inset".
      const std::regex through("\\b" + name + (lineAliases ? "\\." : "::") + "(\\w+)");
      for (std::sregex_iterator it(text.begin(), text.end(), through), end; it != end; ++it) {
        // Theme.tokens.<Family> is the direct form, not a read through a property named tokens.
        const auto at = static_cast<std::size_t>(it->position());
        // Six is the length of "Theme.", and the first comparison keeps the subtraction from
        // wrapping near the start of the text. Without this check, a file whose `tokens` property
        // holds PlanCard would turn `Theme.tokens.Composer.idleHeight` into a false
        // "PlanCard.Composer".
        if (at >= 6 && text.compare(at - 6, 6, "Theme.") == 0) continue;
        read.insert(dotted + "." + std::string((*it)[1]));
      }
    }
  };
  for (const char* wing : {"ui", "app"}) {
    for (auto it = fs::recursive_directory_iterator(root / wing); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name == "build" || name == "tests" || name == "bench" || name.starts_with("."))) {
        // Skipping the entry alone would not do: the iterator would still descend into the
        // directory on its next step. A read in a test or benchmark must not count, or a token
        // could pass with no component drawing it.
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      const std::string extension = it->path().extension().string();
      if (it->path() == root / "ui/theme/theme_tokens.h") continue;
      const bool qml = extension == ".qml" || extension == ".js";
      if (!qml && extension != ".cpp" && extension != ".h") continue;
      // Every form of a read, an alias's included, names "tokens" in the
      // file itself: the patterns run only over the files that do.
      const std::string text = qml_sources::contentsOf(it->path());
      if (text.find("tokens") == std::string::npos) continue;
      if (qml) {
        // The patterns run over the masked text, so that a token named only in a comment is not
        // taken for a read.
        scan(qml_sources::masked(text), qmlRead, qmlAlias, qmlFamily, true);
      } else {
        scan(qml_sources::masked(text), cppRead, cppAlias, cppFamily, false);
      }
    }
  }
  return read;
}

TEST(ComponentTokens, EveryMemberOfADrawnComponentIsRead) {
  const fs::path root = qml_sources::sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  const std::set<std::string> read = readTokens(root);
  std::set<std::string> listed;
  for (const Unread& unread : unreadMembers()) {
    // The insertion reports false for a key already present, which is how a duplicate entry shows.
    EXPECT_TRUE(listed.insert(std::string(unread.family) + "." + unread.member).second)
        << unread.family << "." << unread.member << " is listed twice";
    EXPECT_NE(std::string(unread.reason), "");
  }
  std::set<std::string> members;
  for (const Family& family : families()) {
    if (!isComponentFamily(family)) continue;
    for (const std::string& name : family.members) {
      const std::string token = family.dotted + "." + name;
      members.insert(token);
      // Each member is held to exactly one of two states: listed and unread, or read and unlisted.
      // A token that loses its last reader fails here just as a listed one that gains a reader
      // does.
      if (listed.contains(token)) {
        EXPECT_FALSE(read.contains(token)) << token << " is read now: take it off the list of unread members";
      } else {
        EXPECT_TRUE(read.contains(token)) << token << " has no reader: read it where its component draws";
      }
    }
  }
  // Catches entries left behind by a rename. As `members` holds component families only, listing a
  // token of a shared scale such as "Spacing" fails here as well.
  for (const std::string& token : listed) EXPECT_TRUE(members.contains(token)) << token << " is no member";
}

// The scan itself: each form of a read counts, a comment does not.
TEST(ComponentTokens, ScanFindsEachFormOfARead) {
  const fs::path root = fs::path(testing::TempDir()) / "component_tokens_scan";
  // A tree left by an interrupted run would be scanned along with the new files and could add
  // reads of its own.
  fs::remove_all(root);
  fs::create_directories(root / "ui/a");
  // Creates `app` on the way, which the scan needs even with nothing to find there: its directory
  // iterator throws on a folder that does not exist.
  fs::create_directories(root / "app/tests");
  const auto write = [&](const fs::path& file, const std::string& text) {
    std::ofstream(root / file) << text;
  };
  // Three cases in one file: `root.tokens.inset` is read through the property, `idleHeight`
  // directly, and `idleBottomInset` stands in a comment and must not count. Naming the property
  // `tokens` also tries the "Theme." check.
  write("ui/a/One.qml",
        "Item {\n    readonly property var tokens: Theme.tokens.PlanCard\n    x: root.tokens.inset\n"
        "    y: Theme.tokens.Composer.idleHeight\n    // Theme.tokens.Composer.idleBottomInset\n}\n");
  // The C++ counterpart: `messageTopGap` is read through the namespace alias, `actionGap`
  // directly, and `actionHitSide` is named in a block comment only.
  write("ui/a/two.cpp",
        "namespace gaps = tokens::timeline;\ndouble a = gaps::messageTopGap + tokens::composer::actionGap;\n"
        "/* tokens::composer::actionHitSide */\n");
  // A true read, but under a `tests` directory, so `skillNameMaxWidth` must stay out of the
  // result.
  write("app/tests/three.cpp", "double b = tokens::composer::skillNameMaxWidth;\n");
  const std::set<std::string> read = readTokens(root);
  // Removed before the comparison, so that the tree goes whether or not it holds. The sets are
  // compared whole: a false extra read fails the test as a missed one does.
  fs::remove_all(root);
  EXPECT_EQ(read, (std::set<std::string>{"PlanCard.inset", "Composer.idleHeight", "Timeline.messageTopGap",
                                         "Composer.actionGap"}));
}

}  // namespace component_tokens_test
