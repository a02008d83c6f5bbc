#pragma once
// The records and byte layouts of the scripted Happy agent daemon: its agents
// and journal events, the answers of its router, and the bytes it writes
// (whole HTTP answers, the event-stream head, event frames in chunks).
//
// Test code only: never linked by the product.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varn::happy::testing {

struct MockAgentRecord {
  std::string id;
  std::string title;
  std::string status = "idle";
  std::string workspaceId;
  std::optional<std::string> pendingQuestionId;
  std::int64_t updatedAtMs = 0;
  std::string version;
  std::optional<std::int64_t> archivedAtMs;
  friend bool operator==(const MockAgentRecord&, const MockAgentRecord&) = default;
};

struct MockJournalEvent {
  std::string cursor;
  std::string type;
  std::int64_t occurredAtMs = 0;
  std::string payloadJSON;  // one JSON value, carried unchanged
  friend bool operator==(const MockJournalEvent&, const MockJournalEvent&) = default;
};

struct MockWorkspace {
  std::string id;
  std::string name;
  friend bool operator==(const MockWorkspace&, const MockWorkspace&) = default;
};

struct HappyMockSeedResult {
  std::vector<MockWorkspace> workspaces;
  std::vector<MockAgentRecord> agents;
  std::vector<MockJournalEvent> events;  // in cursor order
  friend bool operator==(const HappyMockSeedResult&, const HappyMockSeedResult&) = default;
};

namespace mock_response {
// A plain answer: status and one JSON document.
struct Json {
  int status = 200;
  std::string body;
  friend bool operator==(const Json&, const Json&) = default;
};
// Open an event stream that replays the journal after `after`.
struct Stream {
  std::optional<std::string> after;
  friend bool operator==(const Stream&, const Stream&) = default;
};
}  // namespace mock_response

using MockResponse = std::variant<mock_response::Json, mock_response::Stream>;

namespace MockWire {
// "HTTP/1.1 <status> OK|Error", Content-Type, Content-Length, Cache-Control:
// no-store, the blank line, the body.
std::string httpResponse(int status, std::string_view contentType, std::string_view body);
// The event stream's head: status 200, chunked, no length.
std::string sseHead();
// "id: <id>\n" when given, "event: <event>\ndata: <json>\n\n".
std::string sseFrame(const std::optional<std::string>& id, std::string_view event, std::string_view json);
// One chunk of chunked transfer coding: lower-case hex length, CR LF, bytes, CR LF.
std::string chunk(std::string_view bytes);
// One journal event as one chunk with one frame.
std::string eventChunk(const MockJournalEvent& event);
// The heartbeat comment every stream sends, as one chunk (its text never changes).
std::string heartbeatChunk();
// "%013llx%08x" of a time in milliseconds and a counter's low 32 bits.
std::string cursor(std::int64_t milliseconds, std::int64_t counter);
}  // namespace MockWire

}  // namespace varn::happy::testing
