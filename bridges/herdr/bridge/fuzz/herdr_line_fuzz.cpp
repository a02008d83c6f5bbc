/*
 * Drives herdr's line reader, answer readers, status events and pairing parser with arbitrary
 * bytes and requires properties that must hold for any input. `checkHerdrInput` picks one of two
 * paths from the first byte. The line path reads the rest twice, whole and cut, compares the
 * results and passes the messages to the client's and the connection's readers; the pairing path
 * parses the text and builds it again from the payload. A broken property is reported through
 * `require`, and an exception of an unexpected kind is left to escape.
 */
#include "bridges/herdr/bridge/fuzz/herdr_line_fuzz.h"
#include "support/json_library.h"

#include <string>
#include <vector>

#include "bridges/herdr/bridge/herdr_client.h"
#include "bridges/herdr/bridge/herdr_host_connection.h"
#include "bridges/herdr/bridge/herdr_line_reader.h"
#include "bridges/herdr/bridge/herdr_pairing_flow.h"
#include "support/tests/fuzz_property.h"
#include "support/text.h"

namespace varn::herdr::fuzzing {

namespace {

using support::Json;
using support::testing::require;

// What one pass over the bytes gave: the messages as JSON text, in order of arrival, and whether
// the reader refused a line. Messages read before a refusal stay in the list.
struct Read {
  std::vector<std::string> messages;
  bool refused = false;
};

// Both pieces go to the same reader, so a line that spans the cut must be joined from its two
// parts. `cut` must not exceed the size, since `substr` throws beyond it; a cut at the size makes
// the second piece empty.
Read readAll(std::string_view bytes, std::size_t cut) {
  Read read;
  HerdrLineReader reader(4096);
  try {
    const auto onMessage = [&](support::Json&& message) { read.messages.push_back(support::writeJson(message)); };
    reader.feed(bytes.substr(0, cut), {}, onMessage);
    reader.feed(bytes.substr(cut), {}, onMessage);
  } catch (const support::Error&) {
    read.refused = true;  // a line past the bound
  }
  return read;
}

std::optional<std::string> stringAt(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void checkStatusEvent(const Json& message) {
  const std::optional<HerdrStatusEvent> event = HerdrHostConnection::statusEventOf(message);
  // Restates the condition for a status event independently of the code under test. `data` is
  // looked up by name only after `contains` has found it, so the order of the tests matters.
  const bool isEvent = message.is_object() && !message.contains("id") &&
                       stringAt(message, "event") == "pane.agent_status_changed" && message.contains("data") &&
                       message["data"].is_object();
  require(event.has_value() == isEvent, "a status event is read exactly when the message is one");
  if (!event) return;
  const Json& data = message["data"];
  require(event->paneID == stringAt(data, "pane_id"), "the pane is the event's pane_id");
  require(event->agent == stringAt(data, "agent"), "the agent is the event's agent");
  const std::optional<std::string> status = stringAt(data, "agent_status");
  if (!status) {
    require(event->status == domain::AgentStatus::unknown, "no status text is an unknown status");
  } else {
    const std::string lower = support::toLowercase(*status);
    // Unknown is accepted for any text here; the loop below closes that gap by requiring that a
    // text equal to a status name, letter case aside, is read as that status.
    require(event->status == domain::AgentStatus::unknown || support::rawValue(event->status) == lower,
            "a known status is the text's own, in lower case");
    for (const domain::AgentStatus known : support::allCases<domain::AgentStatus>()) {
      if (lower == support::rawValue(known)) require(event->status == known, "a status name is read as its status");
    }
  }
  Json canonicalData = Json::object();
  // Absent fields are left out, not written as null, while the status is written even when the
  // message had none. The rebuilt event must still compare equal.
  if (event->paneID) canonicalData["pane_id"] = *event->paneID;
  if (event->agent) canonicalData["agent"] = *event->agent;
  canonicalData["agent_status"] = std::string(support::rawValue(event->status));
  const Json canonical = {{"event", "pane.agent_status_changed"}, {"data", canonicalData}};
  require(HerdrHostConnection::statusEventOf(canonical) == event, "an event's canonical form reads as the event");
}

void checkLines(std::string_view bytes, std::size_t cutAt) {
  const Read whole = readAll(bytes, bytes.size());
  // The cut comes from the fuzz input and can lie past the end: 100 on a 10-byte input becomes 10.
  const Read cut = readAll(bytes, std::min(cutAt, bytes.size()));
  // When both passes refuse, the messages collected before the refusal are not compared.
  require(whole.refused == cut.refused && (whole.refused || whole.messages == cut.messages),
          "a cut does not change what is read");
  for (const auto& text : whole.messages) {
    const support::Json message = support::parseJson(text);
    try {
      // The result is dropped: the property is that the call returns or throws `malformed`. Other
      // kinds are thrown on and end the run.
      HerdrClient::agentsOf(message);
    } catch (const HerdrError& error) {
      if (error.kind() != HerdrErrorCode::malformed) throw;
    }
    try {
      HerdrClient::paneTextOf(message);
    } catch (const HerdrError& error) {
      if (error.kind() != HerdrErrorCode::malformed) throw;
    }
    checkStatusEvent(message);
  }
}

// The text of a payload in the form its parse reads back.
std::string canonicalText(const domain::PairingPayload& payload) {
  if (const auto* ssh = payload.as<domain::pairing::HerdrSSHTunnel>()) {
    return "herdr+ssh://" + ssh->host + ":" + std::to_string(ssh->port) + ssh->socketPath;
  }
  // The pointer is used without a test, which holds because `checkPairing` has already required a
  // tunnel or a socket before it calls this.
  return "herdr://" + payload.as<domain::pairing::HerdrSocket>()->path;
}

void checkPairing(std::string_view raw) {
  const HerdrPairingFlow flow;
  const std::optional<domain::PairingPayload> payload = flow.parse(raw);
  const std::string_view text = support::trimWhitespaceAndNewlines(raw);
  require(flow.parse(text) == payload, "the text reads as its trimmed form");
  require(flow.parse(" \t\r\n" + std::string(raw) + "\r\n\t ") == payload,
          "whitespace around the text changes nothing");
  if (!payload) return;
  if (const auto* ssh = payload->as<domain::pairing::HerdrSSHTunnel>()) {
    require(text.starts_with("herdr+ssh://"), "a tunnel comes from a herdr+ssh text");
    require(!ssh->host.empty() && ssh->host.find_first_of("/:") == std::string::npos,
            "the host is a non-empty name without a separator");
    require(ssh->socketPath.size() > 1 && ssh->socketPath.front() == '/',
            "the remote path is absolute and not the root");
    require(text.ends_with(std::string_view(ssh->socketPath).substr(1)), "the remote path is the text's last part");
    require(text.substr(0, text.size() - ssh->socketPath.size() + 1).find(ssh->host) != std::string_view::npos,
            "the host is the text's own");
    require(flow.parse("herdr+ssh://" + ssh->host + ssh->socketPath) ==
                domain::PairingPayload(domain::pairing::HerdrSSHTunnel{ssh->host, 22, ssh->socketPath}),
            "a text without a port reads as port 22");
  } else {
    const auto* socket = payload->as<domain::pairing::HerdrSocket>();
    require(socket != nullptr, "a payload is a tunnel or a socket");
    require(socket->path.starts_with("/"), "a socket path is absolute");
    require(text == "herdr://" + socket->path || (text == socket->path && text.ends_with(".sock")),
            "a socket path is the text's own");
  }
  require(flow.parse(canonicalText(*payload)) == payload, "a payload's canonical text reads as the payload");
}

}  // namespace

void checkHerdrInput(support::ByteView data) {
  // The first byte is the selector, so an empty input has nothing to choose with, and the `size()
  // - 1` below would wrap.
  if (data.empty()) return;
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
  // 0x05 checks lines with a cut after 5 bytes; 0x85 checks a pairing text, and its low bits have
  // no effect.
  if ((data[0] & 0x80) == 0) {
    checkLines(bytes, data[0] & 0x7F);
  } else {
    checkPairing(bytes);
  }
}

}  // namespace varn::herdr::fuzzing
