#pragma once
// The wire contract of the local control socket: one JSON request line and
// one JSON response line per connection.
//
// A request is one flat JSON object: "v" (an integer; only 1 is served),
// "action" (one of seventeen names, matched exactly) and the keys that action
// reads ("id", "eco", "export", "replace", "background", "window",
// "idempotencyKey", "kind", "params", "device", "request", "mode"); other keys
// are ignored. A
// response is {"code","message","ok","payload"} written compact with sorted
// keys, absent fields left out, the payload being the standard Base64 of the
// action's result record (itself compact JSON with sorted keys).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/bytes.h"
#include "support/enum_names.h"

namespace varn::connector {

// The failures of the server's start. `alreadyStarted`: a listener is
// recorded or a start is waiting. `ownedByAnotherInstance`: another process
// holds the socket's lock file. `socketPathTooLong`: the path does not fit a
// Unix socket address (107 bytes and the terminating zero).
VARN_ENUM(ControlSocketError, alreadyStarted, ownedByAnotherInstance, socketPathTooLong)

namespace control_action {
struct Status {
  friend bool operator==(const Status&, const Status&) = default;
};
struct Pair {
  friend bool operator==(const Pair&, const Pair&) = default;
};
struct DevicesList {
  friend bool operator==(const DevicesList&, const DevicesList&) = default;
};
struct EcoList {
  friend bool operator==(const EcoList&, const EcoList&) = default;
};
struct UpdateStatus {
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};
struct SemanticState {
  friend bool operator==(const SemanticState&, const SemanticState&) = default;
};
struct ReloadReadBudget {
  friend bool operator==(const ReloadReadBudget&, const ReloadReadBudget&) = default;
};
struct PairInviteStatus {
  std::string id;
  friend bool operator==(const PairInviteStatus&, const PairInviteStatus&) = default;
};
struct DevicesRevoke {
  std::string id;
  friend bool operator==(const DevicesRevoke&, const DevicesRevoke&) = default;
};
struct Doctor {
  std::optional<std::string> exportPath;  // "export"
  bool replace = false;                   // "replace": the export may replace a file at its path
  friend bool operator==(const Doctor&, const Doctor&) = default;
};
struct EcoEnable {
  std::string eco;  // carried unchanged; the dispatcher checks it
  friend bool operator==(const EcoEnable&, const EcoEnable&) = default;
};
struct EcoDisable {
  std::string eco;
  friend bool operator==(const EcoDisable&, const EcoDisable&) = default;
};
struct UpdateCheck {
  bool background = false;
  friend bool operator==(const UpdateCheck&, const UpdateCheck&) = default;
};
struct OpenWindow {
  std::string window;
  friend bool operator==(const OpenWindow&, const OpenWindow&) = default;
};
struct SemanticAction {
  std::string idempotencyKey;
  std::string kind;
  std::map<std::string, std::string> params;
  friend bool operator==(const SemanticAction&, const SemanticAction&) = default;
};
struct Semantic {
  std::optional<std::string> device;
  std::string request;
  friend bool operator==(const Semantic&, const Semantic&) = default;
};
struct GitWatchFault {
  std::string mode;
  friend bool operator==(const GitWatchFault&, const GitWatchFault&) = default;
};
}  // namespace control_action

using ControlAction =
    std::variant<control_action::Status, control_action::Pair, control_action::PairInviteStatus,
                 control_action::DevicesList, control_action::DevicesRevoke, control_action::Doctor,
                 control_action::EcoList, control_action::EcoEnable, control_action::EcoDisable,
                 control_action::UpdateStatus, control_action::UpdateCheck, control_action::OpenWindow,
                 control_action::SemanticState, control_action::SemanticAction, control_action::Semantic,
                 control_action::GitWatchFault, control_action::ReloadReadBudget>;

// The wire name of an action ("status", "devicesRevoke", ...).
std::string_view controlActionName(const ControlAction& action);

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
// their declared order; absent optional values left out, "replace" and
// "background" only when true. No line feed.
std::string encodeControlRequest(const ControlRequest& request);

// The response line without its line feed: compact, keys sorted.
std::string encodeControlResponse(const ControlResponse& response);
// A response line as a client reads it; throws `support::DecodeError`.
ControlResponse decodeControlResponse(std::string_view line);

// The "badRequest" answer of a line that `decodeControlRequest` refused,
// with the refusal's description after the fixed prefix.
ControlResponse badRequestResponse(std::string_view description);

}  // namespace varn::connector
