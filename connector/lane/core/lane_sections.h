#pragma once
// The sections of the agent/model lane's git facts, catalog and
// provider-status reads. Each `...(Session*, ...)` runs inside the caller's
// section on that session (`EngineSessionSections::withSession`, null when
// the connection has no session of the generation the read came for), each
// `...(const CreationBox&, ...)` inside the creation bindings'
// (`CreationBindings::with`); none calls into the page cache, and what needs
// the disk (`canonicalPath`) runs before the lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "connector/engine/creation_bindings.h"
#include "connector/model/session.h"
#include "connector/model/ecosystem.h"
#include "connector/page_cache/page_cache.h"
#include "git/git_facts.h"
#include "observability/log_record.h"
#include "support/clock.h"
#include "support/uuid.h"

namespace varn::domain {
struct TolmChange;
}

namespace varn::connector {

// What a git facts read may do.
struct GitFactsReadAuthorization {
  bool force = false;
  std::optional<std::uint64_t> noticeOrder;
  bool readBudget = false;
  friend bool operator==(const GitFactsReadAuthorization&, const GitFactsReadAuthorization&) = default;
};

// The request fields the authorization reads.
struct GitFactsReadRequest {
  Ecosystem eco = Ecosystem::happy;
  std::string machineID;
  std::string directory;
};

// For the read's session: force from its "1", its read budget flag, and a
// notice order when it wants notices and the read names a machine and an
// absolute directory without NUL of an ecosystem other than opencode (the
// ingress order, or the session's next). Without the session, the detached
// pair (no order), or none.
std::optional<GitFactsReadAuthorization> authorizeGitFactsRead(
    Session* session, std::optional<std::uint64_t> ingressNoticeOrder,
    std::optional<std::pair<bool, bool>> detachedAuthorization, const GitFactsReadRequest& request);

// A provider of the directories git may read for one ecosystem: the gate's
// set for that ecosystem's raw value, the empty set for any other name.
git::GitFactsService::DirectoryProvider directGitDirectoryProvider(Ecosystem eco, std::optional<DirectoryGate> gate);

// The notice scope of a read (canonicalises: call before locking).
GitNoticeScope gitNoticeScopeFor(Ecosystem eco, std::string machineID, std::string directory,
                                 std::uint64_t sourceID);

// An ecosystem bound without a creation source is still so bound: no
// registration and a missing sample, or a ready registration of the
// sample's id without a source.
bool sourceAbsentStill(const CreationBox& box, Ecosystem eco, const CreationSample& sample);

// The session's read budget flag; none when the session is gone.
std::optional<bool> sessionReadBudget(const Session* session);
// Counts a Paseo provider-status read in flight on the session (`delta` +1
// when it starts, -1 on its way out); nothing when the session is gone.
void countProviderRead(Session* session, std::int64_t delta);
// The session negotiated provider-status replies.
bool providerStatusNegotiated(const Session* session);
// A provider-status reply is current while now is strictly before the cutoff.
std::function<bool()> providerStatusDeadlineTest(const support::Clock& clock, support::Instant cutoff);

// The life of an ecosystem without provider status: the cache's unsupported
// placeholder for the registration's id and resolver epoch (none without a
// registration). Safe under the engine-state lock: the cache takes no lock.
CreationOptionsLife unsupportedStatusLife(const CreationBox& box, Ecosystem eco,
                                                      const PageCache& cache);

// The "gitFactsProbe" record of probed facts.
observability::LogRecord gitFactsProbeRecord(const git::GitFactsFacts& facts, std::string_view eco,
                                             std::optional<std::string> corr, support::Date ts);

}  // namespace varn::connector
