#pragma once
// The composer's layout and menu rules that need nothing but their
// arguments: card metrics and the keyboard lift, the input's placeholder, the
// send slot and the tool row, the slash commands, the plus popover's rows and
// placement, the attachment rows, the skill suggestions and the skill
// selector's filter, the effort sheet's title. The domain's rules that
// these build on (posture rules, menus, inline skills) are in domain/.
// Texts are localisation keys. Pure; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/composer_menus.h"
#include "domain/input_attachment.h"
#include "domain/plan_mode.h"
#include "domain/session_service_tier.h"
#include "domain/skill_manifest.h"
#include "support/enum_names.h"
#include "ui/conversation/localized_text.h"
#include "ui/theme/glyph_path.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

VARN_ENUM(ComposerSlashCommand, fast, ultrafast, plan, goal)
VARN_ENUM(ComposerPlanNotice, unavailable, cannotRestore)
VARN_ENUM(ComposerDictationState, idle, preparing, recording, processing)
// The groups of rows the new-thread popover offers.
VARN_ENUM(ComposerMenu, attachments, prompts, skill, plan)

namespace ComposerLayout {

// Card metrics, focused and idle, from the composer's tokens; the full-screen
// editor has no insets and a radius of 36.
inline double cardInset(bool focused) {
  return focused ? tokens::composer::focusedHorizontalInset : tokens::composer::idleHorizontalInset;
}
inline double cardBottomInset(bool focused) {
  return focused ? tokens::composer::focusedBottomInset : tokens::composer::idleBottomInset;
}
inline double cardCornerRadius(bool focused) { return focused ? tokens::composer::focusedCornerRadius : 24; }
inline constexpr double kFullscreenCornerRadius = 36;
// The panel and the inset under it with the input at one line: focused,
// the input's own line over the tool row; idle, the 48-point pill. What
// the card takes beyond its messages above the panel.
inline double oneLineFoot(bool focused, double inlineGap) {
  namespace composer = tokens::composer;
  if (!focused) return composer::idleHeight + composer::idleBottomInset;
  return composer::focusedInputTopInset + composer::inputMinHeight + inlineGap + composer::focusedToolTopInset +
         tokens::spacing::minimumHit + composer::focusedToolBottomInset + composer::focusedBottomInset;
}
// A measured height is taken only when it moved by more than this.
inline constexpr double kAccessoryHeightSlack = 0.5;
inline bool acceptsAccessoryHeight(double current, double measured) {
  return measured - current > kAccessoryHeightSlack || current - measured > kAccessoryHeightSlack;
}

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The tool row's frame in the card's space, as several rows would hand it
// up: a present later frame replaces the one so far, an absent one leaves it.
inline std::optional<Rect> reduceToolRowFrame(const std::optional<Rect>& current, const std::optional<Rect>& next) {
  return next ? next : current;
}

// The owner's views around the card. The top accessory stands above the
// card, which keeps its measured height free for it; the top overlay lies
// over the card's top edge, hidden while a slash list or a skill search
// shows; the panel's own overlay shows the skill search, else the slash
// list (none in the full-screen editor), else the owner's feedback panel.
enum class PanelOverlay { none, skillSearch, slashCommands, feedback };
inline PanelOverlay panelOverlay(bool skillSearch, bool slashListShown, bool hasFeedbackPanel) {
  if (skillSearch) return PanelOverlay::skillSearch;
  if (slashListShown) return PanelOverlay::slashCommands;
  return hasFeedbackPanel ? PanelOverlay::feedback : PanelOverlay::none;
}
const char* panelOverlayName(PanelOverlay overlay);
inline bool showsTopOverlay(bool hasTopOverlay, bool hasSlashCommands, bool skillSearch) {
  return hasTopOverlay && !hasSlashCommands && !skillSearch;
}
// The room above the card: the accessory's measured height while there is
// one (the height is kept, unused, while there is none).
inline double topPadding(bool hasTopAccessory, double topAccessoryHeight) {
  return hasTopAccessory ? topAccessoryHeight : 0;
}

// The keyboard's cover of a window's bottom, at least the safe area.
double systemInsetTarget(const Rect& window, double safeAreaBottom, const Rect& keyboardInWindow);
double keyboardLiftAmount(double restingMaxY, double keyboardMinY);

// The input on its own line grows a whole line at a time: its padding and
// the lines of its text up to `maximumLines` (at least one), never under the
// field's 44 points. The lines are measured together (`textHeight` over
// `lineCount`); a field with no measured line takes the text's height.
double fieldHeight(double textHeight, std::int64_t lineCount, double verticalPadding, std::int64_t maximumLines);
// How far the text of a field `viewportHeight` tall scrolls so that the
// caret (its top and bottom in the text, padding included) stays in view,
// moving no further than that from `current` and never past the text's ends.
double fieldScroll(double current, double caretTop, double caretBottom, double viewportHeight, double contentHeight);
// Where Page Up (`up`) or Page Down takes a field's caret whose middle
// stands at `caretMiddle` in the text: a field's height (`viewportHeight`)
// of lines up or down less the line (`line`) that stays in view, at least a
// line; the field's text then scrolls to it (`fieldScroll`).
double fieldPage(double caretMiddle, double viewportHeight, double line, bool up);
// The part of a field's place its wrapped text is shown in: whole lines of
// `line` points (at least one), so that no line shows cut where the place
// is not a whole number of lines tall (a one-line field at its 44 points);
// the place itself where a line is no length.
double wholeLinesHeight(double place, double line);

// The surface behind the panel (first case that applies).
enum class Surface { fullscreenDark, newThreadFocusedDark, material, focusedDark };
Surface surface(bool fullscreen, bool dark, bool focused, bool hasFullscreenHeight, bool isNewThread, bool dictating);
const char* surfaceName(Surface surface);

// The card in its posture: the full-screen editor has no insets, a radius
// of 36 and keeps the input on a line of its own whether or not it has
// focus (without it the text would leave the screen with the focus, and
// nothing would be left to tap to bring it back).
struct Posture {
  double inset = 0;        // horizontal, each side
  double bottomInset = 0;
  double cornerRadius = 0;
  bool fieldOnOwnLine = false;
  double fieldTopInset = 0;  // above the input on its own line
  double lineLeadingInset = 0;
  double lineTrailingInset = 0;
  double lineBottomInset = 0;
  friend bool operator==(const Posture&, const Posture&) = default;
};
Posture posture(bool fullscreen, bool focused);
// The dictation panel, which stands in the panel's place, has corners of its own.
inline constexpr double kDictationCornerRadius = 28;

// What one change of the card animates. A change of the input's focus eases
// the posture (insets, corner radius and the panel's height) in and out over
// a quarter second; the start or end of an input method's composition eases
// the input's own line, which its preedit text lengthens or shortens. Any
// other change, and every change under reduced motion, is immediate.
enum class CardTransition { none, focus, composing };
inline constexpr double kCardMotionSeconds = tokens::composer::postureTransitionDuration;
struct CardMotion {
  double seconds = 0;     // 0: nothing animates
  bool posture = false;   // the insets, the corner radius, the panel's height
  bool field = false;     // the input line's height
  friend bool operator==(const CardMotion&, const CardMotion&) = default;
};
CardMotion cardMotion(CardTransition transition, bool reduceMotion);
// The ease-in-out curve of that motion, as the control points of a cubic
// Bézier from (0, 0) to (1, 1).
inline constexpr double kCardMotionCurve[4] = {0.42, 0, 0.58, 1};

}  // namespace ComposerLayout

namespace ComposerCard {

// The input's placeholder.
LocalizedText placeholder(const std::optional<std::string>& hostShortName, std::string_view draft, bool turnActive,
                          const domain::PlanPlaceholder& plan);

// Images alone (allowed and submittable without text), or annotations with a
// callback to send them.
bool imageOnlyEligible(bool allowsImageOnlySubmission, const std::vector<domain::InputAttachment>& attachments,
                       bool sessionHasAnnotations, bool hasAnnotatedSend);

// "common.send" online with every attachment uploaded, else "common.enqueue".
const char* sendLabelKey(bool isOffline, const std::vector<domain::InputAttachment>& attachments);
bool showsStop(std::string_view draft, bool turnActive);

// A piece of the tool row: a tool, or the input field with its count button.
struct RowPiece {
  bool field = false;
  domain::ComposerTool tool = domain::ComposerTool::spacer;
  friend bool operator==(const RowPiece&, const RowPiece&) = default;
};
std::vector<domain::ComposerTool> postureTools(bool focused, bool showsPlanPill, bool showsMic, domain::ComposerSlot slot);
// The idle row puts the field after plus, then the paired plan pill.
std::vector<RowPiece> rowPieces(const std::vector<domain::ComposerTool>& tools, bool focused, bool hasDictation,
                                bool pairedPlanPill);
// The full-screen editor's line under the input: plus, spacer, the slot.
std::vector<RowPiece> fullscreenLine();

// The speed glyph beside the gauge: `fast` or `ultrafast` when that tier is
// current, offered and the host online.
std::optional<ComposerSlashCommand> speedGlyph(const std::optional<domain::SessionServiceTier>& current,
                                               const std::vector<domain::SessionServiceTier>& tiers, bool isOffline);

}  // namespace ComposerCard

namespace ComposerSlash {

// What the slash list may offer, besides the text.
struct Offer {
  bool isOffline = false;
  bool hasSelectServiceTier = false;
  std::vector<domain::SessionServiceTier> serviceTiers;
  bool canSelectPlan = false;
};
// The commands for a shown text that begins with "/" or "／" followed by
// ASCII letters (a second slash dropped), filtered by prefix and offer.
std::vector<ComposerSlashCommand> commands(std::string_view text, const Offer& offer);
// The panel's speed look.
bool showsSpeedCommands(bool hasSelectServiceTier, const std::vector<domain::SessionServiceTier>& tiers);
// The second line of a row.
std::string description(ComposerSlashCommand command, bool speedLook,
                        const std::optional<domain::SessionServiceTier>& current);
const char* titleKey(ComposerSlashCommand command, bool speedLook);
// The tier a speed command asks for: back to standard when it is current.
domain::SessionServiceTier tierChoice(ComposerSlashCommand command,
                                      const std::optional<domain::SessionServiceTier>& current);
// The text a performed command leaves: "/goal " or nothing.
std::string draftAfter(ComposerSlashCommand command);
// Whether the shown text is a slash draft (for remembering a dismissed panel).
bool isSlashDraft(std::string_view text);

}  // namespace ComposerSlash

namespace ComposerPlusMenu {

// Sizes that follow the full-screen editor.
struct Metrics {
  double leadingInset, bottomInset, width, cornerRadius, iconTile, rowMinHeight;
};
Metrics metrics(bool fullscreen);

std::vector<ComposerMenu> newThreadMenuSegments(bool hasAttachmentUpload, bool includesPlan, bool includesSkills);
// Whether the open popover's closing plays its transition (a fade with a
// shrink to 0.6 towards the bottom-leading corner). Only the card's focus
// animation carries it: it plays when the popover closes in the same change
// that gives the input focus, in the full-screen editor, without reduced
// motion; every other opening and closing is immediate.
inline bool closingAnimated(bool wasOpen, bool wasFocused, bool fullscreen, bool reduceMotion) {
  return wasOpen && !wasFocused && fullscreen && !reduceMotion;
}
// The conversation composer's: attachments when uploads are offered, the
// prompts and the skills always, the plan when offered.
std::vector<ComposerMenu> conversationMenuSegments(bool hasAttachmentUpload, bool includesPlan);

// The popover's height limit: the room between the menu's top edge and B
// points above the layer's bottom (none: its ideal height).
std::optional<double> maximumHeight(std::optional<double> menuTopEdge, bool fullscreen, double layerMaxY);
// A layout's height: the child's, capped at the limit.
inline double cappedHeight(double limit, std::optional<double> childHeight) {
  return childHeight ? (*childHeight < limit ? *childHeight : limit) : (limit < 0 ? limit : 0);
}

// The rows of the popover, top to bottom.
enum class Row { photos, file, divider, plan, goal, prompts, skill };
struct RowsInput {
  bool conversation = true;  // the composer's `showsAuxiliaryMenus`
  bool hasPickImage = false;
  bool hasCaptureImage = false;
  bool hasPickFile = false;
  bool hasPickPrompt = false;
  bool planRowShown = false;
  bool skillsOffered = false;            // admitted, with a skill host
  std::vector<ComposerMenu> segments;    // of a new thread
};
std::vector<Row> rows(const RowsInput& input);
// The plus button is disabled without auxiliary menus, segments or prompts.
bool plusEnabled(bool showsAuxiliaryMenus, const std::vector<ComposerMenu>& segments, bool hasPickPrompt);

}  // namespace ComposerPlusMenu

namespace ComposerPlanGlyph {

// The plan glyph's outline, designed in a 20 × 20 square (two list items: a
// circle, then a line): scaled uniformly by the smaller side / 20 and
// anchored at the rectangle's top-left corner. The lines enclose no area, so
// filled only the circles show.
GlyphPath path(const ComposerLayout::Rect& rect);

}  // namespace ComposerPlanGlyph

namespace ComposerSkills {

// A mirrored entry of the host with a body hash.
bool usable(const domain::HostSkillEntry& entry, std::string_view hostID);
// Usable entries whose name (or else summary) holds the prefix, case
// ignored, sorted by name in the user's locale, stable.
std::vector<domain::HostSkillEntry> suggestions(const std::vector<domain::HostSkillEntry>& entries,
                                                std::string_view hostID, std::string_view prefix);
// The selector's list: names holding the query trimmed of blanks and tabs.
std::vector<domain::HostSkillEntry> selectorFiltered(const std::vector<domain::HostSkillEntry>& entries,
                                                     std::string_view query);
// A selector row that is not ready (not mirrored, or no body hash) is disabled.
bool selectorReady(const domain::HostSkillEntry& entry);
// `Use the "<name>" skill (<path>)`.
std::string defaultInjection(const domain::HostSkillEntry& entry);

}  // namespace ComposerSkills

namespace ComposerEffort {

// How the effort sheet's title is drawn.
enum class TitleForm { settingsButton, modelMenu, plainTitle };
struct TitleInput {
  bool isNewThread = false;
  bool offersDraftModelSettings = false;
  bool showsAdvancedSessionModelSettings = false;
  bool hasModelOptions = false;
  bool hasSelectModel = false;
  bool hasStops = false;
  bool hasServiceTiers = false;
};
TitleForm titleForm(const TitleInput& input);
// The title text of the button and menu forms: "choose model" for an empty
// title of a new thread.
std::string titleText(const std::string& sheetTitle, bool isNewThread);

}  // namespace ComposerEffort

}  // namespace varn::ui::conversation
