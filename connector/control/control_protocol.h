#pragma once
// The wire contract of the local control socket: one JSON request line and
// one JSON response line per connection.
//
// A request is one flat JSON object: "v" (an integer; only 1 is served),
// "action" (the name of one action of the table below, matched exactly) and
// the keys that action reads; other keys are ignored. A response is
// {"code","message","ok","payload"} written compact with sorted keys, absent
// fields left out, the payload being the standard Base64 of the action's
// result record (itself compact JSON with sorted keys).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fields.h"

namespace varn::connector {

// The failures of the server's start. `alreadyStarted`: a listener is
// recorded or a start is waiting. `ownedByAnotherInstance`: another process
// holds the socket's lock file. `socketPathTooLong`: the path does not fit a
// Unix socket address (107 bytes and the terminating zero).
VARN_ENUM(ControlSocketError, alreadyStarted, ownedByAnotherInstance, socketPathTooLong)

// The table of actions. Each action is a record that names itself (`kAction`,
// its wire name) and the keys it reads (`requestFields()`, in the order a
// client writes them); `ControlAction` lists the records once, and the
// request decoder, `controlActionName` and the encoder are made from it. The
// kind of a member says how its key is read and written:
//   std::string                         required: a missing key is keyNotFound,
//                                       null valueNotFound
//   std::optional<std::string>          absent or null reads as none; written
//                                       only when present
//   bool                                absent or null reads as false; written
//                                       only when true
//   std::map<std::string, std::string>  required, an object of texts
// An action for the companion's own tools and tests, not for a user to
// type, says so (`kForTools = true`): the answer to an unknown action lists
// only the others.
// A new action is its record here, its place in `ControlAction` and its row
// in the server's dispatcher (control_internal.h), which does not build
// without it.
namespace control_action {
struct Status {
  static constexpr std::string_view kAction = "status";
  friend bool operator==(const Status&, const Status&) = default;
};
struct Pair {
  static constexpr std::string_view kAction = "pair";
  friend bool operator==(const Pair&, const Pair&) = default;
};
struct PairInviteStatus {
  static constexpr std::string_view kAction = "pairInviteStatus";
  std::string id;
  friend bool operator==(const PairInviteStatus&, const PairInviteStatus&) = default;
  template <class S = PairInviteStatus>
  static auto requestFields() {
    return support::FieldTable{support::field("id", &S::id)};
  }
};
struct DevicesList {
  static constexpr std::string_view kAction = "devicesList";
  friend bool operator==(const DevicesList&, const DevicesList&) = default;
};
struct DevicesRevoke {
  static constexpr std::string_view kAction = "devicesRevoke";
  std::string id;
  friend bool operator==(const DevicesRevoke&, const DevicesRevoke&) = default;
  template <class S = DevicesRevoke>
  static auto requestFields() {
    return support::FieldTable{support::field("id", &S::id)};
  }
};
struct Doctor {
  static constexpr std::string_view kAction = "doctor";
  std::optional<std::string> exportPath;
  bool replace = false;  // the export may replace a file at its path
  friend bool operator==(const Doctor&, const Doctor&) = default;
  template <class S = Doctor>
  static auto requestFields() {
    return support::FieldTable{support::field("export", &S::exportPath), support::field("replace", &S::replace)};
  }
};
struct EcoList {
  static constexpr std::string_view kAction = "ecoList";
  friend bool operator==(const EcoList&, const EcoList&) = default;
};
struct EcoEnable {
  static constexpr std::string_view kAction = "ecoEnable";
  std::string eco;  // carried unchanged; the dispatcher checks it
  friend bool operator==(const EcoEnable&, const EcoEnable&) = default;
  template <class S = EcoEnable>
  static auto requestFields() {
    return support::FieldTable{support::field("eco", &S::eco)};
  }
};
struct EcoDisable {
  static constexpr std::string_view kAction = "ecoDisable";
  std::string eco;
  friend bool operator==(const EcoDisable&, const EcoDisable&) = default;
  template <class S = EcoDisable>
  static auto requestFields() {
    return support::FieldTable{support::field("eco", &S::eco)};
  }
};
struct UpdateStatus {
  static constexpr std::string_view kAction = "updateStatus";
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};
struct UpdateCheck {
  static constexpr std::string_view kAction = "updateCheck";
  bool background = false;
  friend bool operator==(const UpdateCheck&, const UpdateCheck&) = default;
  template <class S = UpdateCheck>
  static auto requestFields() {
    return support::FieldTable{support::field("background", &S::background)};
  }
};
struct OpenWindow {
  static constexpr std::string_view kAction = "openWindow";
  std::string window;
  friend bool operator==(const OpenWindow&, const OpenWindow&) = default;
  template <class S = OpenWindow>
  static auto requestFields() {
    return support::FieldTable{support::field("window", &S::window)};
  }
};
struct SemanticState {
  static constexpr std::string_view kAction = "semanticState";
  static constexpr bool kForTools = true;
  friend bool operator==(const SemanticState&, const SemanticState&) = default;
};
struct SemanticAction {
  static constexpr std::string_view kAction = "semanticAction";
  static constexpr bool kForTools = true;
  std::string idempotencyKey;
  std::string kind;
  std::map<std::string, std::string> params;
  friend bool operator==(const SemanticAction&, const SemanticAction&) = default;
  template <class S = SemanticAction>
  static auto requestFields() {
    return support::FieldTable{support::field("idempotencyKey", &S::idempotencyKey), support::field("kind", &S::kind),
                               support::field("params", &S::params)};
  }
};
struct Semantic {
  static constexpr std::string_view kAction = "semantic";
  static constexpr bool kForTools = true;
  std::optional<std::string> device;
  std::string request;
  friend bool operator==(const Semantic&, const Semantic&) = default;
  template <class S = Semantic>
  static auto requestFields() {
    return support::FieldTable{support::field("device", &S::device), support::field("request", &S::request)};
  }
};
struct GitWatchFault {
  static constexpr std::string_view kAction = "gitWatchFault";
  static constexpr bool kForTools = true;
  std::string mode;
  friend bool operator==(const GitWatchFault&, const GitWatchFault&) = default;
  template <class S = GitWatchFault>
  static auto requestFields() {
    return support::FieldTable{support::field("mode", &S::mode)};
  }
};
struct ReloadReadBudget {
  static constexpr std::string_view kAction = "reloadReadBudget";
  static constexpr bool kForTools = true;
  friend bool operator==(const ReloadReadBudget&, const ReloadReadBudget&) = default;
};
}  // namespace control_action

// Every action the socket serves, in the order the README lists them.
using ControlAction =
    std::variant<control_action::Status, control_action::Pair, control_action::PairInviteStatus,
                 control_action::DevicesList, control_action::DevicesRevoke, control_action::Doctor,
                 control_action::EcoList, control_action::EcoEnable, control_action::EcoDisable,
                 control_action::UpdateStatus, control_action::UpdateCheck, control_action::OpenWindow,
                 control_action::SemanticState, control_action::SemanticAction, control_action::Semantic,
                 control_action::GitWatchFault, control_action::ReloadReadBudget>;

// The wire name of an action ("status", "devicesRevoke", ...).
std::string_view controlActionName(const ControlAction& action);
// Every action's wire name, in the table's order.
std::vector<std::string_view> controlActionNames();
// The wire names of the actions a user may send (none of `kForTools`), in
// the table's order.
std::vector<std::string_view> controlUserActionNames();

struct ControlRequest {
  std::int64_t v = 1;
  ControlAction action;
  friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
};

struct ControlResponse {
  bool ok = false;
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<support::Bytes> payload;

  static ControlResponse success(support::Bytes payload);
  static ControlResponse failure(std::string code, std::string message);
  friend bool operator==(const ControlResponse&, const ControlResponse&) = default;
};

// The most bytes a request line may hold before its line feed.
inline constexpr std::size_t controlRequestLimit = 65536;

// The request of one line (without its line feed). Throws
// `support::DecodeError` for anything that is not a valid request: not JSON,
// "v" missing or not an integer, an unknown action (dataCorrupted on
// "action", "unknown action <name>"), a required key missing or of the wrong
// type.
ControlRequest decodeControlRequest(std::string_view line);
// The request as a client writes it: "v", "action", then the action's keys in
// the order of its `requestFields()`; absent optional texts left out, flags
// only when true. No line feed.
std::string encodeControlRequest(const ControlRequest& request);

// The response line without its line feed: compact, keys sorted.
std::string encodeControlResponse(const ControlResponse& response);
// A response line as a client reads it; throws `support::DecodeError`.
ControlResponse decodeControlResponse(std::string_view line);

// The "badRequest" answer of a line that `decodeControlRequest` refused,
// with the refusal's description after the fixed prefix.
ControlResponse badRequestResponse(std::string_view description);

}  // namespace varn::connector
