// The message row's presented rows over a table of message shapes: parts
// without an index, hidden parts under their header, repeated task lists,
// folded runs of tool calls; the divider before the final answer; which prose
// streams and what a user text copies; the bubble's width cap.
#include "ui/conversation/message/message_row_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ui/conversation/message_text_selection.h"

namespace message_row_rules_test {

using namespace varn;
using namespace varn::ui::conversation;
using renderer::DisplayMessage;
using renderer::RenderNode;
namespace R = MessageRowRules;
using Steps = timeline::TimelineStepPresentation::Row;

RenderNode prose(std::string text, bool thinking = false) { return renderer::node::TextBlock{std::move(text), thinking}; }

renderer::ToolCardModel card(std::string id, std::string name, domain::ToolCallState state,
                             std::optional<std::string> args = std::nullopt) {
  renderer::ToolCardModel m;
  m.callID = std::move(id);
  m.name = std::move(name);
  m.title = m.name;
  m.state = state;
  m.argsSummary = std::move(args);
  return m;
}
RenderNode tool(renderer::ToolCardModel m) { return renderer::node::ToolCard{domain::Indirect<renderer::ToolCardModel>(std::move(m))}; }
RenderNode todos(std::string id, const std::string& titles) {
  return tool(card(std::move(id), "todo_write", domain::ToolCallState::done, R"({"todos":[)" + titles + "]}"));
}
RenderNode read(std::string id) { return tool(card(std::move(id), "Read", domain::ToolCallState::done, "a.txt")); }
RenderNode image(std::string ref) {
  renderer::FileThumbModel m;
  m.ref = ref;
  m.name = ref + ".png";
  m.mimeType = "image/png";
  m.inlineSquare = true;
  return renderer::node::FileThumb{m};
}

DisplayMessage message(domain::MessageRole role, std::vector<RenderNode> nodes,
                       std::optional<std::vector<std::int64_t>> parts = std::nullopt,
                       domain::MessageState state = domain::MessageState::done) {
  return DisplayMessage("m1", role, std::move(nodes), false, std::nullopt, state, {}, std::move(parts));
}

// "step:<id>" and "part:<n>", a group marked "+<count>".
std::vector<std::string> shape(const std::vector<R::PresentedRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string s = row.identity();
    if (const auto* c = row.content(); c && c->node.group()) s += "+" + std::to_string(c->node.group()->items.size());
    out.push_back(s);
  }
  return out;
}

const diff::FileEditsAggregation::KeyText keyText = [](std::string_view key) { return std::string(key); };

TEST(MessageRowRules, PresentedRows) {
  Steps header;
  header.headers[1] = {"g1", "Reading files", false};
  header.hiddenParts = {1, 2};
  Steps between;
  between.headers[1] = {"g2", "Step", true};
  struct Case {
    const char* what;
    std::vector<RenderNode> nodes;
    std::optional<std::vector<std::int64_t>> parts;
    Steps steps;
    bool aggregate = false;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nodes past the part indices are not shown", {prose("a"), prose("b"), prose("c")}, std::vector<std::int64_t>{0, 1}, {}, false, {"part:0", "part:1"}},
      {"a hidden part keeps its header", {prose("a"), prose("b", true), read("r1"), prose("c")}, std::nullopt, header, false, {"part:0", "step:g1", "part:3"}},
      {"the same task list twice", {todos("t1", R"({"content":"x","status":"pending"})"), todos("t2", R"({"content":"x","status":"pending"})")}, std::nullopt, {}, false, {"part:0"}},
      {"a changed task list", {todos("t1", R"({"content":"x","status":"pending"})"), todos("t2", R"({"content":"x","status":"completed"})")}, std::nullopt, {}, false, {"part:0", "part:1"}},
      {"a header between equal lists", {todos("t1", R"({"content":"x","status":"pending"})"), todos("t2", R"({"content":"x","status":"pending"})")}, std::nullopt, between, false, {"part:0", "step:g2", "part:1"}},
      {"another node between equal lists", {todos("t1", R"({"content":"x","status":"pending"})"), prose("p"), todos("t2", R"({"content":"x","status":"pending"})")}, std::nullopt, {}, false, {"part:0", "part:1", "part:2"}},
      {"a run of reads folds", {prose("a"), read("r1"), read("r2"), read("r3"), prose("b")}, std::nullopt, {}, true, {"part:0", "part:1+3", "part:4"}},
      {"without folding each read stands", {read("r1"), read("r2")}, std::nullopt, {}, false, {"part:0", "part:1"}},
      {"a header splits a run", {read("r1"), read("r2"), read("r3")}, std::nullopt, between, true, {"part:0", "step:g2", "part:1+2"}},
  };
  for (const auto& c : cases) {
    const auto rows = R::presentedRows(message(domain::MessageRole::agent, c.nodes, c.parts), c.steps, c.aggregate, keyText);
    EXPECT_EQ(shape(rows), c.expected) << c.what;
  }
  // A hidden node between two equal lists does not break the run.
  Steps hidden;
  hidden.hiddenParts = {1};
  const auto rows = R::presentedRows(
      message(domain::MessageRole::agent, {todos("t1", R"({"content":"x","status":"pending"})"), prose("p"),
                                           todos("t2", R"({"content":"x","status":"pending"})")}),
      hidden, false, keyText);
  EXPECT_EQ(shape(rows), (std::vector<std::string>{"part:0"}));
}

TEST(MessageRowRules, FinalAnswerDivider) {
  struct Case {
    const char* what;
    std::vector<RenderNode> nodes;
    bool separates;
    std::optional<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"prose after tool rows", {read("r1"), prose("thinking", true), prose("The answer")}, true, 2},
      {"the last prose counts", {prose("first"), read("r1"), prose("last"), read("r2")}, true, 2},
      {"the answer is the first row", {prose("The answer"), read("r1")}, true, 0},
      {"only thinking and blank prose", {prose("t", true), read("r1"), prose(" \n ")}, true, std::nullopt},
      {"not asked", {read("r1"), prose("The answer")}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rows = R::presentedRows(message(domain::MessageRole::agent, c.nodes), {}, false, keyText);
    EXPECT_EQ(R::finalAnswerIndex(rows, c.separates), c.expected) << c.what;
  }
}

TEST(MessageRowRules, StreamingAndLastText) {
  const std::vector<RenderNode> nodes = {prose("think", true), prose("one"), read("r1"), prose("two"), prose("more", true)};
  EXPECT_FALSE(R::isLastTextNode(nodes[1], nodes));
  EXPECT_FALSE(R::isLastTextNode(nodes[3], nodes));  // the last text block is thinking
  const std::vector<RenderNode> answer = {prose("think", true), prose("one"), read("r1"), prose("two")};
  EXPECT_TRUE(R::isLastTextNode(answer[3], answer));
  EXPECT_FALSE(R::isLastTextNode(answer[1], answer));
  EXPECT_TRUE(R::isStreamingThinkingTail(nodes[4], nodes, true));
  EXPECT_FALSE(R::isStreamingThinkingTail(nodes[4], nodes, false));
  EXPECT_FALSE(R::isStreamingThinkingTail(nodes[0], nodes, true));
  EXPECT_FALSE(R::isStreamingThinkingTail(answer[3], answer, true));  // prose, not thinking
}

TEST(MessageRowRules, UserCopyTextAndBubbleWidth) {
  auto plain = message(domain::MessageRole::user, {prose("hello"), prose("world")});
  EXPECT_EQ(R::userCopyText(plain, std::string("given")), "given");
  EXPECT_EQ(R::userCopyText(plain, std::nullopt), std::nullopt);
  auto annotated = plain;
  annotated.annotations.push_back({});
  EXPECT_EQ(R::userCopyText(annotated, std::string("given")), "hello\nworld");
  auto empty = message(domain::MessageRole::user, {prose("")});
  empty.annotations.push_back({});
  EXPECT_EQ(R::userCopyText(empty, std::string("given")), std::nullopt);

  const std::vector<std::pair<double, std::optional<double>>> widths = {
      {0, std::nullopt}, {-3, std::nullopt}, {std::nan(""), std::nullopt}, {400, 288}, {500, 307}};
  for (const auto& [row, cap] : widths) EXPECT_EQ(R::userBubbleMaxWidth(row), cap) << row;
}

TEST(MessageRowRules, SentImagesStripAndNote) {
  auto withImages = message(domain::MessageRole::user, {image("a"), prose("look"), image("b")}, std::nullopt,
                            domain::MessageState::unknown);
  const auto layout = R::sentImageLayout(withImages);
  ASSERT_TRUE(layout);
  const auto thumbs = R::stripThumbs(withImages);
  ASSERT_EQ(thumbs.size(), layout->visualOrder.size());
  for (std::size_t i = 0; i < thumbs.size(); ++i) EXPECT_EQ(thumbs[i].ref, layout->visualOrder[i]);
  const R::StripFiles strip(layout);
  for (const auto& thumb : thumbs) EXPECT_TRUE(strip.shows(thumb)) << thumb.ref;
  renderer::FileThumbModel other;
  other.ref = "c";
  EXPECT_FALSE(strip.shows(other));
  // A file of a message without sent images is drawn as its card.
  EXPECT_FALSE(R::StripFiles(std::nullopt).shows(thumbs[0]));
  EXPECT_TRUE(R::showsUnknownImagesNote(withImages));
  EXPECT_TRUE(R::stacksTrailing(withImages));
  auto done = withImages;
  done.state = domain::MessageState::done;
  EXPECT_FALSE(R::showsUnknownImagesNote(done));
  const auto agent = message(domain::MessageRole::agent, {prose("hi")});
  EXPECT_FALSE(R::stacksTrailing(agent));
  EXPECT_FALSE(R::showsUnknownImagesNote(agent));
}

// Each square takes the name and type of its own file; a square without a
// model of its own is named by its reference and asks for a JPEG.
TEST(MessageRowRules, SentImageSquares) {
  renderer::UserSentImageLayout layout;
  layout.visualOrder = {"c", "b", "a"};
  renderer::FileThumbModel typed;
  typed.ref = "c";
  typed.name = "shot.png";
  typed.mimeType = "image/png";
  renderer::FileThumbModel untyped;
  untyped.ref = "b";
  untyped.name = "scan";
  EXPECT_EQ(R::sentImageSquares(layout, {typed, untyped}),
            (std::vector<R::SentImageSquare>{{"c", "shot.png", "image/png"}, {"b", "scan", "image/jpeg"},
                                             {"a", "a", "image/jpeg"}}));
}

TEST(MessageRowRules, PreviewPixelsAndIdentifier) {
  struct Case {
    double side, scale;
    std::optional<std::int64_t> pixels;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {{80, 2, 160},          {80, 3, 240},      {80, 1.25, 100}, {80, 1.26, 101}, {80, 0, std::nullopt},
                        {80, -1, std::nullopt}, {80, std::nan(""), std::nullopt}, {80, inf, std::nullopt},
                        {1e300, 1e10, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.side) + " x " + std::to_string(c.scale));
    EXPECT_EQ(R::previewPixels(c.side, c.scale), c.pixels);
  }
  EXPECT_EQ(R::sentImageIdentifier(48213, false), "history-image.thumbnail.48213");
  EXPECT_EQ(R::sentImageIdentifier(48213, true), "history-image.thumbnail.48213.rendered");
  EXPECT_EQ(R::sentImageIdentifier(std::nullopt, true), std::nullopt);
}

TEST(MessageRowRules, FileGlyphByCaseSensitiveType) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"image/png", "photo"}, {"text/plain", "doc.text"}, {"application/pdf", "doc"},
      {std::nullopt, "doc"},  {"IMAGE/PNG", "doc"},       {"TEXT/plain", "doc"}};
  for (const auto& [type, glyph] : cases) EXPECT_EQ(R::fileGlyph(type), glyph) << type.value_or("(none)");
}

// A selection offers each action that is there, and nothing for a passage
// made only of white space and line breaks.
TEST(MessageTextSelection, ASelectionOffersTheActionsThatAreThere) {
  using Offer = MessageTextSelection::Offer;
  struct Case {
    const char* selected;
    bool annotates;
    bool savesPrompt;
    Offer offer;
  } cases[] = {
      {"retries = 3", true, false, {true, false}},   {"retries = 3", false, true, {false, true}},
      {"retries = 3", true, true, {true, true}},     {"retries = 3", false, false, {false, false}},
      {" \n\t \r\n", true, true, {false, false}}, {"", true, true, {false, false}},
      {"  x  ", true, false, {true, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageTextSelection::offer(c.selected, c.annotates, c.savesPrompt), c.offer) << '"' << c.selected << '"';
  }
  EXPECT_FALSE((Offer{}).any());
}

// A block's selection measures at the block's nominal size scaled as the
// body is, in whole points with halves away from zero; a block without a
// nominal size gives none, whatever the body size.
TEST(MessageBlockSelection, TheSelectionsPointSizeFollowsTheBodySize) {
  const struct {
    std::optional<double> pointSize;
    double body;
    std::optional<double> expected;
  } cases[] = {
      {std::nullopt, 17, std::nullopt},
      {std::nullopt, 40, std::nullopt},
      {14, 17, 14},      // the default text size keeps the nominal size
      {14, 21, 17},      // 17.29…
      {22, 21, 27},      // a level-1 heading: 27.18…
      {20, 40, 47},      // the largest text size: 47.06…
      {17, 25.5, 26},    // 25.5: a half goes up
      {1, 25.5, 2},      // 1.5
      {17, 8.5, 9},      // half the body size: 8.5
      {-17, 8.5, -9},    // and a negative half goes down
      {14, 8.5, 7},
      {0, 21, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageBlockSelection::selectionPointSize(c.pointSize, c.body), c.expected)
        << (c.pointSize ? std::to_string(*c.pointSize) : "none") << " at " << c.body;
  }
}

// The two values the timeline gathers: false when nobody reports; false and
// true in either order give true; once true, the next value is not asked.
template <class Key>
void expectGathersWithALazyOr() {
  EXPECT_FALSE(Key::defaultValue());
  const auto gather = [](std::vector<bool> reports, int* asked) {
    bool value = Key::defaultValue();
    for (const bool report : reports) value = Key::reduce(value, [&] { return ++*asked, report; });
    return value;
  };
  int asked = 0;
  EXPECT_FALSE(gather({}, &asked));
  EXPECT_FALSE(gather({false, false}, &asked));
  EXPECT_TRUE(gather({false, true}, &asked));
  asked = 0;
  EXPECT_TRUE(gather({true, false, false}, &asked));
  EXPECT_EQ(asked, 1);  // only the first report was asked for
}

// A text view's selected text as its passage: its paragraph and line
// separators are line breaks, an inline object's mark goes, the rest stays.
TEST(MessageTextSelection, TheSelectedTextBecomesItsPassage) {
  const struct {
    const char* selected;
    const char* passage;
  } cases[] = {
      {"plain words", "plain words"},
      {"one\u2029two", "one\ntwo"},
      {"one\u2028two\u2029", "one\ntwo\n"},
      {"see \uFFFCdocs", "see docs"},
      {"caf\u00E9 \u2014 \U0001F600", "caf\u00E9 \u2014 \U0001F600"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageTextSelection::passage(c.selected), c.passage) << c.selected;
  // A passage of separators alone is blank: it offers nothing.
  EXPECT_FALSE(MessageTextSelection::offer(MessageTextSelection::passage("\u2029\uFFFC"), true, true).any());
}

// A selection's actions stand clear of its words, inside the window: below
// it in the list's room, else above, else beside, else beyond the room;
// across at the selection's start (its right for right-to-left lines),
// kept inside; none once the selection has left the room.
TEST(MessageTextSelection, ItsActionsStandClearOfItsWords) {
  using Box = MessageTextSelection::Box;
  constexpr double kGap = MessageTextSelection::kActionsGap;
  const Box window{0, 0, 560, 520};
  const Box room{0, 60, 560, 300};  // under the bar, over the composer
  constexpr double kWidth = 150;
  constexpr double kHeight = 32;
  const struct {
    const char* name;
    Box selection;
    bool rightToLeft;
    std::optional<Box> place;
  } cases[] = {
      {"below a line", {40, 100, 80, 24}, false, Box{40, 124 + kGap, kWidth, kHeight}},
      {"right to left: its right edges on the selection's", {300, 100, 80, 24}, true,
       Box{380 - kWidth, 124 + kGap, kWidth, kHeight}},
      {"near the end of the line: kept inside", {500, 100, 50, 24}, false,
       Box{560 - kWidth, 124 + kGap, kWidth, kHeight}},
      {"at the room's foot: above", {40, 320, 80, 24}, false, Box{40, 320 - kGap - kHeight, kWidth, kHeight}},
      {"filling the room's height: beside it", {16, 50, 200, 320}, false, Box{216 + kGap, 60, kWidth, kHeight}},
      {"right to left, beside it: before its start", {300, 50, 200, 320}, true,
       Box{300 - kGap - kWidth, 60, kWidth, kHeight}},
      {"across the room: below it, over the composer", {0, 50, 560, 320}, false,
       Box{0, 370 + kGap, kWidth, kHeight}},
      {"across the window: at its foot", {0, -40, 560, 600}, false, Box{0, 520 - kHeight, kWidth, kHeight}},
      {"under the bar still: below it", {40, 30, 80, 40}, false, Box{40, 70 + kGap, kWidth, kHeight}},
      {"scrolled above the room", {40, 20, 80, 40}, false, std::nullopt},
      {"scrolled under the composer", {40, 360, 80, 24}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Box> place = MessageTextSelection::actionsPlace(c.selection, kWidth, kHeight, room, window,
                                                                        c.rightToLeft);
    ASSERT_EQ(place.has_value(), c.place.has_value());
    if (!place) continue;
    EXPECT_EQ(*place, *c.place);
    // Never over the words, unless nowhere in the window is clear of them.
    const bool over = place->x < c.selection.right() && c.selection.x < place->right() &&
                      place->y < c.selection.bottom() && c.selection.y < place->bottom();
    EXPECT_EQ(over, c.selection.height > window.height);
    EXPECT_GE(place->x, window.x);
    EXPECT_LE(place->right(), window.right());
    EXPECT_GE(place->y, window.y);
    EXPECT_LE(place->bottom(), window.bottom());
  }
}

TEST(MessageTextSelection, TheTimelinesValuesCombineWithALazyOr) {
  expectGathersWithALazyOr<TimelineTextSelectionPresented>();
  expectGathersWithALazyOr<TimelineAwaitingInitialAnchor>();
}

}  // namespace message_row_rules_test
