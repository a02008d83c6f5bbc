#include "connector/transport/read_relay_v2.h"
#include "support/json_library.h"

#include <vector>

#include "support/json_fwd.h"

namespace varn::connector {

bool operator==(const ReadRelayV2Announcement& a, const ReadRelayV2Announcement& b) {
  return a.ticket == b.ticket && a.connected == b.connected && a.noticeID == b.noticeID;
}

namespace {

std::optional<std::string> uuidMember(const support::Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (!support::Uuid::parse(text)) return std::nullopt;
  return text;
}

bool isNoticeID(const std::string& text) {
  if (text.size() != 16) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::optional<ReadRelayV2Announcement> decodeReadRelayV2Ticket(const pairing::RelayFrameHeader& header,
                                                              support::ByteView payload) {
  if (header.version != 1 || header.type != pairing::RelayFrameType::control) return std::nullopt;
  if (payload.size() > readRelayV2TicketMaxBytes) return std::nullopt;
  const std::optional<support::Json> parsed =
      support::tryDecode([&] { return support::parseJson(support::toString(payload)); });
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const support::Json& json = *parsed;
  const auto type = json.find("type");
  if (type == json.end() || !type->is_string()) return std::nullopt;
  const auto& typeText = type->get_ref<const std::string&>();
  if (typeText != "connected" && typeText != "disconnected") return std::nullopt;
  auto deviceLeg = uuidMember(json, "deviceLeg");
  if (!deviceLeg) return std::nullopt;
  auto controlLeg = uuidMember(json, "controlLeg");
  if (!controlLeg) return std::nullopt;
  std::optional<std::string> noticeID;
  if (const auto notice = json.find("noticeID"); notice != json.end() && notice->is_string()) {
    if (isNoticeID(notice->get_ref<const std::string&>())) noticeID = notice->get<std::string>();
  }
  return ReadRelayV2Announcement{ReadRelayV2Ticket{header.connID, std::move(*deviceLeg), std::move(*controlLeg)},
                                 typeText == "connected", std::move(noticeID)};
}

ReadRelayV2Connections::ReadRelayV2Connections(const support::Executor& executor)
    : Actor(executor), executor_(executor) {}

support::Task<void> ReadRelayV2Connections::update(ReadRelayV2Ticket ticket, bool connected, Run run) {
  return onStrand([this, ticket = std::move(ticket), connected, run = std::move(run)]() -> support::Task<void> {
    const auto existing = entries_.find(ticket.connID);
    if (!connected) {
      if (existing != entries_.end() && existing->second.ticket.deviceLeg == ticket.deviceLeg) {
        existing->second.task.cancel();
        entries_.erase(existing);
      }
      co_return;
    }
    if (existing != entries_.end() && existing->second.ticket.deviceLeg == ticket.deviceLeg &&
        (existing->second.attached || existing->second.ticket == ticket)) {
      co_return;
    }
    if (existing != entries_.end()) existing->second.task.cancel();
    auto task = support::spawn(
        executor_, [weak = weak_from_this(), ticket, run]() -> support::Task<void> {
          try {
            const ReadRelayV2Ticket argument = ticket;
            co_await run(argument);
          } catch (const std::exception&) {
            // `run` owns its failures; a cancellation ends it like a return.
          }
          const bool cancelled = support::isCancelled(co_await support::cancellationState);
          if (cancelled) co_return;
          auto self = weak.lock();
          if (!self) co_return;
          auto forget = [self, ticket]() -> support::Task<void> {
            const auto it = self->entries_.find(ticket.connID);
            if (it != self->entries_.end() && it->second.ticket == ticket) self->entries_.erase(it);
            co_return;
          };
          support::Task<void> call = self->onStrand(std::move(forget));
          co_await std::move(call);
        });
    entries_[ticket.connID] = Entry{ticket, std::move(task), false};
  });
}

support::Task<bool> ReadRelayV2Connections::confirmAttachment(ReadRelayV2Ticket ticket) {
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) co_return false;
  // The strand body is built into a named task first: g++ 12 destroys a
  // lambda temporary inside an awaited call twice.
  auto confirm = [this, ticket]() -> support::Task<bool> {
    const auto it = entries_.find(ticket.connID);
    if (it == entries_.end() || !(it->second.ticket == ticket)) co_return false;
    it->second.attached = true;
    co_return true;
  };
  support::Task<bool> call = onStrand(std::move(confirm));
  const bool confirmed = co_await std::move(call);
  co_return confirmed;
}

support::Task<void> ReadRelayV2Connections::stop() {
  return onStrand([this]() -> support::Task<void> {
    std::vector<support::TaskHandle<void>> tasks;
    for (auto& [connID, entry] : entries_) tasks.push_back(entry.task);
    entries_.clear();
    for (const auto& task : tasks) task.cancel();
    for (const auto& task : tasks) {
      try {
        co_await task.value();
      } catch (const std::exception&) {
        // A cancelled task ends with the cancellation error.
      }
    }
  });
}

support::Task<std::map<support::Uuid, ReadRelayV2Connections::EntryView>> ReadRelayV2Connections::entries() {
  return onStrand([this]() -> support::Task<std::map<support::Uuid, EntryView>> {
    std::map<support::Uuid, EntryView> view;
    for (const auto& [connID, entry] : entries_) view.emplace(connID, EntryView{entry.ticket, entry.attached});
    co_return view;
  });
}

}  // namespace varn::connector
