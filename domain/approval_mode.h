#pragma once
// Approval modes and thinking levels that a host offers for a thread, and the
// host's answer to a change of either.
//
// Nothing here checks its values at construction: an empty list of stops, a
// `currentID` that names no stop and several default stops are all
// representable; the rules that read a catalog say what they make of them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/value_semantics.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

// The colour and risk tier of a mode; `planning` marks a plan mode.
VARN_ENUM(ApprovalColorTier, safe, moderate, dangerous, planning, other)

// The tier named by `raw`, or `other` for an absent text or one that names no
// tier (exact match, letter case included). Never fails.
ApprovalColorTier approvalColorTierFromRaw(std::optional<std::string_view> raw);

struct ApprovalMode {
  // Most UTF-8 bytes of a mode id that comes from outside.
  static constexpr std::size_t kMaxIDBytes = 128;

  std::string id;
  std::string label;
  std::optional<std::string> detail;
  ApprovalColorTier colorTier = ApprovalColorTier::other;
  bool isUnattended = false;

  // A mode id from outside is usable when it is not empty and at most 128
  // bytes long in UTF-8. Any characters are allowed; nothing is trimmed.
  static bool isValidID(std::string_view text) { return !text.empty() && text.size() <= kMaxIDBytes; }

  bool isPlanning() const { return colorTier == ApprovalColorTier::planning; }

  friend bool operator==(const ApprovalMode& a, const ApprovalMode& b);
  template <class Self = ApprovalMode>
  static auto valueFields() {
    return support::FieldTable{support::field("id", &Self::id),
                               support::field("label", &Self::label),
                               support::field("detail", &Self::detail),
                               support::field("colorTier", &Self::colorTier),
                               support::field("isUnattended", &Self::isUnattended)};
  }
};

struct ApprovalApplyAccepted {
  friend bool operator==(const ApprovalApplyAccepted&, const ApprovalApplyAccepted&) { return true; }
};
struct ApprovalApplyAcceptedNotice {
  std::string message;
  friend bool operator==(const ApprovalApplyAcceptedNotice& a, const ApprovalApplyAcceptedNotice& b);
  template <class Self = ApprovalApplyAcceptedNotice>
  static auto valueFields() { return support::FieldTable{support::field("message", &Self::message)}; }
};
struct ApprovalApplyRejected {
  std::optional<std::string> reason;
  friend bool operator==(const ApprovalApplyRejected& a, const ApprovalApplyRejected& b);
  template <class Self = ApprovalApplyRejected>
  static auto valueFields() { return support::FieldTable{support::field("reason", &Self::reason)}; }
};

// The host's answer to applying an approval mode or a thinking level.
using ApprovalApplyOutcome = std::variant<ApprovalApplyAccepted, ApprovalApplyAcceptedNotice, ApprovalApplyRejected>;

// One thinking level of a model. JSON: {"id", "label", "isDefault"}, all required.
struct ThinkingStop {
  std::string id;
  std::string label;
  bool isDefault = false;

  friend bool operator==(const ThinkingStop& a, const ThinkingStop& b);
  template <class Self = ThinkingStop>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &Self::id), support::field("label", &Self::label),
                               support::field("isDefault", &Self::isDefault)};
  }
};

// A thread model's thinking levels and which one is selected. JSON: "stops"
// required (may be empty); the three texts left out when absent.
struct ThinkingCatalog {
  std::optional<std::string> modelID;
  std::optional<std::string> modelTitle;
  std::optional<std::string> currentID;
  std::vector<ThinkingStop> stops;

  friend bool operator==(const ThinkingCatalog& a, const ThinkingCatalog& b);
  template <class S = ThinkingCatalog>
  static auto jsonFields() {
    return support::FieldTable{support::field("modelID", &S::modelID), support::field("modelTitle", &S::modelTitle),
                               support::field("currentID", &S::currentID), support::field("stops", &S::stops)};
  }
};

VARN_DECLARE_JSON(ThinkingStop)
VARN_DECLARE_JSON(ThinkingCatalog)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::ApprovalMode)
VARN_DOMAIN_HASH(varn::domain::ThinkingStop)
