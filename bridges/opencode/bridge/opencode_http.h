#pragma once
// Paths, URLs, bodies and small helpers of the opencode bridge's requests
// (private to the bridge). g++ 12 cannot keep a braced list of string
// literals in a coroutine frame, so the coroutines build their paths, bodies
// and log fields through these plain functions.

#include <map>
#include <string>
#include <string_view>

#include "bridges/opencode/wire/opencode_error.h"
#include "bridges/opencode/wire/opencode_records.h"
#include "support/error.h"

namespace varn::opencode {

// `baseURL` with the relative `path` (and query) appended after one "/".
std::string joinURL(std::string_view baseURL, std::string_view path);
// One path segment, percent-encoded (every byte outside A-Z a-z 0-9 - . _ ~
// as %XX), so an id never changes which path is asked for.
std::string pathSegment(std::string_view segment);

// The segments, each encoded, joined with "/".
template <class... Segments>
std::string pathOf(const Segments&... segments) {
  std::string path;
  ((path += (path.empty() ? "" : "/") + pathSegment(std::string_view(segments))), ...);
  return path;
}

// "?cursor=<text>", the text percent-encoded.
std::string cursorQuery(std::string_view cursor);
// "?directory=<path>", the path percent-encoded.
std::string directoryQuery(std::string_view directory);

// Request bodies (compact JSON, keys sorted).
std::string promptBodyV1(const std::optional<std::string>& agent, const std::string& text);
std::string promptBodyV2(const std::optional<std::string>& agent, const std::string& text);
std::string replyBody(bool v2, const std::string& reply);
std::string createBody(bool v2, const std::string& title, const std::optional<std::string>& agent,
                       const std::string& directory);

// Error-level lines of the bridge's log, with their one public value.
void logBridgeError(std::string_view message);
void logBridgeError(std::string_view message, std::string_view field, std::string value);

// Runs `decode`; a decoding failure becomes `badPayload` with "<type>: " and
// what went wrong.
template <class F>
auto decodingAs(std::string_view typeName, F decode) {
  try {
    return decode();
  } catch (const support::Error& error) {
    throw OpenCodeError::badPayload(std::string(typeName) + ": " + decodeFailureText(error));
  }
}

}  // namespace varn::opencode
