#pragma once
// The identity of one admitted device request, and the binding that travels
// with the work that serves it.
//
// C++ has no task-local values, so the binding is an explicit value: request
// routing makes it (the scheduler fills in the work id of the body it starts),
// handlers and reply paths take it as an argument, and child tasks started for
// the request get a copy. A reply built under a binding with a work id is
// counted against that work item and refused once the item has lost its right
// to send; `allowExpiredSend` lifts that for the timeout answer of an expired
// request.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/uuid.h"

namespace varn::connector {

struct IngressTicket {
  std::uint64_t legGeneration = 0;     // relay leg the frame came in on
  support::Uuid sessionGeneration;     // device session generation (a new hello makes a new one)
  support::Uuid connID;                // relay connection id of the device session

  friend bool operator==(const IngressTicket&, const IngressTicket&) = default;
};

struct IngressBinding {
  std::optional<IngressTicket> ticket;  // the request being served
  std::optional<support::Uuid> workID;  // the scheduler work item whose body runs
  bool allowExpiredSend = false;        // reply without counting against the work item

  friend bool operator==(const IngressBinding&, const IngressBinding&) = default;
};

}  // namespace varn::connector

template <>
struct std::hash<varn::connector::IngressTicket> {
  std::size_t operator()(const varn::connector::IngressTicket& ticket) const noexcept;
};
