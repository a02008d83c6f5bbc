#pragma once
// What the control server's sources share: the payload encoder and the
// catch rule for operations the application hands in. Private to the folder.

#include <exception>
#include <functional>

#include "connector/control/control_protocol.h"
#include "support/json_codec.h"
#include "support/json_library.h"
#include "support/task.h"

namespace varn::connector::control_detail {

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
