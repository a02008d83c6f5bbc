/*
 * Turns one fuzz input into opencode events by two routes and requires them to agree. The body is
 * cut and parsed once whole and once in small pieces, and the two line lists are compared. The
 * events of the whole reading then go in lockstep through two reducers, one given the parsed
 * properties and the other just their text. Both reducers adopt the same sessions first, so a
 * difference in their answers comes from the form of the events.
 */
#include "bridges/opencode/bridge/fuzz/opencode_stream_fuzz.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/opencode/bridge/opencode_reducer.h"
#include "bridges/opencode/bridge/opencode_sse_client.h"
#include "bridges/opencode/wire/opencode_records.h"
#include "domain/sync_event.h"
#include "net/sse_parser.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/tests/fuzz_property.h"

namespace varn::opencode::fuzzing {

namespace {

using ParsedLine = OpenCodeSseClient::ParsedLine;
using support::testing::require;

bool sameLine(const ParsedLine& a, const ParsedLine& b) {
  return a.kind == b.kind && a.event == b.event && a.text == b.text;
}

struct StreamRead {
  std::vector<ParsedLine> lines;
  // Set when a support::Error ends the reading early. The lines read before it stay in the list,
  // so two refused readings can still be compared line by line.
  bool refused = false;
};

// The body cut into lines as the stream client cuts it, handed over `piece`
// bytes at a time.
StreamRead readStream(std::string_view body, std::size_t piece) {
  StreamRead read;
  // Takes its bound from the client, so an overlong line is refused here at the client's own
  // limit.
  net::SseLineSplitter splitter({.crEndsLine = true, .maxLineBytes = OpenCodeSseClient::maxLineBytes});
  try {
    // The step must be at least 1, or the loop would not advance. substr shortens the last piece,
    // and an empty body feeds nothing.
    for (std::size_t at = 0; at < body.size(); at += piece) {
      splitter.feed(body.substr(at, piece), [&](std::string&& line) {
        ParsedLine parsed = OpenCodeSseClient::parse(line);
        require(sameLine(OpenCodeSseClient::parse(line + "\r"), parsed), "a trailing CR changed a line");
        read.lines.push_back(std::move(parsed));
      });
    }
  } catch (const support::Error&) {
    read.refused = true;  // a line past the bound
  }
  return read;
}

// A reducer that knows the sessions the corpus talks about, dated by a clock
// that stands still.
struct Reduction {
  static constexpr const char* kSessions[] = {"s", "t"};
  // Declared ahead of the reducer because members initialise in declaration order and the
  // reducer's initialiser reads the clock.
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  OpenCodeReducer reducer{clock};

  Reduction() {
    for (const char* id : kSessions) {
      OCSession session;
      session.id = id;
      session.title = std::string("title ") + id;
      reducer.adopt(OpenCodeReducer::mapSession(session, "host"));
    }
  }
};

void requireSameState(const OpenCodeReducer& a, const OpenCodeReducer& b) {
  require(a.controlSequence() == b.controlSequence(), "the reducers' control sequences differ");
  for (const char* id : Reduction::kSessions) {
    require(a.agentSummary(id) == b.agentSummary(id), "the reducers' agents differ");
    require(a.latestAgent(id) == b.latestAgent(id), "the reducers' latest agents differ");
  }
}

}  // namespace

void checkOpenCodeStream(support::ByteView data) {
  if (data.empty()) return;
  // The empty check above keeps size - 1 from wrapping; a one-byte input gives an empty body.
  const std::string_view body(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
  const StreamRead whole = readStream(body, std::max<std::size_t>(body.size(), 1));
  // Gives pieces of 1 to 32 bytes: a first byte of 71 leaves 7 after the modulo, so pieces of 8.
  const StreamRead pieces = readStream(body, data[0] % 32 + 1);
  // Equal line counts are required first because the loop below indexes both lists with one
  // counter.
  require(whole.refused == pieces.refused && whole.lines.size() == pieces.lines.size(),
          "pieces changed the lines read");
  for (std::size_t i = 0; i < whole.lines.size(); ++i) {
    require(sameLine(whole.lines[i], pieces.lines[i]), "pieces changed what a line reads as");
  }

  Reduction fromWire;
  Reduction fromText;
  for (const ParsedLine& line : whole.lines) {
    require(line.event.has_value() == (line.kind == ParsedLine::Kind::event), "a line's kind and event disagree");
    if (!line.event) continue;
    const OCEvent& event = *line.event;
    require(decodeOCEventText(encodeOCEvent(event)) == event, "an event does not re-read the same");
    const auto sessionID = sessionIDOfEvent(event);
    require(sessionID == sessionIDOfProperties(event.properties),
            "the parsed and the written properties name different sessions");
    if (!sessionID) continue;  // the connection drops it
    // Without the parse the wire left beside it: the reducer reads the text.
    const OCEvent rebuilt{event.type, event.properties, {}};
    const auto wireEvents = fromWire.reducer.apply(event, *sessionID);
    const auto textEvents = fromText.reducer.apply(rebuilt, *sessionID);
    require(wireEvents == textEvents, "the parsed and the written properties reduce differently");
    // Compared after each event, so a mismatch is caught at the event that caused it and not just
    // in the final state.
    require(fromWire.reducer.lastSequenceAdvance() == fromText.reducer.lastSequenceAdvance(),
            "the parsed and the written properties advance differently");
  }
  requireSameState(fromWire.reducer, fromText.reducer);
}

}  // namespace varn::opencode::fuzzing
