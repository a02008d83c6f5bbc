// The snapshot pass of an opencode connection: sessions, their messages (four
// listings at a time), statuses and open permissions, reconciled with the
// reducer's live control state and adopted by it.

#include <algorithm>

#include "bridges/opencode/bridge/opencode_connection.h"
#include "bridges/opencode/bridge/opencode_http.h"
#include "bridges/opencode/wire/opencode_error.h"
#include "support/task_group.h"

namespace varn::opencode {

namespace {

using support::Task;

// Declared without a body: each record type that fetchEnvelopePages pages through needs its own
// specialization, placed ahead of the first use. A type without one has no decoder and does not
// build.
template <class T>
OCListPage<T> decodePageOf(std::string_view body);
template <>
OCListPage<OCSession> decodePageOf<OCSession>(std::string_view body) {
  return decodingAs("OCListEnvelope<OCSession>", [&] { return decodeOCSessionPage(body); });
}
template <>
OCListPage<V2MessageEntry> decodePageOf<V2MessageEntry>(std::string_view body) {
  return decodingAs("OCListEnvelope<V2MessageEntry>", [&] { return decodeV2MessagePage(body); });
}

}  // namespace

// Follows the server's cursors and joins the pages in arrival order. The bool is true when the
// walk stopped at maxListPages although the server offered a further cursor. A failed fetch or
// decode throws, and the pages gathered so far are lost with it.
template <class T>
Task<std::pair<std::vector<T>, bool>> OpenCodeConnection::fetchEnvelopePages(std::string path, std::string label) {
  std::vector<T> items;
  std::optional<std::string> cursor;
  for (int pages = 0;;) {
    std::string target = path;
    if (cursor) target += cursorQuery(*cursor);
    const std::string body = co_await fetchData("GET", target);
    OCListPage<T> page = decodePageOf<T>(body);
    for (auto& item : page.data) items.push_back(std::move(item));
    ++pages;
    // Tested before the limit, so a listing that ends exactly on the last allowed page counts as
    // complete. With a limit of N, N pages return false, while N+1 pages return the first N and
    // true.
    if (!page.cursor || !page.cursor->next) co_return std::pair{std::move(items), false};
    if (pages >= maxListPages) {
      logBridgeError("opencode v2 列表翻页到顶(%{public}s)——覆盖降级", "label", label);
      co_return std::pair{std::move(items), true};
    }
    cursor = page.cursor->next;
  }
}

Task<std::vector<OCSession>> OpenCodeConnection::fetchSessionsAll() {
  if (dialect() == OCWireDialect::v1) {
    const std::string body = co_await fetchData("GET", "session");
    co_return decodingAs("Array<OCSession>", [&] { return decodeOCSessions(body); });
  }
  const std::string path = apiPath("session");
  const std::string label = "session 目录";
  auto [items, capped] = co_await fetchEnvelopePages<OCSession>(path, label);
  // The flag goes no further than this log entry, since the return type carries sessions only; a
  // message listing hands its flag on in `capped`.
  if (capped) logBridgeError("opencode v2 session 目录翻页到顶——目录可能截断(Bool 覆盖无法降级)");
  co_return std::move(items);
}

Task<std::vector<OCSession>> OpenCodeConnection::listSessions() { co_return co_await fetchSessionsAll(); }

// Brings both dialects to OCMessageEntry: v1 answers with the whole list at once, v2 page by page
// in a wire form that still has to be normalized.
Task<OpenCodeConnection::MessageListing> OpenCodeConnection::fetchMessagesAll(std::string sessionID) {
  MessageListing listing;
  if (dialect() == OCWireDialect::v1) {
    const std::string path = pathOf("session", sessionID, "message");
    const std::string body = co_await fetchData("GET", path);
    listing.entries = decodingAs("Array<OCMessageEntry>", [&] { return decodeOCMessageEntries(body); });
    co_return listing;
  }
  const std::string path = apiPath(pathOf("session", sessionID, "message"));
  const std::string label = "session " + sessionID + " 消息";
  auto [items, capped] = co_await fetchEnvelopePages<V2MessageEntry>(path, label);
  for (const auto& item : items) {
    // An item that normalizes to nothing is left out, so the listing can be shorter than the pages
    // it came from.
    if (auto entry = item.normalized(sessionID)) listing.entries.push_back(std::move(*entry));
  }
  listing.capped = capped;
  co_return listing;
}

// The v2 route is limited to one session, whereas v1 lists the requests of all sessions and has to
// be filtered here. Either way the asking session of each request is remembered in
// pendingPermissionSessions_.
Task<std::vector<OCPermissionRequest>> OpenCodeConnection::pendingPermissions(std::string sessionID) {
  std::vector<OCPermissionRequest> requests;
  if (dialect() == OCWireDialect::v2) {
    const std::string path = "api/" + pathOf("session", sessionID, "permission");
    const std::string body = co_await fetchData("GET", path);
    const auto page =
        decodingAs("OCListEnvelope<V2PermissionWire>", [&] { return decodeV2PermissionPage(body); });
    for (const auto& wire : page.data) requests.push_back(wire.request());
  } else {
    const std::string body = co_await fetchData("GET", "permission");
    requests = decodingAs("Array<OCPermissionRequest>", [&] { return decodeOCPermissionRequests(body); });
  }
  // Taken only after the last co_await, so the lock is never held across a suspension.
  std::lock_guard lock(lock_);
  // Runs before the v1 filter, so requests of other sessions are remembered too. emplace leaves an
  // id that is already known as it was.
  for (const auto& request : requests) pendingPermissionSessions_.emplace(request.id, request.sessionID);
  if (dialect_ == OCWireDialect::v1) {
    std::erase_if(requests, [&](const OCPermissionRequest& request) { return request.sessionID != sessionID; });
  }
  co_return requests;
}

// Tells whether the server holds a user message with exactly this text that is newer than the last
// seen message. Without such a marker the whole timeline is searched.
Task<bool> OpenCodeConnection::timelineHasMessage(std::string sessionID, std::string text) {
  const MessageListing listing = co_await fetchMessagesAll(sessionID);
  std::optional<std::string> lastSeen;
  {
    std::lock_guard lock(lock_);
    lastSeen = lastSeenMessageID_;
  }
  for (const auto& entry : listing.entries) {
    if (entry.info.role != "user") continue;
    // The marker itself is excluded: after "m05", an entry "m05" is skipped and "m06" is examined.
    if (lastSeen && !OpenCodeReducer::idLess(*lastSeen, entry.info.id)) continue;
    for (const auto& part : entry.parts) {
      // Compares one part at a time and without trimming, so a text spread over two parts does not
      // match.
      if (part.type.kind == OCMessagePartType::Kind::text && part.text == text) co_return true;
    }
  }
  co_return false;
}

Task<domain::TolmSnapshot> OpenCodeConnection::bootstrap() { co_return co_await fetchSnapshot(); }

Task<domain::TolmSnapshot> OpenCodeConnection::resync(std::optional<domain::SyncCursor> after) {
  (void)after;  // every pass is a fresh full read
  co_return co_await fetchSnapshot();
}

// Runs in two phases: network reads without the lock, then one locked block that reconciles,
// builds and adopts the result. A failure while listing sessions or messages ends the pass with an
// exception; a failed status or permission read only narrows the coverage.
Task<domain::TolmSnapshot> OpenCodeConnection::fetchSnapshot() {
  const std::string hostID = descriptor_.id;
  reportSnapshot("start");
  // Cancellation is not reported as an error, but the catch blocks that call this still rethrow
  // it.
  const auto failed = [this](const std::exception& error) {
    if (!support::isCancellation(error)) reportSnapshot("error", "detail", describeError(error));
  };

  std::vector<OCSession> sessions;
  try {
    sessions = co_await fetchSessionsAll();
    if (sessions.empty()) {
      std::optional<std::int64_t> previous;
      {
        std::lock_guard lock(lock_);
        previous = lastFetchSessionCount_;
      }
      // An empty list is doubted only if the previous pass saw sessions. After 3 sessions, an
      // empty answer is fetched once more and the second answer stands, even if empty; after 0, or
      // on the first pass, it is accepted at once.
      if (previous && *previous >= 1) {
        reportSnapshot("emptyRetry", "previous", std::to_string(*previous));
        sessions = co_await fetchSessionsAll();
      }
    }
  } catch (const std::exception& error) {
    failed(error);
    throw;
  }
  {
    std::lock_guard lock(lock_);
    // Stored after the retry, so a confirmed empty list records 0 and the next empty one is not
    // fetched twice.
    lastFetchSessionCount_ = static_cast<std::int64_t>(sessions.size());
  }
  reportSnapshot("sessions", "count", std::to_string(sessions.size()));

  // Messages, at most four listings at a time, in listing order.
  std::map<std::string, std::vector<OCMessageEntry>> messagesBySession;
  std::set<std::string> capped;
  if (!sessions.empty()) {
    using Result = std::pair<std::string, MessageListing>;
    support::TaskGroup<Result> group(executor_);
    std::size_t started = 0;
    std::size_t running = 0;
    const auto startNext = [&] {
      const std::string id = sessions[started++].id;
      // `self` keeps the connection alive while the listing runs, and `id` is captured by value
      // because the local in startNext is gone by then.
      group.spawn([self = shared_from_this(), id]() -> Task<Result> {
        MessageListing listing = co_await self->fetchMessagesAll(id);
        co_return Result{id, std::move(listing)};
      });
      ++running;
    };
    while (started < sessions.size() && running < concurrentMessageListings) startNext();
    // Holds the first failure only. The loop goes on collecting the remaining tasks, and errors
    // that follow from cancelAll do not replace the cause.
    std::exception_ptr failure;
    while (running > 0) {
      try {
        std::optional<Result> result = co_await group.next();
        --running;
        if (!result) break;
        if (result->second.capped) capped.insert(result->first);
        messagesBySession[result->first] = std::move(result->second.entries);
        // Each finished listing makes room for one more: with ten sessions, the fifth starts when
        // the first of the initial four completes.
        if (started < sessions.size()) startNext();
      } catch (const std::exception& error) {
        --running;
        if (!failure) {
          failure = std::current_exception();
          group.cancelAll();
        }
      }
    }
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        failed(error);
        throw;
      }
    }
  }

  std::vector<domain::ChatMessage> transcript;
  std::optional<std::string> greatest;
  // Listings finish in any order, so walking `sessions` again restores the directory order in the
  // transcript. `greatest` is taken over the entries of all sessions, giving one marker for the
  // whole connection.
  for (const auto& session : sessions) {
    const auto entries = messagesBySession.find(session.id);
    // A lasting empty list lets `list` be a reference in both cases, without copying a session's
    // entries.
    static const std::vector<OCMessageEntry> none;
    const auto& list = entries == messagesBySession.end() ? none : entries->second;
    auto mapped = OpenCodeReducer::mapSnapshotMessages(list, session.directory);
    for (auto& message : mapped) transcript.push_back(std::move(message));
    for (const auto& entry : list) {
      if (!greatest || OpenCodeReducer::idLess(*greatest, entry.info.id)) greatest = entry.info.id;
    }
  }
  reportSnapshot("messages", "count", std::to_string(transcript.size()));

  // The marker must be read before the status and permission requests go out. If a live event
  // raises the sequence from 7 to 8 while they are under way, the 7 passed to the reconciliation
  // shows that the answers may be older than that event.
  std::uint64_t readMarker;
  OCWireDialect current;
  {
    std::lock_guard lock(lock_);
    readMarker = reducer_.controlSequence();
    current = dialect_;
  }

  // nullopt means the read failed and proves nothing; an empty list is an answer, and says that no
  // session is busy.
  std::optional<std::vector<std::pair<std::string, OCSessionStatus>>> statuses;
  try {
    if (current == OCWireDialect::v1) {
      const std::string body = co_await fetchData("GET", "session/status");
      statuses = decodingAs("Dictionary<String, OCSessionStatus>", [&] { return decodeOCSessionStatuses(body); });
    } else {
      const std::string body = co_await fetchData("GET", "api/session/active");
      statuses = decodingAs("V2ActiveEnvelope", [&] { return decodeV2ActiveEnvelope(body); });
    }
  } catch (const std::exception& error) {
    // Only cancellation ends the pass here; any other error costs this snapshot its turn coverage
    // and no more.
    if (support::isCancellation(error)) throw;
    statuses.reset();  // unavailable: no turn coverage this time
  }
  std::optional<std::vector<OCPermissionRequest>> permissions;
  try {
    if (current == OCWireDialect::v1) {
      const std::string body = co_await fetchData("GET", "permission");
      permissions = decodingAs("Array<OCPermissionRequest>", [&] { return decodeOCPermissionRequests(body); });
    } else {
      const std::string body = co_await fetchData("GET", "api/permission/request");
      const auto page =
          decodingAs("OCListEnvelope<V2PermissionWire>", [&] { return decodeV2PermissionPage(body); });
      permissions.emplace();
      for (const auto& wire : page.data) permissions->push_back(wire.request());
    }
  } catch (const std::exception& error) {
    if (support::isCancellation(error)) throw;
    permissions.reset();  // unavailable: no permission coverage this time
  }
  if (!statuses) logBridgeError("opencode 快照控制面:turn 权威拉取失败,本快照不声明 turns 覆盖");
  if (!permissions) logBridgeError("opencode 快照控制面:permission 权威拉取失败,本快照不声明 permissions 覆盖");

  std::set<std::string> sessionIDs;
  for (const auto& session : sessions) sessionIDs.insert(session.id);
  std::set<std::string> busy;
  if (statuses) {
    for (const auto& [id, status] : *statuses) {
      // Any type other than "idle" counts as busy, and a session missing from the answer counts as
      // not busy. Ids outside the session listing are dropped, so no turn can point to an agent
      // the snapshot lacks.
      if (sessionIDs.contains(id) && status.type != "idle") busy.insert(id);
    }
  }
  std::vector<OCPermissionRequest> listed;
  if (permissions) {
    for (const auto& request : *permissions) {
      if (sessionIDs.contains(request.sessionID)) listed.push_back(request);
    }
  }

  domain::TolmSnapshot snapshot;
  OpenCodeReducer::SnapshotControlOutcome outcome;
  {
    // Nothing in this block suspends, so no live event can change the reducer between the
    // reconciliation and the adoption of the snapshot.
    std::lock_guard lock(lock_);
    for (const auto& [sessionID, entries] : messagesBySession) {
      // Must come before the agents are built, because latestAgent below reads what is recorded
      // here.
      for (const auto& entry : entries) reducer_.recordAgent(entry.info.sessionID, entry.info.agent);
    }
    // The two has_value flags tell the reducer whether an empty `busy` or `listed` is evidence or
    // just a failed read.
    outcome = reducer_.reconcileSnapshotControl(sessionIDs, busy, listed, statuses.has_value(),
                                                permissions.has_value(), readMarker);
    for (const auto& session : sessions) {
      domain::AgentSummary agent = OpenCodeReducer::mapSession(session, hostID);
      agent.openCodeAgent = reducer_.latestAgent(session.id);
      snapshot.agents.push_back(std::move(agent));
    }
    for (const auto& session : sessions) {
      const auto turn = outcome.turnIDBySessionID.find(session.id);
      if (turn == outcome.turnIDBySessionID.end()) continue;
      domain::ChatTurn chatTurn;
      chatTurn.id = turn->second;
      chatTurn.agentID = session.id;
      chatTurn.status = domain::TurnStatus::active;
      // The time of this pass; the turn itself may have begun earlier.
      chatTurn.startedAt = clock_->now();
      snapshot.turns.push_back(std::move(chatTurn));
    }
    for (const auto& request : listed) snapshot.permissions.push_back(OpenCodeReducer::mapPermission(request));
    snapshot.messages = std::move(transcript);
    snapshot.coverage.directory = true;
    // Coverage names what the snapshot can vouch for, per session. If A's listing was capped and
    // the permission read failed, A is covered for turns only, and an uncapped B for messages and
    // turns.
    for (const auto& id : sessionIDs) {
      if (!capped.contains(id)) snapshot.coverage.messages.insert(id);
      if (statuses) snapshot.coverage.turns.insert(id);
      if (permissions) snapshot.coverage.permissions.insert(id);
    }
    // Also assigned when no message was found; the marker is then empty and timelineHasMessage
    // searches everything.
    lastSeenMessageID_ = greatest;
    reducer_.apply(snapshot);
    if (permissions) {
      // Replaces the remembered requests except those of skipped sessions, whose live state stays.
      // With p1 of A and p2 of B remembered, B skipped and only p3 of A listed, p2 and p3 remain.
      // After a failed permission read the map is left untouched.
      std::erase_if(pendingPermissionSessions_,
                    [&](const auto& entry) { return !outcome.skippedSessionIDs.contains(entry.second); });
      for (const auto& request : listed) {
        if (!outcome.skippedSessionIDs.contains(request.sessionID)) {
          pendingPermissionSessions_[request.id] = request.sessionID;
        }
      }
    }
  }
  // Emitted after the lock is released, so nothing emit sets off runs under it, and before the
  // caller receives the snapshot.
  for (const auto& session : sessions) {
    const auto control = outcome.controls.find(session.id);
    if (control == outcome.controls.end()) continue;
    // A control state with neither field set has nothing to tell and is not sent.
    if (control->second.activeTurnIDs || control->second.pendingPermissionIDs) {
      emit(domain::sync_event::ControlObserved{session.id, control->second});
    }
  }
  reportSnapshot("done", "agents", std::to_string(snapshot.agents.size()));
  co_return snapshot;
}

}  // namespace varn::opencode
