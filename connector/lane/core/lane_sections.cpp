/*
 * Decides, from a session or creation box passed in by the caller, what a read may do and whether
 * its result still counts. The functions take no lock of their own, so a decision and its side
 * effect, such as using up a notice order, fall within one section of the caller. Those that
 * return a closure capture what a later call needs. The last function turns probed facts into a
 * log record.
 */
#include "connector/lane/core/lane_sections.h"

#include <algorithm>
#include <variant>

#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/creation_bindings.h"
#include "domain/tolm_change.h"
#include "support/real_path.h"

namespace varn::connector {

namespace {

bool noticeEligible(const Session& session, const GitFactsReadRequest& request) {
  // The empty check has to precede front(), which is undefined on an empty string. With these
  // tests "/a" passes, while "a" and "" do not.
  return session.gitNotice && request.eco != Ecosystem::opencode && !request.machineID.empty() &&
         !request.directory.empty() && request.directory.front() == '/' &&
         request.directory.find('\0') == std::string::npos;
}

}  // namespace

std::optional<GitFactsReadAuthorization> authorizeGitFactsRead(
    Session* session, std::optional<std::uint64_t> ingressNoticeOrder,
    std::optional<std::pair<bool, bool>> detachedAuthorization, const GitFactsReadRequest& request) {
  if (!session) {
    // The pair holds force first and the read budget flag second; there is no notice order here,
    // as the counter for it lives in the session.
    if (!detachedAuthorization) return std::nullopt;
    return GitFactsReadAuthorization{detachedAuthorization->first, std::nullopt, detachedAuthorization->second};
  }
  GitFactsReadAuthorization out;
  out.force = session->gitFactsForce == "1";
  out.readBudget = session->readBudget;
  if (noticeEligible(*session, request)) {
    // The increment comes before the use: a counter at 4 gives 5 and stays at 5. An ingress order
    // leaves the counter untouched, as does a read that is not eligible.
    out.noticeOrder = ingressNoticeOrder ? *ingressNoticeOrder : ++session->nextGitScopeOrder;
  }
  return out;
}

git::GitFactsService::DirectoryProvider directGitDirectoryProvider(Ecosystem eco, std::optional<DirectoryGate> gate) {
  return [eco, gate = std::move(gate)](std::string_view name) -> std::set<std::string> {
    // An absent gate gives the empty set, so no directory is allowed rather than all of them. The
    // gate is asked at each matching call, not once up front.
    if (name != support::rawValue(eco) || !gate) return {};
    return (*gate)();
  };
}

GitNoticeScope gitNoticeScopeFor(Ecosystem eco, std::string machineID, std::string directory,
                                 std::uint64_t sourceID) {
  GitNoticeScope scope;
  scope.eco = eco;
  scope.machineID = std::move(machineID);
  // Has to come before the next line, which moves the string away.
  scope.canonicalDirectory = support::canonicalPath(directory);
  scope.directory = std::move(directory);
  scope.sourceID = sourceID;
  return scope;
}

bool sourceAbsentStill(const CreationBox& box, Ecosystem eco, const CreationSample& sample) {
  auto it = box.creationRegistrations.find(eco);
  // Without a registration the sample's own word decides. A registration that appeared after a
  // missing sample gives false, whatever it holds.
  if (it == box.creationRegistrations.end()) return sample.missing;
  if (sample.missing) return false;
  const CreationRegistration& registration = it->second;
  // A rebinding under another id, say 4 against a sampled 3, fails here even if it has no source
  // either.
  return !registration.source && registration.id == sample.id && registration.ready;
}

std::optional<bool> sessionReadBudget(const Session* session) {
  if (!session) return std::nullopt;
  return session->readBudget;
}

void countProviderRead(Session* session, std::int64_t delta) {
  if (session) session->providerReadsInFlight += delta;
}

bool providerStatusNegotiated(const Session* session) { return session && session->providerStatus == "1"; }

std::function<bool()> providerStatusDeadlineTest(const support::Clock& clock, support::Instant cutoff) {
  // The clock is held by reference and must outlive the returned test; the cutoff is copied.
  return [&clock, cutoff] { return clock.monotonicNow() < cutoff; };
}

CreationOptionsLife unsupportedStatusLife(const CreationBox& box, Ecosystem eco,
                                                      const PageCache& cache) {
  auto it = box.creationRegistrations.find(eco);
  if (it == box.creationRegistrations.end()) return cache.unsupportedStatus(std::nullopt, std::nullopt, std::nullopt).life;
  return cache.unsupportedStatus(it->second.id, it->second.resolverEpoch, std::nullopt).life;
}

observability::LogRecord gitFactsProbeRecord(const git::GitFactsFacts& facts, std::string_view eco,
                                             std::optional<std::string> corr, support::Date ts) {
  observability::LogRecord record;
  record.ts = ts;
  record.level = observability::LogLevel::info;
  record.category = "relay.data";
  record.event = "gitFactsProbe";
  record.corr = std::move(corr);
  record.fields.emplace("eco", observability::public_(std::string(eco)));
  auto field = [&](std::string key, std::string value) {
    record.fields.emplace(std::move(key), observability::public_(std::move(value)));
  };
  if (const auto* gitCase = std::get_if<git::GitFactsCases::Git>(&facts)) {
    record.message = "probe ok";
    field("outcome", "git");
    field("branchCount", std::to_string(gitCase->branches.size()));
    field("occupiedCount", std::to_string(std::count_if(gitCase->branches.begin(), gitCase->branches.end(),
                                                        [](const auto& branch) { return branch.occupied == true; })));
    field("truncated", gitCase->truncated ? "true" : "false");
    field("undecodableLineCount", std::to_string(gitCase->undecodableLineCount));
    field("hasCurrentBranch", gitCase->currentBranch ? "true" : "false");
  } else if (const auto* unavailable = std::get_if<git::GitFactsCases::Unavailable>(&facts)) {
    record.message = "probe unavailable";
    field("outcome", "unavailable");
    field("reason", unavailable->reason);
  } else {
    record.message = "probe notGit";
    field("outcome", "notGit");
  }
  return record;
}

}  // namespace varn::connector
