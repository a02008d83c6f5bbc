// The rules of the accessories the composer embeds: attention budgets, the
// waveform frame, attachment strips and cards, approval modes, the effort
// track and the model settings panel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ui/conversation/composer/approval_presentation.h"
#include "ui/conversation/composer/attachment_rules.h"
#include "ui/conversation/composer/attention_layout.h"
#include "ui/conversation/composer/effort_track.h"
#include "ui/conversation/composer/model_settings_rules.h"
#include "ui/conversation/composer/skill_catalog_status.h"
#include "ui/conversation/composer/waveform_frame.h"
#include "ui/conversation/tests/view_test_support.h"

namespace varn::ui::conversation {
namespace composer_accessories_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// --- attention budgets --------------------------------------------------------------

TEST(AttentionLayout, WidthsOfCardSidebarAndPagination) {
  struct Case {
    double available, card, sidebar;
  } cases[] = {
      {75, 75, 54}, {76, 44, 54.72}, {1000, 560, 320}, {100, 68, 72}, {-5, 0, 0}, {kNaN, 0, 0}, {kInfinity, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(AttentionLayout::cardWidth(c.available), c.card) << c.available;
    EXPECT_DOUBLE_EQ(AttentionLayout::sidebarWidth(c.available), c.sidebar) << c.available;
  }
  struct Pages {
    std::int64_t count;
    double width;
  } pages[] = {{0, 0}, {1, 44}, {3, 148}, {9, 252}, {-2, 0}};
  for (const Pages& p : pages) EXPECT_DOUBLE_EQ(AttentionLayout::paginationWidth(p.count), p.width) << p.count;
}

// The conversation's column holds the card with its margins: the window
// itself up to 592 points, then 592 however wide the window; the card's
// step at 76 points leaves the column whole; a width that is no length is
// no column.
TEST(AttentionLayout, TheColumnHoldsTheCardWithItsMargins) {
  struct Case {
    double available, column;
  } cases[] = {
      {560, 560}, {592, 592}, {593, 592}, {1280, 592}, {75, 75}, {76, 76}, {0, 0}, {-5, 0}, {kNaN, 0}, {kInfinity, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(AttentionLayout::columnWidth(c.available), c.column) << c.available;
    if (c.column >= 76) {
      EXPECT_DOUBLE_EQ(c.column - AttentionLayout::cardWidth(c.available), 32) << c.available;
    }
  }
}

TEST(AttentionLayout, BudgetsCapExpandAndCollapseForTheKeyboard) {
  using Budget = AttentionLayout::Budget;
  EXPECT_EQ(AttentionLayout::budget(600, 40, 100, 20, false, false), (Budget{568, true, false, 428, false, false}));
  // The capped card (118) leaves -22 for the body: the card expands to the whole height.
  EXPECT_EQ(AttentionLayout::budget(150, 40, 100, 20, false, false), (Budget{150, true, false, 10, false, true}));
  // With the keyboard up the header goes instead.
  EXPECT_EQ(AttentionLayout::budget(150, 40, 100, 20, false, true), (Budget{150, false, false, 50, false, true}));
  // Pages take 52 points; bad lengths count as 0 and nothing goes negative.
  EXPECT_EQ(AttentionLayout::budget(600, 40, 100, 20, true, false), (Budget{516, true, true, 376, false, false}));
  const Budget broken = AttentionLayout::budget(kNaN, -1, kInfinity, kNaN, false, true);
  EXPECT_GE(broken.bodyHeight, 0);
  EXPECT_GE(broken.cardHeight, 0);
}

TEST(AttentionLayout, MeasuredBudgetsBoundTheInputLines) {
  AttentionInputMetrics input;
  input.naturalHeight = 400;
  input.visibleHeight = 44;
  for (const double line : {0.5, kNaN, 22.0, 1000.0}) {
    input.lineHeight = line;
    const auto b = AttentionLayout::measuredBudget(300, 40, 100, input, 20, false, false);
    EXPECT_GE(b.maximumLines, 1) << line;
    EXPECT_LE(b.maximumLines, 6) << line;
    EXPECT_GE(b.layout.bodyHeight, 0) << line;
  }
  // Room for the natural height: the capped card and six lines.
  input.naturalHeight = 44;
  input.lineHeight = 22;
  const auto roomy = AttentionLayout::measuredBudget(600, 40, 100, input, 20, false, false);
  EXPECT_EQ(roomy.maximumLines, 6);
  EXPECT_DOUBLE_EQ(roomy.layout.cardHeight, 568);
  EXPECT_DOUBLE_EQ(roomy.layout.bodyHeight, 428);
  // A negative visible height counts the whole composer as chrome.
  input.visibleHeight = -1;
  const auto chrome = AttentionLayout::measuredBudget(600, 40, 100, input, 20, false, false);
  EXPECT_DOUBLE_EQ(chrome.layout.bodyHeight, 568 - 40 - 100 - 44);
}

// A composer of 100 points whose input (44 of them) shows `lines` lines of
// 22 points in 22 points of padding, its text `textLines` long.
AttentionInputMetrics inputOf(std::int64_t textLines, std::int64_t lines) {
  return AttentionInputMetrics{std::max(22.0 * static_cast<double>(textLines) + 22, 44.0),
                               std::max(22.0 * static_cast<double>(lines) + 22, 44.0), 22, textLines};
}

// Where the card cannot hold the body's least beside the composer, the
// input gives up lines first; then the header goes and the body takes what
// the one-line composer leaves, the page control staying. The input counts
// its padding with its lines, and no more than six of them.
TEST(AttentionLayout, MeasuredBudgetsYieldTheComposersLinesThenTheHeaderButNeverThePages) {
  using Budget = AttentionLayout::Budget;
  struct Case {
    const char* name;
    double available;
    double composer;
    AttentionInputMetrics input;
    double bodyLeast;
    bool pages;
    Budget layout;
    std::int64_t lines;
  } cases[] = {
      {"the natural composer fits", 600, 100, inputOf(1, 1), 80, false, {568, true, false, 428, false, false}, 6},
      // Nine lines shown as six: the composer counts its six (154 + 56).
      {"past six lines the input counts six", 600, 210, inputOf(9, 6), 80, false, {568, true, false, 318, false, false}, 6},
      // 400 - 40 - 56 - 22 - 150 leaves six lines (154 with the padding).
      {"six lines and the least", 400, 210, inputOf(6, 6), 150, false, {400, true, false, 150, false, true}, 6},
      {"a line given up for the least", 400, 210, inputOf(6, 6), 170, false, {400, true, false, 172, false, true}, 5},
      // 200 - 52 - 40 - 100 < 80: no header; the body 200 - 52 - 100.
      {"collapsed, the pages kept", 200, 100, inputOf(1, 1), 80, true, {148, false, true, 48, true, true}, 1},
      {"collapsed without pages", 240, 100, inputOf(3, 1), 120, false, {240, false, false, 140, false, true}, 1},
  };
  for (const Case& c : cases) {
    const auto b = AttentionLayout::measuredBudget(c.available, 40, c.composer, c.input, c.bodyLeast, c.pages, true);
    EXPECT_EQ(b.layout, c.layout) << c.name << ": card " << b.layout.cardHeight << " body " << b.layout.bodyHeight;
    EXPECT_EQ(b.maximumLines, c.lines) << c.name;
    // What the card keeps before it collapses: header, least, one line, pages.
    const double least = AttentionLayout::leastHeight(40, c.composer, c.input, c.bodyLeast, c.pages);
    EXPECT_EQ(b.layout.showsHeader, c.available >= least) << c.name << ": least " << least;
  }
}

// Where the room under the bar cannot hold a docked request at rest beside
// the rest, the capsule yields, then the margin, the header, the body's
// insets, the composer's focus and at last the composer itself; the page
// control never. The numbers are the conversation screen's: a capsule row
// of 26, a margin of 12, a header of 32, the composer 112 focused at one
// line and 82 as its pill, and the install request at rest (274, compact
// 230) in windows of 820, 520, 390 and 300 points (the bar takes 60).
TEST(AttentionLayout, ADockedRequestAtRestTakesTheRoomItNeedsFromWhatYields) {
  using AttentionLayout::DockComposer;
  using AttentionLayout::DockPlan;
  const auto pieces = [](double room, double rest, double compactRest, bool pages = false) {
    return AttentionLayout::DockPieces{room, 26, 12, 32, 112, 82, rest, compactRest, pages};
  };
  struct Case {
    const char* name;
    AttentionLayout::DockPieces pieces;
    DockPlan plan;
    double height;
  } cases[] = {
      {"a tall window keeps everything", pieces(760, 274, 230), {true, true, true, false, DockComposer::card, true}, 456},
      {"the medium window too", pieces(460, 274, 230), {true, true, true, false, DockComposer::card, true}, 456},
      {"the capsule yields first", pieces(440, 274, 230), {false, true, true, false, DockComposer::card, true}, 430},
      {"then the margin", pieces(420, 274, 230), {false, false, true, false, DockComposer::card, true}, 418},
      {"then the header", pieces(400, 274, 230), {false, false, false, false, DockComposer::card, true}, 386},
      {"then the body's insets", pieces(350, 274, 230), {false, false, false, true, DockComposer::card, true}, 342},
      {"then the composer's focus: its pill", pieces(330, 274, 230),
       {false, false, false, true, DockComposer::pill, true}, 312},
      {"the shortest window sends the composer out of the way", pieces(240, 274, 230),
       {false, false, false, true, DockComposer::away, true}, 230},
      {"the page control stays", pieces(240, 274, 180, true), {false, false, false, true, DockComposer::away, true}, 232},
      {"too little even then: the body scrolls", pieces(200, 274, 230),
       {false, false, false, true, DockComposer::away, false}, 230},
  };
  for (const Case& c : cases) {
    const DockPlan plan = AttentionLayout::dockPlan(c.pieces);
    EXPECT_EQ(plan, c.plan) << c.name;
    EXPECT_DOUBLE_EQ(AttentionLayout::dockHeight(c.pieces, plan), c.height) << c.name;
    if (plan.fits) {
      EXPECT_LE(AttentionLayout::dockHeight(c.pieces, plan), c.pieces.room) << c.name;
    }
  }
  // Lengths that are no lengths count as none.
  const AttentionLayout::DockPieces broken{240, kNaN, -4, kInfinity, kNaN, 82, 200, kNaN, false};
  EXPECT_EQ(AttentionLayout::dockPlan(broken), (DockPlan{true, true, true, false, DockComposer::card, true}));
  EXPECT_FALSE(AttentionLayout::dockPlan({kNaN, 0, 0, 0, 0, 0, 10, 10, false}).fits);
}

// What stands above the card keeps its room where the capsule and then the
// margin can give it by yielding, all of it (the first of `kept`) else
// the records' controls (the second), nothing else yielding for it. The
// same pieces: the dock at rest takes 456 of the room.
TEST(AttentionLayout, TheCapsuleAndTheMarginYieldForWhatStandsAboveTheCard) {
  using AttentionLayout::DockComposer;
  using AttentionLayout::DockPlan;
  const auto pieces = [](double room) { return AttentionLayout::DockPieces{room, 26, 12, 32, 112, 82, 274, 230, false}; };
  const struct {
    const char* name;
    double room, all, least;
    DockPlan plan;
  } cases[] = {
      {"room for all of it", 760, 200, 84, {true, true, true, false, DockComposer::card, true}},
      {"the capsule yields for all of it", 600, 170, 84, {false, true, true, false, DockComposer::card, true}},
      {"then the margin", 600, 180, 84, {false, false, true, false, DockComposer::card, true}},
      {"too little for all: the records' controls", 560, 150, 120, {false, true, true, false, DockComposer::card, true}},
      {"too little for either: as the room alone", 520, 150, 120, {true, true, true, false, DockComposer::card, true}},
      {"nothing above", 440, 0, 0, {false, true, true, false, DockComposer::card, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AttentionLayout::dockPlanKeeping(pieces(c.room), {c.all, c.least}), c.plan) << c.name;
  }
  EXPECT_EQ(AttentionLayout::dockPlanKeeping(pieces(520), {kNaN, -20}), AttentionLayout::dockPlan(pieces(520)))
      << "lengths that are no lengths keep nothing";
}

TEST(AttentionLayout, PreferencesAndKeyboardOverlap) {
  using Largest = AttentionPreference::ComposerHeight;
  EXPECT_DOUBLE_EQ(Largest::reduce(Largest::reduce(Largest::defaultValue(), 80), 120), 120);
  EXPECT_DOUBLE_EQ(Largest::reduce(120, 80), 120);
  AttentionInputMetrics later;
  later.measuredLineCount = 3;
  EXPECT_EQ(AttentionInputMeasurement::reduce(AttentionInputMetrics{}, later), later);

  const AttentionRect container{0, 0, 400, 900};
  EXPECT_DOUBLE_EQ(AttentionLayout::keyboardOverlap(container, AttentionRect{0, 600, 400, 300}), 300);
  EXPECT_DOUBLE_EQ(AttentionLayout::keyboardOverlap(container, AttentionRect{0, 950, 400, 300}), 0);
  EXPECT_DOUBLE_EQ(AttentionLayout::keyboardOverlap(container, AttentionRect{500, 600, 400, 300}), 0);
  EXPECT_DOUBLE_EQ(AttentionLayout::keyboardOverlap(container, AttentionRect{0, kNaN, 400, 300}), 0);
}

// --- waveform ------------------------------------------------------------------------

TEST(DictationWaveform, BarsStillAndMovingWithTheLevels) {
  struct Count {
    double width;
    std::int64_t bars;
  } counts[] = {{5, 1}, {6, 1}, {61, 10}, {576, 96}, {1000, 96}, {-3, 1}};
  for (const Count& c : counts) EXPECT_EQ(DictationWaveform::barCount(c.width), c.bars) << c.width;

  // Still: half-height bars from the right edge leftwards.
  const auto still = DictationWaveform::stillBars(30, 40);
  ASSERT_EQ(still.size(), 5u);
  EXPECT_EQ(still[0], (DictationWaveform::Bar{30 - 6 - 1.5, 20 - 9.25, 3, 18.5}));
  EXPECT_EQ(still[4].x, 30 - 30 - 1.5);

  // Moving: 9 points for silence, 28 for full scale; a level out of range is
  // drawn at the nearest end; each window 6 points further left.
  WaveformFrame::Eased eased;
  eased.levels = {1.0f, 0.0f, 7.0f, 0.5f};
  eased.current = 10;
  eased.drawn = 3;
  const double now = 2.1;  // window 10, half way through
  const auto moving = DictationWaveform::animatedBars(60, 40, now, eased);
  ASSERT_EQ(moving.size(), 3u);
  EXPECT_DOUBLE_EQ(moving[0].height, 28);
  EXPECT_DOUBLE_EQ(moving[1].height, 9);
  EXPECT_DOUBLE_EQ(moving[2].height, 28);
  EXPECT_DOUBLE_EQ(moving[0].x, 60 - 6 * (now / 0.2 - 11) - 3);
  EXPECT_DOUBLE_EQ(moving[1].x - moving[0].x, -6);
  EXPECT_DOUBLE_EQ(moving[0].y, 20 - 14);
  EXPECT_TRUE(DictationWaveform::animatedBars(60, 40, now, WaveformFrame::Eased{}).empty());
}

TEST(WaveformFrame, PeaksPerWindowAndSilentGaps) {
  WaveformFrame frame;
  EXPECT_EQ(WaveformFrame::window(10.01), 50);
  frame.record(0.2f, 10.01);
  frame.record(0.5f, 10.05);
  frame.record(0.3f, 10.15);
  auto eased = frame.easedLevels(10.19, 1);
  ASSERT_EQ(eased.levels.size(), 1u);
  EXPECT_FLOAT_EQ(eased.levels[0], 0.5f);  // the pending peak
  frame.record(0.1f, 10.25);               // commits 0.5 to window 50
  eased = frame.easedLevels(10.25, 2);
  EXPECT_EQ(eased.current, 51);
  EXPECT_FLOAT_EQ(eased.levels[1], 0.5f);
  // A one-second gap silences the four windows in between.
  frame.record(0.9f, 11.25);
  eased = frame.easedLevels(11.25, 6);
  EXPECT_EQ(eased.current, 56);
  EXPECT_FLOAT_EQ(eased.levels[0], 0.9f);
  for (int i = 1; i <= 4; ++i) EXPECT_FLOAT_EQ(eased.levels[i], 0.0f) << i;
  EXPECT_FLOAT_EQ(eased.levels[5], 0.1f);
  frame.record(std::numeric_limits<float>::quiet_NaN(), kNaN);  // not recorded
  EXPECT_EQ(frame.easedLevels(11.25, 1).current, 56);
}

TEST(WaveformFrame, EasingAndCounts) {
  WaveformFrame empty;
  const auto none = empty.easedLevels(5, 4);
  EXPECT_TRUE(none.levels.empty());
  EXPECT_EQ(none.current, -1);
  EXPECT_EQ(none.drawn, 0);

  WaveformFrame frame;
  frame.record(0.0f, 0.61);  // window 3
  auto first = frame.easedLevels(0.61, 10);
  EXPECT_EQ(first.drawn, 4);  // windows 3, 2, 1, 0
  EXPECT_EQ(first.levels.size(), 10u);
  frame.record(1.0f, 0.62);
  // The same time again: nothing eases.
  EXPECT_FLOAT_EQ(frame.easedLevels(0.61, 1).levels[0], 0.0f);
  const double dt = 1.0 / 60;
  const float step = frame.easedLevels(0.61 + dt, 1).levels[0];
  EXPECT_NEAR(step, 1 - std::exp(-dt / 0.07), 1e-5);
  EXPECT_NEAR(step, 0.21, 0.01);
}

TEST(WaveformFrame, OldAndFutureWindowsShowNothingStale) {
  WaveformFrame frame;
  frame.record(0.8f, 0.01);   // window 0
  frame.record(0.1f, 0.21);   // window 1 commits 0.8 to window 0
  // Window 96 shares window 0's slot: before a level arrives in it, it is silent.
  auto later = frame.easedLevels(96 * 0.2 + 0.01, 1);
  EXPECT_EQ(later.current, 96);
  EXPECT_FLOAT_EQ(later.levels[0], 0.0f);
  // Windows more than 95 behind the newest recorded one are never shown.
  frame.record(0.3f, 200 * 0.2 + 0.01);
  const auto eased = frame.easedLevels(200 * 0.2 + 0.01, 200);
  EXPECT_EQ(eased.drawn, 96);
}

// --- attachments ---------------------------------------------------------------------

AttachmentStripItem item(std::optional<std::string> mime) {
  AttachmentStripItem i;
  i.ref = "ref";
  i.name = "a.bin";
  i.mimeType = std::move(mime);
  return i;
}

TEST(AttachmentStrip, ImageTestAndPlaceholderSymbols) {
  struct Case {
    std::optional<std::string> mime;
    bool image;
    const char* symbol;
    const char* request;
  } cases[] = {
      {"application/pdf", false, "doc", "application/pdf"},
      {"VIDEO/MP4", false, "film", "VIDEO/MP4"},
      {std::nullopt, true, "doc", "application/octet-stream"},
      {"image/png", true, "photo", "image/png"},
      {"IMAGE/PNG", true, "doc", "IMAGE/PNG"},  // the symbol's test keeps the stored case
  };
  for (const Case& c : cases) {
    const auto i = item(c.mime);
    EXPECT_EQ(AttachmentStrip::isImageContent(c.mime), c.image) << c.mime.value_or("none");
    EXPECT_EQ(AttachmentStrip::placeholderSymbol(i), c.symbol) << c.mime.value_or("none");
    EXPECT_EQ(AttachmentStrip::requestMime(i), c.request);
  }
  EXPECT_EQ(AttachmentStrip::columns(1), 1);
  EXPECT_EQ(AttachmentStrip::columns(2), 2);
  EXPECT_EQ(AttachmentStrip::groupLabel(1), std::nullopt);
  EXPECT_EQ(AttachmentStrip::groupLabel(3), (LocalizedText{"attachment.count", {std::int64_t{3}}}));
}

domain::InputAttachment staged(std::string id, domain::InputAttachmentState state, std::string outbox = "k") {
  domain::InputAttachment a;
  a.id = std::move(id);
  a.mimeType = "image/png";
  a.outboxKey = std::move(outbox);
  a.byteSize = 10;
  a.state = state;
  return a;
}

TEST(ComposerAttachments, RetryHintsAndRemoval) {
  using State = domain::InputAttachmentState;
  const auto upload = domain::HostCapabilities::attachmentUpload;
  const auto failed = staged("a", State::failed);
  const auto failedWithoutCopy = staged("b", State::failed, "");
  EXPECT_TRUE(ComposerAttachments::retryOffered(failed, true));
  EXPECT_FALSE(ComposerAttachments::retryOffered(failed, false));
  EXPECT_FALSE(ComposerAttachments::retryOffered(failedWithoutCopy, true));
  EXPECT_FALSE(ComposerAttachments::retryOffered(staged("c", State::uploading), true));
  // Offline is named before a host without uploads.
  EXPECT_EQ(ComposerAttachments::hintKey(failed, true, true, domain::HostCapabilities{}), "attachment.hint.offline_retry");
  EXPECT_EQ(ComposerAttachments::hintKey(failed, true, false, domain::HostCapabilities{}), "attachment.hint.unsupported");
  EXPECT_EQ(ComposerAttachments::hintKey(failed, true, false, upload), std::nullopt);
  EXPECT_TRUE(ComposerAttachments::retryEnabled(false, upload));
  EXPECT_FALSE(ComposerAttachments::retryEnabled(true, upload));

  const std::vector<domain::InputAttachment> list{staged("a", State::staged), staged("b", State::staged),
                                                  staged("a", State::failed), staged("c", State::staged)};
  const auto left = ComposerAttachments::removing(list, "a");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, "b");
  EXPECT_EQ(left[1].id, "c");
  EXPECT_EQ(ComposerAttachments::removing(list, "zz").size(), 4u);

  auto unnamed = staged("d", State::staged);
  const auto preview = ComposerAttachments::previewItem(unnamed);
  EXPECT_EQ(preview.ref, "k");
  EXPECT_EQ(preview.statusText, std::nullopt);
  unnamed.outboxKey.clear();  // nothing staged, nothing uploaded: not submittable
  EXPECT_TRUE(ComposerAttachments::previewItem(unnamed).statusText.has_value());
}

// --- approval modes ------------------------------------------------------------------

domain::ApprovalMode mode(std::string id, std::string label, domain::ApprovalColorTier tier = domain::ApprovalColorTier::safe,
                          std::optional<std::string> detail = std::nullopt, bool unattended = false) {
  return domain::ApprovalMode{std::move(id), std::move(label), std::move(detail), tier, unattended};
}

TEST(ApprovalModePresentation, PresetsSymbolsAndDetails) {
  using P = ApprovalModePresentation::Preset;
  struct Case {
    const char* id;
    const char* label;
    std::optional<P> preset;
  } cases[] = {
      {"Default", "", P::standard},          {"DEFAULT", "x", P::standard},       {"xyz", "Default Permissions", P::standard},
      {"full access", "", P::fullAccess},    {"auto_review", "", std::nullopt},    {"auto_review", "Auto review", P::autoReview},
      {"xyz", "Full", P::fullAccess},        {"default", "Full access", P::standard},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApprovalModePresentation::preset(c.id, c.label), c.preset) << c.id << " / " << c.label;
  }
  EXPECT_EQ(ApprovalModePresentation::symbol(mode("default", "x", domain::ApprovalColorTier::dangerous)), "shield");
  EXPECT_EQ(ApprovalModePresentation::symbol(mode("xyz", "Custom", domain::ApprovalColorTier::safe)), "hand.raised");
  EXPECT_EQ(ApprovalModePresentation::detail(mode("a", "A", domain::ApprovalColorTier::safe, "   \n")), std::nullopt);
  EXPECT_EQ(ApprovalModePresentation::detail(mode("a", "A", domain::ApprovalColorTier::safe, " asks  first \n")),
            "asks  first");

  domain::ThreadOption option;
  option.id = "default";
  option.title = "Own title";
  option.detail = "own detail";
  const ApprovalModePresentation::Copy own{"Own title", "own detail"};
  EXPECT_EQ(ApprovalModePresentation::draftCopy(option, "Dodiv"), own);  // the agent is matched exactly
  EXPECT_EQ(ApprovalModePresentation::draftCopy(option, std::nullopt), own);
  EXPECT_NE(ApprovalModePresentation::draftCopy(option, "dodiv"), own);
  option.id = "custom";
  EXPECT_EQ(ApprovalModePresentation::draftCopy(option, "dodiv"), own);
}

TEST(ApprovalModeCapsule, PresentedModeAndTexts) {
  ApprovalContext context;
  EXPECT_FALSE(ApprovalModeCapsule::visible(context));
  context.modes = {mode("ask", "Ask"), mode("auto", "Auto", domain::ApprovalColorTier::dangerous, {}, true)};
  context.confirmedModeID = "ask";
  EXPECT_EQ(ApprovalModeCapsule::axLabel(context), "Ask");
  context.requestedModeID = "auto";
  EXPECT_EQ(ApprovalModeCapsule::presentedMode(context)->id, "auto");
  const LocalizedText requested{"composer.approval.requested", {std::string("Auto")}};
  EXPECT_EQ(ApprovalModeCapsule::axLabel(context), requested.resolved());
  context.requestedModeID = "gone";  // not listed: the confirmed mode, plainly
  EXPECT_EQ(ApprovalModeCapsule::axLabel(context), "Ask");
  context.confirmedModeID = "also-gone";
  EXPECT_EQ(ApprovalModeCapsule::presentedMode(context), std::nullopt);
  EXPECT_EQ(ApprovalModeCapsule::axLabel(context), (LocalizedText{"composer.approval.title", {}}).resolved());
  const LocalizedText unattended{"composer.approval.unattended", {}};
  EXPECT_EQ(ApprovalModeCapsule::menuTitle(context.modes[1]), "Auto \xC2\xB7 " + unattended.resolved());
  EXPECT_EQ(ApprovalModeCapsule::menuTitle(context.modes[0]), "Ask");
}

TEST(SessionApprovalOptions, RowsMarksAndSeparators) {
  ApprovalContext context;
  context.modes = {mode("plan", "Plan", domain::ApprovalColorTier::planning), mode("ask", "Ask"),
                   mode("full", "Anything", domain::ApprovalColorTier::dangerous, "  may do anything \n")};
  context.confirmedModeID = "ask";
  auto rows = SessionApprovalOptions::rows(context, std::nullopt);
  ASSERT_EQ(rows.size(), 2u);  // no planning row
  EXPECT_TRUE(rows[0].selected);
  EXPECT_TRUE(rows[0].separatorBelow);
  EXPECT_FALSE(rows[1].separatorBelow);
  EXPECT_TRUE(rows[1].dangerous);
  EXPECT_EQ(rows[1].detail, "may do anything");

  const auto marked = [&](std::optional<std::string> requested) {
    context.requestedModeID = std::move(requested);
    std::vector<std::string> out;
    for (const auto& row : SessionApprovalOptions::rows(context, std::nullopt)) {
      if (row.selected) out.push_back(row.modeID);
    }
    return out;
  };
  EXPECT_EQ(marked("full"), (std::vector<std::string>{"full"}));
  EXPECT_EQ(marked("plan"), (std::vector<std::string>{}));  // a planning mode is in the context, not listed
  EXPECT_EQ(marked("nothing"), (std::vector<std::string>{"ask"}));

  context.modes = {mode("plan", "Plan", domain::ApprovalColorTier::planning)};
  EXPECT_TRUE(SessionApprovalOptions::rows(context, std::nullopt).empty());
  EXPECT_DOUBLE_EQ(SessionApprovalOptions::separatorHeight(3), 1.0 / 3);
  EXPECT_DOUBLE_EQ(SessionApprovalOptions::separatorHeight(0.5), 1);
}

// A mode's label is the host's text: on one line, its controls and line
// breaks marks, it neither reorders, hides nor pushes away the unattended
// text after it, in the capsule's menu or the sheet's rows.
TEST(ApprovalModeCapsule, ALabelCannotHideTheUnattendedText) {
  const std::string unattended = " \xC2\xB7 " + LocalizedText{"composer.approval.unattended", {}}.resolved();
  struct Case {
    std::string label, title;
  };
  const std::vector<Case> cases = {
      {"Full\u202E", "Full\u27E8U+202E\u27E9" + unattended},
      {"Ask first\n\n\n", "Ask first\u27E8U+000A\u27E9\u27E8U+000A\u27E9\u27E8U+000A\u27E9" + unattended},
      {"Ask first\u2028", "Ask first\u27E8U+2028\u27E9" + unattended},
      {std::string(300, 'a'), std::string(280, 'a') + "\u2026" + unattended},
  };
  for (const Case& c : cases) {
    const domain::ApprovalMode full = mode("full", c.label, domain::ApprovalColorTier::dangerous, "", true);
    const ShownText shown = ApprovalModeCapsule::shownMenuTitle(full);
    EXPECT_EQ(shown.text, c.title) << c.label;
    EXPECT_EQ(ApprovalModeCapsule::menuTitle(full), c.title);
    ApprovalContext context;
    context.modes = {full};
    const auto rows = SessionApprovalOptions::rows(context, std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, c.title) << c.label;
    EXPECT_EQ(rows[0].titleMarks, shown.spans) << c.label;
  }
}

// --- effort track --------------------------------------------------------------------

std::vector<domain::ThinkingStop> stops(int count) {
  std::vector<domain::ThinkingStop> out;
  for (int i = 0; i < count; ++i) out.push_back(domain::ThinkingStop{"s" + std::to_string(i), "S" + std::to_string(i), false});
  return out;
}

EffortTrack::Inputs track(int count, std::optional<std::string> selected) {
  EffortTrack::Inputs in;
  in.sheet.stops = stops(count);
  in.sheet.selectedID = std::move(selected);
  in.canSelect = true;
  in.dragOffered = true;
  in.width = 12 * 2 + 48 + 300;  // travel 300
  return in;
}

TEST(EffortTrack, KnobBandAndDotsFollowTheLevel) {
  EXPECT_FALSE(EffortTrack::layout(track(0, std::nullopt)).knobShown);
  EXPECT_FALSE(EffortTrack::layout(track(0, std::nullopt)).dragEnabled);

  const auto one = EffortTrack::layout(track(1, "s0"));
  EXPECT_TRUE(one.knobShown);
  EXPECT_DOUBLE_EQ(one.knobX, 12);
  EXPECT_FALSE(one.filled[0]);
  EXPECT_FALSE(one.dragEnabled);

  auto unknown = track(4, "zz");
  const auto hidden = EffortTrack::layout(unknown);
  EXPECT_FALSE(hidden.knobShown);
  EXPECT_DOUBLE_EQ(hidden.bandWidth, 0);
  EXPECT_EQ(hidden.filled, (std::vector<bool>{false, false, false, false}));

  auto pending = track(4, "s0");
  pending.pendingOptionID = "s2";
  const auto shown = EffortTrack::layout(pending);
  EXPECT_DOUBLE_EQ(shown.knobOpacity, EffortTrack::kPendingOpacity);
  EXPECT_DOUBLE_EQ(shown.knobX, 12 + 200);
  EXPECT_EQ(shown.selectedIndex, 0u);
  EXPECT_EQ(shown.filled, (std::vector<bool>{true, true, false, false}));

  auto narrow = track(3, "s0");
  narrow.width = 50;
  const auto squeezed = EffortTrack::layout(narrow);
  EXPECT_DOUBLE_EQ(squeezed.travel, 0);
  EXPECT_FALSE(squeezed.dragEnabled);
  EXPECT_DOUBLE_EQ(squeezed.knobX, 12);

  auto locked = track(3, "s0");
  locked.canSelect = false;
  locked.dragPosition = 0.9;
  const auto still = EffortTrack::layout(locked);
  EXPECT_FALSE(still.dragEnabled);
  EXPECT_DOUBLE_EQ(still.fraction, 0);
}

TEST(EffortTrack, DragsChooseTheNearestOtherStop) {
  const auto in = track(4, "s0");
  const double start = 12 + 24;  // the first dot's centre
  EXPECT_EQ(EffortTrack::dragRelease(start + 150, 150, 0, in), "s2");   // round(1.5) = 2
  EXPECT_EQ(EffortTrack::dragRelease(start + 1000, 1000, 0, in), "s3");
  EXPECT_EQ(EffortTrack::dragRelease(start + 10, 10, 0, in), std::nullopt);  // the level in effect
  // Mostly vertical, reaching half the track height: no choice.
  EXPECT_EQ(EffortTrack::dragRelease(start + 150, 30, 35, in), std::nullopt);
  EXPECT_EQ(EffortTrack::dragRelease(start + 150, 150, 100, in), "s2");  // more horizontal than vertical
  EXPECT_EQ(EffortTrack::nearestStop(kNaN, stops(3))->id, "s0");
  EXPECT_EQ(EffortTrack::nearestStop(0.5, {}), std::nullopt);
}

// The drag as the owner's gesture state: it counts after 8 points, follows
// the finger while the movement counts, lands on the nearest other level,
// and is a tap when the finger never went far enough. Dots stand at 36, 136,
// 236 and 336; the track's middle is at 35.
TEST(EffortTrack, TheDragFollowsTheFingerAndLandsOnTheNearestLevel) {
  struct Step {
    enum Kind { press, move, release } kind;
    double x, y;
  };
  struct Case {
    const char* name;
    bool canSelect;
    std::vector<Step> steps;
    std::optional<double> positionBeforeLift;
    std::optional<std::string> choice;
    bool tap;
  };
  const Case cases[] = {
      {"along the track", true,
       {{Step::press, 36, 35}, {Step::move, 50, 35}, {Step::move, 186, 38}, {Step::release, 186, 38}},
       0.5, "s2", false},
      {"short of 8 points: a tap", true, {{Step::press, 36, 35}, {Step::move, 41, 39}, {Step::release, 41, 39}},
       std::nullopt, std::nullopt, true},
      {"back onto the level in effect", true,
       {{Step::press, 36, 35}, {Step::move, 136, 35}, {Step::move, 40, 35}, {Step::release, 46, 35}},
       4.0 / 300, std::nullopt, false},
      {"mostly up and out of the track", true,
       {{Step::press, 36, 35}, {Step::move, 40, 75}, {Step::release, 40, 80}}, std::nullopt, std::nullopt, false},
      {"a counted move, then one that does not count", true,
       {{Step::press, 36, 35}, {Step::move, 136, 35}, {Step::move, 140, 200}, {Step::release, 140, 200}},
       100.0 / 300, std::nullopt, false},
      {"points that are not finite", true,
       {{Step::press, kNaN, 35}, {Step::move, 186, 35}, {Step::release, 186, 35}}, std::nullopt, std::nullopt, false},
      {"a move that is not finite", true,
       {{Step::press, 36, 35}, {Step::move, kNaN, 35}, {Step::move, 236, kNaN}, {Step::release, kNaN, 35}},
       std::nullopt, std::nullopt, false},
      {"choosing not allowed: no drag, the press is a tap", false,
       {{Step::press, 36, 35}, {Step::move, 186, 35}, {Step::release, 186, 35}}, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto in = track(4, "s0");
    in.canSelect = c.canSelect;
    EffortTrack::Drag drag;
    EffortTrack::Drag::Release released;
    std::optional<double> before;
    for (const Step& step : c.steps) {
      if (step.kind == Step::press) drag.press(step.x, step.y);
      if (step.kind == Step::move) drag.move(step.x, step.y, in);
      if (step.kind == Step::release) {
        before = drag.position();
        released = drag.release(step.x, step.y, in);
      }
    }
    if (c.positionBeforeLift) {
      ASSERT_TRUE(before.has_value()) << c.name;
      EXPECT_NEAR(*before, *c.positionBeforeLift, 1e-9) << c.name;
    } else {
      EXPECT_FALSE(before.has_value()) << c.name;
    }
    EXPECT_EQ(released.choice, c.choice) << c.name;
    EXPECT_EQ(released.tap, c.tap) << c.name;
    EXPECT_FALSE(drag.position().has_value()) << c.name << ": the lift resets the gesture state";
    EXPECT_FALSE(drag.pressed()) << c.name;
  }

  // While the knob follows the drag, the layout stands at the finger.
  auto following = track(4, "s0");
  EffortTrack::Drag drag;
  drag.press(36, 35);
  drag.move(111, 35, following);
  following.dragPosition = drag.position();
  EXPECT_DOUBLE_EQ(EffortTrack::layout(following).knobX, 12 + 75);

  // A tap's stop: the dot's square around the track's middle.
  const auto shape = EffortTrack::layout(track(4, "s0"));
  EXPECT_EQ(EffortTrack::stopAt(136, 35, shape, track(4, "s0")), 1u);
  EXPECT_EQ(EffortTrack::stopAt(160, 59, shape, track(4, "s0")), 1u);
  EXPECT_EQ(EffortTrack::stopAt(86, 35, shape, track(4, "s0")), std::nullopt);   // between two dots
  EXPECT_EQ(EffortTrack::stopAt(136, 70, shape, track(4, "s0")), std::nullopt);  // below the squares
  EXPECT_EQ(EffortTrack::stopAt(kNaN, 35, shape, track(4, "s0")), std::nullopt);
}

// --- model settings ------------------------------------------------------------------

TEST(ModelSettings, RowsValuesAndSlots) {
  ModelSettings::Inputs in;
  in.selectedModelID = "gone";
  in.models = {domain::ModelDescriptor{"m1", "Model one", std::nullopt}};
  in.hasSelectModel = true;
  auto panel = ModelSettings::panel(in);
  EXPECT_EQ(panel.modelSlot, ModelSettings::ModelSlot::modelMenu);
  EXPECT_TRUE(panel.modelRowEnabled);
  EXPECT_EQ(panel.modelValue, LocalizedText({"composer.model_missing", {}}).resolved());
  EXPECT_EQ(panel.speedValue, LocalizedText({"composer.model_missing", {}}).resolved());
  EXPECT_FALSE(panel.showsSpeedCard);
  EXPECT_FALSE(panel.showsThinkingRow);
  in.selectedModelID = "m1";
  EXPECT_EQ(ModelSettings::panel(in).modelValue, "Model one");

  in.thinkingCatalog.stops = stops(2);
  in.thinkingCatalog.currentID = "nope";
  in.hasSelectThinkingOption = true;
  panel = ModelSettings::panel(in);
  EXPECT_TRUE(panel.showsThinkingRow);
  EXPECT_EQ(panel.thinkingValue, LocalizedText({"composer.draft_settings.default_thinking", {}}).resolved());

  // One agent, chosen: no agent row. None chosen, with options: the agent menu stands in the model's place.
  domain::ThreadOption agent;
  agent.id = "a1";
  agent.title = "Agent one";
  in.draftProviderOptions = {agent};
  in.selectedDraftProviderID = "a1";
  in.hasSelectDraftProvider = true;
  EXPECT_FALSE(ModelSettings::panel(in).showsAgentRow);
  in.selectedDraftProviderID.reset();
  EXPECT_EQ(ModelSettings::panel(in).modelSlot, ModelSettings::ModelSlot::providerMenu);
  EXPECT_TRUE(ModelSettings::panel(in).modelRowEnabled);
  in.hasRetryModels = true;
  EXPECT_EQ(ModelSettings::panel(in).modelSlot, ModelSettings::ModelSlot::retry);
  EXPECT_TRUE(ModelSettings::panel(in).modelRowEnabled) << "a read to retry";

  ModelSettings::Inputs loading;
  loading.modelsRetrying = true;
  EXPECT_EQ(ModelSettings::panel(loading).modelSlot, ModelSettings::ModelSlot::loading);
  EXPECT_FALSE(ModelSettings::panel(loading).modelRowEnabled);
  loading.modelsRetrying = false;
  panel = ModelSettings::panel(loading);
  EXPECT_EQ(panel.modelSlot, ModelSettings::ModelSlot::modelMenu);
  EXPECT_TRUE(panel.modelMenuDisabled);
  EXPECT_FALSE(panel.modelRowEnabled) << "a disabled menu takes no press";
}

TEST(ModelSettings, ComposerLabelsOnlyForTheOneAgent) {
  domain::ThinkingCatalog catalog;
  catalog.stops = {domain::ThinkingStop{"custom", "Custom", false}, domain::ThinkingStop{"high", "Agent high", true}};
  EXPECT_EQ(ModelSettings::withComposerLabels(catalog, std::nullopt), catalog);
  EXPECT_EQ(ModelSettings::withComposerLabels(catalog, "DODIV"), catalog);
  const auto relabelled = ModelSettings::withComposerLabels(catalog, "dodiv");
  ASSERT_EQ(relabelled.stops.size(), 2u);
  EXPECT_EQ(relabelled.stops[0].label, "Custom");
  EXPECT_EQ(relabelled.stops[1].label, LocalizedText({"composer.thinking.high", {}}).resolved());
  EXPECT_TRUE(relabelled.stops[1].isDefault);
}

// The catalogue's status line: a load when it shows and on every retry,
// its answer shown only while it is the load last asked for; a reload that
// throws counts as a failure.
TEST(SkillCatalogStatus, ShowsTheAnswerOfTheLoadLastAskedFor) {
  using Shown = SkillCatalogStatus::Shown;
  testing::ViewExecutors run;
  testing::AnswerGate<bool> gate;
  auto status = SkillCatalogStatus::make(run.main.get_executor());
  int changes = 0;
  status->onChange = [&] { ++changes; };

  // Without a reload the line says the catalogue is empty and loads nothing.
  status->appeared(nullptr);
  run.settle();
  EXPECT_EQ(status->shown(), Shown::empty);
  status->disappeared();

  const auto reload = [&gate]() { return gate.answer(); };
  status->appeared(reload);
  run.settle();
  EXPECT_EQ(status->shown(), Shown::loading);
  status->retry();  // nothing to retry while a load runs
  EXPECT_EQ(gate.calls, 1);
  gate.release(false);
  run.settle();
  EXPECT_EQ(status->shown(), Shown::failed);

  status->retry();
  run.settle();
  EXPECT_EQ(status->attempt(), 1);
  EXPECT_EQ(status->shown(), Shown::loading);
  gate.release(true);
  run.settle();
  EXPECT_EQ(status->shown(), Shown::empty);

  // Gone while loading and back: the first load's late failure is not shown.
  status->retry();
  run.settle();
  status->disappeared();
  status->appeared(reload);
  run.settle();
  ASSERT_EQ(gate.waiting.size(), 2u);
  gate.release(false);
  run.settle();
  EXPECT_EQ(status->shown(), Shown::loading);
  gate.release(true);
  run.settle();
  EXPECT_EQ(status->shown(), Shown::empty);
  EXPECT_GT(changes, 0);
}

TEST(SkillCatalogStatus, AReloadThatThrowsFailsAndOffersTheRetry) {
  testing::ViewExecutors run;
  auto status = SkillCatalogStatus::make(run.main.get_executor());
  status->appeared([]() -> support::Task<bool> {
    throw std::runtime_error("catalogue unreadable");
    co_return true;
  });
  run.settle();
  EXPECT_EQ(status->shown(), SkillCatalogStatus::Shown::failed);
}

}  // namespace composer_accessories_test
}  // namespace varn::ui::conversation
