/*
 * Reads and writes a message source as a one-key JSON object, and compares and hashes transcript
 * coordinates field by field.
 */
#include "domain/transcript_vocabulary.h"

#include "support/json_codec.h"

namespace varn::domain {

support::Json varnToJson(MessageSource value, const support::JsonOptions&) {
  support::Json out = support::Json::object();
  out[std::string(support::rawValue(value))] = support::Json::object();
  return out;
}

void varnFromJson(const support::Json& json, MessageSource& value, const support::JsonOptions&) {
  const auto& object = support::json::expectObject(json);
  std::optional<MessageSource> found;
  std::size_t count = 0;
  // Unknown keys are skipped, not rejected: {"live":{},"x":1} reads as live, while {} counts zero
  // and {"live":{},"history":{}} counts two, and both throw.
  for (const auto& [key, payload] : object) {
    if (auto source = support::enumFromRaw<MessageSource>(key)) {
      ++count;
      found = source;
    }
  }
  if (count != 1) throw support::DecodeError::typeMismatch("Invalid number of keys found, expected one.");
  try {
    (void)support::json::expectObject(object.at(std::string(support::rawValue(*found))));
  } catch (support::DecodeError& error) {
    // Puts the case's key on the error's path, so a bad payload is reported under its own case.
    error.prependKey(support::rawValue(*found));
    throw;
  }
  // Assigned last, so a failed read leaves the caller's value as it was.
  value = *found;
}

bool TranscriptCoordinate::isBefore(const TranscriptCoordinate& other) const {
  return textEquals(scope, other.scope) && value < other.value;
}

bool TranscriptCoordinate::isAtOrAfter(const TranscriptCoordinate& other) const {
  return textEquals(scope, other.scope) && value >= other.value;
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(TranscriptCoordinate)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::TranscriptCoordinate)
