#pragma once
// How approval modes are shown: the titles, detail lines and symbols of the
// well-known presets (standard, auto-review, full access), the approval
// context a session shares between its capsule and its sheet, the mode the
// capsule shows and its text, and the rows of the approval sheet. Texts are
// localisation keys or the modes' own texts. Pure; thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/approval_mode.h"
#include "domain/thread_selection.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/shown_text_rules.h"

namespace varn::ui::conversation {

// A session's approval modes and which one is in effect.
struct ApprovalContext {
  std::vector<domain::ApprovalMode> modes;  // in menu order
  std::optional<std::string> confirmedModeID;
  std::optional<std::string> requestedModeID;  // asked for, not yet confirmed
  std::optional<std::string> disabledReason;   // the controls are disabled with this hint
  friend bool operator==(const ApprovalContext&, const ApprovalContext&) = default;
};

namespace ApprovalModePresentation {

enum class Preset { standard, autoReview, fullAccess };

// The preset an id or else a label names (lower-cased, spaces as "-").
std::optional<Preset> preset(std::string_view id, std::string_view label);

struct Copy {
  std::string title;
  std::optional<std::string> detail;
  friend bool operator==(const Copy&, const Copy&) = default;
};
// The preset's own texts for the agent "dodiv" (exact); the option's otherwise.
Copy draftCopy(const domain::ThreadOption& option, const std::optional<std::string>& providerID);
std::string symbol(const domain::ApprovalMode& mode);
// The mode's detail trimmed of white space and line breaks; none when blank.
std::optional<std::string> detail(const domain::ApprovalMode& mode);

}  // namespace ApprovalModePresentation

namespace ApprovalModeCapsule {

bool visible(const ApprovalContext& context);
// The palette token of a tier's dot.
const char* tierColorToken(domain::ApprovalColorTier tier);
// The requested mode when it is listed, else the confirmed one, else none.
std::optional<domain::ApprovalMode> presentedMode(const ApprovalContext& context);
// The capsule's text, also its accessibility label.
std::string axLabel(const ApprovalContext& context);
// A mode's menu title: its label, and " · " with the unattended text. The
// label, the mode's own text, stands on one line with its bidi controls
// and line breaks as marks, so no label reorders, hides or pushes away the
// unattended text after it.
ShownText shownMenuTitle(const domain::ApprovalMode& mode);
std::string menuTitle(const domain::ApprovalMode& mode);

}  // namespace ApprovalModeCapsule

namespace SessionApprovalOptions {

struct Row {
  std::string modeID;
  std::string title;  // with the unattended suffix
  std::vector<ShownText::Span> titleMarks;  // the marks of its label, as `shownMenuTitle`
  std::optional<std::string> detail;
  std::string symbol;
  bool dangerous = false;
  bool selected = false;
  bool separatorBelow = false;
  friend bool operator==(const Row&, const Row&) = default;
};

// The mode the sheet marks: the requested one when the context has it (its
// planning modes included), else the confirmed one.
std::optional<std::string> presentedModeID(const ApprovalContext& context);
// One row per mode that is not a planning mode, in order.
std::vector<Row> rows(const ApprovalContext& context, const std::optional<std::string>& providerID);
// One device pixel.
double separatorHeight(double displayScale);

}  // namespace SessionApprovalOptions

}  // namespace varn::ui::conversation
