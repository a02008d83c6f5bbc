#include "peer-transport/qlog_observer.h"

#include <charconv>
#include <cstring>
#include <optional>

namespace varn::peer_transport {
namespace {

// Every record names its event early on; only two events matter.
constexpr std::string_view kName = "\"name\":\"";
constexpr std::string_view kPacketLost = "recovery:packet_lost\"";
constexpr std::string_view kPacketReceived = "transport:packet_received\"";
constexpr std::string_view kStopSendingFrame = "{\"frame_type\":\"stop_sending\",\"stream_id\":";
constexpr std::string_view kErrorCode = ",\"error_code\":";

// Reads an unsigned decimal at `pos` and moves past it.
template <class T>
std::optional<T> readNumber(std::string_view text, std::size_t& pos) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data() + pos) return std::nullopt;
  pos = static_cast<std::size_t>(end - text.data());
  return value;
}

// Where the event's name starts in a record of any other shape than
// ngtcp2's own; out of line, as it is never taken on the way of ngtcp2's.
[[gnu::noinline]] std::size_t eventNameSearchedFor(std::string_view text) {
  const auto name = text.find(kName);
  return name == std::string_view::npos ? name : name + kName.size();
}

// True when `word` stands at `pos` of `text`; a constant word compares in a
// few loads.
inline bool wordInRecord(std::string_view text, std::size_t pos, std::string_view word) {
  return pos <= text.size() && text.size() - pos >= word.size() &&
         std::memcmp(text.data() + pos, word.data(), word.size()) == 0;
}

enum class RecordEvent { other, lost, received };

// The event of one record. ngtcp2 writes the time first and the name right
// after it (`{"time":12.5,"name":"...`), which is read in place; any other
// shape is searched. A connection that counts its losses writes two records
// for every packet it sends, so this is on the way of each: inline in the
// loop over a write's records, and the two names told apart from the
// others (a packet sent, a metrics update) by a letter before they are
// compared whole.
inline RecordEvent recordEvent(std::string_view text) {
  constexpr std::string_view kTimeFirst = "{\"time\":";
  constexpr std::string_view kNameNext = ",\"name\":\"";
  std::size_t pos = !text.empty() && text.front() == '\x1e' ? 1 : 0;
  std::size_t name = std::string_view::npos;
  if (wordInRecord(text, pos, kTimeFirst)) {
    pos += kTimeFirst.size();
    while (pos < text.size() && (static_cast<unsigned char>(text[pos] - '0') <= 9 || text[pos] == '.')) ++pos;
    if (wordInRecord(text, pos, kNameNext)) name = pos + kNameNext.size();
  }
  if (name == std::string_view::npos) {
    name = eventNameSearchedFor(text);
    if (name == std::string_view::npos) return RecordEvent::other;
  }
  // "recovery:packet_lost" against "recovery:metrics_updated", and
  // "transport:packet_received" against "transport:packet_sent".
  constexpr std::size_t kLostLetter = 9;
  constexpr std::size_t kReceivedLetter = 17;
  static_assert(kPacketLost[kLostLetter] == 'p' && kPacketReceived[kReceivedLetter] == 'r');
  const std::size_t left = text.size() - name;
  const char* event = text.data() + name;
  if (left >= kPacketLost.size() && event[kLostLetter] == 'p' && wordInRecord(text, name, kPacketLost)) {
    return RecordEvent::lost;
  }
  if (left >= kPacketReceived.size() && event[kReceivedLetter] == 'r' && wordInRecord(text, name, kPacketReceived)) {
    return RecordEvent::received;
  }
  return RecordEvent::other;
}

}  // namespace

void QlogObserver::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const auto separator = chunk.find('\x1e', 1);
    const std::string_view text = chunk.substr(0, separator);
    switch (recordEvent(text)) {
      case RecordEvent::lost:
        ++lostPackets_;
        break;
      case RecordEvent::received:
        readStopSending(text);
        break;
      case RecordEvent::other:
        break;
    }
    if (separator == std::string_view::npos) break;
    chunk.remove_prefix(separator);
  }
}

void QlogObserver::readStopSending(std::string_view text) {
  for (auto pos = text.find(kStopSendingFrame); pos != std::string_view::npos;
       pos = text.find(kStopSendingFrame, pos)) {
    pos += kStopSendingFrame.size();
    const auto streamId = readNumber<std::int64_t>(text, pos);
    if (!streamId || text.substr(pos, kErrorCode.size()) != kErrorCode) continue;
    pos += kErrorCode.size();
    const auto code = readNumber<std::uint64_t>(text, pos);
    if (!code) continue;
    stopSending_.push_back({*streamId, *code});
  }
}

std::vector<StopSendingNotice> QlogObserver::takeStopSending() {
  std::vector<StopSendingNotice> out;
  out.swap(stopSending_);
  return out;
}

}  // namespace varn::peer_transport
