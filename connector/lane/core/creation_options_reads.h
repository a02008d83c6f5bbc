#pragma once
// The creation-options reads of the agent/model lane and the provider
// directory: which providers, and which models of a provider, a device may
// choose for a new thread in an ecosystem, and the status of an ecosystem's
// providers.
//
// A read is started by the lane handler inside its section on the read's
// session (`begin`), runs as a task of its own that resolves the options from the
// host page cache, the ecosystem's resolver or, for an ecosystem bound
// without a creation source, the fenced answer, and sends the
// "creationOptionsResponse" through the lane's reply function or the
// outbound send order. Every answer is guarded against a change of the
// ecosystem's binding while it was computed ("query-failed"), and a reply is
// dropped once its session generation is gone. A read with a cutoff waits for
// a resolver, a page or a directory catalog no longer than that: a resolver or
// page still silent answers "timeout", a catalog not served "query-failed".
//
// Locks: `begin` runs in the caller's session section; every other step
// takes the engine-state lock only in short sections of its own, and never
// together with the cache lock (`admitDirectory` takes the cache's).
// Waiting for the lane parks on the engine's `CreationWake`, whose lock is
// taken before the engine-state lock.
//
// Lifetime: the object holds the engine weakly; a read task that outlives
// the engine ends without doing anything. The pages and the cache must
// outlive the tasks (the engine owns both for its whole life).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "connector/engine/creation_bindings.h"
#include "connector/engine/lane_engine.h"
#include "connector/lane/core/creation_options_read_work.h"
#include "connector/model/session.h"
#include "connector/model/agent_model_reply.h"
#include "connector/model/ecosystem.h"
#include "connector/page_cache/page_cache.h"
#include "connector/page_cache/option_page_reads.h"
#include "connector/model/provider_status_wire.h"
#include "connector/scheduling/ingress_binding.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"

namespace varn::connector {

class CreationOptionsReadWork;

// What resolving a read gives: the payload, with a page life only for
// negotiated snapshot reads.
struct ResolvedCreationOptions {
  CreationOptionsPayload payload;
  std::optional<CreationOptionsLife> life;
  friend bool operator==(const ResolvedCreationOptions& a, const ResolvedCreationOptions& b);
};

// An ecosystem bound without a creation source is still bound so for the
// options lane: no registration and a missing sample, or a registration of
// the sample's id and resolver epoch, ready for options, without a source.
bool optionsAbsentStill(const CreationBox& box, Ecosystem eco, const CreationSample& sample);

class CreationOptionsReads {
 public:
  // `work` is the engine's, used only while `engine` is alive.
  CreationOptionsReads(std::weak_ptr<LaneEngine> engine, CreationOptionsReadWork& work,
                       std::shared_ptr<OptionPageReads> pages, std::shared_ptr<const PageCache> cache);

  // The start section, inside the caller's section on the key's session
  // (`session`, null when it is gone or replaced): no task when reads
  // stopped, the session is gone or the key is already running; otherwise starts the read task and records it under the
  // key. Answers the task for the lane handler to await, or none when the
  // read runs detached from the lane (a negotiated read of a ready source,
  // not provider-only, not opencode, with at most one other read running).
  // `binding` is the lane frame's; a detached read runs without a work id.
  std::optional<support::TaskHandle<void>> begin(const Session* session, const CreationOptionsReadKey& key,
                                                 std::optional<CreationSample> readySample,
                                                 CreationOptionsRequest request,
                                                 std::optional<support::Instant> readCutoff,
                                                 AgentModelReply agentModelReply, IngressBinding binding) const;

  // Reads have not stopped and the key's session generation is still there.
  bool isCurrent(const CreationOptionsReadKey& key) const;

  // The answer of a read; none when no reply is to be sent at all (deadline
  // passed, lane not ready in time, task cancelled).
  support::Task<std::optional<ResolvedCreationOptions>> resolve(CreationOptionsRequest request,
                                                                bool negotiated,
                                                                std::optional<CreationSample> readySample,
                                                                std::optional<support::Instant> readCutoff) const;

  // The answer for an ecosystem bound without a creation source (never
  // opencode: callers answer "opencode-deferred" themselves).
  support::Task<CreationOptionsPayload> fencedAbsentOptions(Ecosystem eco, std::optional<std::string> provider,
                                                            std::optional<std::string> directory,
                                                            CreationSample sample,
                                                            std::optional<support::Instant> readCutoff) const;

  // Encodes and sends the "creationOptionsResponse" of a read; an encoding
  // failure is counted and logged, and nothing is sent.
  support::Task<void> sendResponse(Ecosystem eco, CreationOptionsReadKey key, CreationOptionsPayload payload,
                                   std::optional<CreationOptionsLife> life,
                                   AgentModelReply agentModelReply, std::optional<support::Instant> cutoff,
                                   IngressBinding binding) const;

  // The provider status of an ecosystem for a provider-status read (relay
  // lane or HTTPS mailbox): none when nothing is to be sent. Never throws.
  support::Task<std::optional<ProviderStatusDownlink>> providerDirectory(
      Ecosystem eco, CreationOptionsRead intent, support::Instant cutoff, bool relayRead,
      std::function<bool()> isCurrent) const;

  // The renewal lead of relay provider-status reads.
  static constexpr std::int64_t kRelayRenewalLeadMilliseconds = 20000;

 private:
  support::Task<void> runRead(CreationOptionsReadKey key, CreationOptionsRequest request, bool negotiated,
                              bool detached, std::optional<CreationSample> readySample,
                              std::optional<support::Instant> readCutoff, AgentModelReply agentModelReply,
                              IngressBinding binding) const;
  support::Task<std::optional<CreationSample>> sampleWhenReady(Ecosystem eco, bool options,
                                                               std::optional<support::Instant> until) const;
  support::Task<ResolvedCreationOptions> resolveFromSource(CreationOptionsRequest request,
                                                           bool negotiated, CreationSample sample,
                                                           std::optional<support::Instant> readCutoff) const;
  support::Task<CreationOptionsPayload> providerOnly(Ecosystem eco, std::string provider, CreationSample sample,
                                                     std::optional<support::Instant> readCutoff) const;
  std::shared_ptr<support::Clock> clock() const;
  bool optionsCurrent(Ecosystem eco, const CreationSample& sample) const;
  bool absentStill(Ecosystem eco, const CreationSample& sample) const;
  bool passed(std::optional<support::Instant> cutoff) const;

  std::weak_ptr<LaneEngine> engine_;
  CreationOptionsReadWork* work_;
  std::shared_ptr<OptionPageReads> pages_;
  std::shared_ptr<const PageCache> cache_;
};

}  // namespace varn::connector
