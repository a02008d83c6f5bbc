/*
 * Exercises a recorder that gathers window, theme, surface and subview reports, and the snapshot
 * it builds from them together with a route, build info and time. The recorder keeps its state
 * between snapshots and joins the separate reports when one is taken, so several tests report,
 * take a snapshot, report again and compare. The other half pins the snapshot's JSON, as exact
 * text and as documents the decoder must refuse. A fixed capture time keeps the expected text
 * constant.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "observability/automation/ui_observation.h"
#include "observability/automation/ui_observation_recorder.h"
#include "observability/automation/wire_json.h"
#include "support/tests/expect_raises.h"

namespace varn::observability {
namespace ui_observation_test {

using support::DecodeError;
using Subview = UIObservationSurface::Subview;
using Token = UIObservationTheme::Token;
using TokenValue = UIObservationTheme::TokenValue;

const support::Date kAt = support::Date::fromUnixSeconds(1767312000.5);
const UIObservationSnapshot::BuildInfo kBuild{.sha = "abc", .version = "1", .configuration = "Debug"};

UIObservationSurface surface(std::string id) {
  return UIObservationSurface{.id = std::move(id), .frame = {0, 0, 10, 10}, .visible = true, .hittable = true};
}

Subview subview(std::string role, std::optional<std::int64_t> index, double x = 0) {
  return Subview{.role = std::move(role), .frame = {x, 0, 1, 1}, .index = index};
}

// Role and index of each subview of the snapshot's only surface, and each
// one's x.
std::vector<std::string> subviewNames(const UIObservationSnapshot& snapshot) {
  std::vector<std::string> names;
  // An unexpected number of surfaces gives an empty list, so a wrong set-up shows as a mismatch
  // and not as an access out of range. An absent list of subviews gives the same result as an
  // empty one.
  if (snapshot.surfaces.size() != 1 || !snapshot.surfaces[0].subviews) return names;
  for (const Subview& s : *snapshot.surfaces[0].subviews) {
    // A row with index 2 at x 7 becomes "row2@7"; without an index it is "row-@7".
    names.push_back(s.role + (s.index ? std::to_string(*s.index) : "-") + "@" + std::to_string(int(s.frame.x)));
  }
  return names;
}

TEST(UIObservationSnapshot, WritesTheMinimalDocumentByteForByte) {
  UIObservationRecorder recorder;
  const UIObservationSnapshot snapshot = recorder.snapshot({.page = SemanticRoutePage::home}, kBuild, kAt);
  // A recorder that was told nothing still yields a full document: zeros, false values and empty
  // lists are written out, and what may be missing is an optional without a value.
  const std::string fixture =
      R"({"build":{"configuration":"Debug","sha":"abc","version":"1"},"capturedAt":"2026-01-02T00:00:00.500Z",)"
      R"("route":{"page":"home"},"schema":"varn.ui-observation\/v1","surfaces":[],)"
      R"("theme":{"appearance":"light","tokens":[]},)"
      R"("window":{"appearance":"light","dynamicType":"unspecified","height":0,"horizontalSizeClass":"unspecified",)"
      R"("orientation":"portrait","reduceMotion":false,"reduceTransparency":false,)"
      R"("safeAreaInsets":{"bottom":0,"leading":0,"top":0,"trailing":0},"scale":0,)"
      R"("verticalSizeClass":"unspecified","width":0}})";
  EXPECT_EQ(snapshot.wireJSON(), fixture);
  EXPECT_EQ(UIObservationSnapshot::fromWireJSON(fixture), snapshot);
}

TEST(UIObservationSnapshot, ASurfaceAndASubviewWriteOnlyWhatTheyHold) {
  EXPECT_EQ(wire::text(surface("s")),
            R"({"frame":{"height":10,"width":10,"x":0,"y":0},"hittable":true,"id":"s",)"
            R"("safeAreaInsets":{"bottom":0,"leading":0,"top":0,"trailing":0},"visible":true})");
  UIObservationSurface withEmpty = surface("s");
  // A list that is set but empty is written as [], which a reader can tell from a surface holding
  // no list.
  withEmpty.subviews = std::vector<Subview>{};
  EXPECT_NE(wire::text(withEmpty).find(R"("subviews":[])"), std::string::npos);
  EXPECT_EQ(wire::text(subview("row", std::nullopt)), R"({"frame":{"height":1,"width":1,"x":0,"y":0},"role":"row"})");
  // Reading is wider than writing: an explicit null counts as absent, though the encoder leaves
  // the key out.
  EXPECT_EQ(wire::fromText<Subview>(R"({"frame":{"height":1,"width":1,"x":0,"y":0},"role":"row","index":null})"),
            subview("row", std::nullopt));
  const UIObservationFrame frame{.x = 10, .y = 5, .width = 30, .height = 20};
  EXPECT_EQ(frame.maxX(), 40);
  EXPECT_EQ(frame.maxY(), 25);
  EXPECT_EQ(wire::text(frame), R"({"height":20,"width":30,"x":10,"y":5})");
}

TEST(UIObservationTheme, TokensWriteTheirValueFlatAndReadItByTheirKind) {
  const Token color{.path = "accent", .kind = UIObservationTheme::TokenKind::color, .value = TokenValue::color("#FF0000")};
  const Token length{.path = "gap", .kind = UIObservationTheme::TokenKind::length, .value = TokenValue::length(8.5)};
  EXPECT_EQ(wire::text(color), R"({"kind":"color","path":"accent","value":"#FF0000"})");
  EXPECT_EQ(wire::text(length), R"({"kind":"length","path":"gap","value":8.5})");
  EXPECT_EQ(wire::fromText<Token>(wire::text(color)), color);
  EXPECT_EQ(wire::fromText<Token>(wire::text(length)), length);
  // One defect per text: a value of the wrong type for its kind (twice), no kind, an unknown kind,
  // no path, a null value. The kind decides which type is read, and the string "8" is not
  // converted to a number.
  for (const char* text : {R"({"kind":"length","path":"gap","value":"8"})", R"({"kind":"color","path":"a","value":1})",
                           R"({"path":"a","value":"#000"})", R"({"kind":"size","path":"a","value":1})",
                           R"({"kind":"color","value":"#000"})", R"({"kind":"color","path":"a","value":null})"}) {
    EXPECT_THROW(wire::fromText<Token>(text), DecodeError) << text;
  }
  // A value on its own writes no kind, since that key belongs to the token. Its decoder looks for
  // the kind beside the value in the same object, so it cannot read back what it wrote alone.
  EXPECT_EQ(wire::text(TokenValue::length(2)), R"({"value":2})");
  EXPECT_THROW(wire::fromText<TokenValue>(R"({"value":2})"), DecodeError);  // no kind to pick the case
  EXPECT_EQ(wire::fromText<TokenValue>(R"({"kind":"length","value":2})"), TokenValue::length(2));
}

TEST(UIObservationSnapshot, EnumerationsAndRequiredMembersFailTheWholeDocument) {
  UIObservationRecorder recorder;
  UIObservationWindow window = UIObservationRecorder::defaultWindow();
  window.orientation = UIObservationOrientation::portraitUpsideDown;
  recorder.updateWindow(window);
  const std::string text = recorder.snapshot({.page = SemanticRoutePage::home}, kBuild, kAt).wireJSON();
  ASSERT_NE(text.find(R"("orientation":"portraitUpsideDown")"), std::string::npos);
  EXPECT_EQ(UIObservationSnapshot::fromWireJSON(text).window.orientation, UIObservationOrientation::portraitUpsideDown);

  // Changes the first occurrence, which must exist: otherwise find gives npos and replace throws
  // std::out_of_range before any decoding. The brace in "width":0} picks out the window's width,
  // the last key of its object.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  for (const std::string& bad : {replaced("portraitUpsideDown", "PortraitUpsideDown"),
                                 replaced("portraitUpsideDown", "sideways"), replaced(R"("leading":0,)", ""),
                                 replaced(R"("page":"home")", R"("page":"garden")"),
                                 replaced("2026-01-02T00:00:00.500Z", "yesterday"),
                                 replaced(R"("width":0})", R"("width":"0"})")}) {
    EXPECT_THROW(UIObservationSnapshot::fromWireJSON(bad), DecodeError) << bad;
  }
  // Unlike an unknown page or orientation, an unknown schema is kept as read.
  EXPECT_EQ(UIObservationSnapshot::fromWireJSON(replaced(R"(varn.ui-observation\/v1)", "other")).schema, "other");
}

TEST(UIObservationSnapshot, ANumberJsonCannotCarryFailsTheEncode) {
  UIObservationRecorder recorder;
  UIObservationSurface broken = surface("s");
  broken.frame.width = std::nan("");
  // The recorder takes the NaN without complaint; the error comes when the snapshot is encoded.
  recorder.updateSurface(broken);
  EXPECT_RAISES(support::JsonWriteError::invalidValue, {
    recorder.snapshot({.page = SemanticRoutePage::home}, kBuild, kAt).wireJSON();
  }) << "NaN was written";
}

TEST(UIObservationRecorder, ANewRecorderGivesTheDefaultWindowAndTheWindowsAppearanceLeadsTheTheme) {
  UIObservationRecorder recorder;
  recorder.updateTheme({{.path = "bg", .kind = UIObservationTheme::TokenKind::color, .value = TokenValue::color("#fff")}});
  EXPECT_EQ(recorder.snapshot({}, kBuild, kAt).theme.appearance, UIObservationAppearance::light);
  UIObservationWindow dark = UIObservationRecorder::defaultWindow();
  dark.appearance = UIObservationAppearance::dark;
  // The appearance is not passed with the tokens. The theme gets it from the window when the
  // snapshot is taken, so a window update that follows the theme still changes it.
  recorder.updateWindow(dark);
  const UIObservationSnapshot snapshot = recorder.snapshot({}, kBuild, kAt);
  EXPECT_EQ(snapshot.theme.appearance, UIObservationAppearance::dark);
  EXPECT_EQ(snapshot.theme.tokens.size(), 1u);
  EXPECT_EQ(snapshot.schema, UIObservationSnapshot::schemaValue);
  EXPECT_EQ(recorder.snapshot({}, kBuild, kAt), snapshot);  // taking one changes nothing
}

TEST(UIObservationRecorder, SurfacesComeOutByIdAndAReportReplacesTheWholeSurface) {
  UIObservationRecorder recorder;
  for (const char* id : {"settings", "Home", "composer"}) recorder.updateSurface(surface(id));
  // Two reports follow for the same id. The second holds neither a count nor a content flag, and
  // both come out unset, so a report is not merged with the one before it.
  UIObservationSurface counted = surface("composer");
  counted.visibleElementCount = 4;
  counted.hasContent = true;
  recorder.updateSurface(counted);
  UIObservationSurface replaced = surface("composer");
  replaced.hittable = false;
  recorder.updateSurface(replaced);
  recorder.updateSubview(subview("row", 1), "composer");
  const UIObservationSnapshot snapshot = recorder.snapshot({}, kBuild, kAt);
  ASSERT_EQ(snapshot.surfaces.size(), 3u);
  // Ids compare by character code, so the capital in "Home" puts it ahead of "composer".
  EXPECT_EQ(snapshot.surfaces[0].id, "Home");
  EXPECT_EQ(snapshot.surfaces[1].id, "composer");
  EXPECT_EQ(snapshot.surfaces[2].id, "settings");
  EXPECT_EQ(snapshot.surfaces[1].visibleElementCount, std::nullopt);  // nothing survives a report
  EXPECT_EQ(snapshot.surfaces[1].hasContent, std::nullopt);
  EXPECT_FALSE(snapshot.surfaces[1].hittable);
  ASSERT_TRUE(snapshot.surfaces[1].subviews);
  EXPECT_EQ(snapshot.surfaces[1].subviews->size(), 1u);
}

TEST(UIObservationRecorder, SubviewsAreKeptOnePerRoleAndIndexAndSortedBySnapshot) {
  struct Report {
    const char* role;
    std::optional<std::int64_t> index;
    double x;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    std::vector<std::string> expected;
  };
  // Role and index together identify a subview, and an absent index differs from 0 there, although
  // both sort as 0. Ties keep the report order, so the sort must be stable. In the second case the
  // repeated "cell" without an index leaves its first place and is appended, giving cell0, cell-;
  // the two tie on index and role and stay that way. In the third, the absent indexes sort before
  // 1, and "cell" goes before "row" among them.
  const Case cases[] = {
      {"a repeated report replaces, with its new frame", {{"row", 2, 1}, {"row", 2, 7}}, {"row2@7"}},
      {"a repeat moves to the end of the report order",
       {{"cell", std::nullopt, 1}, {"cell", 0, 2}, {"cell", std::nullopt, 3}},
       {"cell0@2", "cell-@3"}},
      {"by index (absent as 0), then by role",
       {{"row", std::nullopt, 1}, {"cell", 1, 2}, {"cell", std::nullopt, 3}},
       {"cell-@3", "row-@1", "cell1@2"}},
      {"no index and index 0 are two subviews, kept in report order",
       {{"cell", std::nullopt, 1}, {"cell", 0, 2}},
       {"cell-@1", "cell0@2"}},
  };
  for (const Case& c : cases) {
    UIObservationRecorder recorder;
    recorder.updateSurface(surface("s"));
    for (const Report& r : c.reports) recorder.updateSubview(subview(r.role, r.index, r.x), "s");
    EXPECT_EQ(subviewNames(recorder.snapshot({}, kBuild, kAt)), c.expected) << c.name;
  }
}

TEST(UIObservationRecorder, SubviewsJoinTheirSurfaceOnlyAtSnapshotTime) {
  UIObservationRecorder recorder;
  UIObservationSurface own = surface("s");
  // With b listed before a, this shows that the surface's own list passes through unsorted while
  // no subview has been reported separately.
  own.subviews = std::vector<Subview>{subview("b", 2), subview("a", 1)};
  recorder.updateSurface(own);
  EXPECT_EQ(subviewNames(recorder.snapshot({}, kBuild, kAt)), (std::vector<std::string>{"b2@0", "a1@0"}));
  // One reported subview displaces the surface's own list as a whole: b2 and a1 are gone, not
  // joined by c5.
  recorder.updateSubview(subview("c", 5), "s");
  EXPECT_EQ(subviewNames(recorder.snapshot({}, kBuild, kAt)), (std::vector<std::string>{"c5@0"}));

  // Reported before the surface, they show once it comes; a removal takes them away.
  recorder.updateSubview(subview("early", 1), "later");
  EXPECT_EQ(recorder.snapshot({}, kBuild, kAt).surfaces.size(), 1u);
  recorder.updateSurface(surface("later"));
  const UIObservationSnapshot joined = recorder.snapshot({}, kBuild, kAt);
  ASSERT_EQ(joined.surfaces.size(), 2u);
  // "later" sorts before "s", hence position 0.
  ASSERT_TRUE(joined.surfaces[0].subviews);
  EXPECT_EQ(joined.surfaces[0].subviews->at(0).role, "early");
  // Adding the surface again afterwards shows that the subview has left the recorder and was not
  // just hidden along with its surface.
  recorder.removeSurface("later");
  recorder.updateSurface(surface("later"));
  EXPECT_EQ(recorder.snapshot({}, kBuild, kAt).surfaces[0].subviews, std::nullopt);
  recorder.removeSurface("nothing-here");
}

}  // namespace ui_observation_test
}  // namespace varn::observability
