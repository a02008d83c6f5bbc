// The composer's pure rules: placeholder, send slot label, tool row, slash
// commands, skill suggestions, the plus popover's rows, the keyboard lift and
// what a key does in the input field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "domain/input_attachment.h"
#include "ui/conversation/composer/attachment_rules.h"
#include "ui/conversation/composer/composer_keys.h"
#include "ui/conversation/composer/composer_rules.h"
#include "ui/theme/l10n.h"

namespace varn::ui::conversation {
namespace composer_rules_test {

using domain::ComposerTool;
using domain::HostSkillEntry;
using domain::SessionServiceTier;
using domain::SkillSyncState;

// Table-driven gtest checks that hand plain values to the composer's rule functions and compare
// what comes back; no widget, window or event loop takes part. Most inputs are built inline, while
// attachment(), skill() and names() build sample records or boil results down to something easy to
// compare. Vector comparisons check order as well as content, so a reordered row, command or
// suggestion fails like a missing one. The one process-wide setting written here is the language
// override, which the test of shown texts sets at its start and clears at its end.
TEST(ComposerCard, PlaceholderFollowsPlanTurnAndHost) {
  const domain::PlanPlaceholder hostDefault = domain::PlanPlaceholderHostDefault{};
  // The rows fix a precedence. A plan placeholder other than the host default decides first, then
  // a blank draft in a running turn, then the host name, and a missing or blank host falls through
  // to the reply text. The two names are treated differently: the host "  mac mini \n" is trimmed
  // to "mac mini", while the plan's " Studio " keeps its spaces.
  struct Case {
    const char* name;
    std::optional<std::string> host;
    std::string draft;
    bool turnActive;
    domain::PlanPlaceholder plan;
    LocalizedText expected;
  } cases[] = {
      {"empty draft in a turn", "mac", "", true, hostDefault, {"composer.placeholder.followup", {}}},
      {"blank draft in a turn", "mac", " \n\t", true, hostDefault, {"composer.placeholder.followup", {}}},
      {"text in a turn", "mac", "hi", true, hostDefault, {"composer.placeholder.on_host", {std::string("mac")}}},
      {"no host", std::nullopt, "", false, hostDefault, {"composer.placeholder.reply", {}}},
      {"blank host", "  \n", "", false, hostDefault, {"composer.placeholder.reply", {}}},
      {"host trimmed", "  mac mini \n", "", false, hostDefault,
       {"composer.placeholder.on_host", {std::string("mac mini")}}},
      {"plan idle wins over the turn", "mac", "", true, domain::PlanPlaceholderIdleOnHost{" Studio "},
       {"composer.plan.placeholder.idle", {std::string(" Studio ")}}},
      {"plan follow-up", "mac", "", false, domain::PlanPlaceholderFollowUp{},
       {"composer.plan.placeholder.follow", {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComposerCard::placeholder(c.host, c.draft, c.turnActive, c.plan), c.expected) << c.name;
  }
}

domain::InputAttachment attachment(std::string id, domain::InputAttachmentState state) {
  domain::InputAttachment a;
  a.id = std::move(id);
  a.mimeType = "image/png";
  // Built from a.id because the parameter was moved from two lines up and its content can no
  // longer be relied on. The id "a" gives "outbox-a".
  a.outboxKey = "outbox-" + a.id;
  a.byteSize = 10;
  a.state = state;
  return a;
}

TEST(ComposerCard, SendLabelAndImageOnlyEligibility) {
  using State = domain::InputAttachmentState;
  const auto uploaded = attachment("a", State::uploaded);
  const auto uploading = attachment("b", State::uploading);
  // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
  EXPECT_STREQ(ComposerCard::sendLabelKey(false, {}), "common.send");
  EXPECT_STREQ(ComposerCard::sendLabelKey(false, {uploaded}), "common.send");
  // One unfinished upload is enough to turn the label from send to enqueue, even with the first
  // flag false and another attachment already uploaded.
  EXPECT_STREQ(ComposerCard::sendLabelKey(false, {uploaded, uploading}), "common.enqueue");
  EXPECT_STREQ(ComposerCard::sendLabelKey(true, {}), "common.enqueue");

  const auto staged = attachment("c", State::staged);
  // The three checks change one thing at a time: an attachment makes the draft eligible when the
  // first flag is set, and neither the flag nor the attachment does so alone.
  EXPECT_TRUE(ComposerCard::imageOnlyEligible(true, {staged}, false, false));
  EXPECT_FALSE(ComposerCard::imageOnlyEligible(false, {staged}, false, false));
  EXPECT_FALSE(ComposerCard::imageOnlyEligible(true, {}, false, false));
  // Annotations count only with a callback that sends them.
  EXPECT_TRUE(ComposerCard::imageOnlyEligible(false, {}, true, true));
  EXPECT_FALSE(ComposerCard::imageOnlyEligible(false, {}, true, false));

  // Whitespace counts as an empty draft here, so stop stays up over " \n". A single typed
  // character takes it away, and so does clearing the second flag.
  EXPECT_TRUE(ComposerCard::showsStop(" \n", true));
  EXPECT_FALSE(ComposerCard::showsStop("x", true));
  EXPECT_FALSE(ComposerCard::showsStop("", false));
}

TEST(ComposerCard, ToolRowsOfBothPostures) {
  using Piece = ComposerCard::RowPiece;
  // A field piece still has a tool member, and spacer is the value rowPieces must put there for
  // these comparisons to hold. The leading true is what tells it from a real spacer, which is
  // {false, spacer}.
  const Piece field{true, ComposerTool::spacer};
  const auto tool = [](ComposerTool t) { return Piece{false, t}; };

  // Idle: the field after plus, then the paired plan pill; no mic without dictation.
  const auto idleTools = ComposerCard::postureTools(false, false, true, domain::ComposerSlot::send);
  // Both idle checks use the same idleTools, so it is rowPieces and not postureTools that drops
  // the pill and the mic once the last two flags are off. The spacer and the slot keep their order
  // either way.
  EXPECT_EQ(ComposerCard::rowPieces(idleTools, false, true, true),
            (std::vector<Piece>{tool(ComposerTool::plus), field, tool(ComposerTool::planPill),
                                tool(ComposerTool::spacer), tool(ComposerTool::mic), tool(ComposerTool::slot)}));
  EXPECT_EQ(ComposerCard::rowPieces(idleTools, false, false, false),
            (std::vector<Piece>{tool(ComposerTool::plus), field, tool(ComposerTool::spacer), tool(ComposerTool::slot)}));
  // Idle with nothing to send has no slot.
  const auto empty = ComposerCard::postureTools(false, false, false, domain::ComposerSlot::none);
  EXPECT_EQ(ComposerCard::rowPieces(empty, false, false, false),
            (std::vector<Piece>{tool(ComposerTool::plus), field, tool(ComposerTool::spacer)}));

  // Focused: no field piece (the input has its own line).
  const auto focusedTools = ComposerCard::postureTools(true, true, true, domain::ComposerSlot::sendDisabled);
  // A disabled send still takes up the slot, unlike ComposerSlot::none above, which removes it.
  // The gauge appears here between the spacer and the mic.
  EXPECT_EQ(ComposerCard::rowPieces(focusedTools, true, true, true),
            (std::vector<Piece>{tool(ComposerTool::plus), tool(ComposerTool::planPill), tool(ComposerTool::spacer),
                                tool(ComposerTool::gauge), tool(ComposerTool::mic), tool(ComposerTool::slot)}));
}

// The card's panel and its inset under it at one line: focused, the
// input's line (5 over a 44-point field) over the 44-point tool row 4
// below it (2 under it) and 13 under the panel; idle, the 48-point pill 34
// over the card's foot.
TEST(ComposerLayout, TheFootAtOneLineInEitherPosture) {
  // Focused, the sum is 5 + 44 + 4 + 44 + 2 + 13 = 112, where the 4 is the second argument, the
  // gap between the input's line and the tool row.
  EXPECT_DOUBLE_EQ(ComposerLayout::oneLineFoot(true, 4), 112);
  // Idle, the sum is 48 + 34 = 82. There is no second row, so the gap does not enter it.
  EXPECT_DOUBLE_EQ(ComposerLayout::oneLineFoot(false, 4), 82);
  // Widening the gap from 4 to 6 must move the foot by just those 2 points, which shows that the
  // gap is counted once.
  EXPECT_DOUBLE_EQ(ComposerLayout::oneLineFoot(true, 6) - ComposerLayout::oneLineFoot(true, 4), 2);
}

TEST(ComposerCard, SpeedGlyphOnlyForAnOfferedFastTierOnline) {
  // Ultrafast is left out on purpose of the checks below: a current tier of ultrafast then gives
  // no glyph because it is not among the offered ones. Standard is offered and still gives none,
  // and neither does an unknown tier.
  const std::vector<SessionServiceTier> tiers{SessionServiceTier::standard, SessionServiceTier::fast};
  EXPECT_EQ(ComposerCard::speedGlyph(SessionServiceTier::fast, tiers, false), ComposerSlashCommand::fast);
  EXPECT_EQ(ComposerCard::speedGlyph(SessionServiceTier::fast, tiers, true), std::nullopt);
  EXPECT_EQ(ComposerCard::speedGlyph(SessionServiceTier::ultrafast, tiers, false), std::nullopt);
  EXPECT_EQ(ComposerCard::speedGlyph(SessionServiceTier::standard, tiers, false), std::nullopt);
  EXPECT_EQ(ComposerCard::speedGlyph(std::nullopt, tiers, false), std::nullopt);
}

TEST(ComposerPlusMenu, TheConversationComposersSegmentsAlwaysHoldPromptsAndSkills) {
  using M = ComposerMenu;
  struct Case {
    bool attachments;
    bool plan;
    std::vector<ComposerMenu> segments;
  };
  // Attachments go in front and plan goes at the end, so prompts and skill stay next to each other
  // in every combination of the two flags.
  const Case cases[] = {
      {false, false, {M::prompts, M::skill}},
      {true, false, {M::attachments, M::prompts, M::skill}},
      {false, true, {M::prompts, M::skill, M::plan}},
      {true, true, {M::attachments, M::prompts, M::skill, M::plan}},
  };
  for (const Case& c : cases) {
    // Message writes a bool as a word, so the row with attachments and without plan shows as
    // "truefalse" in a failure.
    SCOPED_TRACE(::testing::Message() << c.attachments << c.plan);
    EXPECT_EQ(ComposerPlusMenu::conversationMenuSegments(c.attachments, c.plan), c.segments);
  }
}

TEST(ComposerSlash, CommandsByQueryAndOffer) {
  using C = ComposerSlashCommand;
  // This offer has everything on, and the three after it are copies with one field changed, so a
  // different result can be put down to that field. The copies have to be taken after this one is
  // filled in.
  ComposerSlash::Offer all;
  all.hasSelectServiceTier = true;
  all.serviceTiers = {SessionServiceTier::standard, SessionServiceTier::fast, SessionServiceTier::ultrafast};
  all.canSelectPlan = true;
  ComposerSlash::Offer fastOnly = all;
  fastOnly.serviceTiers = {SessionServiceTier::standard, SessionServiceTier::fast};
  ComposerSlash::Offer offline = all;
  offline.isOffline = true;
  ComposerSlash::Offer noPlan = all;
  noPlan.canSelectPlan = false;

  // What follows the slash is matched from the start of a command without regard to case: "/FA"
  // gives fast but not ultrafast, though that name contains "fa" too. One extra slash is skipped,
  // plain or full-width, so "//pl" works like "/pl", while a third slash gives nothing. A space, a
  // line break, a digit or an accented letter after the slash gives an empty list as well.
  struct Case {
    const char* text;
    // A reference, so the offers must be declared ahead of the table and outlive it.
    const ComposerSlash::Offer& offer;
    std::vector<C> expected;
  } cases[] = {
      {"/", all, {C::fast, C::ultrafast, C::plan, C::goal}},
      {"/", fastOnly, {C::fast, C::plan, C::goal}},
      {"/", offline, {C::plan, C::goal}},
      {"/", noPlan, {C::fast, C::ultrafast, C::goal}},
      {"/u", all, {C::ultrafast}},
      {"/FA", all, {C::fast}},
      {"/G", all, {C::goal}},
      {"//pl", all, {C::plan}},
      {"\xEF\xBC\x8Fpl", all, {C::plan}},      // full-width solidus
      {"/\xEF\xBC\x8Fpl", all, {C::plan}},     // then a second, full-width one
      {"/fast ", all, {}},
      {"/p1", all, {}},
      {"/\xC3\xA9", all, {}},  // é
      {"/ plan", all, {}},
      {"/goal\n", all, {}},
      {"///pl", all, {}},
      {"plan", all, {}},
      {"", all, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ComposerSlash::commands(c.text, c.offer), c.expected) << c.text;
}

TEST(ComposerSlash, LookTitlesDescriptionsAndChoices) {
  using C = ComposerSlashCommand;
  // The speed commands need both the flag and a tier besides standard: standard alone is refused,
  // and so is an offered fast tier with the flag off.
  EXPECT_TRUE(ComposerSlash::showsSpeedCommands(true, {SessionServiceTier::standard, SessionServiceTier::fast}));
  EXPECT_FALSE(ComposerSlash::showsSpeedCommands(true, {SessionServiceTier::standard}));
  EXPECT_FALSE(ComposerSlash::showsSpeedCommands(false, {SessionServiceTier::fast}));

  // Without the speed look the description is the command as typed.
  EXPECT_EQ(ComposerSlash::description(C::plan, false, std::nullopt), "/plan");
  EXPECT_EQ(ComposerSlash::description(C::goal, false, std::nullopt), "/goal");
  // With fast already current the text speaks of going back; with ultrafast current it describes
  // fast. Both sides are resolved in whichever language is in force, so these two checks do not
  // depend on it.
  EXPECT_EQ(ComposerSlash::description(C::fast, true, SessionServiceTier::fast),
            LocalizedText({"composer.menu.fast.restore", {}}).resolved());
  EXPECT_EQ(ComposerSlash::description(C::fast, true, SessionServiceTier::ultrafast),
            LocalizedText({"composer.menu.fast.detail", {}}).resolved());
  EXPECT_STREQ(ComposerSlash::titleKey(C::goal, true), "composer.menu.goal.short");
  EXPECT_STREQ(ComposerSlash::titleKey(C::goal, false), "composer.menu.goal");
  EXPECT_STREQ(ComposerSlash::titleKey(C::plan, true), "composer.plan.pill");

  // Choosing the current tier again goes back to standard.
  EXPECT_EQ(ComposerSlash::tierChoice(C::fast, SessionServiceTier::fast), SessionServiceTier::standard);
  EXPECT_EQ(ComposerSlash::tierChoice(C::fast, SessionServiceTier::ultrafast), SessionServiceTier::fast);
  // An unknown current tier counts as different from the chosen one, so the command selects its
  // own tier and not standard.
  EXPECT_EQ(ComposerSlash::tierChoice(C::fast, std::nullopt), SessionServiceTier::fast);
  EXPECT_EQ(ComposerSlash::tierChoice(C::ultrafast, SessionServiceTier::ultrafast), SessionServiceTier::standard);
  // Goal keeps its command and one space in the draft, whereas plan empties it.
  EXPECT_EQ(ComposerSlash::draftAfter(C::goal), "/goal ");
  EXPECT_EQ(ComposerSlash::draftAfter(C::plan), "");
  // The full-width solidus takes three bytes in UTF-8. A hex escape runs on for as long as hex
  // digits follow, so the letter after \x8F matters: x ends the escape, while a letter from a to f
  // would be drawn into it.
  EXPECT_TRUE(ComposerSlash::isSlashDraft("\xEF\xBC\x8Fx"));
  // Leading space is not trimmed: the slash has to be the very first character.
  EXPECT_FALSE(ComposerSlash::isSlashDraft(" /x"));
}

// The defaults describe a usable skill: mirrored, on host h1, with a body hash. A test that needs
// an unusable one spoils a single argument and leaves the others alone, so changing a default here
// shifts the meaning of nearly every skill test below.
HostSkillEntry skill(std::string name, std::optional<std::string> summary = std::nullopt,
                     SkillSyncState state = SkillSyncState::mirrored, std::string host = "h1",
                     std::string hash = "hash") {
  HostSkillEntry entry;
  entry.hostID = std::move(host);
  entry.name = std::move(name);
  // Uses entry.name, since the parameter was moved from on the line before. "deploy" gives
  // "/skills/deploy".
  entry.path = "/skills/" + entry.name;
  entry.bodyHash = std::move(hash);
  entry.summary = std::move(summary);
  entry.state = state;
  return entry;
}

// Reduces entries to their names in the order given, so that one comparison covers both which
// skills were kept and how they were sorted.
std::vector<std::string> names(const std::vector<HostSkillEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(ComposerSkills, SuggestionsOfUsableSkillsByNameOrSummarySortedByName) {
  // Three entries must never be suggested, each for one reason: stale-one for its state, no-hash
  // for its empty hash, other-host for belonging to h2. The remaining five show the order: case is
  // ignored, so Build comes before build-ios, and digits compare as numbers, so file2 comes before
  // file10.
  const std::vector<HostSkillEntry> entries{
      skill("deploy"), skill("Build"), skill("build-ios", "Deploy to phones"),
      skill("stale-one", std::nullopt, SkillSyncState::stale), skill("no-hash", std::nullopt, SkillSyncState::mirrored,
                                                                      "h1", ""),
      skill("other-host", std::nullopt, SkillSyncState::mirrored, "h2"), skill("file10"), skill("file2")};
  struct Case {
    const char* prefix;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {"Build", "build-ios", "deploy", "file2", "file10"}},
      {"dep", {"build-ios", "deploy"}},
      {"DEP", {"build-ios", "deploy"}},
      {"file", {"file2", "file10"}},
      {"stale", {}},
      {"zzz", {}},
  };
  // "dep" finds build-ios through its summary "Deploy to phones", yet that entry still comes
  // before deploy, because the order follows the name and not where the match was found. "stale"
  // matches a name and still gives nothing, since unusable skills stay out whatever is typed.
  for (const Case& c : cases) {
    EXPECT_EQ(names(ComposerSkills::suggestions(entries, "h1", c.prefix)), c.expected) << c.prefix;
  }
  // Names equal but for case keep the catalogue's order.
  const std::vector<HostSkillEntry> twins{skill("lint", "first"), skill("Lint", "second")};
  const auto sorted = ComposerSkills::suggestions(twins, "h1", "");
  // ASSERT ends the test here on a wrong size, so the index below is not reached with an empty
  // result.
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].summary, "first");
}

TEST(ComposerSkills, SelectorFiltersNamesOnlyAndMarksUnreadyRows) {
  // The third entry has "deploy" in its summary alone and must not be found, unlike in the
  // suggestions above.
  const std::vector<HostSkillEntry> entries{skill("deploy"), skill("Redeploy-all"), skill("build", "deploy things")};
  // The filter is trimmed and then looked for anywhere in the name without regard to case, so "
  // \tDEP " also finds Redeploy-all.
  EXPECT_EQ(names(ComposerSkills::selectorFiltered(entries, " \tDEP ")), (std::vector<std::string>{"deploy", "Redeploy-all"}));
  // A blank filter returns the whole list in its given order: build stays last, so nothing is
  // sorted here.
  EXPECT_EQ(names(ComposerSkills::selectorFiltered(entries, "  ")), names(entries));
  // A row is ready when its skill is mirrored and has a body hash. Each of the next two checks
  // takes away one of these.
  EXPECT_TRUE(ComposerSkills::selectorReady(skill("a")));
  EXPECT_FALSE(ComposerSkills::selectorReady(skill("a", std::nullopt, SkillSyncState::stale)));
  EXPECT_FALSE(ComposerSkills::selectorReady(skill("a", std::nullopt, SkillSyncState::mirrored, "h1", "")));
  HostSkillEntry review = skill("review");
  // Replaces the path that skill() made up, so the sentence below must take its path from the
  // entry and cannot build it from the name.
  review.path = "x/y";
  EXPECT_EQ(ComposerSkills::defaultInjection(review), "Use the \"review\" skill (x/y)");
}

TEST(ComposerPlusMenu, RowsOfAConversationAndOfANewThread) {
  using Row = ComposerPlusMenu::Row;
  ComposerPlusMenu::RowsInput conversation;
  conversation.hasPickImage = true;
  conversation.hasPickFile = true;
  conversation.hasPickPrompt = true;
  conversation.planRowShown = true;
  conversation.skillsOffered = true;
  // The divider stands between the attachment rows and the rest, with plan and goal ahead of
  // prompts and skill.
  EXPECT_EQ(ComposerPlusMenu::rows(conversation),
            (std::vector<Row>{Row::photos, Row::file, Row::divider, Row::plan, Row::goal, Row::prompts, Row::skill}));
  ComposerPlusMenu::RowsInput bare;
  // Goal needs no offer in a conversation, so it remains when nothing is set. There is no
  // attachment row above it, hence no divider.
  EXPECT_EQ(ComposerPlusMenu::rows(bare), (std::vector<Row>{Row::goal}));

  ComposerPlusMenu::RowsInput newThread;
  newThread.conversation = false;
  newThread.hasPickImage = true;
  newThread.planRowShown = true;
  // In a new thread the plan row also depends on the segments. planRowShown stays true in both
  // checks, yet passing false as the second argument here removes plan, and the divider goes with
  // it because nothing is left below. Goal does not appear in either result.
  newThread.segments = ComposerPlusMenu::newThreadMenuSegments(true, true, false);
  EXPECT_EQ(ComposerPlusMenu::rows(newThread), (std::vector<Row>{Row::photos, Row::divider, Row::plan}));
  newThread.segments = ComposerPlusMenu::newThreadMenuSegments(true, false, false);
  EXPECT_EQ(ComposerPlusMenu::rows(newThread), (std::vector<Row>{Row::photos}));

  // Either a segment in the list or the third flag is enough to enable the button.
  EXPECT_FALSE(ComposerPlusMenu::plusEnabled(false, {}, false));
  EXPECT_TRUE(ComposerPlusMenu::plusEnabled(false, {}, true));
  EXPECT_TRUE(ComposerPlusMenu::plusEnabled(false, {ComposerMenu::skill}, false));
}

TEST(ComposerPlusMenu, HeightLimitLeavesRoomBelowTheMenu) {
  // An empty optional means no limit at all, which is different from a limit of 0. It comes from
  // an unknown first value, and also from setting the second flag.
  EXPECT_EQ(ComposerPlusMenu::maximumHeight(std::nullopt, false, 800), std::nullopt);
  EXPECT_EQ(ComposerPlusMenu::maximumHeight(100, true, 800), std::nullopt);
  // 800 - 86 - 100 leaves 614 for the menu. With 790 in the next check the same sum would be -76,
  // and it is held at 0.
  EXPECT_DOUBLE_EQ(*ComposerPlusMenu::maximumHeight(100, false, 800), 800 - 86 - 100);
  EXPECT_DOUBLE_EQ(*ComposerPlusMenu::maximumHeight(790, false, 800), 0);  // never negative
  EXPECT_DOUBLE_EQ(ComposerPlusMenu::cappedHeight(200, 150.0), 150);
  EXPECT_DOUBLE_EQ(ComposerPlusMenu::cappedHeight(200, 250.0), 200);
}

TEST(ComposerPlanGlyph, ScalesByTheSmallerSideFromTheTopLeftCorner) {
  using varn::ui::PathCommand;
  using K = PathCommand::Kind;
  // A square of 20 gives scale 1 at the origin, so this path holds the design coordinates that the
  // loop below scales for the other rectangles.
  const auto design = ComposerPlanGlyph::path({0, 0, 20, 20});
  ASSERT_EQ(design.size(), 6u);
  // An ellipse is given by its top left corner and its size. In a square of 40 this one becomes 2,
  // 5, 10, 10.
  EXPECT_EQ(design[0], (PathCommand{K::ellipse, 1, 2.5, 5, 5}));
  EXPECT_EQ(design[1], (PathCommand{K::move, 10, 5}));
  EXPECT_EQ(design[2], (PathCommand{K::line, 19, 5}));
  EXPECT_EQ(design[3], (PathCommand{K::ellipse, 1, 12.5, 5, 5}));
  EXPECT_EQ(design[5], (PathCommand{K::line, 19, 15}));
  // The scale is the smaller side divided by 20, so 20 by 60 gives 1 and 40 by 20 gives 1 as well.
  // A width of zero or below gives 0, which puts every point on the rectangle's corner, as at 5,
  // 7.
  struct Case {
    ComposerLayout::Rect rect;
    double scale;
  } cases[] = {{{0, 0, 40, 40}, 2}, {{0, 0, 40, 20}, 1}, {{10, 30, 20, 60}, 1}, {{5, 7, 0, 20}, 0}, {{5, 7, -3, 20}, 0}};
  for (const Case& c : cases) {
    const auto scaled = ComposerPlanGlyph::path(c.rect);
    for (std::size_t i = 0; i < design.size(); ++i) {
      // The offset is the rectangle's own corner, with no centring in the spare length. In the
      // rectangle at 10, 30 the first ellipse starts at x 11 and y 32.5.
      EXPECT_DOUBLE_EQ(scaled[i].x1, c.rect.x + c.scale * design[i].x1) << i;
      EXPECT_DOUBLE_EQ(scaled[i].y1, c.rect.y + c.scale * design[i].y1) << i;
      // The corner is not added here, because x2 is a width and not a position.
      EXPECT_DOUBLE_EQ(scaled[i].x2, c.scale * design[i].x2) << i;
    }
  }
}

TEST(ComposerLayout, KeyboardLiftAndInsets) {
  using R = ComposerLayout::Rect;
  const R window{0, 0, 400, 800};
  // The keyboard covers 800 - 500 = 300 points of the window's foot, which is more than the inset
  // of 34, and the larger value wins. In the next check it covers 10, so 34 stays.
  EXPECT_DOUBLE_EQ(ComposerLayout::systemInsetTarget(window, 34, R{0, 500, 400, 300}), 300);
  EXPECT_DOUBLE_EQ(ComposerLayout::systemInsetTarget(window, 34, R{0, 790, 400, 10}), 34);
  EXPECT_DOUBLE_EQ(ComposerLayout::systemInsetTarget(window, 34, R{400, 500, 400, 300}), 34);  // beside the window
  // A keyboard beside the window adds nothing, which leaves the inset alone: a negative or NaN
  // inset counts as 0 and does not reach the layout.
  EXPECT_DOUBLE_EQ(ComposerLayout::systemInsetTarget(window, -5, R{400, 500, 400, 300}), 0);
  EXPECT_DOUBLE_EQ(ComposerLayout::systemInsetTarget(window, std::nan(""), R{-400, 500, 400, 300}), 0);
  // This keyboard overlaps the window from 500 to 700 but does not reach its bottom at 800, so it
  // lifts nothing and the inset of 10 stands.
  EXPECT_DOUBLE_EQ(ComposerLayout::systemInsetTarget(window, 10, R{0, 500, 400, 200}), 10);  // ends above the window's bottom
  EXPECT_DOUBLE_EQ(ComposerLayout::keyboardLiftAmount(500, 600), 0);
  EXPECT_DOUBLE_EQ(ComposerLayout::keyboardLiftAmount(700, 600), 100);
  // Plain subtraction would give 0 - (-10) = 10. The result is 0, so a negative second value must
  // not turn into a lift.
  EXPECT_DOUBLE_EQ(ComposerLayout::keyboardLiftAmount(0, -10), 0);

  // A change of 0.4 is ignored and one of 0.6 is taken, upwards and downwards alike, so tiny
  // differences in measurement do not count as a new height.
  EXPECT_FALSE(ComposerLayout::acceptsAccessoryHeight(100, 100.4));
  EXPECT_TRUE(ComposerLayout::acceptsAccessoryHeight(100, 100.6));
  EXPECT_TRUE(ComposerLayout::acceptsAccessoryHeight(100, 99.4));
}

// The input on its own line grows by whole lines of its text (17 points a
// line under 11 of padding here) up to its limit, never under 44 points;
// past the limit its text scrolls only as far as keeps the caret in view.
TEST(ComposerLayout, TheFieldGrowsByWholeLinesAndScrollsToItsCaret) {
  const double nan = std::nan("");
  struct Height {
    double text;
    std::int64_t lines, limit;
    double padding, expected;
  } heights[] = {
      {17, 1, 6, 11, 44},        // one line: the least field
      {51, 3, 6, 11, 62},        // three whole lines and the padding
      {102, 6, 6, 11, 113},      // at the limit
      {153, 9, 6, 11, 113},      // past it: six lines show
      {153, 9, 2, 11, 45},       // a budget of two lines
      {153, 9, 0, 11, 44},       // a limit under one counts as one line
      {40, 0, 6, 11, 51},        // no measured line: the text's height
      {nan, 3, 6, 11, 44},       // an unknown text height is none
      {51, 3, 6, -5, 51},        // a negative padding is none
  };
  // The text's height divided by its lines gives the height of a line, and the shown lines are
  // then multiplied back: 153 / 9 = 17, six of them make 102, and 11 of padding gives 113. The
  // padding is a total, added once. A limit of 0 counts as one line, 17 + 11 = 28, which the least
  // height raises to 44.
  for (const Height& c : heights) {
    EXPECT_DOUBLE_EQ(ComposerLayout::fieldHeight(c.text, c.lines, c.padding, c.limit), c.expected)
        << c.text << " " << c.lines << " lines, limit " << c.limit;
  }
  struct Scroll {
    double current, caretTop, caretBottom, viewport, content, expected;
  } scrolls[] = {
      {0, 0, 17, 102, 153, 0},      // the caret in view stays put
      {0, 136, 153, 102, 153, 51},  // at the last line: that line whole at the foot
      {51, 0, 17, 102, 153, 0},     // back at the first line
      {40, 60, 77, 102, 153, 40},   // a caret in view does not move the text
      {0, 200, 217, 102, 153, 51},  // never past the text's end
      {30, 0, 17, 102, 80, 0},      // a text that fits does not scroll
      {nan, 136, 153, 102, 153, 51},
      {0, 136, 153, nan, 153, 136},  // no viewport: the caret's top
  };
  // A caret below the view is brought to its foot: 153 - 102 = 51. A caret at 200 to 217 would ask
  // for 115, but the text ends at 153, so 51 is the furthest scroll. With no usable viewport the
  // caret cannot fit, and its top wins over its bottom, giving 136. An unknown current position
  // counts as 0.
  for (const Scroll& c : scrolls) {
    EXPECT_DOUBLE_EQ(ComposerLayout::fieldScroll(c.current, c.caretTop, c.caretBottom, c.viewport, c.content), c.expected)
        << c.current << " caret " << c.caretTop << "-" << c.caretBottom << " in " << c.viewport << " of " << c.content;
  }
  // The text shows in whole lines of its place: a one-line field's 33
  // points hold one line of 17, and nothing of the line above its caret.
  struct Lines {
    double place, line, expected;
  } shown[] = {
      {33, 17, 17},      // the least field, one line
      {102, 17, 102},    // six lines at their limit
      {101.9999999, 17, 102},  // a place a hair short of its six lines holds them
      {10, 17, 10},      // a place under one line is the place
      {33, 0, 33},       // no line: the place
      {33, nan, 33},
      {nan, 17, 0},
  };
  // Plain rounding down would find five lines in 101.9999999 and show 85 points, so the rule needs
  // a little tolerance. The check after this loop uses the result as a viewport: 153 - 17 = 136 is
  // eight whole lines of 17, while the raw 33 points would scroll to 120 and cut through a line.
  for (const Lines& c : shown) {
    EXPECT_DOUBLE_EQ(ComposerLayout::wholeLinesHeight(c.place, c.line), c.expected) << c.place << " of lines " << c.line;
  }
  // A caret followed in a whole-line viewport scrolls by whole lines.
  EXPECT_DOUBLE_EQ(ComposerLayout::fieldScroll(0, 136, 153, ComposerLayout::wholeLinesHeight(33, 17), 153), 136);
}

// The three arrangements of the card: idle, focused, and the full-screen
// editor, which keeps the input on its own line without focus too.
TEST(ComposerLayout, PostureMeasures) {
  using P = ComposerLayout::Posture;
  struct Case {
    bool fullscreen, focused;
    P expected;
  };
  // Both full-screen rows expect identical measures, so gaining or losing focus there must not
  // move anything. The fourth value is false for the idle card alone, the one arrangement where
  // the input shares its line with the tools.
  const Case cases[] = {
      {false, false, P{34, 34, 24, false, 5, 2, 2, 0}},
      {false, true, P{12, 13, 23, true, 5, 2, 2, 2}},
      {true, false, P{0, 0, 36, true, 18, 15, 9, 16}},
      {true, true, P{0, 0, 36, true, 18, 15, 9, 16}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComposerLayout::posture(c.fullscreen, c.focused), c.expected) << c.fullscreen << c.focused;
  }
  using Piece = ComposerCard::RowPiece;
  // The full-screen line keeps just these three pieces: the plan pill, the gauge and the mic of
  // the focused row are not in it.
  EXPECT_EQ(ComposerCard::fullscreenLine(),
            (std::vector<Piece>{{false, ComposerTool::plus}, {false, ComposerTool::spacer}, {false, ComposerTool::slot}}));
}

// The panel's surface: the first case that applies; dictation and the light
// scheme always draw the material.
TEST(ComposerLayout, SurfaceByScreenSchemeAndFocus) {
  using S = ComposerLayout::Surface;
  struct Case {
    bool fullscreen, dark, focused, hasFullscreenHeight, isNewThread, dictating;
    S expected;
  };
  // The rows give the order of the decision. Light scheme or dictation means material, even in
  // full screen. Next comes full screen, which outranks focus and the new thread. After that a
  // dark surface needs both focus and a full-screen height, and isNewThread just picks which of
  // the two it is.
  const Case cases[] = {
      {true, true, false, false, false, false, S::fullscreenDark},
      {true, true, true, true, true, false, S::fullscreenDark},
      {true, false, true, true, true, false, S::material},
      {true, true, true, true, true, true, S::material},
      {false, true, true, true, true, false, S::newThreadFocusedDark},
      {false, true, true, true, false, false, S::focusedDark},
      {false, true, true, false, true, false, S::material},  // no full-screen height given
      {false, true, false, true, true, false, S::material},
      {false, false, true, true, true, false, S::material},
      {false, true, true, true, false, true, S::material},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComposerLayout::surface(c.fullscreen, c.dark, c.focused, c.hasFullscreenHeight, c.isNewThread,
                                      c.dictating),
              c.expected)
        << ComposerLayout::surfaceName(c.expected) << " " << c.fullscreen << c.dark << c.focused
        << c.hasFullscreenHeight << c.isNewThread << c.dictating;
  }
}

// What the rules put on screen is the catalogue's text, not its key, and a
// formatted text carries its argument: a key missing from the catalogue
// would show as "composer.menu.fast.detail".
TEST(ComposerCard, ShownKeysHaveTextsThatCarryTheirArguments) {
  // Fixes the language so that the texts below come from a known catalogue and not from the
  // machine's setting.
  ui::TolmL10n::setLanguageOverride("en");
  using C = ComposerSlashCommand;
  using T = SessionServiceTier;
  std::vector<std::string> keys;
  for (const char* key : {ComposerCard::sendLabelKey(false, {}), ComposerCard::sendLabelKey(true, {})}) keys.push_back(key);
  for (C command : {C::fast, C::ultrafast, C::plan, C::goal}) {
    for (bool speedLook : {false, true}) keys.push_back(ComposerSlash::titleKey(command, speedLook));
  }
  for (auto state : {domain::InputAttachmentState::staged, domain::InputAttachmentState::uploading,
                     domain::InputAttachmentState::uploaded, domain::InputAttachmentState::failed}) {
    keys.push_back(ComposerAttachments::stateLabelKey(state));
  }
  for (auto hold : {domain::ImageJourney::Hold::overCount, domain::ImageJourney::Hold::overSize}) {
    keys.push_back(ComposerAttachments::holdCopyKey(hold));
  }
  // A lookup that hands back the key itself is taken as the sign of a missing text. The keys are
  // gathered from the rule functions and not typed out, so renaming one there is followed here.
  for (const std::string& key : keys) EXPECT_NE(ui::TolmL10n::string(key), key) << key;

  for (C command : {C::fast, C::ultrafast}) {
    // No tier, the command's own tier and the other tier: together they reach each choice of
    // description for both commands.
    for (std::optional<T> current : {std::optional<T>{}, std::optional<T>{T::fast}, std::optional<T>{T::ultrafast}}) {
      const std::string text = ComposerSlash::description(command, true, current);
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(text.find("composer."), std::string::npos) << text;
    }
  }
  struct Formatted {
    LocalizedText text;
    std::string carried;
  } formatted[] = {
      {ComposerCard::placeholder("mac mini", "", false, domain::PlanPlaceholderHostDefault{}), "mac mini"},
      {ComposerCard::placeholder("mac", "", false, domain::PlanPlaceholderIdleOnHost{"Studio"}), "Studio"},
      {ComposerCard::placeholder("mac", "", true, domain::PlanPlaceholderHostDefault{}), ""},
      {ComposerCard::placeholder("mac", "", false, domain::PlanPlaceholderFollowUp{}), ""},
      {*AttachmentStrip::groupLabel(3), "3"},
  };
  for (const Formatted& each : formatted) {
    const std::string shown = each.text.resolved();
    EXPECT_NE(shown, each.text.key);
    // A percent sign left over means an argument was not filled in. It also means that none of
    // these texts may contain a literal percent sign.
    EXPECT_EQ(shown.find('%'), std::string::npos) << shown;
    // Rows without an argument carry an empty string, which find() locates at position 0 in any
    // text, so this check passes for them and the two above do the work.
    EXPECT_NE(shown.find(each.carried), std::string::npos) << shown;
  }
  // Later tests in the same process would otherwise go on in English. EXPECT failures do not leave
  // the function, so this line is still reached; an ASSERT added above could return early and skip
  // it.
  ui::TolmL10n::setLanguageOverride(std::nullopt);
}

TEST(ComposerKeys, WhatAKeyDoesInTheField) {
  using A = ComposerKeyAction;
  const ComposerKeyState plain;
  // The values are positional: composing, suggestions offered, draft taller than the field, draft
  // empty, owner takes the keys. All are bools, so reordering the members would still compile and
  // quietly change what these states mean.
  const ComposerKeyState composing{true, false};
  const ComposerKeyState offered{false, true};
  // Over a draft taller than the field, an empty one and a short one, in a
  // composer whose owner takes the conversation's keys, and an empty one
  // in one whose owner takes none (the new thread's).
  const ComposerKeyState overflowing{false, false, true, false, true};
  const ComposerKeyState emptyOwned{false, false, false, true, true};
  const ComposerKeyState typedOwned{false, false, false, false, true};
  const ComposerKeyState emptyAlone{false, false, false, true, false};
  const ComposerKeyState composingOwned{true, false, false, true, true};
  const struct {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    ComposerKeyState state;
    A action;
  } cases[] = {
      {"Return sends", Qt::Key_Return, Qt::NoModifier, plain, A::send},
      {"Control+Return sends", Qt::Key_Return, Qt::ControlModifier, plain, A::send},
      {"the keypad's Enter sends", Qt::Key_Enter, Qt::KeypadModifier, plain, A::send},
      {"Shift+Return breaks the line", Qt::Key_Return, Qt::ShiftModifier, plain, A::newLine},
      {"Shift+Enter of the keypad too", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, plain, A::newLine},
      {"Alt+Return is the field's", Qt::Key_Return, Qt::AltModifier, plain, A::field},
      {"Return while composing commits", Qt::Key_Return, Qt::NoModifier, composing, A::commitComposition},
      {"Shift+Return while composing commits", Qt::Key_Return, Qt::ShiftModifier, composing,
       A::commitComposition},
      {"Return picks an offered suggestion", Qt::Key_Return, Qt::NoModifier, offered, A::pickSuggestion},
      {"Down moves the highlight", Qt::Key_Down, Qt::NoModifier, offered, A::nextSuggestion},
      {"Up moves it back", Qt::Key_Up, Qt::NoModifier, offered, A::previousSuggestion},
      {"Up without suggestions moves the caret", Qt::Key_Up, Qt::NoModifier, plain, A::field},
      {"Shift+Down selects", Qt::Key_Down, Qt::ShiftModifier, offered, A::field},
      {"Tab moves on", Qt::Key_Tab, Qt::NoModifier, plain, A::focusNext},
      {"Control+Tab moves on", Qt::Key_Tab, Qt::ControlModifier, plain, A::focusNext},
      {"Shift+Tab moves back", Qt::Key_Backtab, Qt::ShiftModifier, plain, A::focusPrevious},
      {"Tab with Shift as some platforms give it", Qt::Key_Tab, Qt::ShiftModifier, plain, A::focusPrevious},
      {"a letter is the field's", Qt::Key_A, Qt::NoModifier, offered, A::field},
      {"Page Up pages a draft taller than the field", Qt::Key_PageUp, Qt::NoModifier, overflowing, A::pageUp},
      {"Page Down as well", Qt::Key_PageDown, Qt::NoModifier, overflowing, A::pageDown},
      {"Page Up over a short draft is the conversation's", Qt::Key_PageUp, Qt::NoModifier, typedOwned,
       A::conversation},
      {"Page Down over an empty one too", Qt::Key_PageDown, Qt::NoModifier, emptyOwned, A::conversation},
      {"Page Up with no owner to take it is the field's", Qt::Key_PageUp, Qt::NoModifier, emptyAlone, A::field},
      {"Page Up while composing is the field's", Qt::Key_PageUp, Qt::NoModifier, composingOwned, A::field},
      {"Shift+Page Down is the field's", Qt::Key_PageDown, Qt::ShiftModifier, typedOwned, A::field},
      {"Control+Home over an empty draft is the conversation's", Qt::Key_Home, Qt::ControlModifier, emptyOwned,
       A::conversation},
      {"Control+End too", Qt::Key_End, Qt::ControlModifier, emptyOwned, A::conversation},
      {"Control+End over a typed draft moves the caret", Qt::Key_End, Qt::ControlModifier, typedOwned, A::field},
      {"Control+Home with no owner to take it", Qt::Key_Home, Qt::ControlModifier, emptyAlone, A::field},
      {"Home is the field's", Qt::Key_Home, Qt::NoModifier, emptyOwned, A::field},
      {"Up over an empty draft is the field's", Qt::Key_Up, Qt::NoModifier, emptyOwned, A::field},
  };
  // The rows also settle which rule wins. Composing comes before everything for Return, even with
  // Shift, and leaves Page Up to the field although the owner would take it. An overflowing draft
  // pages itself before the conversation gets the key. The keypad modifier makes no difference,
  // and Control does not change Return while Alt does.
  for (const auto& c : cases) EXPECT_EQ(composerKeyAction(c.key, c.modifiers, c.state), c.action) << c.name;

  // A page of the field is its height less the line kept in view, at
  // least a line.
  EXPECT_DOUBLE_EQ(ComposerLayout::fieldPage(100, 120, 20, true), 0);
  // The page is 120 - 20 = 100, so down from 100 leads to 200, and up from 100 leads to 0.
  EXPECT_DOUBLE_EQ(ComposerLayout::fieldPage(100, 120, 20, false), 200);
  // 10 - 20 would be negative, so the page becomes one line of 20 and the result is 120.
  EXPECT_DOUBLE_EQ(ComposerLayout::fieldPage(100, 10, 20, false), 120);
  // An unknown position and an unknown height both count as 0, which leaves a step of one line up
  // from 0. The -20 shows that this function does not hold its result within the text.
  EXPECT_DOUBLE_EQ(ComposerLayout::fieldPage(std::nan(""), std::nan(""), 20, true), -20);

  // The arguments are the current index, the step and the count. Moving past either end wraps: 2 +
  // 1 goes to 0, and 0 - 1 goes to 2. A count of 0 has to be handled apart, since a remainder by
  // zero is undefined, and it gives 0.
  EXPECT_EQ(movedSuggestion(0, 1, 3), 1);
  EXPECT_EQ(movedSuggestion(2, 1, 3), 0);
  EXPECT_EQ(movedSuggestion(0, -1, 3), 2);
  EXPECT_EQ(movedSuggestion(0, 1, 0), 0);
}

}  // namespace composer_rules_test
}  // namespace varn::ui::conversation
