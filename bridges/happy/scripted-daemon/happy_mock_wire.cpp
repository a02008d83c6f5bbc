/*
 * Turns answers and journal events into the exact bytes a client reads. An event passes through
 * three layers: eventChunk builds its JSON, sseFrame adds the event-stream fields and chunk adds
 * the length framing that sseHead announces. Texts are joined without escaping, so callers pass
 * finished JSON with no raw line breaks.
 */
#include "bridges/happy/scripted-daemon/happy_mock_wire.h"

#include <cstdio>

namespace varn::happy::testing::MockWire {

std::string httpResponse(int status, std::string_view contentType, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + (status >= 200 && status <= 299 ? " OK" : " Error") + "\r\n";
  out.append("Content-Type: ").append(contentType).append("\r\n");
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("Cache-Control: no-store\r\n\r\n");
  out.append(body);
  return out;
}

std::string sseHead() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Transfer-Encoding: chunked\r\n\r\n";
}

std::string sseFrame(const std::optional<std::string>& id, std::string_view event, std::string_view json) {
  std::string out;
  if (id) out.append("id: ").append(*id).append("\n");
  out.append("event: ").append(event).append("\ndata: ").append(json).append("\n\n");
  return out;
}

// Empty input would give "0", CR LF, CR LF, which ends a chunked body.
std::string chunk(std::string_view bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", bytes.size());
  std::string out(size);
  out.append("\r\n").append(bytes).append("\r\n");
  return out;
}

std::string eventChunk(const MockJournalEvent& event) {
  const std::string data = "{\"cursor\":\"" + event.cursor + "\",\"occurredAt\":" + std::to_string(event.occurredAtMs) +
                           ",\"payload\":" + event.payloadJSON + ",\"type\":\"" + event.type + "\"}";
  return chunk(sseFrame(event.cursor, event.type, data));
}

std::string heartbeatChunk() { return chunk(": heartbeat 1791538667072\n\n"); }

// The fixed width of 13 and 8 hex digits makes plain string order follow time, then counter. This
// needs a non-negative time that fits 13 digits and a counter that doesn't wrap within one
// millisecond.
std::string cursor(std::int64_t milliseconds, std::int64_t counter) {
  char text[48];
  std::snprintf(text, sizeof text, "%013llx%08x", static_cast<unsigned long long>(milliseconds),
                static_cast<unsigned>(static_cast<std::uint64_t>(counter) & 0xFFFFFFFFu));
  return text;
}

}  // namespace varn::happy::testing::MockWire
