#pragma once
// What the control server's sources share: the payload encoder and the
// catch rule for operations the application hands in. Private to the folder.

#include <exception>
#include <functional>

#include "connector/control/control_protocol.h"
#include "support/date.h"
#include "support/json_codec.h"
#include "support/json_library.h"
#include "support/task.h"

namespace varn::connector {
class ControlSocketServer;
}

namespace varn::connector::control_detail {

// The dispatcher's rows, one per action: `std::visit` over a request's action
// does not compile while an action has no row, so a new action is answered
// on purpose instead of by whatever a fallback would do.
struct ActionRows {
  ControlSocketServer& server;
  support::Date started;

  support::Task<ControlResponse> operator()(const control_action::Status&) const;
  support::Task<ControlResponse> operator()(const control_action::Pair&) const;
  support::Task<ControlResponse> operator()(const control_action::PairInviteStatus& invite) const;
  support::Task<ControlResponse> operator()(const control_action::DevicesList&) const;
  support::Task<ControlResponse> operator()(const control_action::DevicesRevoke& revoke) const;
  support::Task<ControlResponse> operator()(const control_action::Doctor& doctor) const;
  support::Task<ControlResponse> operator()(const control_action::EcoList&) const;
  support::Task<ControlResponse> operator()(const control_action::EcoEnable& enable) const;
  support::Task<ControlResponse> operator()(const control_action::EcoDisable& disable) const;
  support::Task<ControlResponse> operator()(const control_action::UpdateStatus&) const;
  support::Task<ControlResponse> operator()(const control_action::UpdateCheck& check) const;
  support::Task<ControlResponse> operator()(const control_action::OpenWindow& window) const;
  support::Task<ControlResponse> operator()(const control_action::SemanticState&) const;
  support::Task<ControlResponse> operator()(const control_action::SemanticAction& semantic) const;
  support::Task<ControlResponse> operator()(const control_action::Semantic&) const;
  support::Task<ControlResponse> operator()(const control_action::GitWatchFault&) const;
  support::Task<ControlResponse> operator()(const control_action::ReloadReadBudget&) const;
};

// A success carrying the record as compact JSON with sorted keys;
// "internalError" / "payload encode failed" when it cannot be written.
template <class T>
ControlResponse okPayload(const T& record) {
  try {
    const std::string text = support::writeJson(support::encodeJson(record));
    return ControlResponse::success(support::Bytes(text.begin(), text.end()));
  } catch (const support::Error&) {
    return ControlResponse::failure("internalError", "payload encode failed");
  }
}

// Whether a caught failure is the task's cancellation, which passes on.
inline bool passesOn(const std::exception_ptr& error) { return support::isCancellation(error); }

// The record of a success's payload; none when it is no success or does not decode.
template <class T>
std::optional<T> payloadOf(const ControlResponse& response) {
  if (!response.ok || !response.payload) return std::nullopt;
  try {
    const std::string_view text(reinterpret_cast<const char*>(response.payload->data()), response.payload->size());
    return support::tryDecodeJson<T>(support::parseJson(text));
  } catch (const support::DecodeError&) {
    return std::nullopt;
  }
}

// Whole seconds since 1970, the fraction cut off toward the earlier second.
std::int64_t unixSeconds(support::Date date);

}  // namespace varn::connector::control_detail
