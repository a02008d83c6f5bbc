/*
 * Turns plain arguments into the composer's sizes, tool rows, menu lists and text keys, and keeps
 * nothing between calls. Some results are made to feed another rule: postureTools picks the tools
 * that rowPieces lays out, and fieldPage gives a caret place that fieldScroll then brings into
 * view. Decisions that must agree share one source, such as afterSlash for both slash checks and
 * the domain's slot rule for both the placeholder and the stop button. Most texts leave as keys,
 * while description and titleText hand back finished strings.
 */
#include "ui/conversation/composer/composer_rules.h"

#include <algorithm>
#include <cmath>

#include "domain/queue_reducer.h"
#include "support/text.h"

namespace varn::ui::conversation {

namespace {

constexpr std::string_view kSlash = "/";
constexpr std::string_view kFullWidthSlash = "\xEF\xBC\x8F";  // "／" U+FF0F

// The text after a leading slash of either form, or none.
std::optional<std::string_view> afterSlash(std::string_view text) {
  if (text.starts_with(kSlash)) return text.substr(kSlash.size());
  // The full-width slash is three bytes in UTF-8, so the cut has to use the matched form's own
  // size; dropping one byte would leave a broken character in front of the query.
  if (text.starts_with(kFullWidthSlash)) return text.substr(kFullWidthSlash.size());
  return std::nullopt;
}

}  // namespace

// --- layout -----------------------------------------------------------------------

namespace ComposerLayout {

// A window from y 0 to 800 with a keyboard from 500 to 800 and a safe area of 34 gives max(34, 800
// - 500) = 300. The two rectangles must be in the same coordinates.
double systemInsetTarget(const Rect& window, double safeAreaBottom, const Rect& keyboard) {
  const double base = safeAreaBottom >= 0 ? safeAreaBottom : 0;  // NaN fails the test too
  // A keyboard that ends above the window's bottom edge floats over the content and does not push
  // it up.
  if (window.maxY() > keyboard.maxY()) return base;
  // Without horizontal overlap nothing is covered; edges that merely touch count as no overlap.
  if (window.x >= keyboard.maxX() || keyboard.x >= window.maxX()) return base;
  // Taking the lower of the two tops limits the cover to the window's own height. A keyboard
  // wholly below the window gives a negative cover, and the base wins.
  return std::max(base, window.maxY() - std::max(window.y, keyboard.y));
}

double keyboardLiftAmount(double restingMaxY, double keyboardMinY) {
  const double difference = restingMaxY - keyboardMinY;
  // A NaN difference fails the comparison and gives 0, as does a resting edge at or below 0. An
  // edge at 800 over a keyboard at 500 lifts by 300.
  return difference >= 0 && restingMaxY > 0 ? difference : 0;
}

// Five lines measuring 100 together with a limit of 3 show 100 / 5 * 3 = 60; with a padding of 16
// the field is 76 tall.
double fieldHeight(double textHeight, std::int64_t lineCount, double verticalPadding, std::int64_t maximumLines) {
  // Negative, infinite and NaN measurements count as 0, so none of them can spread into the
  // layout.
  const auto length = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
  const double text = length(textHeight);
  // The test on the line count also guards the division. A limit of zero or less is raised to one
  // line.
  const double shown = lineCount > 0 ? text / static_cast<double>(lineCount) *
                                           static_cast<double>(std::min(lineCount, std::max<std::int64_t>(maximumLines, 1)))
                                     : text;
  return std::max<double>(tokens::composer::inputMinHeight, length(verticalPadding) + shown);
}

// With a viewport of 40, content of 200 and no scroll yet, a caret from 90 to 110 scrolls to 110 -
// 40 = 70. A caret already in view leaves the scroll alone unless it lies past the text's end.
double fieldScroll(double current, double caretTop, double caretBottom, double viewportHeight, double contentHeight) {
  const auto length = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
  const double viewport = length(viewportHeight);
  // Kept at 0 or more when the text is shorter than the field, because std::clamp needs its lower
  // bound not to exceed its upper one.
  const double furthest = std::max(length(contentHeight) - viewport, 0.0);
  double scroll = length(current);
  const double bottom = length(caretBottom);
  // Keeps the top from lying under the bottom, which the two tests below rely on.
  const double top = std::min(length(caretTop), bottom);
  // The bottom is tested first and the top second, so a caret taller than the viewport ends with
  // its top in view.
  if (bottom - scroll > viewport) scroll = bottom - viewport;
  if (top < scroll) scroll = top;
  return std::clamp(scroll, 0.0, furthest);
}

double fieldPage(double caretMiddle, double viewportHeight, double line, bool up) {
  const auto length = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
  // A viewport of 100 with lines of 20 steps by 80. One of 30 would step by just 10, so the step
  // is raised to the full line of 20 and the caret still changes line.
  const double step = std::max(length(viewportHeight) - length(line), length(line));
  const double from = std::isfinite(caretMiddle) ? caretMiddle : 0.0;
  // The result is not held to the text: up from 50 by 80 gives -30, so the caller has to map it to
  // a real caret place.
  return up ? from - step : from + step;
}

double wholeLinesHeight(double place, double line) {
  const auto length = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
  const double room = length(place);
  const double step = length(line);
  // A place no taller than one line is returned whole; rounding down would shrink it to 0 and hide
  // the text. This also keeps a zero line height out of the division below. A place of 44 with
  // lines of 20 goes on to give 40.
  if (step <= 0 || room <= step) return room;
  // A place a hair short of its lines (a rounding away) still holds them.
  return std::floor(room / step + 1e-6) * step;
}

// Dictation turns off both dark cases, so it gives the material. The focused dark look also needs
// a full-screen height, and the two dark flags exclude each other because they need opposite
// values of fullscreen.
Surface surface(bool fullscreen, bool dark, bool focused, bool hasFullscreenHeight, bool isNewThread, bool dictating) {
  const bool fullscreenDark = !dictating && fullscreen && dark;
  const bool focusedDark = !dictating && !fullscreen && focused && hasFullscreenHeight && dark;
  if (fullscreenDark) return Surface::fullscreenDark;
  if (focusedDark && isNewThread) return Surface::newThreadFocusedDark;
  if (!focusedDark) return Surface::material;
  return Surface::focusedDark;
}

const char* surfaceName(Surface surface) {
  switch (surface) {
    case Surface::fullscreenDark: return "fullscreenDark";
    case Surface::newThreadFocusedDark: return "newThreadFocusedDark";
    case Surface::material: return "material";
    case Surface::focusedDark: return "focusedDark";
  }
  // Reached by a value outside the enumerators; the switch has no default, so compilers can warn
  // when a new surface lacks a name.
  return "material";
}

// The words for the skill search and the slash list differ from their enumerators, so they can't
// be replaced by generated enum names without changing the result.
const char* panelOverlayName(PanelOverlay overlay) {
  switch (overlay) {
    case PanelOverlay::none: return "none";
    case PanelOverlay::skillSearch: return "skills";
    case PanelOverlay::slashCommands: return "slash";
    case PanelOverlay::feedback: return "feedback";
  }
  return "none";
}

Posture posture(bool fullscreen, bool focused) {
  // Focus is not consulted here. The values go in by position, so reordering the fields of Posture
  // would silently reassign them.
  if (fullscreen) return Posture{0, 0, kFullscreenCornerRadius, true, 18, 15, 9, 16};
  namespace composer = tokens::composer;
  // Focus alone decides whether the field leaves the tool row. The field's top inset is filled in
  // for the idle card too, though it applies to a field on its own line.
  return Posture{cardInset(focused),
                 cardBottomInset(focused),
                 cardCornerRadius(focused),
                 focused,
                 composer::focusedInputTopInset,
                 composer::toolHorizontalInset,
                 composer::toolHorizontalInset,
                 focused ? composer::focusedToolBottomInset : 0.0};
}

CardMotion cardMotion(CardTransition transition, bool reduceMotion) {
  // The default CardMotion has 0 seconds and both flags off, which means an immediate change.
  if (reduceMotion) return {};
  switch (transition) {
    case CardTransition::none: return {};
    case CardTransition::focus: return CardMotion{kCardMotionSeconds, true, false};
    case CardTransition::composing: return CardMotion{kCardMotionSeconds, false, true};
  }
  return {};
}

}  // namespace ComposerLayout

// --- card ----------------------------------------------------------------------------

namespace ComposerCard {

// The first match wins: the plan's own texts, then the follow-up while the slot is stop, then the
// host's name. A running turn therefore hides the host's name when the draft leaves the slot at
// stop.
LocalizedText placeholder(const std::optional<std::string>& hostShortName, std::string_view draft, bool turnActive,
                          const domain::PlanPlaceholder& plan) {
  if (const auto* idle = std::get_if<domain::PlanPlaceholderIdleOnHost>(&plan)) {
    return LocalizedText{"composer.plan.placeholder.idle", {idle->hostDisplayName}};
  }
  if (std::holds_alternative<domain::PlanPlaceholderFollowUp>(plan)) {
    return LocalizedText{"composer.plan.placeholder.follow", {}};
  }
  // The same call as in showsStop, with the same two false flags; change both together or the text
  // and the button will disagree.
  if (domain::ComposerPostureRules::slot(draft, turnActive, false, false) == domain::ComposerSlot::stop) {
    return LocalizedText{"composer.placeholder.followup", {}};
  }
  const std::string_view name =
      hostShortName ? support::trimWhitespaceAndNewlines(*hostShortName) : std::string_view();
  // A host name made of blanks alone trims to nothing and is treated like a missing one.
  if (name.empty()) return LocalizedText{"composer.placeholder.reply", {}};
  return LocalizedText{"composer.placeholder.on_host", {std::string(name)}};
}

bool imageOnlyEligible(bool allowsImageOnlySubmission, const std::vector<domain::InputAttachment>& attachments,
                       bool sessionHasAnnotations, bool hasAnnotatedSend) {
  // The domain's submit rule is asked with an empty text, so it judges the attachments by
  // themselves. The annotation route below does not depend on the image-only permission.
  if (allowsImageOnlySubmission && domain::QueueReducer::canSubmit("", attachments, {})) return true;
  return sessionHasAnnotations && hasAnnotatedSend;
}

const char* sendLabelKey(bool isOffline, const std::vector<domain::InputAttachment>& attachments) {
  // With no attachments this is true, so a plain text message is labelled as sent while online.
  // One attachment in another state is enough to switch to enqueue.
  const bool allUploaded = std::all_of(attachments.begin(), attachments.end(), [](const domain::InputAttachment& a) {
    return a.state == domain::InputAttachmentState::uploaded;
  });
  return !isOffline && allUploaded ? "common.send" : "common.enqueue";
}

bool showsStop(std::string_view draft, bool turnActive) {
  return domain::ComposerPostureRules::slot(draft, turnActive, false, false) == domain::ComposerSlot::stop;
}

// The slot matters to the idle row and the plan pill flag to the focused one; the idle pill comes
// from pairedPlanPill in rowPieces.
std::vector<domain::ComposerTool> postureTools(bool focused, bool showsPlanPill, bool showsMic,
                                               domain::ComposerSlot slot) {
  return focused ? domain::ComposerPostureRules::focusedTools(showsPlanPill, showsMic)
                 : domain::ComposerPostureRules::idleTools(showsMic, slot);
}

// Idle tools plus, mic, slot with dictation and a paired pill become plus, field, planPill, mic,
// slot. An idle list without plus gets no field, and a focused row has none because the field
// stands on its own line.
std::vector<RowPiece> rowPieces(const std::vector<domain::ComposerTool>& tools, bool focused, bool hasDictation,
                                bool pairedPlanPill) {
  std::vector<RowPiece> pieces;
  for (const domain::ComposerTool tool : tools) {
    if (tool == domain::ComposerTool::mic && !hasDictation) continue;
    pieces.push_back(RowPiece{false, tool});
    if (tool == domain::ComposerTool::plus && !focused) {
      // The spacer here is just a filler. fullscreenLine holds a real spacer with the same tool,
      // so readers must check the field flag before the tool.
      pieces.push_back(RowPiece{true, domain::ComposerTool::spacer});
      if (pairedPlanPill) pieces.push_back(RowPiece{false, domain::ComposerTool::planPill});
    }
  }
  return pieces;
}

std::vector<RowPiece> fullscreenLine() {
  return {RowPiece{false, domain::ComposerTool::plus}, RowPiece{false, domain::ComposerTool::spacer},
          RowPiece{false, domain::ComposerTool::slot}};
}

std::optional<ComposerSlashCommand> speedGlyph(const std::optional<domain::SessionServiceTier>& current,
                                               const std::vector<domain::SessionServiceTier>& tiers, bool isOffline) {
  if (!current || isOffline) return std::nullopt;
  // A current tier that the host no longer offers shows no glyph. The standard tier falls through
  // to none as well.
  if (std::find(tiers.begin(), tiers.end(), *current) == tiers.end()) return std::nullopt;
  if (*current == domain::SessionServiceTier::fast) return ComposerSlashCommand::fast;
  if (*current == domain::SessionServiceTier::ultrafast) return ComposerSlashCommand::ultrafast;
  return std::nullopt;
}

}  // namespace ComposerCard

// --- slash commands ---------------------------------------------------------------------

namespace ComposerSlash {

namespace {

bool offers(const std::vector<domain::SessionServiceTier>& tiers, domain::SessionServiceTier tier) {
  return std::find(tiers.begin(), tiers.end(), tier) != tiers.end();
}

}  // namespace

bool isSlashDraft(std::string_view text) { return afterSlash(text).has_value(); }

std::vector<ComposerSlashCommand> commands(std::string_view text, const Offer& offer) {
  std::vector<ComposerSlashCommand> out;
  auto query = afterSlash(text);
  if (!query) return out;
  // At most two slashes are dropped, so "//pl" searches for "pl", while a third one fails the
  // letter test below.
  if (const auto again = afterSlash(*query)) query = again;
  std::string lowered;
  for (const char c : *query) {
    // One byte that is not an ASCII letter empties the whole list. That is why the "/goal " left
    // by draftAfter offers no commands: its trailing space ends the search.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return out;
    lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
  }
  // Speed commands need an online host, a callback and the tier itself; goal has no condition.
  const auto eligible = [&](ComposerSlashCommand command) {
    switch (command) {
      case ComposerSlashCommand::fast:
        return !offer.isOffline && offer.hasSelectServiceTier && offers(offer.serviceTiers, domain::SessionServiceTier::fast);
      case ComposerSlashCommand::ultrafast:
        return !offer.isOffline && offer.hasSelectServiceTier &&
               offers(offer.serviceTiers, domain::SessionServiceTier::ultrafast);
      case ComposerSlashCommand::plan: return offer.canSelectPlan;
      case ComposerSlashCommand::goal: return true;
    }
    return false;
  };
  // The order here is the order of the result. A bare slash leaves an empty prefix, which matches
  // all four and lets eligibility alone decide.
  for (const ComposerSlashCommand command : {ComposerSlashCommand::fast, ComposerSlashCommand::ultrafast,
                                             ComposerSlashCommand::plan, ComposerSlashCommand::goal}) {
    if (support::rawValue(command).starts_with(lowered) && eligible(command)) out.push_back(command);
  }
  return out;
}

bool showsSpeedCommands(bool hasSelectServiceTier, const std::vector<domain::SessionServiceTier>& tiers) {
  return hasSelectServiceTier && std::any_of(tiers.begin(), tiers.end(), [](domain::SessionServiceTier tier) {
           // A list that is empty or holds just the standard tier gives no speed look.
           return tier != domain::SessionServiceTier::standard;
         });
}

std::string description(ComposerSlashCommand command, bool speedLook,
                        const std::optional<domain::SessionServiceTier>& current) {
  // Outside the speed look the line is the typed form, such as "/fast", and is not localised.
  if (!speedLook) return "/" + std::string(support::rawValue(command));
  const char* key = "composer.menu.goal.detail";
  switch (command) {
    case ComposerSlashCommand::fast:
      // An empty current tier compares unequal to any value, so an unknown tier shows the detail
      // text and not the restore text.
      key = current == domain::SessionServiceTier::fast ? "composer.menu.fast.restore" : "composer.menu.fast.detail";
      break;
    case ComposerSlashCommand::ultrafast:
      key = current == domain::SessionServiceTier::ultrafast ? "composer.menu.ultrafast.restore"
                                                             : "composer.menu.ultrafast.detail";
      break;
    case ComposerSlashCommand::plan: key = "composer.menu.plan.detail"; break;
    case ComposerSlashCommand::goal: key = "composer.menu.goal.detail"; break;
  }
  return LocalizedText{key, {}}.resolved();
}

const char* titleKey(ComposerSlashCommand command, bool speedLook) {
  switch (command) {
    case ComposerSlashCommand::fast: return "composer.menu.fast";
    case ComposerSlashCommand::ultrafast: return "composer.menu.ultrafast";
    case ComposerSlashCommand::plan: return "composer.plan.pill";
    case ComposerSlashCommand::goal: return speedLook ? "composer.menu.goal.short" : "composer.menu.goal";
  }
  return "composer.menu.goal";
}

domain::SessionServiceTier tierChoice(ComposerSlashCommand command,
                                      const std::optional<domain::SessionServiceTier>& current) {
  // Every command but ultrafast maps to the fast tier, so the answer has meaning for the two speed
  // commands alone. With ultrafast current, fast asks for fast; with fast current, it asks for
  // standard.
  const domain::SessionServiceTier own =
      command == ComposerSlashCommand::ultrafast ? domain::SessionServiceTier::ultrafast : domain::SessionServiceTier::fast;
  return current == own ? domain::SessionServiceTier::standard : own;
}

std::string draftAfter(ComposerSlashCommand command) {
  return command == ComposerSlashCommand::goal ? "/goal " : "";
}

}  // namespace ComposerSlash

// --- plus popover ---------------------------------------------------------------------------

namespace ComposerPlusMenu {

Metrics metrics(bool fullscreen) {
  namespace composer = tokens::composer;
  // Filled by position in the order leading inset, bottom inset, width, corner radius, icon tile,
  // row height.
  return fullscreen ? Metrics{16, 8, 320, 40, 42, 66}
                    : Metrics{composer::plusPopoverLeading, composer::plusPopoverBottomInset, composer::plusPopoverWidth,
                              composer::plusPopoverRadius, 32, 44};
}

// The order of segments does not set the order of the popover's rows, since rows merely tests
// whether a segment is present.
std::vector<ComposerMenu> newThreadMenuSegments(bool hasAttachmentUpload, bool includesPlan, bool includesSkills) {
  std::vector<ComposerMenu> segments;
  if (hasAttachmentUpload) segments.push_back(ComposerMenu::attachments);
  if (includesPlan) segments.push_back(ComposerMenu::plan);
  if (includesSkills) segments.push_back(ComposerMenu::skill);
  return segments;
}

std::vector<ComposerMenu> conversationMenuSegments(bool hasAttachmentUpload, bool includesPlan) {
  std::vector<ComposerMenu> segments;
  if (hasAttachmentUpload) segments.push_back(ComposerMenu::attachments);
  segments.push_back(ComposerMenu::prompts);
  segments.push_back(ComposerMenu::skill);
  if (includesPlan) segments.push_back(ComposerMenu::plan);
  return segments;
}

std::optional<double> maximumHeight(std::optional<double> menuTopEdge, bool fullscreen, double layerMaxY) {
  // No value means no limit, which differs from a limit of 0.
  if (!menuTopEdge || fullscreen) return std::nullopt;
  // Full screen has already returned, so the ordinary bottom inset applies. A menu edge below that
  // point gives 0 and not a negative height.
  return std::max(layerMaxY - metrics(false).bottomInset - *menuTopEdge, 0.0);
}

std::vector<Row> rows(const RowsInput& in) {
  std::vector<Row> out;
  const auto media = [&] {
    if (in.hasPickImage) out.push_back(Row::photos);
    if (in.hasPickFile) out.push_back(Row::file);
  };
  const auto has = [&](ComposerMenu menu) {
    return std::find(in.segments.begin(), in.segments.end(), menu) != in.segments.end();
  };
  // A conversation is built from the flags alone and returns early; its segments are not read.
  // Goal appears in this branch only.
  if (in.conversation) {
    if (in.hasCaptureImage || in.hasPickImage || in.hasPickFile) {
      media();
      out.push_back(Row::divider);
    }
    if (in.planRowShown) out.push_back(Row::plan);
    out.push_back(Row::goal);
    if (in.hasPickPrompt) out.push_back(Row::prompts);
    if (in.skillsOffered) out.push_back(Row::skill);
    return out;
  }
  if (has(ComposerMenu::attachments)) {
    media();
    if (has(ComposerMenu::plan) || has(ComposerMenu::skill) || in.hasPickPrompt) out.push_back(Row::divider);
  }
  // In a new thread the plan needs both its segment and its flag, while the skill row below
  // follows its segment and ignores skillsOffered.
  if (has(ComposerMenu::plan) && in.planRowShown) out.push_back(Row::plan);
  if (in.hasPickPrompt) out.push_back(Row::prompts);
  if (has(ComposerMenu::skill)) out.push_back(Row::skill);
  return out;
}

bool plusEnabled(bool showsAuxiliaryMenus, const std::vector<ComposerMenu>& segments, bool hasPickPrompt) {
  return showsAuxiliaryMenus || !segments.empty() || hasPickPrompt;
}

}  // namespace ComposerPlusMenu

// --- plan glyph ---------------------------------------------------------------------------------

namespace ComposerPlanGlyph {

GlyphPath path(const ComposerLayout::Rect& rect) {
  using K = PathCommand::Kind;
  // Negative sizes become 0, so the glyph collapses to a point and is not mirrored. A 40 by 60
  // rectangle gives a scale of 2: circles of 10, and a first line from 20 to 38 across at 10 down.
  const double s = std::max(std::min(rect.width, rect.height), 0.0) / 20;
  const auto at = [&](K kind, double x, double y) { return PathCommand{kind, rect.x + s * x, rect.y + s * y}; };
  const auto circle = [&](double x, double y) {
    return PathCommand{K::ellipse, rect.x + s * x, rect.y + s * y, 5 * s, 5 * s};
  };
  return {circle(1, 2.5), at(K::move, 10, 5), at(K::line, 19, 5), circle(1, 12.5), at(K::move, 10, 15),
          at(K::line, 19, 15)};
}

}  // namespace ComposerPlanGlyph

// --- skills ------------------------------------------------------------------------------------

namespace ComposerSkills {

// The same readiness test as selectorReady with the host added; a change to one usually belongs in
// both.
bool usable(const domain::HostSkillEntry& entry, std::string_view hostID) {
  return domain::textEquals(entry.hostID, hostID) && entry.state == domain::SkillSyncState::mirrored && !entry.bodyHash.empty();
}

std::vector<domain::HostSkillEntry> suggestions(const std::vector<domain::HostSkillEntry>& entries,
                                                std::string_view hostID, std::string_view prefix) {
  std::vector<domain::HostSkillEntry> out;
  for (const auto& entry : entries) {
    if (!usable(entry, hostID)) continue;
    // Despite the parameter's name, the text may match anywhere in the name or summary. An empty
    // one keeps every usable entry.
    const bool matches = prefix.empty() || support::containsIgnoringCase(entry.name, prefix) ||
                         (entry.summary && support::containsIgnoringCase(*entry.summary, prefix));
    if (matches) out.push_back(entry);
  }
  std::stable_sort(out.begin(), out.end(), [](const domain::HostSkillEntry& a, const domain::HostSkillEntry& b) {
    // The comparison must stay strict: treating equal names as less would break the ordering that
    // the sort requires.
    return support::localizedNameCompare(a.name, b.name) < 0;
  });
  return out;
}

std::vector<domain::HostSkillEntry> selectorFiltered(const std::vector<domain::HostSkillEntry>& entries,
                                                     std::string_view query) {
  const std::string_view trimmed = support::trimWhitespace(query);
  // A blank query returns the list as it came, in its own order. Unlike suggestions, this neither
  // sorts nor drops entries that are not ready or belong to another host, and it does not search
  // summaries.
  if (trimmed.empty()) return entries;
  std::vector<domain::HostSkillEntry> out;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(out), [&](const domain::HostSkillEntry& entry) {
    return support::containsIgnoringCase(entry.name, trimmed);
  });
  return out;
}

bool selectorReady(const domain::HostSkillEntry& entry) {
  return entry.state == domain::SkillSyncState::mirrored && !entry.bodyHash.empty();
}

std::string defaultInjection(const domain::HostSkillEntry& entry) {
  return "Use the \"" + entry.name + "\" skill (" + entry.path + ")";
}

}  // namespace ComposerSkills

// --- effort -------------------------------------------------------------------------------------

namespace ComposerEffort {

TitleForm titleForm(const TitleInput& in) {
  const bool modelChoice = in.hasModelOptions && in.hasSelectModel;
  // A new thread with draft settings gets the button whatever else is available. Otherwise the
  // advanced flag needs something to set: models, stops or tiers. With that flag off, an existing
  // session with a usable model list falls to the menu, and one with just stops to the plain
  // title.
  if ((in.isNewThread && in.offersDraftModelSettings) ||
      (in.showsAdvancedSessionModelSettings && (modelChoice || in.hasStops || in.hasServiceTiers))) {
    return TitleForm::settingsButton;
  }
  if (modelChoice) return TitleForm::modelMenu;
  return TitleForm::plainTitle;
}

std::string titleText(const std::string& sheetTitle, bool isNewThread) {
  // An existing session with an empty title keeps it empty.
  if (sheetTitle.empty() && isNewThread) return LocalizedText{"new_thread.choose_model", {}}.resolved();
  return sheetTitle;
}

}  // namespace ComposerEffort

}  // namespace varn::ui::conversation
