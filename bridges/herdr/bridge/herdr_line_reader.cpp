/*
 * Feeds herdr's bytes through the shared line splitter, which keeps an unfinished line between
 * calls, and parses each complete line as JSON.
 */
#include "bridges/herdr/bridge/herdr_line_reader.h"
#include "support/json_library.h"

namespace varn::herdr {

HerdrLineReader::HerdrLineReader(std::size_t maxLineBytes)
    : splitter_({.crEndsLine = false, .maxLineBytes = maxLineBytes}) {}

void HerdrLineReader::feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine,
                           const std::function<void(support::Json&&)>& onMessage) {
  splitter_.feed(bytes, [&](std::string&& line) {
    // The tap runs before parsing, so a line dropped below as noise has still been shown to it.
    if (onLine) onLine(line);
    support::Json message;
    try {
      message = support::parseJson(line);
    } catch (const support::DecodeError&) {
      return;  // not JSON: dropped without notice
    }
    if (message.is_object()) onMessage(std::move(message));
  });
}

}  // namespace varn::herdr
