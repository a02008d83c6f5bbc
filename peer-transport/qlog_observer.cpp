#include "peer-transport/qlog_observer.h"

#include <charconv>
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

// Where the event's name starts. ngtcp2 writes the time first and the name
// right after it (`{"time":12.5,"name":"...`), which is read in place; any
// other shape is searched. A connection that counts its losses writes two
// records for every packet it sends, so this is on the way of each.
std::size_t eventNameAt(std::string_view text) {
  constexpr std::string_view kTimeFirst = "{\"time\":";
  constexpr std::string_view kNameNext = ",\"name\":\"";
  std::size_t pos = !text.empty() && text.front() == '\x1e' ? 1 : 0;
  if (text.substr(pos, kTimeFirst.size()) == kTimeFirst) {
    pos += kTimeFirst.size();
    while (pos < text.size() && ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == '.')) ++pos;
    if (text.substr(pos, kNameNext.size()) == kNameNext) return pos + kNameNext.size();
  }
  const auto name = text.find(kName);
  return name == std::string_view::npos ? name : name + kName.size();
}

}  // namespace

void QlogObserver::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const auto separator = chunk.find('\x1e', 1);
    record(chunk.substr(0, separator));
    if (separator == std::string_view::npos) break;
    chunk.remove_prefix(separator);
  }
}

void QlogObserver::record(std::string_view text) {
  const auto name = eventNameAt(text);
  if (name == std::string_view::npos) return;
  const std::string_view event = text.substr(name);
  if (event.starts_with(kPacketLost)) {
    ++lostPackets_;
    return;
  }
  if (!event.starts_with(kPacketReceived)) return;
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
