#pragma once
// What an outside driver asks of the UI automation channel ("request.json")
// and what the channel writes back (a result file): the action names, the
// failure codes, the request and the result.
//
// Every document of the channel (these two, the semantic state, the UI
// observation and the motion trace) follows one set of JSON rules and is
// written with `SemanticWireCoding` (observability/semantic_action_audit_line.h):
// - the key of a field is its name, letter for letter;
// - a required field is always written, an optional one only when it holds a
//   value (never as null); reading takes a missing optional key and null
//   alike as absent, while a required key missing or null fails the whole
//   document; no default is filled in; unknown keys are ignored;
// - an enumeration is its raw value, and a text outside its table fails the
//   whole document (letter case counts);
// - an integer is a signed 64-bit JSON number and refuses a fraction;
// - the schema tag is kept as read, never compared.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "observability/automation/semantic_console.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::observability {

// The actions a driver may ask for. The three dumps (`dumpState`,
// `dumpUIObservation`, `dumpUIMotionTrace`) are answered by the channel
// through its providers; every other action goes to the host's executor.
VARN_ENUM(SemanticActionKind, navigate, openConversation, retryHost, scrollThread, sendMessage, respondPermission,
          refreshHome, openSidebar, closeSidebar, openHostShell, switchTab, closeTab, dumpState, dumpUIObservation,
          createThread, openHerdrPane, listHerdrPanes, sendTerminalText, retryQueuedInput, pressConsoleKey,
          setConsoleMode, stepConsoleReasoning, consoleShellAction, assertConsoleAnchor, newThreadSheetSubmit,
          newThreadSheetDismiss, pairWithPayload, clearDispatchLedger, setApprovalMode, dumpUIMotionTrace,
          setComposerFocus, newThreadAction, archiveConversation)

// Why an action did not succeed. The channel itself answers with
// `actionRejected` (a probe is not wired), `duplicate` and `rateLimited`; the
// others are the executor's.
enum class SemanticFailureCode { targetNotFound, hostOffline, actionRejected, duplicate, staleState, rateLimited };
constexpr auto varnEnumNames(SemanticFailureCode) {
  using enum SemanticFailureCode;
  return support::makeEnumNames<SemanticFailureCode>("SemanticFailureCode", {{targetNotFound, "target_not_found"},
                                                                              {hostOffline, "host_offline"},
                                                                              {actionRejected, "action_rejected"},
                                                                              {duplicate, "duplicate"},
                                                                              {staleState, "stale_state"},
                                                                              {rateLimited, "rate_limited"}});
}

struct SemanticActionRequest {
  static constexpr std::string_view schemaValue = "varn.semantic-action/v1";

  std::string schema{schemaValue};
  std::string idempotencyKey{};  // the driver's unique key of this request
  SemanticActionKind action = SemanticActionKind::navigate;
  std::map<std::string, std::string> params{};  // required: {} when the action has no arguments

  friend bool operator==(const SemanticActionRequest&, const SemanticActionRequest&) = default;
  template <class S = SemanticActionRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("schema", &S::schema),
                               support::field("idempotencyKey", &S::idempotencyKey),
                               support::field("action", &S::action), support::field("params", &S::params)};
  }

  // The request as the wire writes it; cannot fail.
  std::string wireJSON() const;
  // Throws `support::DecodeError` for text that is not a request.
  static SemanticActionRequest fromWireJSON(std::string_view text);
};

struct SemanticActionResult {
  static constexpr std::string_view schemaValue = "varn.semantic-action-result/v1";

  struct Failure {
    SemanticFailureCode code = SemanticFailureCode::actionRejected;
    std::string message{};
    friend bool operator==(const Failure&, const Failure&) = default;
    template <class S = Failure>
    static auto jsonFields() {
      return support::FieldTable{support::field("code", &S::code), support::field("message", &S::message)};
    }
  };

  std::string schema{schemaValue};
  std::string idempotencyKey{};  // the key of the request this answers; it names the result file
  bool ok = false;
  std::optional<Failure> failure{};  // every refusal of the channel carries one
  std::optional<std::string> detail{};
  std::optional<SemanticConsoleActionReceipt> console{};

  friend bool operator==(const SemanticActionResult&, const SemanticActionResult&) = default;
  template <class S = SemanticActionResult>
  static auto jsonFields() {
    return support::FieldTable{support::field("schema", &S::schema),
                               support::field("idempotencyKey", &S::idempotencyKey),
                               support::field("ok", &S::ok),
                               support::field("failure", &S::failure),
                               support::field("detail", &S::detail),
                               support::field("console", &S::console)};
  }

  // A refusal: not ok, with a failure and nothing else.
  static SemanticActionResult refused(std::string idempotencyKey, SemanticFailureCode code, std::string message);

  std::string wireJSON() const;
  static SemanticActionResult fromWireJSON(std::string_view text);
};

VARN_DECLARE_JSON(SemanticActionRequest)
VARN_DECLARE_JSON(SemanticActionResult)

}  // namespace varn::observability
