/*
 * Gives the codec tests their inputs and their check for refusals. Text and raw byte vectors
 * convert into each other byte for byte, a codec failure is built as a plain value, and failsWith
 * compares that value with what a call really throws. The record builders use one fixed date, so
 * equal arguments give equal records.
 */
#pragma once
// Helpers of the connector model's tests: payload bytes from text, the
// expected codec failure of a call, and small transcript records.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "connector/model/data_plane_codec_error.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "support/bytes.h"

namespace varn::connector::testing {

inline support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }
inline std::string text(const support::Bytes& payload) { return std::string(payload.begin(), payload.end()); }

inline std::filesystem::path modelSourceDir() {
  const char* root = std::getenv("VARN_SOURCE_DIR");
  // With the variable unset the result is the working directory itself, which is the model
  // directory only if the process was started there.
  return root ? std::filesystem::path(root) / "connector/model" : std::filesystem::current_path();
}

// The error `call` throws, compared whole (kind and payload).
inline ::testing::AssertionResult failsWith(const std::function<void()>& call, const DataPlaneCodecError& expected) {
  // The codec's own error is caught ahead of std::exception so that a mismatch can report its
  // text. Something thrown that is not a std::exception passes through to the caller.
  try {
    call();
  } catch (const DataPlaneCodecError& e) {
    if (e == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "threw " << e.what() << " (text " << e.text() << "), expected "
                                         << expected.what();
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "threw another error: " << e.what();
  }
  // Reached when the call returned normally, which counts as a failure just as a wrong error does.
  return ::testing::AssertionFailure() << "did not throw; expected " << expected.what();
}

inline DataPlaneCodecError badEnvelope(std::string part) { return DataPlaneCodecError::badEnvelope(std::move(part)); }
inline DataPlaneCodecError unsupportedCase(std::string value) {
  return DataPlaneCodecError::unsupportedCase(std::move(value));
}
inline DataPlaneCodecError unsupportedVersion(std::int64_t v) { return DataPlaneCodecError::unsupportedVersion(v); }

// A user message of `agentID` whose one text part is `body`.
inline domain::ChatMessage message(std::string id, std::string agentID, std::string body = "hello") {
  domain::ChatMessage m;
  m.id = std::move(id);
  m.agentID = std::move(agentID);
  m.parts = {domain::MessagePart::text(std::move(body))};
  m.createdAt = support::Date{736214400};
  return m;
}

inline domain::ChatTurn turn(std::string id, std::string agentID) {
  domain::ChatTurn t;
  t.id = std::move(id);
  t.agentID = std::move(agentID);
  t.startedAt = support::Date{736214400};
  return t;
}

}  // namespace varn::connector::testing
