/*
 * Checks how the console records pass through `wire::text` and `wire::fromText`: which members are
 * required, how absent, null and empty differ, and that contradictory values are carried without
 * judgement. `minimalFacet` and `facetText` hold the same value as a struct and as JSON, and the
 * facet tests build on that pair, so a change to one needs the same change in the other.
 */
#include <gtest/gtest.h>

#include <string>

#include "observability/automation/semantic_console.h"
#include "observability/automation/wire_json.h"

namespace varn::observability {
namespace semantic_console_test {

using support::DecodeError;

// Sets the required members and leaves the optional ones absent. The first test compares its text
// with `facetText("")` exactly, so a member added here must also go into that string, in sorted
// position.
SemanticConsoleFacet minimalFacet() {
  return SemanticConsoleFacet{.open = true, .docked = false, .bodyKind = SemanticConsoleBody::hostTerm,
                              .reasoningStep = 2, .needsCount = 0, .skinId = "amber"};
}

// The facet of `minimalFacet` as JSON, with `extra` members added inside.
std::string facetText(const std::string& extra) {
  // `extra` follows the last member, so it has to begin with a comma. Keys added this way stand
  // out of sorted order, which is fine for decoding but would not match what `wire::text` writes.
  return R"({"bodyKind":"hostTerm","docked":false,"needsCount":0,"open":true,"reasoningStep":2,"skinId":"amber")" +
         extra + "}";
}

TEST(SemanticConsoleFacet, WritesOnlyItsRequiredKeysWhenNothingElseIsThere) {
  EXPECT_EQ(wire::text(minimalFacet()), facetText(""));
  EXPECT_EQ(wire::fromText<SemanticConsoleFacet>(facetText("")), minimalFacet());
}

TEST(SemanticConsoleFacet, EachEnumerationTakesOnlyItsOwnTexts) {
  struct Case {
    std::string extra;
    bool decodes;
  };
  // Fields with overlapping vocabularies are tried against each other: "needs" is valid for both
  // `route` and `guiMode`, while "projectList" is a route only. In the same way "carrierLost"
  // names both a carrier and an overlay, but "exitRow" is an overlay and must be refused as a
  // carrier.
  const Case cases[] = {
      {R"(,"route":"projectList")", true},
      {R"(,"route":"needs","guiMode":"needs")", true},  // shared texts, each in its own field
      {R"(,"guiMode":"projectList")", false},
      {R"(,"guiMode":"transcript")", false},
      {R"(,"route":"agents")", false},
      {R"(,"placeholderKind":"s0a")", true},
      {R"(,"placeholderKind":"sOa")", false},  // the letter O, not the digit
      {R"(,"carrier":"carrierLost")", true},
      {R"(,"carrier":"exitRow")", false},
      {R"(,"bootPhase":null)", true},
  };
  for (const Case& c : cases) {
    if (c.decodes) {
      EXPECT_NO_THROW(wire::fromText<SemanticConsoleFacet>(facetText(c.extra))) << c.extra;
    } else {
      EXPECT_THROW(wire::fromText<SemanticConsoleFacet>(facetText(c.extra)), DecodeError) << c.extra;
    }
  }
  // Written out in full because `facetText` can only add members, not drop or alter a required
  // one. For a required member null is as wrong as absence, as the two `skinId` rows show.
  for (const char* text : {
           R"({"bodyKind":"HostTerm","docked":false,"needsCount":0,"open":true,"reasoningStep":2,"skinId":"a"})",
           R"({"bodyKind":"hostTerm","docked":false,"needsCount":0,"open":true,"reasoningStep":2})",
           R"({"bodyKind":"hostTerm","docked":false,"needsCount":0,"open":true,"reasoningStep":2,"skinId":null})",
           R"({"bodyKind":"hostTerm","docked":false,"needsCount":0,"open":true,"skinId":"a"})",
       }) {
    EXPECT_THROW(wire::fromText<SemanticConsoleFacet>(text), DecodeError) << text;
  }
}

TEST(SemanticConsoleFacet, CarriesDisagreeingAndNegativeValuesUnchanged) {
  // The values contradict each other on purpose: step 9 of 3, a cursor at row 30 in a grid of 24
  // rows, page 7 of 2, item 12 of 3. Encoding and decoding must neither clamp nor refuse them, so
  // that a reader sees the state as it was reported.
  SemanticConsoleFacet facet = minimalFacet();
  facet.bodyKind = SemanticConsoleBody::tuiProgram;
  facet.placeholderKind = SemanticConsolePlaceholderKind::s0b;  // beside a program body
  facet.macroGating = SemanticConsoleFacet::MacroGating{.step = 9, .total = 3};
  facet.needsCount = -4;
  facet.inlineInput = SemanticConsoleFacet::InlineInput{.present = true, .charCount = -1};
  facet.layout = SemanticConsoleLayout{.grid = {80, 24}, .cursor = SemanticConsoleLayout::Cursor{.row = 30, .col = 99},
                                       .windowing = SemanticConsoleLayout::Windowing{.page = 7, .totalPages = 2},
                                       .selectedIndex = 12, .itemCount = 3,
                                       .overlays = {SemanticConsoleOverlay::carrierLost,
                                                    SemanticConsoleOverlay::exitRow,
                                                    SemanticConsoleOverlay::carrierLost}};
  const std::string text = wire::text(facet);
  // Overlays form a sequence, not a set: the repeated "carrierLost" has to survive, and in its
  // place.
  EXPECT_NE(text.find(R"("overlays":["carrierLost","exitRow","carrierLost"])"), std::string::npos) << text;
  EXPECT_EQ(wire::fromText<SemanticConsoleFacet>(text), facet);
  EXPECT_EQ(wire::text(wire::fromText<SemanticConsoleFacet>(text)), text);

  // The same three overlays in another order must compare unequal; otherwise the round trip above
  // could not notice a changed order.
  SemanticConsoleFacet reordered = facet;
  reordered.layout->overlays = {SemanticConsoleOverlay::exitRow, SemanticConsoleOverlay::carrierLost,
                                SemanticConsoleOverlay::carrierLost};
  EXPECT_NE(reordered, facet);
}

TEST(SemanticConsoleFacet, AbsentAndEmptyAreDifferentValues) {
  SemanticConsoleFacet noPhase = minimalFacet();
  SemanticConsoleFacet emptyPhase = minimalFacet();
  emptyPhase.bootPhase = "";
  EXPECT_NE(noPhase, emptyPhase);
  EXPECT_EQ(wire::text(emptyPhase),
            R"({"bodyKind":"hostTerm","bootPhase":"","docked":false,"needsCount":0,"open":true,"reasoningStep":2,)"
            R"("skinId":"amber"})");

  const SemanticConsoleFacet::NewThreadSheet without{.present = true, .submitEnabled = false};
  // Starts as a copy, so the present but empty list is the only difference. A writer that skipped
  // empty lists would give both the same text and lose the distinction.
  SemanticConsoleFacet::NewThreadSheet withEmpty = without;
  withEmpty.directories = std::vector<std::string>{};
  EXPECT_EQ(wire::text(without), R"({"present":true,"submitEnabled":false})");
  EXPECT_EQ(wire::text(withEmpty), R"({"directories":[],"present":true,"submitEnabled":false})");
  EXPECT_NE(without, withEmpty);
}

TEST(SemanticConsoleRecords, EmptyOptionalRecordsWriteEmptyObjectsAndRequiredMembersStayRequired) {
  EXPECT_EQ(wire::text(SemanticConsoleScroll{}), "{}");
  EXPECT_EQ(wire::fromText<SemanticConsoleScroll>("{}"), SemanticConsoleScroll{});
  EXPECT_EQ(wire::text(SemanticConsoleActionReceipt{}), "{}");
  EXPECT_EQ(wire::fromText<SemanticConsoleActionReceipt>(R"({"matched":null})"), SemanticConsoleActionReceipt{});
  // `overlays` is required, so an empty list is still written as `[]`. The first refused layout
  // below omits the key and must fail, which means a writer that dropped it would produce text its
  // own reader rejects.
  EXPECT_EQ(wire::text(SemanticConsoleLayout{.grid = {80, 24}}), R"({"grid":{"cols":80,"rows":24},"overlays":[]})");
  EXPECT_EQ(wire::text(SemanticConsolePerf::FrameStats{.windowSize = 60}), R"({"windowSize":60})");
  EXPECT_EQ(wire::fromText<SemanticConsolePerf::FrameStats>(R"({"p95Ms":null,"windowSize":60})"),
            SemanticConsolePerf::FrameStats{.windowSize = 60});

  for (const char* text : {R"({"grid":{"cols":80,"rows":24}})", R"({"grid":{"cols":80,"rows":24},"overlays":["banner"]})",
                           R"({"grid":{"cols":80},"overlays":[]})"}) {
    EXPECT_THROW(wire::fromText<SemanticConsoleLayout>(text), DecodeError) << text;
  }
  EXPECT_THROW(wire::fromText<SemanticConsolePerf>(
                   R"({"frameTick":{"windowSize":1},"snapshotGenMs":2,"droppedTicks":0})"),
               DecodeError);
  // A facet whose layout lacks its overlays fails as a whole.
  EXPECT_THROW(wire::fromText<SemanticConsoleFacet>(facetText(R"(,"layout":{"grid":{"cols":1,"rows":1}})")),
               DecodeError);
}

}  // namespace semantic_console_test
}  // namespace varn::observability
