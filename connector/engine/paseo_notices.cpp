// Paseo provider and project notices: a signal counts only when it comes from
// the connection the paseo creation source is bound to; a provider snapshot
// that really changed is announced to the sessions that asked for provider
// notices (or, with the cloud relay, as a host-setup invalidation).

#include <algorithm>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/contracts/device_streams.h"
#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"
#include "connector/scheduling/outbound_send_order.h"
#include "support/json_fwd.h"

namespace varn::connector {

namespace {

// The paseo registration when the signal's connection is its source's.
const CreationRegistration* countingRegistration(const CreationBox& box, const void* source) {
  // The result points into the box, so callers use it inside the creation section and copy out the
  // values they need.
  auto it = box.creationRegistrations.find(Ecosystem::paseo);
  if (it == box.creationRegistrations.end()) return nullptr;
  const CreationRegistration& reg = it->second;
  // A null signal source is turned away here, so it can never match a creation source that has no
  // notice source either.
  if (!reg.ready || !reg.source || !source) return nullptr;
  const void* own = reg.source->providerNoticeSource();
  return own && own == source ? &reg : nullptr;
}

}  // namespace

// Revision 7 gives {"eco":"paseo","kind":"providerStatusChanged","revision":"7","v":1}. As text, a
// revision above 2^53 keeps all its digits in readers that hold JSON numbers as doubles.
support::Bytes EngineNotices::providerStatusNotice(std::uint64_t revision) {
  // Keys sorted; the revision as decimal text.
  const std::string text = "{\"eco\":\"paseo\",\"kind\":\"providerStatusChanged\",\"revision\":\"" +
                           std::to_string(revision) + "\",\"v\":1}";
  return support::Bytes(text.begin(), text.end());
}

// Takes the registration's id in one creation section, then runs the caller's test outside it, so
// the test cannot run under that lock. A missing test counts as not current here, unlike in
// `sendPaseoProviderNotice`, where an empty one passes.
void EngineNotices::notePaseoProjectCatalogChanged(const void* source, IsCurrent isCurrent) {
  const std::optional<std::uint64_t> id = core_.creation().with([&](const CreationBox& box) -> std::optional<std::uint64_t> {
    const CreationRegistration* reg = countingRegistration(box, source);
    if (!reg) return std::nullopt;
    return reg->id;
  });
  if (!id || !isCurrent || !isCurrent()) return;
  core_.hostCache()->noteAuthoritativeDirectoryChanged("paseo", *id);
}

void EngineNotices::notePaseoProviderSnapshot(const void* source, std::int64_t bridgeEpoch,
                                              std::vector<ProviderStatusEntry> entries, IsCurrent isCurrent) {
  if (!core_.providerStatusRouteEnabled()) return;
  struct Pair {
    std::uint64_t sourceID;
    std::uint64_t epoch;
  };
  // The id and epoch are copied in the same section, so they belong to one state of the
  // registration. Later steps compare against this pair to notice that the source was bound anew
  // in the meantime.
  const std::optional<Pair> pair = core_.creation().with([&](const CreationBox& box) -> std::optional<Pair> {
    const CreationRegistration* reg = countingRegistration(box, source);
    if (!reg || !reg->optionsReady) return std::nullopt;
    return Pair{reg->id, reg->resolverEpoch};
  });
  if (!pair) return;
  // The same entries arriving in a different order reach the cache in one order by id; entries
  // with equal ids keep their arrival order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ProviderStatusEntry& a, const ProviderStatusEntry& b) { return a.id < b.id; });
  ProviderNotice notice;
  notice.bridgeEpoch = bridgeEpoch;
  notice.seenAt = core_.clock().monotonicNow();
  notice.entries = std::move(entries);
  notice.isCurrent = isCurrent;
  // Lets the cache announce a revision later than this call. The engine is captured weakly, so a
  // stored notice does not keep it alive, and publishing after its end does nothing. The pair is
  // the one read above, not the one current at publishing time, so the guard can reject an
  // outdated notice.
  notice.publish = [weak = core_.weak_from_this(), pair = *pair, isCurrent](std::uint64_t revision, bool covered) {
    if (auto self = weak.lock()) {
      self->notices().sendPaseoProviderNotice(revision, covered, pair.sourceID, pair.epoch, isCurrent);
    }
  };
  const std::optional<std::uint64_t> revision =
      core_.hostCache()->noteProviderSnapshot(pair->sourceID, pair->epoch, std::move(notice));
  // A revision in the answer is announced at once and as not covered, so sessions with provider
  // reads in flight are told too. Without one, nothing is sent from here.
  if (revision) sendPaseoProviderNotice(*revision, false, pair->sourceID, pair->epoch, isCurrent);
}

void EngineNotices::sendPaseoProviderNotice(std::uint64_t revision, bool covered, std::uint64_t sourceID,
                                            std::uint64_t epoch, IsCurrent isCurrent) {
  auto self = core_.shared_from_this();
  std::weak_ptr<EngineCore> weak = self;
  // The notice counts while the caller's test holds and the pair is current.
  IsCurrent guard = [weak, isCurrent, sourceID, epoch] {
    auto engine = weak.lock();
    if (!engine || (isCurrent && !isCurrent())) return false;
    return engine->creation().optionsCurrent(Ecosystem::paseo, sourceID, epoch);
  };
  // With the cloud relay the change goes out as one host-setup invalidation, and the device
  // sessions are not walked at all.
  if (core_.usesCloudRelay()) {
    core_.launch([self, guard, revision]() -> support::Task<void> {
      if (!guard()) co_return;
      pairing::HostSetupWire::Invalidation invalidation;
      invalidation.kind = pairing::HostSetupWire::Invalidation::Kind::providers;
      invalidation.ecosystem = "paseo";
      invalidation.revision = revision;
      co_await self->hostSetup()->invalidate(invalidation);
    });
    return;
  }
  // Targets are collected as plain values under the state lock, and the sending happens later in a
  // task without it.
  std::vector<NoticeTarget> targets = core_.withState([&](EngineBox& box) {
    std::vector<NoticeTarget> out;
    for (const auto& [conn, session] : box.sessions) {
      if (!session.providerNotice) continue;
      // A covered notice skips a session that still has a provider read in flight. With `covered`
      // false, the same session is a target.
      if (covered && session.providerReadsInFlight > 0) continue;
      out.push_back(NoticeTarget{conn, session.generation});
    }
    return out;
  });
  if (targets.empty()) return;
  // The task owns the engine until the send ends. The guard is tested here and also handed to
  // `sendNotice`, along with the session generations seen above.
  core_.launch([self, guard, revision, targets = std::move(targets)]() -> support::Task<void> {
    if (!guard()) co_return;
    co_await self->sendNotice(targets, providerStatusNotice(revision), guard);
  });
}

}  // namespace varn::connector
