/*
 * Turns approval modes into the texts, symbols and rows that the capsule and the approval sheet
 * show. A mode is first matched to a well-known preset by its id or label, and its own texts and
 * tier serve where no preset applies. The capsule and the sheet each work out the presented mode
 * from the same context, the requested one ahead of the confirmed one, and share `titled` so that
 * the unattended text is added in one way.
 */
#include "ui/conversation/composer/approval_presentation.h"

#include <algorithm>

#include "domain/composer_menus.h"
#include "support/text.h"

namespace varn::ui::conversation {

namespace ApprovalModePresentation {

namespace {

// The match is exact once case and spaces are evened out: "Full Access" becomes "full-access" and
// is found, while "full_access" names no preset.
std::optional<Preset> presetOf(std::string_view candidate) {
  std::string normalised = support::toLowercase(candidate);
  std::replace(normalised.begin(), normalised.end(), ' ', '-');
  if (normalised == "default" || normalised == "default-permissions") return Preset::standard;
  if (normalised == "auto-review") return Preset::autoReview;
  if (normalised == "full" || normalised == "full-access" || normalised == "danger-full-access") {
    return Preset::fullAccess;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Preset> preset(std::string_view id, std::string_view label) {
  // The id wins: id "default" with the label "Full Access" is the standard preset. The label
  // counts only when the id names none.
  if (auto byID = presetOf(id)) return byID;
  return presetOf(label);
}

Copy draftCopy(const domain::ThreadOption& option, const std::optional<std::string>& providerID) {
  if (providerID && *providerID == "dodiv") {
    // The title serves as the label, so an option "m1" titled "Auto Review" takes its texts from
    // "new_thread.approval.auto_review.title" and ".detail". An option that names no preset falls
    // through to its own texts.
    if (const auto found = preset(option.id, option.title)) {
      const char* base = *found == Preset::standard     ? "new_thread.approval.standard"
                         : *found == Preset::autoReview ? "new_thread.approval.auto_review"
                                                        : "new_thread.approval.full_access";
      return Copy{LocalizedText{std::string(base) + ".title", {}}.resolved(),
                  LocalizedText{std::string(base) + ".detail", {}}.resolved()};
    }
  }
  return Copy{option.title, option.detail};
}

std::string symbol(const domain::ApprovalMode& mode) {
  // A preset decides the symbol ahead of the tier: a mode with the id "default" gets "shield"
  // whatever its tier.
  if (const auto found = preset(mode.id, mode.label)) {
    switch (*found) {
      case Preset::standard: return "shield";
      case Preset::autoReview: return "checkmark.shield";
      case Preset::fullAccess: return "lock.open";
    }
  }
  switch (mode.colorTier) {
    case domain::ApprovalColorTier::safe: return "hand.raised";
    case domain::ApprovalColorTier::moderate: return "shield";
    case domain::ApprovalColorTier::dangerous: return "exclamationmark.shield";
    case domain::ApprovalColorTier::planning: return "list.bullet";
    case domain::ApprovalColorTier::other: return "slider.horizontal.3";
  }
  // Reached only by a value outside the five tiers, as each of them returns above.
  return "slider.horizontal.3";
}

std::optional<std::string> detail(const domain::ApprovalMode& mode) {
  if (!mode.detail) return std::nullopt;
  // `trimmed` is a view into the mode's own string, so the result is copied out before returning.
  const std::string_view trimmed = support::trimWhitespaceAndNewlines(*mode.detail);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace ApprovalModePresentation

namespace ApprovalModeCapsule {

bool visible(const ApprovalContext& context) { return !context.modes.empty(); }

const char* tierColorToken(domain::ApprovalColorTier tier) {
  switch (tier) {
    case domain::ApprovalColorTier::safe: return "success";
    case domain::ApprovalColorTier::moderate: return "waiting";
    case domain::ApprovalColorTier::dangerous: return "failure";
    case domain::ApprovalColorTier::planning:
    case domain::ApprovalColorTier::other: return "inkSecondaryColor";
  }
  return "inkSecondaryColor";
}

namespace {

// The pointer leads into `context.modes` and holds only while that list is unchanged;
// `presentedMode` copies the mode at once.
const domain::ApprovalMode* findMode(const ApprovalContext& context, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (const auto& mode : context.modes) {
    if (mode.id == *id) return &mode;
  }
  return nullptr;
}

}  // namespace

std::optional<domain::ApprovalMode> presentedMode(const ApprovalContext& context) {
  if (const auto* requested = findMode(context, context.requestedModeID)) return *requested;
  // A confirmed id that is not listed gives none here, whereas `presentedModeID` passes it on
  // unchecked.
  if (const auto* confirmed = findMode(context, context.confirmedModeID)) return *confirmed;
  return std::nullopt;
}

std::string axLabel(const ApprovalContext& context) {
  const auto shown = presentedMode(context);
  if (!shown) return LocalizedText{"composer.approval.title", {}}.resolved();
  // Compared with the mode shown, not merely tested for presence: a requested id that is not
  // listed leaves the confirmed mode's plain label.
  if (context.requestedModeID && *context.requestedModeID == shown->id) {
    return LocalizedText{"composer.approval.requested", {shown->label}}.resolved();
  }
  return shown->label;
}

namespace {

// A label on one line with the unattended text after it when `unattended`.
ShownText titled(std::string_view label, bool unattended) {
  constexpr std::size_t kLabelBytes = 280;
  ShownText shown = showText(label, {.marks = ShownMarks::bidiControls,
                                     .folds = true,
                                     .oneLine = true,
                                     .bytes = kLabelBytes});
  // The byte limit covers the label alone. The unattended text is added after the label has been
  // cut, so a long label cannot use up its room, and it stands behind the marked spans, whose
  // positions stay valid.
  shown.text = shown.withEllipsis();
  if (unattended) shown.text += " \xC2\xB7 " + LocalizedText{"composer.approval.unattended", {}}.resolved();
  return shown;
}

}  // namespace

ShownText shownMenuTitle(const domain::ApprovalMode& mode) { return titled(mode.label, mode.isUnattended); }

std::string menuTitle(const domain::ApprovalMode& mode) { return shownMenuTitle(mode).text; }

}  // namespace ApprovalModeCapsule

namespace SessionApprovalOptions {

std::optional<std::string> presentedModeID(const ApprovalContext& context) {
  if (context.requestedModeID) {
    for (const auto& mode : context.modes) {
      if (mode.id == *context.requestedModeID) return context.requestedModeID;
    }
  }
  return context.confirmedModeID;
}

std::vector<Row> rows(const ApprovalContext& context, const std::optional<std::string>& providerID) {
  const std::vector<domain::ApprovalMode> listed = domain::ComposerMenus::approvalModes(context.modes);
  // Looked up in the whole context, not in `listed`: a requested planning mode leaves the rows
  // unmarked instead of marking the confirmed one.
  const std::optional<std::string> presented = presentedModeID(context);
  std::vector<Row> out;
  for (const auto& mode : listed) {
    domain::ThreadOption option;
    option.id = mode.id;
    option.title = mode.label;
    option.detail = ApprovalModePresentation::detail(mode);
    const auto copy = ApprovalModePresentation::draftCopy(option, providerID);
    Row row;
    row.modeID = mode.id;
    // A preset's title may differ from the mode's label, so the marks are worked out on
    // `copy.title`, the text the row really shows.
    ShownText title = ApprovalModeCapsule::titled(copy.title, mode.isUnattended);
    row.title = std::move(title.text);
    row.titleMarks = std::move(title.spans);
    row.detail = copy.detail;
    row.symbol = ApprovalModePresentation::symbol(mode);
    row.dangerous = mode.colorTier == domain::ApprovalColorTier::dangerous;
    row.selected = presented && *presented == mode.id;
    // Goes by id, so ids must differ within the list for the last row alone to lack the line.
    row.separatorBelow = mode.id != listed.back().id;
    out.push_back(std::move(row));
  }
  return out;
}

// A scale of 2 gives 0.5. Scales below 1, zero included, count as 1, which rules out a division by
// zero and keeps the height at 1 or less.
double separatorHeight(double displayScale) { return 1 / std::max(displayScale, 1.0); }

}  // namespace SessionApprovalOptions

}  // namespace varn::ui::conversation
