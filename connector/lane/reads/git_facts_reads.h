#pragma once
// Git facts reads: what git knows of a directory a device is about to offer
// for a new thread (a work tree or not, its branches and current branch, or
// why that cannot be told), from any of the three roads that hand the read
// over (connector/lane/reads/git_facts_read.h), answered "gitFactsResponse".
//
// One read decodes the request, checks the requesting session (or the
// detached authorization that stands in for a gone one) and the read budget,
// then takes one of four ways to the facts:
//   - "opencode": local git in a directory its gate yields, at once;
//   - a forced read of a session allowed to force: the page cache's
//     authoritative read, with the facts' life;
//   - any other read: the page cache's facts;
//   - an ecosystem bound without a creation source: local git in a gated
//     directory, voided when a source is bound meanwhile.
// git never runs in a directory that is neither gated nor in the current
// catalog; it runs through the local git executor (canonical directory, no
// repository programs, no prompts, bounded output, killed at its limit).
// Page cache answers are tested against the sampled binding afterwards: a
// binding that changed turns them into "query-failed". A notice-eligible read
// may move its session's git notice scope forward, and its answer carries the
// revision of the last notice about exactly these facts.
//
// Every wait is bounded by the read's cutoff (the accepted budget, or the
// lane's earlier cutoff); a read without a budget waits as long as its task
// lives. A read whose task is cancelled (its deadline passed) ends silently.
// A request that does not decode, a refused budget and an answer that does
// not encode are counted in `badFrames`, logged and unanswered; anything
// unexpected a call of the read throws is recorded as a failed source call
// ("creationError") and unanswered. No completion record is written. Never
// throws.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "connector/ingress/request_context.h"
#include "connector/lane/core/lane_sampling.h"
#include "connector/lane/core/lane_sections.h"
#include "connector/lane/reads/git_facts_read.h"
#include "connector/model/ecosystem.h"
#include "connector/page_cache/git_facts_pages.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

class CreationBindings;
class DeviceReplies;
class EngineLogging;
class LaneEngine;

class GitFactsReads {
 public:
  // The two sections a read runs on the engine's session state: its
  // authorization (`authorizeGitFactsRead`), and the move of its session's
  // git notice scope while the sampled binding is still the registered one
  // (`authorizeGitNotice`, the bindings' lock inside the state lock).
  struct SessionSections {
    std::function<std::optional<GitFactsReadAuthorization>(
        const support::Uuid& connID, const support::Uuid& generation, std::optional<std::uint64_t> ingressNoticeOrder,
        std::optional<std::pair<bool, bool>> detachedAuthorization, const GitFactsReadRequest& request)>
        authorize;
    std::function<void(const support::Uuid& connID, const support::Uuid& generation, std::uint64_t order,
                       const GitNoticeScope& scope)>
        authorizeNotice;
  };
  // The "gitFactsProbe" record of facts read with local git.
  using ProbeRecord =
      std::function<void(const git::GitFactsFacts& facts, std::string_view eco, std::optional<std::string> corr)>;

  // What the reads use of the engine: the references are the engine's and
  // outlive the reads.
  struct Faces {
    EngineLogging& log;
    DeviceReplies& replies;
    CreationBindings& creation;
    std::shared_ptr<support::Clock> clock;
    LaneSampling sampleWhenReady;
    SessionSections sessions;
    ProbeRecord writeProbe;
  };

  // `pages` are the engine's git pages (its host page cache); they must
  // outlive every read.
  GitFactsReads(Faces faces, std::shared_ptr<GitFactsPages> pages)
      : faces_(std::move(faces)), pages_(std::move(pages)) {}

  support::Task<void> handleGitFactsRequest(GitFactsRead read) const;
  // The main leg's entry: no lane reply, cutoff, notice order or detached
  // authorization; the reply goes by the response send under the context's
  // binding.
  support::Task<void> handleGitFactsRequest(RequestContext context, support::Bytes payload) const;

 private:
  // Serves the read; `decodedEco` is set once the request decoded.
  support::Task<void> serve(GitFactsRead read, std::optional<Ecosystem>& decodedEco) const;

  Faces faces_;
  std::shared_ptr<GitFactsPages> pages_;
};

// The faces of the reads over the engine, answering through `replies`.
GitFactsReads::Faces gitFactsReadFaces(LaneEngine& engine, DeviceReplies& replies);

}  // namespace varn::connector
