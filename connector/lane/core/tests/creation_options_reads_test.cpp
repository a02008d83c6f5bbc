// The lane's creation-options reads and the provider directory, on a real
// engine over fakes with scripted option pages and resolvers.

#include <gtest/gtest.h>

#include "connector/engine/lane_engine.h"
#include "connector/engine/creation_wake.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/lane/core/creation_options_reads.h"
#include "git/git_command.h"
#include "support/error.h"
#include "support/json_fwd.h"
#include "support/json_library.h"

namespace varn::connector {
// Readable failures of the answer tables.
void PrintTo(const ResolvedCreationOptions& answer, std::ostream* out) {
  // The payload is either a list or a reason, so when this test fails the std::get below cannot
  // throw. GoogleTest finds the function through the namespace of its argument, which is why it
  // sits in varn::connector.
  if (const auto* listed = std::get_if<creation_options_payload::Options>(&answer.payload)) {
    *out << "options(";
    for (const auto& option : listed->options) *out << option.id << " ";
    *out << ")";
  } else {
    *out << "unavailable(" << std::get<creation_options_payload::Unavailable>(answer.payload).reason << ")";
  }
  *out << (answer.life ? " with life" : " without life");
}
}  // namespace varn::connector

namespace creation_options_reads_test {

using namespace varn;
using namespace varn::connector;
using namespace engine_fakes;

// An option with nothing but its id set; the tests tell options apart by id alone.
CreationOption option(std::string id) {
  CreationOption out;
  out.id = std::move(id);
  return out;
}

// A successful payload with the given ids in the given order, which matters because payloads are
// compared whole.
CreationOptionsPayload listed(std::vector<std::string> ids) {
  creation_options_payload::Options out;
  for (auto& id : ids) out.options.push_back(option(std::move(id)));
  return out;
}

CreationOptionsPayload unavailable(std::string reason) { return creation_options_payload::Unavailable{reason}; }

// A life whose other fields are fixed, so two calls with the same scope and version compare equal.
// The expected answers rely on this to match the life that the scripted snapshot carries.
CreationOptionsLife life(std::string scope, std::uint64_t version) {
  CreationOptionsLife out;
  out.processInstance = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  out.scope = std::move(scope);
  out.entryID = "providers";
  out.successVersion = version;
  out.refresh = "fresh";
  return out;
}

// Option pages answering at once with what the test set; `during` runs inside
// every read, to change the engine while a page is served.
class ScriptedPages final : public OptionPageReads {
 public:
  // The call is noted before a set failure is thrown, so a failing page still shows up in the
  // list. An absent epoch is written as 0.
  support::Task<CreationOptionsPayload> serveProviders(std::string eco, std::optional<std::uint64_t> epoch,
                                                       std::optional<support::Instant>) override {
    note("providers " + eco + " " + std::to_string(epoch.value_or(0)));
    // Thrown inside the coroutine, so the reader meets it at its co_await and not at the call.
    if (failure) std::rethrow_exception(failure);
    co_return providers;
  }
  support::Task<CreationOptionsPayload> serveModels(std::string eco, std::string provider, std::string directory,
                                                    std::optional<std::uint64_t> epoch,
                                                    std::optional<support::Instant>) override {
    note("models " + eco + " " + provider + " " + directory + " " + std::to_string(epoch.value_or(0)));
    if (failure) std::rethrow_exception(failure);
    co_return models;
  }
  // Absent provider and directory are written as "-", which lets a test tell a providers read from
  // a model read: "snapshot paseo - - 5 revalidate" against "snapshot paseo claude /nowhere/p 5
  // cacheAllowed". The scripted failure is not applied here.
  support::Task<OptionRecord> serveSnapshot(std::string eco, std::optional<std::string> provider,
                                            std::optional<std::string> directory, std::optional<std::uint64_t> epoch,
                                            CreationOptionsRead intent, std::optional<support::Instant>) override {
    note("snapshot " + eco + " " + provider.value_or("-") + " " + directory.value_or("-") + " " +
         std::to_string(epoch.value_or(0)) + " " + std::string(support::rawValue(intent)));
    co_return snapshot;
  }
  // Noted as "status" while the relay variant below notes "relay", so the list shows which of the
  // two was chosen although both return the same record.
  support::Task<ProviderStatusRecord> serveProviderStatus(std::string eco, std::optional<std::uint64_t> epoch,
                                                          CreationOptionsRead intent,
                                                          std::optional<support::Instant>) override {
    note("status " + eco + " " + std::to_string(epoch.value_or(0)) + " " + std::string(support::rawValue(intent)));
    co_return status;
  }
  // The lead is noted and the deadline is not, as the deadline depends on the clock of the run.
  support::Task<ProviderStatusRecord> serveProviderStatusForRelay(std::string eco, std::uint64_t epoch,
                                                                  CreationOptionsRead intent, std::int64_t lead,
                                                                  support::Instant) override {
    note("relay " + eco + " " + std::to_string(epoch) + " " + std::string(support::rawValue(intent)) + " " +
         std::to_string(lead));
    co_return status;
  }
  // Notes the directory as it was received, before any canonical form, together with the source id
  // of the binding.
  support::Task<DirectoryAdmit> admitDirectory(std::string eco, std::string directory, std::uint64_t source) override {
    note("admit " + eco + " " + directory + " " + std::to_string(source));
    co_return admit;
  }

  void note(std::string call) {
    calls.push_back(std::move(call));
    // Runs after the call is listed and before the page returns its result. A change of binding
    // made here therefore falls between the reader's sample and its check that the sample is still
    // current.
    if (during) during();
  }

  std::vector<std::string> calls;
  std::function<void()> during;
  // The ids differ by page ("claude" and "codex", "opus", "snap") and from the resolver's "p1" and
  // "m1", so an answer shows by itself where it came from.
  CreationOptionsPayload providers = listed({"claude", "codex"});
  CreationOptionsPayload models = listed({"opus"});
  OptionRecord snapshot{listed({"snap"}), life("provider", 4)};
  ProviderStatusRecord status;
  std::exception_ptr failure;
  DirectoryAdmit admit = DirectoryAdmit::admitted;
};

// Plays the resolver that answers without the option pages. As in the pages, a call is listed
// first, then the hook runs, then a set failure is thrown.
class ScriptedResolver final : public CreationOptionsResolving {
 public:
  support::Task<std::vector<CreationOption>> providers() override {
    calls.push_back("providers");
    if (during) during();
    if (failure) std::rethrow_exception(failure);
    co_return std::vector<CreationOption>{option("p1")};
  }
  support::Task<std::vector<CreationOption>> models(std::string provider,
                                                    std::optional<std::string> directory) override {
    // A missing directory is written as "-", so "models claude -" is a read by provider alone.
    calls.push_back("models " + provider + " " + directory.value_or("-"));
    if (during) during();
    if (failure) std::rethrow_exception(failure);
    co_return std::vector<CreationOption>{option("m1")};
  }
  std::vector<std::string> calls;
  std::function<void()> during;
  std::exception_ptr failure;
};

// What a test wants registered for an ecosystem; the defaults describe one that is ready, with a
// source and a resolver. The helpers below switch off one part each.
struct Binding {
  bool registered = true;
  bool ready = true;
  bool source = true;
  bool resolver = true;
  // Unset means no gate function at all, which is not the same as a gate that returns an empty
  // set.
  std::optional<std::set<std::string>> gate;
};

// A read of this binding parks until the lane is made ready and woken, or its deadline passes.
Binding notReady() {
  Binding b;
  b.ready = false;
  return b;
}
// Leaves reads served by pages working and takes the answer away from reads by provider alone.
Binding noResolver() {
  Binding b;
  b.resolver = false;
  return b;
}
// No entry in the box at all, which bind() carries out by erasing.
Binding unregistered() {
  Binding b;
  b.registered = false;
  return b;
}
// A registration that exists but has no source, so its reads go to the resolver. With a directory
// in the request, the gate decides.
Binding noSource(std::optional<std::set<std::string>> gate = std::nullopt) {
  Binding b;
  b.source = false;
  b.gate = std::move(gate);
  return b;
}

// The reads under test on a running engine, with scripted pages and resolver and one session
// already stored. The harness is declared first and so destroyed last, after the reads and the
// cache built on it.
struct Reads {
  Harness h;
  std::shared_ptr<ScriptedPages> pages = std::make_shared<ScriptedPages>();
  std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
  std::shared_ptr<PageCache> cache;
  std::unique_ptr<CreationOptionsReads> reads;
  support::Uuid conn = support::Uuid::random();
  support::Uuid generation = support::Uuid::random();
  std::vector<support::Bytes> replies;

  explicit Reads(bool negotiated = true) {
    cache = std::make_shared<PageCache>(h.ioc.get_executor(), *h.clock, HostPageCacheConfig{});
    // Shares the engine's own slot for running reads, so the tests can look at the keys and tasks
    // that begin() records.
    reads = std::make_unique<CreationOptionsReads>(h.core().lane().weakSelf(), *h.slots.optionsReads, pages, cache);
    Session session;
    session.connID = conn;
    session.generation = generation;
    // The value "1" makes the session count as negotiated; left unset, it is a legacy session.
    if (negotiated) session.creationOptionsFreshness = "1";
    engine_fakes::EngineProbe(h.core()).putSession(std::move(session));
  }
  // Closes the cache while the harness's executor and clock, which it was built with, still exist.
  ~Reads() { cache->close(); }

  // The default id 3 and epoch 5 come back in the expected calls: "admit paseo /x 3" names the
  // source, "providers paseo 5" the epoch.
  void bind(Ecosystem eco, const Binding& b, std::uint64_t id = 3, std::uint64_t epoch = 5) {
    h.core().creation().with([&](CreationBox& box) {
      if (!b.registered) {
        box.creationRegistrations.erase(eco);
        return;
      }
      // Indexing creates the entry or reuses the old one, so a second bind() overwrites the fields
      // set here in place.
      CreationRegistration& registration = box.creationRegistrations[eco];
      registration.id = id;
      registration.resolverEpoch = epoch;
      registration.ready = b.ready;
      // Both readiness flags move together, so a binding is ready for creation and for options or
      // for neither.
      registration.optionsReady = b.ready;
      registration.source = b.source ? std::make_shared<IdleCreationSource>() : nullptr;
      registration.resolver = b.resolver ? resolver : nullptr;
      if (b.gate) {
        // The set is copied into the gate, because the Binding is often a temporary that is gone
        // by the time the gate is asked.
        registration.directoryGate = [gate = *b.gate] { return gate; };
      } else {
        registration.directoryGate = nullptr;
      }
    });
  }
  // A resolver replacement: older samples stop being current.
  void raiseEpoch(Ecosystem eco) {
    // The id stays as it was, so a reader that compared ids alone would miss the change. The
    // ecosystem should already be bound, as indexing would otherwise create an empty registration.
    h.core().creation().with([&](CreationBox& box) { box.creationRegistrations[eco].resolverEpoch += 1; });
  }

  // Runs a read to its end without a session entry or a reply, so the result can be compared
  // directly.
  std::optional<ResolvedCreationOptions> resolve(CreationOptionsRequest request, bool negotiated,
                                                 std::optional<support::Instant> cutoff = std::nullopt) {
    return h.run(reads->resolve(std::move(request), negotiated, std::nullopt, cutoff));
  }

  // A reply that keeps the bytes instead of sending them. It expects the trace of request "r1",
  // the ID that request() and key() use, and it holds this, so the fixture must outlive the read.
  AgentModelReply replyInto() {
    return [this](support::Bytes bytes, std::optional<support::Instant>,
                  std::optional<DownlinkReadTrace> read) -> support::Task<void> {
      EXPECT_EQ(read, (DownlinkReadTrace{"creationOptionsResponse", "r1"}));
      replies.push_back(std::move(bytes));
      co_return;
    };
  }

  CreationOptionsReadKey key(std::string requestID = "r1") const { return {conn, generation, std::move(requestID)}; }

  // Starts a read as the engine would, within the section of the session the key names. The handle
  // is empty both when nothing started and when the read runs detached, so a test needs running()
  // or the recorded keys to tell the two apart.
  std::optional<support::TaskHandle<void>> begin(CreationOptionsRequest request, AgentModelReply reply,
                                                 std::optional<CreationSample> sample = std::nullopt,
                                                 std::optional<CreationOptionsReadKey> at = std::nullopt) {
    const CreationOptionsReadKey asked = at.value_or(key());
    EngineSessionSections& sections = h.core();
    return sections.withSession(asked.connID, asked.generation, [&](SessionSection& section) {
      return reads->begin(section.session(), asked, sample, std::move(request), std::nullopt, std::move(reply),
                          IngressBinding{});
    });
  }
  // Counts recorded keys, including the placeholders a test puts in, whether or not their tasks do
  // any work.
  std::size_t running() {
    return work().with([](CreationOptionsReadWork::Reads& reads) { return reads.tasks.size(); });
  }
  CreationOptionsReadWork& work() { return *h.slots.optionsReads; }
};

// The request ID is always "r1", so two requests built here for the same session share a key and
// meet the coalescing rule.
CreationOptionsRequest request(Ecosystem eco, std::optional<std::string> provider = std::nullopt,
                               std::optional<std::string> directory = std::nullopt,
                               std::optional<CreationOptionsRead> read = std::nullopt) {
  CreationOptionsRequest out;
  out.eco = eco;
  out.requestID = "r1";
  out.provider = std::move(provider);
  out.directory = std::move(directory);
  out.read = read;
  return out;
}

// An answer without a life, as expected for failures, legacy sessions and resolver answers.
ResolvedCreationOptions bare(CreationOptionsPayload payload) { return {std::move(payload), std::nullopt}; }

// Views the bytes in place as text; the view lasts for the parse and the JSON value owns what it
// keeps.
nlohmann::json parsed(const support::Bytes& bytes) {
  return support::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Checks the decision made before the read runs: refused, started with a handle, or started
// detached. With no other read or one other running, a negotiated providers read goes detached;
// with two others it still starts but hands its task back.
TEST(CreationOptionsReads, TheStartSectionCoalescesRefusesAndDetaches) {
  struct Case {
    const char* name;
    bool negotiated;
    CreationOptionsRequest request;
    bool sampleWithSource;
    // Other reads of the same session, not counting the one being started.
    std::size_t alreadyRunning;
    bool stopped;
    bool otherGeneration;
    bool started;
    // Started without a handle for the caller. It is false for refused reads as well, so it has
    // meaning only along with started.
    bool detached;
  };
  const std::vector<Case> cases = {
      {"negotiated providers of a ready source", true, request(Ecosystem::paseo), true, 0, false, false, true, true},
      {"one other read running", true, request(Ecosystem::paseo), true, 1, false, false, true, true},
      {"a third read runs attached", true, request(Ecosystem::paseo), true, 2, false, false, true, false},
      {"provider only", true, request(Ecosystem::paseo, "claude"), true, 0, false, false, true, false},
      {"provider and directory", true, request(Ecosystem::paseo, "claude", "/p"), true, 0, false, false, true, true},
      {"opencode", true, request(Ecosystem::opencode), true, 0, false, false, true, false},
      {"legacy session", false, request(Ecosystem::paseo), true, 0, false, false, true, false},
      {"no sample source", true, request(Ecosystem::paseo), false, 0, false, false, true, false},
      {"reads stopped", true, request(Ecosystem::paseo), true, 0, true, false, false, false},
      {"another generation", true, request(Ecosystem::paseo), true, 0, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reads r(c.negotiated);
    r.bind(Ecosystem::paseo, {});
    // Reads of other keys that never end while the case runs.
    r.work().with([&](CreationOptionsReadWork::Reads& reads) {
      for (std::size_t i = 0; i < c.alreadyRunning; ++i) {
        // An empty handle takes a place in the table without a task behind it, so it counts as
        // running and does not finish by itself.
        reads.tasks.emplace(r.key("other" + std::to_string(i)), support::TaskHandle<void>{});
      }
      reads.stopped = c.stopped;
    });
    CreationSample sample;
    // The same id and epoch as bind() gives, so the sample is current and the start decision is
    // the one thing that varies.
    sample.id = 3;
    sample.resolverEpoch = 5;
    if (c.sampleWithSource) sample.source = std::make_shared<IdleCreationSource>();
    CreationOptionsReadKey key = r.key();
    // The stored session keeps its old generation, so the section finds no session for this key.
    if (c.otherGeneration) key.generation = support::Uuid::random();
    const auto task = r.begin(c.request, r.replyInto(), sample, key);
    // Looked up before poll(), while the read has not yet run; later the key would be gone again
    // and the check would prove nothing.
    const bool recorded =
        r.work().with([&](CreationOptionsReadWork::Reads& reads) { return reads.tasks.contains(key); });
    EXPECT_EQ(recorded, c.started);
    // Separates the two ways to start: a detached read is recorded but gives no handle.
    EXPECT_EQ(task.has_value(), c.started && !c.detached);
    r.h.poll();
    // Attached and detached reads both reply once, and a refused one stays silent.
    EXPECT_EQ(r.replies.size(), c.started ? 1u : 0u);
    EXPECT_EQ(r.running(), c.alreadyRunning);  // the read forgot its key
    // Takes the placeholders out again, as no task is there to remove them.
    r.work().with([](CreationOptionsReadWork::Reads& reads) { reads.tasks.clear(); });
  }
}

TEST(CreationOptionsReads, TheSameKeyInFlightAnswersOnceAndThenMayBeReadAgain) {
  Reads r;
  r.bind(Ecosystem::paseo, notReady());  // the first read parks on the lane
  // No sample is passed, so the read runs attached and returns a handle. That makes the missing
  // handle of the second call below a sign of coalescing and not of detaching.
  const auto first = r.begin(request(Ecosystem::paseo), r.replyInto());
  ASSERT_TRUE(first);
  r.h.poll();
  EXPECT_FALSE(r.begin(request(Ecosystem::paseo), r.replyInto()));  // coalesced
  r.bind(Ecosystem::paseo, {});
  // The binding is made ready first and the wake follows, so the woken read finds a lane it can
  // use. Changing the box does not by itself wake a parked read.
  r.h.core().creation().wake()->wake("paseo");
  r.h.poll();
  // Two calls and one reply: the second was dropped and not queued behind the first.
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.running(), 0u);
  const auto json = parsed(r.replies[0]);
  EXPECT_EQ(json["kind"], "creationOptionsResponse");
  // The answer comes from the scripted snapshot, whose life has version 4, and so shows the
  // negotiated path.
  EXPECT_EQ(json["options"][0]["id"], "snap");
  EXPECT_EQ(json["life"]["successVersion"], 4);
  // The key was released when the first read ended, so the same request starts afresh.
  EXPECT_TRUE(r.begin(request(Ecosystem::paseo), r.replyInto()));
  r.h.poll();
  EXPECT_EQ(r.replies.size(), 2u);
}

// Each case fixes the answer and also the exact calls made for it. An empty list is as much a
// check as a full one: it shows that a read was settled without touching the pages or the
// resolver.
TEST(CreationOptionsReads, AnswersFollowTheRequestTheSessionAndTheSource) {
  struct Case {
    const char* name;
    CreationOptionsRequest request;
    bool negotiated;
    // Runs after the default Paseo binding is in place and may replace it; a null function leaves
    // it as it is.
    std::function<void(Reads&)> setup;
    std::optional<ResolvedCreationOptions> expected;
    std::vector<std::string> pageCalls;
    std::vector<std::string> resolverCalls;
  };
  // A typed transport error gives its own reason, "rpc-failure", while the plain runtime_error
  // further down ends as "query-failed".
  const auto rpcFailure = std::make_exception_ptr(support::Error(git::GitTransportFailure::rpcFailure, "down"));
  const std::vector<Case> cases = {
      {"opencode is deferred before anything else", request(Ecosystem::opencode), true, nullptr,
       bare(unavailable("opencode-deferred")), {}, {}},
      {"negotiated providers come from the snapshot with its life",
       request(Ecosystem::paseo, std::nullopt, std::nullopt, CreationOptionsRead::revalidate), true, nullptr,
       ResolvedCreationOptions{listed({"snap"}), life("provider", 4)}, {"snapshot paseo - - 5 revalidate"}, {}},
      {"legacy providers carry no life", request(Ecosystem::paseo), false, nullptr,
       bare(listed({"claude", "codex"})), {"providers paseo 5"}, {}},
      {"a failed provider page gives the failure's reason", request(Ecosystem::paseo), false,
       [rpcFailure](Reads& r) { r.pages->failure = rpcFailure; }, bare(unavailable("rpc-failure")),
       {"providers paseo 5"}, {}},
      {"provider only asks the resolver without a directory", request(Ecosystem::paseo, "claude"), true, nullptr,
       bare(listed({"m1"})), {}, {"models claude -"}},
      {"provider only without a resolver", request(Ecosystem::paseo, "claude"), true,
       [](Reads& r) { r.bind(Ecosystem::paseo, noResolver()); }, bare(unavailable("no-creation-options-source")),
       {}, {}},
      {"a negotiated model read is admitted, then served canonically",
       request(Ecosystem::paseo, "claude", "/nowhere/p/"), true, nullptr,
       ResolvedCreationOptions{listed({"snap"}), life("provider", 4)},
       {"admit paseo /nowhere/p/ 3", "snapshot paseo claude /nowhere/p 5 cacheAllowed"}, {}},
      {"a legacy model read passes the directory as sent", request(Ecosystem::paseo, "claude", "/nowhere/p/"), false,
       nullptr, bare(listed({"opus"})), {"admit paseo /nowhere/p/ 3", "models paseo claude /nowhere/p/ 5"}, {}},
      {"a directory outside the catalog", request(Ecosystem::paseo, "claude", "/x"), true,
       [](Reads& r) { r.pages->admit = DirectoryAdmit::notInCatalog; }, bare(unavailable("directory-not-in-catalog")),
       {"admit paseo /x 3"}, {}},
      {"a catalog that cannot be had", request(Ecosystem::paseo, "claude", "/x"), true,
       [](Reads& r) { r.pages->admit = DirectoryAdmit::catalogUnavailable; }, bare(unavailable("query-failed")),
       {"admit paseo /x 3"}, {}},
      // The binding changes while the page is served: every answer fails.
      {"snapshot of an old epoch", request(Ecosystem::paseo), true,
       [](Reads& r) { r.pages->during = [&r] { r.raiseEpoch(Ecosystem::paseo); }; }, bare(unavailable("query-failed")),
       {"snapshot paseo - - 5 cacheAllowed"}, {}},
      {"outside the catalog of an old epoch", request(Ecosystem::paseo, "claude", "/x"), true,
       [](Reads& r) {
         // Without the epoch change this case would answer "directory-not-in-catalog". The refusal
         // rests on an outdated binding, so the failure of the sample takes precedence over it.
         r.pages->admit = DirectoryAdmit::notInCatalog;
         r.pages->during = [&r] { r.raiseEpoch(Ecosystem::paseo); };
       },
       bare(unavailable("query-failed")), {"admit paseo /x 3"}, {}},
      {"provider only of an old epoch", request(Ecosystem::paseo, "claude"), true,
       [](Reads& r) { r.resolver->during = [&r] { r.raiseEpoch(Ecosystem::paseo); }; },
       bare(unavailable("query-failed")), {}, {"models claude -"}},
      // An ecosystem bound without a creation source.
      {"no registration at all", request(Ecosystem::happy), true,
       [](Reads& r) { r.bind(Ecosystem::happy, unregistered()); },
       bare(unavailable("no-creation-options-source")), {}, {}},
      {"absent source asks the resolver for providers", request(Ecosystem::herdr), true,
       [](Reads& r) { r.bind(Ecosystem::herdr, noSource()); }, bare(listed({"p1"})), {}, {"providers"}},
      {"absent source, gated directory as sent", request(Ecosystem::herdr, "c", "/g/"), true,
       [](Reads& r) { r.bind(Ecosystem::herdr, noSource(std::set<std::string>{"/g/"})); },
       bare(listed({"m1"})), {}, {"models c /g/"}},
      {"absent source, a trailing slash is another directory", request(Ecosystem::herdr, "c", "/g/"), true,
       [](Reads& r) { r.bind(Ecosystem::herdr, noSource(std::set<std::string>{"/g"})); },
       bare(unavailable("directory-not-in-catalog")), {}, {}},
      {"absent source, resolver failure", request(Ecosystem::herdr, "c"), true,
       [](Reads& r) {
         r.bind(Ecosystem::herdr, noSource());
         // An exception with no reason of its own; the read has to turn it into an answer and not
         // let it escape.
         r.resolver->failure = std::make_exception_ptr(std::runtime_error("x"));
       },
       bare(unavailable("query-failed")), {}, {"models c -"}},
      {"absent source, epoch raised while the resolver ran", request(Ecosystem::herdr), true,
       [](Reads& r) {
         r.bind(Ecosystem::herdr, noSource());
         // Raised after the resolver was called and before it returned "p1", so a good list is
         // thrown away because its binding is no longer current.
         r.resolver->during = [&r] { r.raiseEpoch(Ecosystem::herdr); };
       },
       bare(unavailable("query-failed")), {}, {"providers"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reads r;
    // Paseo is bound in all cases; the other ecosystems have no registration unless the setup adds
    // one.
    r.bind(Ecosystem::paseo, {});
    if (c.setup) c.setup(r);
    // Compares payload and life together, so a life that appears on a legacy answer fails the case
    // too.
    EXPECT_EQ(r.resolve(c.request, c.negotiated), c.expected);
    EXPECT_EQ(r.pages->calls, c.pageCalls);
    EXPECT_EQ(r.resolver->calls, c.resolverCalls);
  }
}

// Separates two endings: a lane read that runs out of time gives no answer at all, while the
// fenced read of a binding without a source answers "timeout".
TEST(CreationOptionsReads, DeadlinesEndReadsWithoutAReplyOrWithATimeout) {
  Reads r;
  r.bind(Ecosystem::paseo, notReady());
  // The fake clock moves only when the test advances it, so this instant is still the present in
  // the check that follows.
  const auto now = r.h.clock->monotonicNow();
  // Already past: no answer at all.
  EXPECT_EQ(r.resolve(request(Ecosystem::paseo), true, now), std::nullopt);
  // A lane that does not become ready before the deadline: no answer.
  auto parked = support::spawn(r.h.ioc.get_executor(), [&]() {
    return r.reads->resolve(request(Ecosystem::paseo), true, std::nullopt, now + std::chrono::seconds(2));
  });
  r.h.poll();
  // Shows that the read is waiting for the lane, so what ends it next is the clock and not an
  // early failure.
  EXPECT_FALSE(parked.isDone());
  // Advances to exactly the deadline, which already counts as reached.
  r.h.advance(std::chrono::seconds(2));
  ASSERT_TRUE(parked.isDone());
  EXPECT_EQ(r.h.run(parked.value()), std::nullopt);
  // Neither read got as far as a page.
  EXPECT_TRUE(r.pages->calls.empty());
  // The fenced answer of a source-less binding whose deadline passed.
  CreationSample missing;
  missing.missing = true;
  r.bind(Ecosystem::happy, unregistered());
  // The cutoff equals the present time. The missing registration would otherwise answer
  // "no-creation-options-source", so the deadline is what decides here.
  EXPECT_EQ(r.h.run(r.reads->fencedAbsentOptions(Ecosystem::happy, std::nullopt, std::nullopt, missing,
                                                  r.h.clock->monotonicNow())),
            unavailable("timeout"));
}

// A reply through the engine's own send order is tied to the generation the read began with. The
// first read writes one frame; the second loses its session's generation on the way, and its frame
// is abandoned before the write.
TEST(CreationOptionsReads, RepliesThroughTheSendOrderStayWithTheirSessionGeneration) {
  Reads r;
  r.bind(Ecosystem::paseo, {});
  // A null reply sends the answer through the engine's transports and not to a function of the
  // test. Naming a provider alone keeps the read attached, hence the handle.
  ASSERT_TRUE(r.begin(request(Ecosystem::paseo, "claude"), nullptr));
  r.h.poll();
  {
    // The lock is confined to this block, because the next poll() needs the transports free to
    // write or abandon a frame.
    std::lock_guard lock(r.h.transports->mutex);
    ASSERT_EQ(r.h.transports->written.size(), 1u);
    EXPECT_EQ(parsed(r.h.transports->written[0].plaintext)["options"][0]["id"], "m1");
  }
  // The session renegotiates while the resolver runs: the job's currency test
  // refuses the write.
  r.resolver->during = [&r] {
    engine_fakes::EngineProbe(r.h.core()).editSession(r.conn, [&](Session& s) { s.generation = support::Uuid::random(); });
    r.resolver->during = nullptr;
  };
  // The session still has the old generation when the read begins, so the start is allowed and the
  // change hits it halfway.
  ASSERT_TRUE(r.begin(request(Ecosystem::paseo, "claude"), nullptr));
  r.h.poll();
  std::lock_guard lock(r.h.transports->mutex);
  // Still the one frame of the first read; the second is accounted for by its reason in the
  // abandoned list.
  EXPECT_EQ(r.h.transports->written.size(), 1u);
  EXPECT_EQ(r.h.transports->abandoned, std::vector<std::string>{"requestRetired"});
  // A refused write releases the key just as a finished one does.
  EXPECT_EQ(r.running(), 0u);
}

// Here the generation changes before the read has taken its first step, whereas the test above
// changes it while the resolver is at work.
TEST(CreationOptionsReads, AReadFindingANewGenerationSendsNothing) {
  Reads r;
  r.bind(Ecosystem::paseo, notReady());
  ASSERT_TRUE(r.begin(request(Ecosystem::paseo), r.replyInto()));
  // begin() has recorded the read, but nothing runs until poll(), so the read sees the new
  // generation as soon as it starts.
  engine_fakes::EngineProbe(r.h.core()).editSession(r.conn, [&](Session& s) { s.generation = support::Uuid::random(); });
  r.h.poll();
  EXPECT_TRUE(r.replies.empty());
  // The lane is not ready either, but the key is gone without any wake or deadline, so the read
  // ended by itself and did not park.
  EXPECT_TRUE(r.pages->calls.empty());
  EXPECT_EQ(r.running(), 0u);
}

TEST(CreationOptionsReads, AnUnencodableAnswerIsCountedAndLoggedNotSent) {
  Reads r;
  r.bind(Ecosystem::paseo, {});
  CreationOptionsLife broken = life("model", 1);  // "model" with the providers entry breaks the scope rule
  // Called directly with a payload that is fine in itself, so the broken life is the one cause of
  // the failed encoding.
  r.h.run(r.reads->sendResponse(Ecosystem::paseo, r.key(), listed({"a"}), broken, r.replyInto(), std::nullopt,
                                IngressBinding{}));
  EXPECT_TRUE(r.replies.empty());
  // The failure is visible in two places, this counter and one warning that carries the
  // connection's ID; the reply function is not called.
  EXPECT_EQ(engine_fakes::EngineProbe(r.h.core()).stats().badFrames, 1);
  const auto records = r.h.log->withEvent("downlinkEncodeFailed");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, observability::LogLevel::warning);
  EXPECT_EQ(records[0].corr, r.conn.text());
  EXPECT_EQ(records[0].category, "relay.data");
}

// Takes the provider directory through its outcomes: a value, unsupported, retained with a reason,
// or no answer. The calls show which of them needed a page and whether the lane's or the relay's
// entry was used.
TEST(ProviderDirectory, AnswersByEcosystemBindingAndServedRecord) {
  using Downlink = ProviderStatusDownlink;
  namespace downlink = provider_status_downlink;
  struct Case {
    const char* name;
    Ecosystem eco;
    bool relay;
    std::function<void(Reads&)> setup;
    // For example "value 1 fresh" is one entry with a fresh life, and "unsupported 9 unsupported"
    // is source id 9 followed by the life's refresh word.
    std::string expected;  // the answer's case and reason or refresh; "none" for no answer
    std::vector<std::string> calls;
  };
  const auto describe = [](const std::optional<Downlink>& answer) -> std::string {
    // No answer is a result of its own and not a retained one, so it has its own word.
    if (!answer) return "none";
    if (const auto* value = std::get_if<downlink::Value>(&*answer)) {
      return "value " + std::to_string(value->entries.size()) + " " + value->life.refresh;
    }
    if (const auto* unsupported = std::get_if<downlink::Unsupported>(&*answer)) {
      return "unsupported " + std::to_string(unsupported->life.sourceID) + " " + unsupported->life.refresh;
    }
    // The last case left, so std::get cannot throw as long as the downlink has these three
    // alternatives.
    return "retained " + std::get<downlink::Retained>(*answer).reason;
  };
  // A complete record with one entry, from which single cases change one field. The case of an
  // unsupported membership still prints "fresh" and source 0, as it keeps this record's life,
  // while the ecosystems without provider status get the placeholder's "unsupported".
  ProviderStatusRecord full;
  full.membership = "full";
  full.entries = {ProviderStatusEntry{"claude", "Claude", true, "ready", std::nullopt}};
  full.life = life("provider", 2);
  const std::vector<Case> cases = {
      {"happy has no provider status", Ecosystem::happy, false,
       [](Reads& r) { r.bind(Ecosystem::happy, {}, 9); }, "unsupported 9 unsupported", {}},
      {"herdr without any binding", Ecosystem::herdr, false, nullptr, "unsupported 0 unsupported", {}},
      {"opencode is deferred", Ecosystem::opencode, false, nullptr, "retained opencode-deferred", {}},
      {"paseo without a source", Ecosystem::paseo, false,
       [](Reads& r) { r.bind(Ecosystem::paseo, noSource()); }, "retained no-creation-options-source", {}},
      {"paseo without a registration", Ecosystem::paseo, false,
       [](Reads& r) { r.bind(Ecosystem::paseo, unregistered()); }, "retained no-creation-options-source", {}},
      {"a lane read serves the rich status", Ecosystem::paseo, false, nullptr, "value 1 fresh",
       {"status paseo 5 revalidate"}},
      {"a relay read renews with its lead", Ecosystem::paseo, true, nullptr, "value 1 fresh",
       {"relay paseo 5 revalidate 20000"}},
      {"an unsupported membership", Ecosystem::paseo, false,
       [](Reads& r) { r.pages->status.membership = "unsupported"; }, "unsupported 0 fresh",
       {"status paseo 5 revalidate"}},
      {"a retained record", Ecosystem::paseo, false, [](Reads& r) { r.pages->status.retained = true; },
       "retained query-failed", {"status paseo 5 revalidate"}},
      {"a binding changed while serving", Ecosystem::paseo, false,
       [](Reads& r) { r.pages->during = [&r] { r.raiseEpoch(Ecosystem::paseo); }; }, "retained query-failed",
       {"status paseo 5 revalidate"}},
      {"a closed budget", Ecosystem::paseo, true, [](Reads& r) { r.pages->status.budgetClosed = true; }, "none",
       {"relay paseo 5 revalidate 20000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reads r;
    r.bind(Ecosystem::paseo, {});
    // Set before the setup runs, so that a setup can alter one field of a full record.
    r.pages->status = full;
    if (c.setup) c.setup(r);
    // Far enough ahead that no case in the table ends by time; the fake clock stands still during
    // the read.
    const auto cutoff = r.h.clock->monotonicNow() + std::chrono::seconds(7);
    // The currency test always says yes here, so an empty answer in the table comes from the
    // record, as with the closed budget.
    const auto answer = r.h.run(r.reads->providerDirectory(c.eco, CreationOptionsRead::revalidate, cutoff, c.relay,
                                                           [] { return true; }));
    EXPECT_EQ(describe(answer), c.expected);
    EXPECT_EQ(r.pages->calls, c.calls);
  }
  // A read no longer current, or past its cutoff, answers nothing and serves nothing.
  Reads r;
  r.bind(Ecosystem::paseo, {});
  const auto now = r.h.clock->monotonicNow();
  // This ecosystem needs no page and would answer "unsupported" at once, so the refusal can come
  // from the currency test alone, with a second still left.
  EXPECT_FALSE(r.h.run(r.reads->providerDirectory(Ecosystem::happy, CreationOptionsRead::force,
                                                  now + std::chrono::seconds(1), false, [] { return false; })));
  // The reverse case: the currency test passes and the cutoff equals the present, which already
  // counts as past.
  EXPECT_FALSE(r.h.run(
      r.reads->providerDirectory(Ecosystem::paseo, CreationOptionsRead::force, now, true, [] { return true; })));
  EXPECT_TRUE(r.pages->calls.empty());
}

}  // namespace creation_options_reads_test
