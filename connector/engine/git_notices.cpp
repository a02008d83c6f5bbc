// Host git: the one-shot probe of a directory's git facts, the notice that the
// git facts of a directory changed, and the entry points through which the
// application feeds the git metadata watcher and installs the per-ecosystem
// directory providers.

#include <algorithm>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/contracts/device_streams.h"
#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/creation_options_service.h"
#include "connector/engine/creation_wake.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"
#include "connector/scheduling/outbound_send_order.h"
#include "git/local_git_executor.h"
#include "support/json_codec.h"
#include "support/real_path.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;

namespace {

constexpr std::string_view notInCatalog = "directory-not-in-catalog";

// Whether `directory` is one of the gate's directories (both canonical).
bool insideGate(const std::set<std::string>& gate, const std::string& canonicalDirectory) {
  // Only an exact match counts, not a parent: a gate holding "/work/app" does not admit its
  // subdirectory "/work/app/src". The gate's entries are made canonical here, the directory by the
  // caller.
  return std::any_of(gate.begin(), gate.end(),
                     [&](const std::string& allowed) { return support::canonicalPath(allowed) == canonicalDirectory; });
}

}  // namespace

// Every path that returns has written one probe record. A cancellation is rethrown before that
// point, so a cancelled probe leaves none.
support::Task<git::GitFactsFacts> EngineNotices::probeHostGit(std::string eco, std::string directory) {
  // git runs only in a directory the ecosystem's gate admits: a device-named
  // directory elsewhere is answered without starting git.
  const std::optional<Ecosystem> ecosystem = ecosystemFromRaw(eco);
  DirectoryGate gate;
  if (ecosystem) {
    // An ecosystem without a gate gets an empty one, which the admission test below treats as a
    // refusal.
    gate = core_.creation().directoryGate(*ecosystem).value_or(nullptr);
  }
  // Refusal is the starting answer: an unknown ecosystem, an empty gate or a directory that is not
  // admitted simply leaves it in place.
  git::GitFactsFacts facts = git::GitFactsCases::Unavailable{std::string(notInCatalog)};
  const std::string canonical = support::canonicalPath(directory);
  // The gate is tested before it is called. The leading slash is looked for in the name as
  // received, so "work/app" is refused whatever its canonical form would be.
  const bool admitted = gate && !directory.empty() && directory.front() == '/' && insideGate(gate(), canonical);
  if (admitted) {
    // Executor and service are both confined to the one directory just admitted, by its canonical
    // path. They hold copies, so a gate that changes while git runs does not affect this probe.
    auto executor = std::make_shared<git::LocalGitExecutor>(std::string(git::LocalGitExecutor::defaultGitExecutable),
                                                            std::vector<std::string>{canonical}, core_.sharedClock());
    const git::GitFactsService service([canonical](std::string_view) { return std::set<std::string>{canonical}; },
                                       executor);
    std::exception_ptr failure;
    try {
      facts = co_await service.facts(eco, std::string(), canonical);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A cancellation has to reach the awaiting caller as one. Any other failure becomes an
      // answer with a reason, so the caller still gets facts to pass on.
      if (support::isCancellation(failure)) std::rethrow_exception(failure);
      facts = git::GitFactsCases::Unavailable{CreationOptionsService::unavailableReason(failure)};
    }
  }
  writeGitFactsProbe(facts, eco, std::nullopt);
  co_return facts;
}

void EngineNotices::writeGitFactsProbe(const git::GitFactsFacts& facts, std::string_view eco,
                                       std::optional<std::string> corr) {
  const std::string ecoText(eco);
  std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, git::GitFactsCases::Git>) {
          // A branch whose `occupied` is absent counts as not occupied: true, false and absent
          // together give 1.
          const auto occupied = std::count_if(f.branches.begin(), f.branches.end(),
                                              [](const git::GitFactsBranch& b) { return b.occupied.value_or(false); });
          core_.log(LogLevel::info, "relay.data", "probe ok", "gitFactsProbe",
                    {{"eco", public_(ecoText)},
                     {"outcome", public_("git")},
                     {"branchCount", public_(std::to_string(f.branches.size()))},
                     {"occupiedCount", public_(std::to_string(occupied))},
                     {"truncated", public_(f.truncated ? "true" : "false")},
                     {"undecodableLineCount", public_(std::to_string(f.undecodableLineCount))},
                     {"hasCurrentBranch", public_(f.currentBranch ? "true" : "false")}},
                    corr);
        } else if constexpr (std::is_same_v<F, git::GitFactsCases::NotGit>) {
          core_.log(LogLevel::info, "relay.data", "probe notGit", "gitFactsProbe",
                    {{"eco", public_(ecoText)}, {"outcome", public_("notGit")}}, corr);
        } else {
          // Taken for whatever alternative is left, which must have a `reason`. An alternative
          // added to the variant needs its own branch above, or it is logged as unavailable or
          // does not compile.
          core_.log(LogLevel::info, "relay.data", "probe unavailable", "gitFactsProbe",
                    {{"eco", public_(ecoText)}, {"outcome", public_("unavailable")}, {"reason", public_(f.reason)}},
                    corr);
        }
      },
      facts);
}

// Returns before anything is sent: the work runs in a launched task, either as one invalidation
// through the host-setup state or as one notice per matching session. `path` must already be
// canonical, because it is compared as plain text with each scope's canonical directory.
void EngineNotices::sendGitNotice(Ecosystem eco, std::string path, std::uint64_t sourceID, std::uint64_t revision,
                                  IsCurrent isCurrent) {
  auto self = core_.shared_from_this();
  // The guard travels with the outbound jobs, so it holds the engine weakly and a waiting job does
  // not keep the engine alive through it. The launched tasks hold `self` instead.
  std::weak_ptr<EngineCore> weak = self;
  // True while the caller's test holds and the binding is the current, ready one.
  IsCurrent guard = [weak, isCurrent, eco, sourceID] {
    auto engine = weak.lock();
    // An empty `isCurrent` adds no condition; the binding must still be current.
    if (!engine || (isCurrent && !isCurrent())) return false;
    return engine->creation().catalogCurrent(eco, sourceID);
  };
  if (core_.usesCloudRelay()) {
    core_.launch([self, guard, eco, revision]() -> support::Task<void> {
      // Tested when the task runs, since the binding may have been replaced after the launch.
      if (!guard()) co_return;
      pairing::HostSetupWire::Invalidation invalidation;
      invalidation.kind = pairing::HostSetupWire::Invalidation::Kind::git;
      invalidation.ecosystem = std::string(support::rawValue(eco));
      invalidation.revision = revision;
      co_await self->hostSetup()->invalidate(invalidation);
    });
    return;
  }
  struct Match {
    support::Uuid connID;
    support::Uuid generation;
    GitNoticeScope scope;
  };
  // Matches are copied out, so jobs are built and sent outside the state lock. The generation goes
  // with each one, so that the notice stays meant for this session and not for a successor on the
  // same connection id.
  std::vector<Match> matches = core_.withState([&](EngineBox& box) {
    std::vector<Match> out;
    for (const auto& [conn, session] : box.sessions) {
      const auto& scope = session.gitNoticeScope;
      if (scope && scope->eco == eco && scope->sourceID == sourceID && scope->canonicalDirectory == path) {
        out.push_back(Match{conn, session.generation, *scope});
      }
    }
    return out;
  });
  if (matches.empty()) return;
  core_.launch([self, guard, eco, revision, matches = std::move(matches)]() -> support::Task<void> {
    if (!guard()) co_return;
    std::vector<OutboundSendOrder::Job> jobs;
    for (const Match& match : matches) {
      support::Json notice = support::Json::object();
      notice["v"] = 1;
      notice["kind"] = "gitFactsChanged";
      notice["eco"] = std::string(support::rawValue(eco));
      notice["machineID"] = match.scope.machineID;
      notice["directory"] = match.scope.directory;
      // Written as text because many JSON readers hold numbers as doubles: 9007199254740993 would
      // come back as 9007199254740992.
      notice["revision"] = std::to_string(revision);
      std::string text;
      try {
        text = support::writeJson(notice);
      } catch (const std::exception&) {
        continue;  // this session only
      }
      jobs.push_back(self->transports().makeDownlinkJob(match.connID, match.generation,
                                                        support::Bytes(text.begin(), text.end()),
                                                        OutboundSendOrder::Priority::response, std::nullopt,
                                                        std::nullopt, match.scope, guard, false));
    }
    co_await self->outboundOrder().sendBatch(std::move(jobs));
  });
}

support::Task<void> EngineNotices::noteHostGitMetadata(std::string path) {
  // Recorded under the canonical path, so that two spellings of one directory give the same
  // signal.
  const std::string canonical = support::canonicalPath(path);
  core_.hostCache()->recordGitSignal(canonical);
  co_return;
}

void EngineNotices::noteHostGitWatchEvent(git::HostGitWatchEvent event) { core_.hostCache()->noteWatchEvent(event); }

// Installs the provider only if the registration is still the one seen at the start. With id 4
// seen first and id 5 found under the lock, neither branch applies: the provider is dropped and
// the newer registration stays as it is. The same holds when a registration appeared or vanished
// in between.
void EngineNotices::setGitFactsDirectoryProvider(Ecosystem eco, DirectoryGate provider) {
  struct Seen {
    bool present;
    std::uint64_t id;
  };
  const Seen before = core_.creation().with([&](const CreationBox& box) {
    auto it = box.creationRegistrations.find(eco);
    return it == box.creationRegistrations.end() ? Seen{false, 0} : Seen{true, it->second.id};
  });
  {
    // Held around the check and the write together, and taken before the box's own section. Both
    // are released before the wake below.
    std::lock_guard transition(core_.creation().transitionLock());
    core_.creation().with([&](CreationBox& box) {
      auto it = box.creationRegistrations.find(eco);
      const bool present = it != box.creationRegistrations.end();
      if (present && before.present && it->second.id == before.id) {
        it->second.directoryGate = std::move(provider);
      } else if (!present && !before.present) {
        CreationRegistration fresh;
        // No registration existed before or now, so one is made just to carry the gate. It is
        // marked ready at once, as no later step here would do it.
        fresh.ready = true;
        fresh.optionsReady = true;
        fresh.directoryGate = std::move(provider);
        box.creationRegistrations.emplace(eco, std::move(fresh));
      }
    });
  }
  // Runs in every case, even when the provider was not installed.
  core_.creation().wake()->wake(std::string(support::rawValue(eco)));
}

}  // namespace varn::connector
