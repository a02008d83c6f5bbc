// Host directory notes and the directory lifecycle. Per ecosystem it tracks
// whether the thread catalog is online and which catalog revision devices
// should hold. Three events move it on: a bridge's host coming online or
// going offline, an ecosystem's creation source bound anew, the host page
// cache committing a new project catalog. Changes go out as directory
// notices to the sessions that asked for them, or, on the cloud relay, as
// host-setup invalidations.

#include "connector/engine/contracts/device_streams.h"
#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "support/json_codec.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;

namespace {

// The inline catalog of a host-setup invalidation is at most this long.
constexpr std::size_t inlineCatalogLimit = 8192;
// A session notice carrying a catalog larger than this goes without it.
constexpr std::size_t sessionCatalogLimit = 65536;

bool isEmptyCatalog(const ThreadCatalogFactsWire& catalog) {
  return catalog.machines.empty() && catalog.directories.empty() && !catalog.directoryEntries;
}

}  // namespace

support::Task<void> EngineNotices::noteHostProjectIDs(Ecosystem eco, std::set<std::string> ids) {
  co_await core_.hostCache()->noteObservedProjectIDs(std::string(support::rawValue(eco)), std::move(ids));
}

support::Task<void> EngineNotices::noteHostDirectorySet(Ecosystem eco, std::set<std::string> ids) {
  co_await core_.hostCache()->noteDirectorySet(std::string(support::rawValue(eco)), std::move(ids));
}

support::Task<void> EngineNotices::noteHostMachinesChanged(Ecosystem eco) {
  co_await core_.hostCache()->noteMachinesChanged(std::string(support::rawValue(eco)));
}

void EngineNotices::noteHostConnection(Ecosystem eco, domain::ConnectionState state) {
  if (state != domain::ConnectionState::online && state != domain::ConnectionState::offline) return;
  const bool online = state == domain::ConnectionState::online;
  const std::string raw(support::rawValue(eco));
  std::lock_guard transition(core_.creation().transitionLock());
  if (!online) {
    core_.hostCache()->drop(raw, std::nullopt);
  } else {
    auto self = core_.shared_from_this();
    core_.launch([self, eco]() { return self->notices().noteHostMachinesChanged(eco); });
  }
  if (eco == Ecosystem::herdr) return;
  std::optional<DirectoryNotice> notice = core_.withState([&](EngineBox& box) {
    return core_.creation().with([&](CreationBox& creation) { return lifecycleStep(creation, box, eco, online, false, false); });
  });
  if (notice) startDirectoryPublish(eco, std::move(*notice), nullptr, std::nullopt, false);
}

std::optional<DirectoryNotice> EngineNotices::lifecycleStep(CreationBox& creation, const EngineBox& box, Ecosystem eco,
                                                            std::optional<bool> hostOnline, bool sourceChanged,
                                                            bool catalogCommit) {
  DirectoryLifecycle& record = creation.directoryLifecycle[eco];
  const std::optional<bool> host = hostOnline ? hostOnline : record.hostOnline;
  DirectoryNotice notice;
  if (catalogCommit) {
    record.hostOnline = host;
    if (record.online != true) return std::nullopt;
    record.revision += 1;
    record.online = true;
    notice.online = std::nullopt;
    notice.ready = true;
    notice.revision = record.revision;
  } else {
    if (!host) {
      record.hostOnline = host;
      return std::nullopt;
    }
    auto reg = creation.creationRegistrations.find(eco);
    const bool sourceReady = reg != creation.creationRegistrations.end() && reg->second.ready && reg->second.source;
    const bool state = *host && sourceReady;
    if (record.online && *record.online == state && !(sourceChanged && state)) {
      record.hostOnline = host;
      return std::nullopt;
    }
    record.revision += 1;
    record.lifecycleRevision = record.revision;
    record.hostOnline = host;
    record.online = state;
    notice.online = state;
    notice.ready = state;
    notice.revision = record.revision;
    if (eco == Ecosystem::paseo && state) {
      auto paseo = creation.creationRegistrations.find(Ecosystem::paseo);
      if (paseo != creation.creationRegistrations.end()) notice.prime = paseo->second.id;
    }
  }
  for (const auto& [conn, session] : box.sessions) {
    if (session.directoryNotice && session.handshakeReady) {
      notice.targets.push_back(NoticeTarget{conn, session.generation});
    }
  }
  return notice;
}

void EngineNotices::startDirectoryPublish(Ecosystem eco, DirectoryNotice notice, IsCurrent commit,
                                          std::optional<ThreadCatalogFactsWire> catalog, bool inlineOnly) {
  auto self = core_.shared_from_this();
  core_.launch([self, eco, notice = std::move(notice), commit = std::move(commit), catalog = std::move(catalog),
                inlineOnly]() {
    return self->notices().publishDirectoryLifecycle(eco, notice, commit, catalog, inlineOnly);
  });
}

support::Task<void> EngineNotices::publishDirectoryLifecycle(Ecosystem eco, DirectoryNotice notice, IsCurrent commit,
                                                             std::optional<ThreadCatalogFactsWire> catalog,
                                                             bool inlineOnly) {
  const bool cloud = core_.usesCloudRelay();
  const bool commitHolds = !commit || commit();
  if (!cloud || !commitHolds) {
    // The direct road.
    if (!cloud && !notice.targets.empty()) {
      co_await sendDirectoryNotice(eco, notice.online, notice.revision, notice.targets, commit);
    }
  } else {
    // The host-setup road.
    std::optional<support::Bytes> inlineCatalog;
    if (eco == Ecosystem::paseo && catalog) {
      if (inlineOnly && isEmptyCatalog(*catalog)) co_return;
      try {
        support::Json extras = support::Json::object();
        extras["revision"] = std::to_string(notice.revision);
        extras["catalog"] = DataPlaneCodec::catalogObject(*catalog);
        support::Bytes envelope = DataPlaneCodec::downlinkEnvelope(eco, "threadCatalogCommitted", std::move(extras));
        if (envelope.size() <= inlineCatalogLimit) inlineCatalog = std::move(envelope);
      } catch (const std::exception&) {
        // No inline catalog.
      }
      if (inlineOnly && !inlineCatalog) co_return;
    } else if (inlineOnly) {
      co_return;
    }
    const std::size_t inlineBytes = inlineCatalog ? inlineCatalog->size() : 0;
    pairing::HostSetupWire::Invalidation invalidation;
    invalidation.kind = pairing::HostSetupWire::Invalidation::Kind::projects;
    invalidation.ecosystem = std::string(support::rawValue(eco));
    invalidation.revision = notice.revision;
    invalidation.online = notice.ready;
    invalidation.projectCatalog = std::move(inlineCatalog);
    co_await core_.hostSetup()->invalidate(std::move(invalidation));
    if (commit) {
      core_.log(LogLevel::info, "relay.data", "Committed project directory published to host setup",
                "hostProjectCatalogPublished",
                {{"revision", public_(std::to_string(notice.revision))},
                 {"bytes", public_(std::to_string(inlineBytes))}});
    }
  }
  // Warm the prime page while its binding is still the current, ready one.
  if (notice.prime) {
    const bool current = core_.creation().catalogCurrent(eco, *notice.prime);
    if (current) {
      try {
        (void)co_await core_.hostCache()->serveDirectory(std::string(support::rawValue(eco)), *notice.prime, false,
                                                         std::nullopt);
      } catch (const std::exception& e) {
        if (support::isCancellation(e)) throw;
        // Only a warm-up: its answer and errors are not needed.
      }
    }
  }
}

support::Task<void> EngineNotices::sendDirectoryNotice(Ecosystem eco, std::optional<bool> online,
                                                       std::uint64_t revision, std::vector<NoticeTarget> targets,
                                                       IsCurrent commit) {
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  IsCurrent guard = [weak, eco, online, revision, commit] {
    if (commit && !commit()) return false;
    auto engine = weak.lock();
    if (!engine) return false;
    return engine->creation().with([&](const CreationBox& box) {
      auto it = box.directoryLifecycle.find(eco);
      if (it == box.directoryLifecycle.end()) return false;
      return (online ? it->second.lifecycleRevision : it->second.revision) == revision;
    });
  };
  if (!guard()) co_return;
  std::optional<ThreadCatalogFactsWire> snapshot;
  if (eco == Ecosystem::paseo && online.value_or(true) && !core_.usesCloudRelay()) {
    snapshot = core_.hostCache()->directorySnapshot("paseo");
  }
  support::Json extras = support::Json::object();
  extras["revision"] = std::to_string(revision);
  std::string kind = "threadCatalogCommitted";
  if (online) {
    kind = "threadCatalogChanged";
    extras["online"] = *online;
  }
  support::Bytes envelope;
  bool attached = false;
  try {
    if (snapshot) {
      support::Json withCatalog = extras;
      withCatalog["catalog"] = DataPlaneCodec::catalogObject(*snapshot);
      envelope = DataPlaneCodec::downlinkEnvelope(eco, kind, std::move(withCatalog));
      attached = envelope.size() <= sessionCatalogLimit;
      if (!attached) envelope = DataPlaneCodec::downlinkEnvelope(eco, kind, extras);
    } else {
      envelope = DataPlaneCodec::downlinkEnvelope(eco, kind, extras);
    }
  } catch (const std::exception&) {
    core_.withState([](EngineBox& box) { ++box.stats.badFrames; });
    co_return;
  }
  co_await core_.sendNotice(std::move(targets), std::move(envelope), guard);
  if (attached && guard()) core_.hostCache()->releaseGates();
}

}  // namespace varn::connector
