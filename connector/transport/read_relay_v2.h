#pragma once
// Read relay v2: the relay announces, on a control leg, each data connection
// that a device opened for its agent and model reads; the connector dials the
// matching data leg and serves reads on it.
//
// `decodeReadRelayV2Ticket` reads one announcement: a control frame (version
// 1, type control) whose payload is a JSON object of at most 512 bytes with
// "type" ("connected" or "disconnected"), "deviceLeg" and "controlLeg" (UUID
// texts, kept exactly as received) and an optional "noticeID" (kept only when
// it is 16 characters of 0-9 and a-f). The ticket's connID is the frame
// header's, never the JSON's. Anything else is no ticket; never throws.
//
// `ReadRelayV2Connections` keeps at most one data-leg task per device
// session: a newer announcement replaces the task (cancelled, not awaited), a
// disconnect retires it, and `confirmAttachment` answers the dialling task
// whether its ticket still counts. An actor: its operations run
// one at a time on its strand; `run` itself runs outside it, in the task that
// `update` starts on the registry's executor, and calls back only through
// `confirmAttachment`. It must be held by `std::shared_ptr`; the tasks hold it
// weakly.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "connector/transport/relay_transport.h"
#include "support/actor.h"
#include "support/task_handle.h"

namespace varn::connector {

struct ReadRelayV2Announcement {
  ReadRelayV2Ticket ticket;
  bool connected = false;
  std::optional<std::string> noticeID;
  friend bool operator==(const ReadRelayV2Announcement&, const ReadRelayV2Announcement&);
};

inline constexpr std::size_t readRelayV2TicketMaxBytes = 512;

std::optional<ReadRelayV2Announcement> decodeReadRelayV2Ticket(const pairing::RelayFrameHeader& header,
                                                              support::ByteView payload);

class ReadRelayV2Connections final : public support::Actor,
                                     public std::enable_shared_from_this<ReadRelayV2Connections> {
 public:
  // Dials and serves the data leg of one ticket; must not fail (what it
  // throws is swallowed).
  using Run = std::function<support::Task<void>(ReadRelayV2Ticket)>;

  explicit ReadRelayV2Connections(const support::Executor& executor);

  // Applies one announcement; returns once the map changed, without waiting
  // for `run`.
  support::Task<void> update(ReadRelayV2Ticket ticket, bool connected, Run run);
  // True (and the entry marked attached) when `ticket` is still the current
  // one of its session and the calling task is not cancelled.
  support::Task<bool> confirmAttachment(ReadRelayV2Ticket ticket);
  // Empties the registry, cancels its tasks and waits for each to end.
  support::Task<void> stop();

  // For tests: the ticket and attached flag per session.
  struct EntryView {
    ReadRelayV2Ticket ticket;
    bool attached = false;
  };
  support::Task<std::map<support::Uuid, EntryView>> entries();

 private:
  struct Entry {
    ReadRelayV2Ticket ticket;
    support::TaskHandle<void> task;
    bool attached = false;
  };

  support::Executor executor_;
  std::map<support::Uuid, Entry> entries_;  // strand only
};

}  // namespace varn::connector
