// The test relay's mailboxes: what it answers to each request of the relay
// client's channels.

#include "relay/detail/relay_text.h"
#include "relay/relay_operation_wire.h"
#include "relay/relay_read_lane.h"
#include "relay/testing/test_relay_state.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/json_library.h"

namespace varn::relay::testing {

using detail::PlainReply;
using detail::Reply;
using support::Bytes;
using support::Task;
using support::Uuid;
using namespace std::chrono_literals;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

PlainReply status(int code, Headers headers = {}, Bytes body = {}) {
  return PlainReply{code, std::move(headers), std::move(body), nullptr, false};
}

// The name travels in a header and the body stays empty, so a caller can tell two answers with the
// same status apart, such as the 409s "requestConflict" and "leaseMismatch".
PlainReply problem(int code, std::string_view name) {
  return status(code, {{"X-Varn-Read-Error-Code", std::string(name)}});
}

// Starts at 1 to skip the leading slash, so "/claim" gives one segment and "/a/b" gives "a" and
// "b". A trailing slash adds an empty last segment, and "/" alone gives one empty segment; only an
// empty path gives an empty list, which `route` answers with 404.
std::vector<std::string> segmentsOf(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Returns the first item whose whole name matches: with `name` "after", "afterwards=1" is passed
// over because the character behind the name must be "=". The value comes back as sent, with no
// percent decoding. "after=" gives an empty string, whereas a missing item gives no value.
std::optional<std::string> queryValue(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    if (item.starts_with(name) && item.size() > name.size() && item[name.size()] == '=') {
      return std::string(item.substr(name.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// A missing header reads as an empty string. The lease checks rely on this: a claimed slot has a
// non-empty lease, so a request without the header fails the comparison like one with a wrong
// lease.
std::string header(const TestRelay::Request& request, std::string_view name) {
  return std::string(request.headers.find(name).value_or(""));
}

// "Bearer " is 7 characters long, so the size check asks for at least one character of token after
// it. The token's value plays no part here.
bool authorised(const TestRelay::Request& request) {
  const auto value = request.headers.find("Authorization");
  return value && value->starts_with("Bearer ") && value->size() > 7;
}

// Leases and ids are sent and compared as text, so both sides of a comparison must have the same
// case. Ids that arrive in a request are parsed first and then written through this function,
// which makes an upper-case id find the same entry.
std::string lower(const Uuid& id) { return relay::detail::lowerUuid(id); }

// Splits a batch of 4-byte big-endian lengths and bytes.
std::optional<std::vector<Bytes>> splitLengthPrefixed(const Bytes& body) {
  std::vector<Bytes> out;
  std::size_t offset = 0;
  while (offset < body.size()) {
    // `offset` never passes the end, so the subtraction can't wrap. Fewer than 4 bytes left means
    // a cut-off length, and the whole batch is refused rather than shortened.
    if (body.size() - offset < 4) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(body[offset]) << 24 |
                               static_cast<std::size_t>(body[offset + 1]) << 16 |
                               static_cast<std::size_t>(body[offset + 2]) << 8 | body[offset + 3];
    offset += 4;
    // Compared with what is left instead of adding to `offset`, so a huge length can't overflow
    // the sum. A length of 0 is valid and gives an empty item; bytes 00 00 00 02 61 62 give one
    // item of two bytes.
    if (length > body.size() - offset) return std::nullopt;
    out.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(offset),
                     body.begin() + static_cast<std::ptrdiff_t>(offset + length));
    offset += length;
  }
  return out;
}

}  // namespace

namespace detail {
// The routes, one family each; all run on the relay's thread.
struct Routes {
  // `route` makes a Routes object for one request, and it is gone once the reply is returned.
  // Upgrade and stream replies run after that, so their lambdas capture a pointer to the state and
  // never `this`. Throughout, the mutex is released before a `co_await`: a suspended coroutine
  // that held it would keep the other routes and the test's threads out.
  TestRelay::State& state;

  // --- the probe mailbox ---

  Reply probe(const TestRelay::Request& request, const std::vector<std::string>& path) {
    std::lock_guard lock(state.mutex);
    if (path[0] == "probe" && path.size() == 2 && request.method == "POST") {
      // Posting the same operation again replaces its slot whole: the claim, lease and result are
      // reset, and the operation can be claimed anew.
      state.probes[path[1]] = ProbeSlot{request.body, false, {}, std::nullopt};
      return status(202);
    }
    if (path[0] == "claim" && request.method == "GET") {
      for (auto& [operation, slot] : state.probes) {
        if (slot.claimed) continue;
        slot.claimed = true;
        // The lease ties the result to this claim. If the operation is posted and claimed again, a
        // PUT that still carries the earlier lease gets 409.
        slot.lease = lower(Uuid::random());
        return status(200, {{"X-Probe-Operation", operation}, {"X-Probe-Lease", slot.lease}}, slot.body);
      }
      return status(204);
    }
    if (path[0] == "result" && path.size() == 2) {
      const auto it = state.probes.find(path[1]);
      if (request.method == "PUT") {
        if (it == state.probes.end() || !it->second.claimed || it->second.lease != header(request, "X-Probe-Lease")) {
          return status(409);
        }
        it->second.result = request.body;
        return status(204);
      }
      if (request.method == "GET") {
        // Without a result the answer is 204 at once, with no waiting, whether the operation is
        // unknown or merely unfinished. Reading a result does not consume it; DELETE does, and it
        // also answers 204 for an operation that isn't there.
        if (it == state.probes.end() || !it->second.result) return status(204);
        return status(200, {}, *it->second.result);
      }
      if (request.method == "DELETE") {
        if (it != state.probes.end()) state.probes.erase(it);
        return status(204);
      }
    }
    return status(404);
  }

  // --- read lanes ---

  Task<Reply> lane(const TestRelay::Request& request, const std::vector<std::string>& path) {
    // <lane>/v1/<connector>[/handshake]/...
    const auto laneID = relayReadLane(path[0]);
    // The size check covers the `path[3]` access below. After the pairing lane's extra "handshake"
    // segment `tail` can still be empty, so each match below tests its size before reading it.
    if (!laneID || path.size() < 4 || path[1] != "v1") co_return problem(404, "laneUnavailable");
    std::size_t at = 3;
    if (*laneID == RelayReadLane::pairing) {
      if (path[at] != "handshake") co_return problem(404, "laneUnavailable");
      ++at;
    }
    // The key joins lane and connector, so each lane of a connector has its own mailbox, its own
    // queue and its own polled mark.
    const std::string key = path[0] + "/" + path[2];
    const std::vector<std::string> tail(path.begin() + static_cast<std::ptrdiff_t>(at), path.end());
    if (tail.size() == 3 && tail[0] == "device" && request.method == "POST")
      co_return co_await deviceRead(request, key, tail);
    if (tail.size() == 1 && tail[0] == "claim" && request.method == "GET") co_return co_await laneClaim(request, key);
    if (tail.size() == 2 && tail[0] == "result" && request.method == "PUT") co_return laneResult(request, key, tail[1]);
    co_return status(404);
  }

  Task<Reply> deviceRead(const TestRelay::Request& request, const std::string& key,
                         const std::vector<std::string>& tail) {
    const auto operation = Uuid::parse(tail[2]);
    if (!operation || request.body.empty()) co_return problem(400, "badIdentity");
    const bool async = header(request, "Prefer") == "respond-async";
    {
      std::lock_guard lock(state.mutex);
      auto& mailbox = state.lanes[key];
      // The operation id makes a repeated POST safe: the same id with the same body joins the read
      // already there, while another body under that id is a conflict. A client that got 202
      // collects its answer this way, by sending the same request again.
      auto [it, added] = mailbox.reads.try_emplace(*operation);
      if (added) {
        it->second = ReadSlot{tail[1], header(request, "X-Varn-Device-Key"), request.body, false, {}, std::nullopt};
        mailbox.unclaimed.push_back(*operation);
      } else if (it->second.request != request.body) {
        co_return problem(409, "requestConflict");
      }
      // On a lane without a claim so far, a new read is taken out of both the map and the queue,
      // so that a later claim doesn't receive a read whose device was told 503. A read that was
      // already claimed stays, since its result can still arrive.
      if (!mailbox.polled && !it->second.claimed) {
        // Nobody serves the lane: the read is not kept.
        mailbox.reads.erase(it);
        std::erase(mailbox.unclaimed, *operation);
        co_return problem(503, "consumerNotPolling");
      }
    }
    // Wakes the claims waiting in `laneClaim`, which then look at the queue again.
    state.changed.notify();
    const auto deadline = std::chrono::steady_clock::now() + (async ? state.options.asyncWait : 10s);
    for (;;) {
      {
        std::lock_guard lock(state.mutex);
        // Looked up afresh on each pass, because other requests may have changed the mailbox while
        // this one was suspended. No reference or iterator into the state is carried over a wait.
        auto& mailbox = state.lanes[key];
        const auto it = mailbox.reads.find(*operation);
        if (it != mailbox.reads.end() && it->second.reply) {
          // The reply is moved out before the slot is erased, as erasing destroys it. An answer is
          // therefore delivered once: if two requests wait on the same operation, one gets the
          // bytes and the other goes on waiting until its deadline.
          Bytes reply = std::move(*it->second.reply);
          mailbox.reads.erase(it);
          co_return status(200, {}, std::move(reply));
        }
      }
      const auto now = std::chrono::steady_clock::now();
      // Checking `stopping` lets the wait end early when the relay stops, instead of holding on
      // for up to 10 seconds.
      if (now >= deadline || state.stopping) break;
      co_await state.changed.wait(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
    // In both cases the read stays in the mailbox, so a result that comes later is kept for the
    // next POST of the same operation.
    co_return async ? status(202) : problem(504, "mailboxDeadline");
  }

  Task<Reply> laneClaim(const TestRelay::Request& request, const std::string& key) {
    const bool pipelined = request.headers.contains("X-Varn-Claim-Receipt");
    const auto deadline = std::chrono::steady_clock::now() + state.options.longPoll;
    {
      std::lock_guard lock(state.mutex);
      // Marked before the wait begins, so a device read that arrives while this claim is still
      // waiting finds the lane polled and is queued instead of refused.
      state.lanes[key].polled = true;
    }
    for (;;) {
      {
        std::lock_guard lock(state.mutex);
        auto& mailbox = state.lanes[key];
        while (!mailbox.unclaimed.empty()) {
          const Uuid operation = mailbox.unclaimed.front();
          mailbox.unclaimed.pop_front();
          const auto it = mailbox.reads.find(operation);
          // The queue holds ids only, so each one is checked against the map. An id whose read is
          // gone or already claimed is dropped, and the loop tries the next.
          if (it == mailbox.reads.end() || it->second.claimed) continue;
          it->second.claimed = true;
          it->second.lease = Uuid::random();
          Headers headers{{"X-Varn-Operation", lower(operation)},
                          {"X-Varn-Lease", lower(it->second.lease)},
                          {"X-Varn-Device", it->second.device},
                          {"X-Varn-Device-Key", it->second.fingerprint}};
          // The TTL is announced only to a claimer that sent a receipt header. The relay just
          // reports the number: nothing in this function takes the read back when the time has run
          // out.
          if (pipelined) {
            headers.emplace_back("X-Varn-Read-Pipeline", "1");
            headers.emplace_back("X-Varn-Claim-TTL-Ms", std::to_string(state.options.claimTTLMilliseconds));
          }
          co_return status(200, std::move(headers), it->second.request);
        }
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline || state.stopping) co_return status(204);
      co_await state.changed.wait(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
  }

  Reply laneResult(const TestRelay::Request& request, const std::string& key, const std::string& operationText) {
    const auto operation = Uuid::parse(operationText);
    std::lock_guard lock(state.mutex);
    auto& mailbox = state.lanes[key];
    const auto it = operation ? mailbox.reads.find(*operation) : mailbox.reads.end();
    // An unreadable id, an unknown read and a read that was not claimed all look the same to the
    // caller. The lease is compared only after this, because an unclaimed slot has no lease of its
    // own yet.
    if (it == mailbox.reads.end() || !it->second.claimed) return problem(409, "slotMissing");
    if (lower(it->second.lease) != header(request, "X-Varn-Lease")) return problem(409, "leaseMismatch");
    if (request.body.empty()) return problem(413, "resultSize");
    it->second.reply = request.body;
    // Wakes `deviceRead`, which hands the stored bytes to the waiting device and removes the slot.
    state.changed.notify();
    return status(204);
  }

  // --- operations ---

  Task<Reply> operation(const TestRelay::Request& request, const std::string& base,
                        const std::vector<std::string>& tail) {
    const bool pairing = base.starts_with("/pairing/v2/");
    // The device's requests come in two shapes, "device/..." and "events/device/...". On a pairing
    // channel both need the resume header, while the connector's own requests, such as "claim" or
    // "events/<operation>/<first>", pass without it.
    const bool deviceSide =
        !tail.empty() && (tail[0] == "device" || (tail[0] == "events" && tail.size() > 1 && tail[1] == "device"));
    if (pairing && deviceSide && !request.headers.contains("X-Varn-Pairing-Resume")) co_return status(403);
    if (tail.size() == 3 && tail[0] == "device" && request.method == "POST")
      co_return submitOperation(request, base, tail);
    if (tail.size() == 5 && tail[0] == "device" && tail[3] == "parts" && request.method == "PUT") {
      co_return uploadPart(request, base, tail);
    }
    if (tail.size() == 3 && tail[0] == "device" && request.method == "DELETE") co_return cancelOperation(base, tail);
    // The segment count and method separate the two uses of "events": GET with four segments is a
    // device reading, "events/device/<device>/<operation>", and PUT with three is the connector
    // publishing, "events/<operation>/<first>".
    if (tail.size() == 4 && tail[0] == "events" && tail[1] == "device" && request.method == "GET") {
      co_return readEvents(request, base, tail);
    }
    if (tail.size() == 1 && tail[0] == "claim" && request.method == "GET")
      co_return co_await claimOperation(request, base);
    if (tail.size() == 3 && tail[0] == "events" && request.method == "PUT")
      co_return publishEvents(request, base, tail);
    if (tail.size() == 3 && tail[0] == "parts" && request.method == "GET") co_return downloadPart(request, base, tail);
    if (!tail.empty() && (tail[0] == "consumer" || tail[0] == "read-consumer"))
      co_return consumers(request, base, tail);
    co_return status(404);
  }

  Reply submitOperation(const TestRelay::Request& request, const std::string& base,
                        const std::vector<std::string>& tail) {
    const auto id = Uuid::parse(tail[2]);
    if (!id || request.body.empty()) return status(400);
    std::lock_guard lock(state.mutex);
    auto& service = state.services[base];
    auto& slot = service.operations[*id];
    // An empty ciphertext means not submitted yet. `uploadPart` may already have created the slot,
    // so its mere existence proves nothing; this works because an empty body was refused above. A
    // repeated submission replaces body and headers but isn't queued again, so the operation is
    // not claimed twice and keeps its lease and events.
    const bool fresh = slot.ciphertext.empty();
    slot.device = tail[1];
    slot.fingerprint = header(request, "X-Varn-Device-Key");
    slot.ciphertext = request.body;
    slot.interactive = header(request, "X-Varn-Operation-Class") == "interactive";
    slot.control = header(request, "X-Varn-Operation-Urgency") == "control";
    if (const auto count = request.headers.find("X-Varn-Upload-Count")) {
      slot.uploadCount = std::stoll(std::string(*count));
    }
    if (fresh) service.unclaimed.push_back(*id);
    state.changed.notify();
    return status(202);
  }

  Reply uploadPart(const TestRelay::Request& request, const std::string& base, const std::vector<std::string>& tail) {
    const auto id = Uuid::parse(tail[2]);
    const auto index = relay::detail::parseDecimal(tail[4], 0, 127);
    if (!id || !index) return status(400);
    std::lock_guard lock(state.mutex);
    // Creates the slot if need be, so parts may arrive before the operation itself is submitted.
    // Sending the same index again replaces the part.
    state.services[base].operations[*id].parts[*index] = request.body;
    return status(204);
  }

  Reply cancelOperation(const std::string& base, const std::vector<std::string>& tail) {
    const auto id = Uuid::parse(tail[2]);
    std::lock_guard lock(state.mutex);
    auto& operations = state.services[base].operations;
    const auto it = id ? operations.find(*id) : operations.end();
    // A slot that holds only uploaded parts has no ciphertext and counts as unknown here.
    if (it == operations.end() || it->second.ciphertext.empty()) return status(404);
    // Only a mark: the operation stays queued if it was, and `claimOperation` passes the mark on
    // in its "X-Varn-Cancelling" header.
    it->second.cancelling = true;
    return status(202);
  }

  Reply readEvents(const TestRelay::Request& request, const std::string& base, const std::vector<std::string>& tail) {
    const auto id = Uuid::parse(tail[3]);
    const auto after = relay::detail::parseDecimal(queryValue(request.target, "after").value_or("x"), -1, 127);
    if (!id || !after) return status(400);
    std::lock_guard lock(state.mutex);
    auto& operations = state.services[base].operations;
    const auto it = operations.find(*id);
    if (it == operations.end()) return status(404);
    std::vector<RelayOperationEvent> events;
    // Collects an unbroken run and stops at the first gap. With events 0, 1 and 3 stored,
    // "after=-1" returns 0 and 1, and "after=1" returns 204 until 2 is there. The two sequence
    // headers can thus describe the batch by its ends alone.
    for (auto sequence = static_cast<std::uint32_t>(*after + 1);
         events.size() < operationMaximumBatch && it->second.events.contains(sequence); ++sequence) {
      const auto& [terminal, ciphertext] = it->second.events.at(sequence);
      events.push_back(RelayOperationEvent{sequence, terminal, ciphertext});
      // Nothing follows a terminal event, so the batch ends with it even if there were room for
      // more.
      if (terminal) break;
    }
    if (events.empty()) return status(204);
    return status(200,
                  {{"X-Varn-Sequence", std::to_string(events.front().sequence)},
                   {"X-Varn-Last-Sequence", std::to_string(events.back().sequence)}},
                  encodeOperationEvents(events));
  }

  Task<Reply> claimOperation(const TestRelay::Request& request, const std::string& base) {
    const auto deadline = std::chrono::steady_clock::now() + state.options.longPoll;
    for (;;) {
      {
        std::lock_guard lock(state.mutex);
        auto& service = state.services[base];
        const auto consumer = Uuid::parse(header(request, "X-Varn-Consumer"));
        // Checked on each pass and not just at the start: if another consumer takes over while
        // this claim waits, the claim ends with 409 when it next wakes, before it can take work.
        // As long as no consumer is registered, any claimer is served.
        if (service.consumer && consumer != service.consumer) co_return status(409);
        while (!service.unclaimed.empty()) {
          const Uuid id = service.unclaimed.front();
          service.unclaimed.pop_front();
          auto& slot = service.operations[id];
          // The id has left the queue and `submitOperation` queues an operation only once, so this
          // claim is the only one that gets it. The new lease is what `publishEvents` and
          // `downloadPart` ask for afterwards.
          slot.claimed = true;
          slot.lease = Uuid::random();
          Headers headers{{"X-Varn-Operation", lower(id)},
                          {"X-Varn-Device", slot.device},
                          {"X-Varn-Device-Key", slot.fingerprint},
                          {"X-Varn-Lease", lower(slot.lease)},
                          {"X-Varn-After", slot.events.empty() ? "-1" : std::to_string(slot.events.rbegin()->first)},
                          {"X-Varn-Cancelling", slot.cancelling ? "1" : "0"}};
          if (slot.uploadCount) headers.emplace_back("X-Varn-Upload-Count", std::to_string(*slot.uploadCount));
          if (slot.interactive) headers.emplace_back("X-Varn-Operation-Class", "interactive");
          if (slot.control) headers.emplace_back("X-Varn-Operation-Urgency", "control");
          co_return status(200, std::move(headers), slot.ciphertext);
        }
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline || state.stopping) co_return status(204);
      co_await state.changed.wait(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
  }

  Reply publishEvents(const TestRelay::Request& request, const std::string& base,
                      const std::vector<std::string>& tail) {
    const auto id = Uuid::parse(tail[1]);
    const auto first = relay::detail::parseDecimal(tail[2], 0, 127);
    std::lock_guard lock(state.mutex);
    auto& operations = state.services[base].operations;
    const auto it = id ? operations.find(*id) : operations.end();
    if (it == operations.end() || !first) return status(404);
    // Tested in this order because the lease of an unclaimed operation means nothing. The
    // connector must send the lease exactly as the claim gave it, in lower case.
    if (!it->second.claimed || lower(it->second.lease) != header(request, "X-Varn-Lease")) return status(409);
    // Records until the data ends: 4-byte words whose top bit marks the last.
    std::size_t offset = 0;
    std::uint32_t sequence = static_cast<std::uint32_t>(*first);
    while (offset + 4 <= request.body.size()) {
      const std::uint32_t word = static_cast<std::uint32_t>(request.body[offset]) << 24 |
                                 static_cast<std::uint32_t>(request.body[offset + 1]) << 16 |
                                 static_cast<std::uint32_t>(request.body[offset + 2]) << 8 | request.body[offset + 3];
      // The lower 31 bits are the length. A word of 0x80000005 is thus a terminal event of 5
      // bytes, and 0x00000005 is an ordinary one of the same size.
      const std::size_t length = word & 0x7FFF'FFFFu;
      offset += 4;
      if (length > request.body.size() - offset) return status(400);
      // Sequences count up from the number in the path: three records sent to ".../4" become 4, 5
      // and 6. Publishing a sequence again overwrites it, so a repeated batch leaves the same
      // events as the first one.
      it->second.events[sequence++] = {(word & 0x8000'0000u) != 0,
                                       Bytes(request.body.begin() + static_cast<std::ptrdiff_t>(offset),
                                             request.body.begin() + static_cast<std::ptrdiff_t>(offset + length))};
      offset += length;
    }
    return status(204);
  }

  Reply downloadPart(const TestRelay::Request& request, const std::string& base, const std::vector<std::string>& tail) {
    const auto id = Uuid::parse(tail[1]);
    const auto index = relay::detail::parseDecimal(tail[2], 0, 127);
    std::lock_guard lock(state.mutex);
    auto& operations = state.services[base].operations;
    const auto it = id ? operations.find(*id) : operations.end();
    if (it == operations.end() || !index || !it->second.parts.contains(*index)) return status(404);
    if (lower(it->second.lease) != header(request, "X-Varn-Lease")) return status(409);
    return status(200, {}, it->second.parts.at(*index));
  }

  Reply consumers(const TestRelay::Request& request, const std::string& base, const std::vector<std::string>& tail) {
    const bool readScope = tail[0] == "read-consumer";
    std::lock_guard lock(state.mutex);
    auto& service = state.services[base];
    // A reference, so the assignment further down changes the right one of the two consumers. The
    // targets are shared by both scopes.
    auto& current = readScope ? service.readConsumer : service.consumer;
    if (request.method == "GET" && tail.size() == 1) {
      // Both answers are 204; the presence of the header alone tells whether there is a consumer.
      if (!current) return status(204);
      return status(204, {{"X-Varn-Consumer", lower(*current)}});
    }
    if (request.method != "PUT") return status(405);
    const auto consumer = Uuid::parse(header(request, "X-Varn-Consumer"));
    if (!consumer) return status(400);
    // A target may be named in the path or in the header. Either way it is only added to the set
    // and the current consumer stays as it is; the function gets past these two returns only for
    // an activation.
    if (tail.size() == 2) {
      service.targets.insert(tail[1]);
      return status(204);
    }
    const std::string target = header(request, "X-Varn-Consumer-Target");
    if (!target.empty() && target != "consumer") {
      service.targets.insert(target);
      return status(204);
    }
    current = consumer;
    // The echoed header tells the client that the split was accepted. When the test refuses
    // splits, the consumer is activated all the same and only the header is left out.
    if (header(request, "X-Varn-Split-Read-Consumer") == "1" && !state.refuseSplit) {
      return status(204, {{"X-Varn-Consumer-Target", "consumer"}});
    }
    return status(204);
  }

  // --- pairing status ---

  Reply pairingStatus(const TestRelay::Request& request, const std::vector<std::string>& path) {
    std::lock_guard lock(state.mutex);
    // A pairing the test never set counts as active and is recorded as such by the lookup. An
    // existing entry keeps its state, so once DELETE has revoked a pairing, later reads get the
    // 404 below until the test sets another state.
    auto& pairing = state.pairings.try_emplace({path[2], path[4]}, RelayPairingStatus::State::active).first->second;
    if (request.method == "DELETE") {
      pairing = RelayPairingStatus::State::revoked;
      return status(204);
    }
    if (pairing == RelayPairingStatus::State::active) return status(204);
    const std::string body =
        nlohmann::json{{"error", "device_gone"}, {"reason", std::string(support::rawValue(pairing))}}.dump();
    return status(404, {{"Content-Type", "application/json"}}, support::toBytes(body));
  }

  // --- presence ---

  Reply presenceBeats(const std::string& connector) {
    auto* state_ = &state;
    return detail::UpgradeReply{[state_, connector](std::shared_ptr<ServerSocket> socket) -> Task<void> {
      {
        std::lock_guard lock(state_->mutex);
        // A count rather than a flag: when a connector reconnects before its old socket has ended,
        // the count goes from 2 to 1 and it stays online throughout.
        ++state_->presenceSockets[connector];
      }
      state_->changed.notify();
      for (;;) {
        const auto message = co_await socket->read();
        if (!message) break;
        TestRelay::AckMode mode;
        {
          std::lock_guard lock(state_->mutex);
          // Counted before the message is looked at, so a beat whose answer is withheld or dropped
          // still shows up in the test's count.
          ++state_->beats;
          mode = state_->ackMode;
        }
        const std::string text = support::toString(message->data);
        if (!message->text || !text.starts_with("beat:") || mode == TestRelay::AckMode::withhold) continue;
        if (mode == TestRelay::AckMode::drop) {
          socket->drop();
          break;
        }
        std::string id = text.substr(5);
        // Pads the id until the whole answer is 129 bytes: 4 for "ack:" and 125 for the id. A
        // 36-character id gets 89 more characters. The subtraction is unsigned, so the id must not
        // be longer than 125 bytes.
        if (mode == TestRelay::AckMode::oversized) id.append(129 - 4 - id.size(), 'x');
        if (mode == TestRelay::AckMode::upperCase) {
          for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        Bytes ack = support::toBytes("ack:" + id);
        co_await socket->write(std::move(ack), mode != TestRelay::AckMode::binary);
      }
      {
        std::lock_guard lock(state_->mutex);
        --state_->presenceSockets[connector];
        // Adds one entry per ended socket, with 0 where the peer sent no close code, so the list
        // also shows connections that ended without one.
        state_->presenceCloseCodes.push_back(socket->closeCode().value_or(0));
      }
      state_->changed.notify();
    }};
  }

  // The connectors the tokens of a presence request stand for.
  std::optional<std::vector<std::string>> grantedConnectors(const TestRelay::Request& request) {
    try {
      const auto document = support::parseJson(support::toString(request.body));
      std::vector<std::string> connectors;
      std::lock_guard lock(state.mutex);
      for (const auto& token : document.at("tokens")) {
        const auto it = state.grants.find(token.get<std::string>());
        // An unknown token is left out without an error, so a request with only unknown tokens
        // yields an empty list and not a failure. No value is returned only when the body is not
        // the expected JSON, and the callers turn that into 400.
        if (it != state.grants.end()) connectors.push_back(it->second);
      }
      return connectors;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // Takes no lock itself: callers must hold the mutex, as both the snapshot and the event stream
  // do around a whole set of reports.
  std::string presenceReport(const std::string& connector) {
    const auto it = state.presenceSockets.find(connector);
    return nlohmann::json{{"connector", connector}, {"online", it != state.presenceSockets.end() && it->second > 0}}
        .dump();
  }

  Reply presenceSnapshot(const TestRelay::Request& request) {
    const auto connectors = grantedConnectors(request);
    if (!connectors) return status(400);
    std::string body = "[";
    // Locked only here, because `grantedConnectors` above takes the same mutex itself.
    std::lock_guard lock(state.mutex);
    for (const auto& connector : *connectors) {
      if (body.size() > 1) body += ",";
      body += presenceReport(connector);
    }
    body += "]";
    return status(200, {{"Content-Type", "application/json"}}, support::toBytes(body));
  }

  Reply presenceEvents(const TestRelay::Request& request) {
    const auto connectors = grantedConnectors(request);
    if (!connectors) return status(400);
    auto* state_ = &state;
    return detail::StreamReply{{{"Content-Type", "text/event-stream"}},
                               [state_, connectors = *connectors](EventWriter& writer) -> Task<void> {
                                 // A Routes object of the stream's own, since the one that built
                                 // this reply no longer exists when the stream runs.
                                 Routes routes{*state_};
                                 std::map<std::string, std::string> sent;
                                 while (!state_->stopping) {
                                   std::vector<std::string> blocks;
                                   {
                                     std::lock_guard lock(state_->mutex);
                                     for (const auto& connector : connectors) {
                                       std::string report = routes.presenceReport(connector);
                                       // Sends changes only. On the first pass `sent` holds empty
                                       // strings, which no report equals, so a new stream begins
                                       // with the current state of each connector.
                                       if (sent[connector] == report) continue;
                                       sent[connector] = report;
                                       blocks.push_back("data: " + report + "\n\n");
                                     }
                                   }
                                   // Blocks are gathered under the lock and written after it is
                                   // released, because a write may suspend for as long as the
                                   // client is slow to read.
                                   for (auto& block : blocks) {
                                     const bool written = co_await writer.write(std::move(block));
                                     if (!written) co_return;
                                   }
                                   // Woken by `presenceBeats` when a socket opens or ends. The 500
                                   // ms limit makes the loop look again, and notice a stop, even
                                   // without a notification.
                                   co_await state_->changed.wait(500ms);
                                 }
                               }};
  }

  // --- terminal ---

  Reply terminalKiv(const std::string& connector) {
    auto* state_ = &state;
    return detail::UpgradeReply{[state_, connector](std::shared_ptr<ServerSocket> socket) -> Task<void> {
      {
        std::lock_guard lock(state_->mutex);
        state_->kivSockets[connector] = socket;
      }
      // Read once, when the socket opens. Clearing the setting later affects new sockets only;
      // this one stays unread until the relay stops. It is registered above before stalling, so
      // devices can still find it.
      bool stalled = false;
      {
        std::lock_guard lock(state_->mutex);
        stalled = state_->stallTerminal;
      }
      while (stalled && !state_->stopping) co_await state_->changed.wait(200ms);
      for (;;) {
        const auto message = co_await socket->read();
        if (!message) break;
        const std::string text = support::toString(message->data);
        std::shared_ptr<ServerSocket> device;
        std::string id;
        if (message->text && text.starts_with("close:")) {
          id = text.substr(6);
        } else if (!message->text && message->data.size() > 36) {
          id = text.substr(0, 36);
        } else {
          continue;
        }
        {
          std::lock_guard lock(state_->mutex);
          const auto it = state_->deviceSockets.find(id);
          if (it != state_->deviceSockets.end()) device = it->second.second;
          // Erased before the device socket is closed, so that `terminalDevice` no longer finds
          // its entry when its loop ends and doesn't send the Mac a "close" notice for a terminal
          // the Mac closed itself.
          if (message->text) state_->deviceSockets.erase(id);
        }
        if (!device) continue;
        if (message->text) {
          device->close(1000);
        } else {
          Bytes frame(message->data.begin() + 36, message->data.end());
          co_await device->write(std::move(frame), false);
        }
      }
      std::lock_guard lock(state_->mutex);
      state_->kivSockets.erase(connector);
    }};
  }

  Reply terminalDevice(const TestRelay::Request& request, const std::string& connector, const std::string& device,
                       const std::string& idText) {
    const auto parsed = Uuid::parse(idText);
    if (!parsed) return status(400);
    // Normalised to lower case, as this text is both the key of `deviceSockets` and the
    // 36-character prefix of each routed frame. The Mac must use the same spelling when it
    // answers.
    const std::string terminal = lower(*parsed);
    const std::string opened = nlohmann::json{{"event", "open"},
                                              {"id", terminal},
                                              {"device", device},
                                              {"fingerprint", header(request, "X-Varn-Device-Key")}}
                                   .dump();
    const std::string closed = nlohmann::json{{"event", "close"}, {"id", terminal}}.dump();
    auto* state_ = &state;
    return detail::UpgradeReply{
        [state_, connector, terminal, opened, closed](std::shared_ptr<ServerSocket> socket) -> Task<void> {
          std::shared_ptr<ServerSocket> kiv;
          {
            std::lock_guard lock(state_->mutex);
            state_->deviceSockets[terminal] = {connector, socket};
            const auto it = state_->kivSockets.find(connector);
            // Looked up once and kept for the life of this socket. A device that opens while no
            // Mac is connected sends no notice, and its data is dropped in the loop below, even if
            // a Mac connects later.
            if (it != state_->kivSockets.end()) kiv = it->second;
          }
          if (kiv) {
            // Sent before the first read from the device, so the Mac learns of the terminal before
            // any of its data arrives.
            Bytes notice = support::toBytes(opened);
            co_await kiv->write(std::move(notice), true);
          }
          for (;;) {
            const auto message = co_await socket->read();
            if (!message) break;
            if (message->text || !kiv) continue;
            Bytes routed(terminal.begin(), terminal.end());
            routed.insert(routed.end(), message->data.begin(), message->data.end());
            co_await kiv->write(std::move(routed), false);
          }
          bool mine = false;
          {
            std::lock_guard lock(state_->mutex);
            const auto it = state_->deviceSockets.find(terminal);
            // Comparing the socket matters as well as the id: if the same terminal was opened
            // again, the entry belongs to the newer socket and must survive the end of the old
            // one. The "close" notice goes out only if the entry was still this socket's.
            mine = it != state_->deviceSockets.end() && it->second.second == socket;
            if (mine) state_->deviceSockets.erase(it);
          }
          if (mine && kiv) {
            Bytes notice = support::toBytes(closed);
            co_await kiv->write(std::move(notice), true);
          }
        }};
  }

  // --- timelines ---

  Task<Reply> timeline(const TestRelay::Request& request, const std::vector<std::string>& path) {
    // <family>/v1/<connector>/device/<device>/<stream>[/start|/frames/<n>|/events]
    if (path.size() < 6 || path[1] != "v1" || path[3] != "device") co_return status(404);
    const auto stream = Uuid::parse(path[5]);
    if (!stream) co_return status(400);
    const std::string id = lower(*stream);
    // Family, connector and device together, so `startTimeline` lists only the streams that share
    // all three.
    const std::string device = path[0] + "/" + path[2] + "/" + path[4];
    if (path.size() == 7 && path[6] == "start" && request.method == "POST")
      co_return startTimeline(request, id, device);
    if (path.size() == 8 && path[6] == "frames" && request.method == "PUT")
      co_return publishFrames(request, id, path[7]);
    if (path.size() == 6 && request.method == "DELETE") {
      std::lock_guard lock(state.mutex);
      state.timelines.erase(id);
      co_return status(204);
    }
    if (path.size() == 7 && path[6] == "events" && request.method == "GET") co_return watchTimeline(request, id);
    co_return status(404);
  }

  Reply startTimeline(const TestRelay::Request& request, const std::string& id, const std::string& device) {
    std::lock_guard lock(state.mutex);
    auto& stream = state.timelines[id];
    stream.device = device;
    stream.foreground = header(request, "X-Varn-Timeline-Class") == "foreground";
    if (state.announceOpened) return status(204, {{"X-Varn-Timeline-Opened", id}});
    std::string retained;
    std::string foreground;
    // The stream just started is already in the map and so appears in its own list. Each stream
    // goes into one of the two lists by its class, and an empty list is sent as an empty header
    // value.
    for (const auto& [other, each] : state.timelines) {
      if (each.device != device) continue;
      auto& list = each.foreground ? foreground : retained;
      if (!list.empty()) list += ",";
      list += other;
    }
    return status(204, {{"X-Varn-Timeline-Streams", retained}, {"X-Varn-Timeline-Foreground-Streams", foreground}});
  }

  Reply publishFrames(const TestRelay::Request& request, const std::string& id, const std::string& firstText) {
    const auto first = relay::detail::parseUnsignedDecimal(firstText);
    const auto events = splitLengthPrefixed(request.body);
    // An empty batch is refused as well, which keeps the last sequence below from being computed
    // as one less than the first.
    if (!first || !events || events->empty()) return status(400);
    {
      std::lock_guard lock(state.mutex);
      auto& stream = state.timelines[id];
      for (std::size_t i = 0; i < events->size(); ++i) stream.events[*first + i] = (*events)[i];
    }
    state.changed.notify();
    // With a first sequence of 5 and three frames, the events are stored as 5, 6 and 7 and the
    // answer says 7.
    return status(204, {{"X-Varn-Timeline-Last-Sequence", std::to_string(*first + events->size() - 1)}});
  }

  Reply watchTimeline(const TestRelay::Request& request, const std::string& id) {
    // A missing or unreadable header counts as 0, and sending starts with the first event above
    // that number.
    const auto after = relay::detail::parseUnsignedDecimal(header(request, "Last-Event-ID")).value_or(0);
    auto* state_ = &state;
    // The feed takes injected text from before its head is written: a client
    // that saw the head may inject at once.
    auto injected = std::make_shared<std::deque<std::string>>();
    {
      std::lock_guard lock(state.mutex);
      state.timelines[id].feeds.push_back(injected);
    }
    return detail::StreamReply{{{"Content-Type", "text/event-stream"}},
                               [state_, id, after, injected](EventWriter& writer) -> Task<void> {
                                 std::uint64_t sent = after;
                                 while (!state_->stopping) {
                                   std::vector<std::string> blocks;
                                   {
                                     std::lock_guard lock(state_->mutex);
                                     auto& stream = state_->timelines[id];
                                     // `upper_bound` finds the first event after `sent`: a client
                                     // that resumes with 4 while 3 to 6 are stored gets 5 and 6.
                                     // `sent` moves on with each block, so the next pass doesn't
                                     // repeat them.
                                     for (auto it = stream.events.upper_bound(sent); it != stream.events.end(); ++it) {
                                       blocks.push_back("id: " + std::to_string(it->first) +
                                                        "\ndata: " + support::base64Encode(it->second) + "\n\n");
                                       sent = it->first;
                                     }
                                     // Injected text follows the stored events of the same pass
                                     // and goes out exactly as given, without an id or "data:"
                                     // added, so the test must supply any blank line that ends a
                                     // block.
                                     while (!injected->empty()) {
                                       blocks.push_back(std::move(injected->front()));
                                       injected->pop_front();
                                     }
                                   }
                                   bool open = true;
                                   for (auto& block : blocks) {
                                     open = co_await writer.write(std::move(block));
                                     // A failed write means the client is gone. The remaining
                                     // blocks are dropped, and the break below leads to the
                                     // clean-up instead of a plain return, so the feed is taken
                                     // off the stream's list.
                                     if (!open) break;
                                   }
                                   if (!open) break;
                                   co_await state_->changed.wait(500ms);
                                 }
                                 std::lock_guard lock(state_->mutex);
                                 state_->timelines[id].feeds.remove(injected);
                               }};
  }
};
}  // namespace detail

// The request is taken by value, so it lives in this coroutine's frame. The routes awaited below
// keep references to it, to `path` and to `routes` across their waits, and all of these last until
// the awaited route has finished.
Task<Reply> TestRelay::State::route(Request request) {
  detail::Routes routes{*this};
  // The two presence reads carry their tokens in the body, where `grantedConnectors` resolves
  // them, so they need no Authorization header.
  if (!authorised(request) && !request.path.starts_with("/presence/v1/snapshot") &&
      !request.path.starts_with("/presence/v1/events")) {
    co_return status(401);
  }
  const std::vector<std::string> path = segmentsOf(request.path);
  if (path.empty()) co_return status(404);
  if (path[0] == "probe" || path[0] == "claim" || path[0] == "result") co_return routes.probe(request, path);
  if (path[0] == "operation" && path.size() >= 3 && path[1] == "v1") {
    const std::string base = "/operation/v1/" + path[2];
    // The temporary vector lives until the end of the full expression, which includes the
    // `co_await`, so the route may hold a reference to it while it waits.
    co_return co_await routes.operation(request, base, std::vector<std::string>(path.begin() + 3, path.end()));
  }
  if (path[0] == "pairing" && path.size() >= 4 && path[1] == "v2" && path[3] == "handshake") {
    const std::string base = "/pairing/v2/" + path[2] + "/handshake";
    co_return co_await routes.operation(request, base, std::vector<std::string>(path.begin() + 4, path.end()));
  }
  // The pairing channel and pairing status must be tried before the final fallback, because
  // "pairing" is also the name of a read lane. "/pairing/v1/<connector>/handshake/..." matches
  // neither and goes on to `lane`.
  if (path[0] == "pairing" && path.size() == 5 && path[1] == "v1" && path[3] == "device") {
    co_return routes.pairingStatus(request, path);
  }
  if (path[0] == "presence" && path.size() == 4 && path[1] == "v1" && path[2] == "kiv" && request.upgrade) {
    co_return routes.presenceBeats(path[3]);
  }
  if (path[0] == "presence" && path.size() == 3 && path[1] == "v1" && request.method == "POST") {
    if (path[2] == "snapshot") co_return routes.presenceSnapshot(request);
    if (path[2] == "events") co_return routes.presenceEvents(request);
  }
  if (path[0] == "terminal" && path.size() == 4 && path[1] == "v1" && path[3] == "kiv" && request.upgrade) {
    co_return routes.terminalKiv(path[2]);
  }
  if (path[0] == "terminal" && path.size() == 6 && path[1] == "v1" && path[3] == "device" && request.upgrade) {
    co_return routes.terminalDevice(request, path[2], path[4], path[5]);
  }
  if (path[0] == "timeline" || path[0] == "home-timeline") co_return co_await routes.timeline(request, path);
  // Whatever matched nothing above ends up here, so an unknown first segment is answered by `lane`
  // with 404 and "laneUnavailable".
  co_return co_await routes.lane(request, path);
}

}  // namespace varn::relay::testing
