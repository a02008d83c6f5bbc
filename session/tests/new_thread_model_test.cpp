/*
 * Drives the new thread form through its public calls while the test plays the host, the store,
 * the clock and the connection. Reads the form starts are queued in scripts, and the test answers
 * or fails them in the order it wants, which brings out late, stale and overlapping answers. Work
 * proceeds only when the executor is pumped, and timers fire only when the manual clock is
 * advanced and the executor then runs. Most tests settle the form on a selection with a known page
 * first and check the change they make from there.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <stdexcept>

#include "domain/project_creation.h"
#include "session/new_thread_model.h"
#include "session/session_store.h"
#include "support/async_stream.h"
#include "support/error.h"
#include "support/tests/async_test_support.h"

namespace new_thread_model_test {

using namespace varn;
using namespace varn::domain;
using namespace varn::session;
using namespace std::chrono_literals;
using support::Task;
using support::TaskHandle;
using support::Uuid;
using support::testing::finishedValue;
using support::testing::pump;
using Availability = ThreadCreationAvailability;
using Member = NewThreadModel::Member;

// A host read the test answers by hand, in any order.
template <class Answer>
struct Script {
  using Outcome = std::variant<Answer, std::exception_ptr>;
  // One read that waits: what it asked for, and the end through which the test replies.
  struct Call {
    ThreadSelection selection;
    support::StreamContinuation<Outcome> reply;
  };
  // Entries stay after they are answered, so an index keeps meaning the same read for the whole
  // test.
  std::vector<Call> calls;
  // Answers at once when it gives an answer.
  std::function<std::optional<Answer>(const ThreadSelection&)> immediate;
  // Counts immediate answers as well, which leave no entry in `calls`; use this to show that no
  // read took place.
  int count = 0;

  void answer(std::size_t i, Answer a) { calls.at(i).reply.yield(Outcome{std::move(a)}); }
  // The error travels as a value and is thrown again inside the reading coroutine, where a real
  // host failure would surface.
  void fail(std::size_t i, std::exception_ptr e) { calls.at(i).reply.yield(Outcome{std::move(e)}); }
};

// Answers from `immediate` if that gives something; otherwise queues a call and suspends until the
// test replies. The script is held by shared pointer, so a read still waiting keeps it alive.
template <class Answer>
Task<Answer> scripted(std::shared_ptr<Script<Answer>> script, ThreadSelection selection) {
  ++script->count;
  if (script->immediate) {
    if (auto answer = script->immediate(selection)) co_return std::move(*answer);
  }
  auto channel = support::makeAsyncStream<typename Script<Answer>::Outcome>();
  // Queued before the wait below, so that after one pump the test finds the call and can answer
  // it.
  script->calls.push_back({selection, channel.second});
  auto outcome = co_await channel.first.next();
  // A channel that ends without a value counts as a failed read instead of leaving an empty
  // outcome to be taken apart.
  if (!outcome) throw std::runtime_error("script dropped");
  if (auto* error = std::get_if<std::exception_ptr>(&*outcome)) std::rethrow_exception(*error);
  co_return std::get<Answer>(std::move(*outcome));
}

// Plays the store of older drafts: it offers one if the test sets it and records which id and
// revision is discarded. With `fails` set the lookup throws, while discarding still works.
struct Store final : ThreadCreationStore {
  std::optional<NewThreadDraft> legacy;
  bool fails = false;
  std::vector<std::pair<std::string, std::int64_t>> discarded;
  Task<std::optional<NewThreadDraft>> legacyNewThreadDraft() override {
    if (fails) throw std::runtime_error("disk I/O error");
    co_return legacy;
  }
  Task<void> discardNewThreadDraft(std::string id, std::int64_t revision) override {
    discarded.emplace_back(std::move(id), revision);
    co_return;
  }
};

// The machine is always "m". Leaving out the ecosystem or the project gives a draft that is not
// yet complete.
ThreadSelection at(std::string host, std::optional<std::string> eco, std::optional<std::string> project = {}) {
  ThreadSelection s;
  s.hostID = std::move(host);
  s.machineID = "m";
  s.eco = std::move(eco);
  s.projectID = std::move(project);
  return s;
}

// The title repeats the id. A disabled reason makes the option one that can be shown but should
// not be chosen by default.
ThreadOption option(std::string id, bool isDefault = false, std::optional<std::string> disabled = {}) {
  ThreadOption o;
  o.id = id;
  o.title = id;
  o.isDefault = isDefault;
  o.disabledReason = std::move(disabled);
  return o;
}

// `usable` sets both trailing flags of the choice, so a row can be in the ready phase and still
// not be usable.
ProviderChoice row(std::string id, ProviderRowPhase phase = ProviderRowPhase::ready, bool usable = true) {
  return ProviderChoice{option(std::move(id)), phase, usable, usable};
}

// A page that offers everything a complete draft on `s` needs.
Availability pageFor(const ThreadSelection& s) {
  Availability page;
  page.selection = s;
  page.options[ThreadField::host] = {option("h|m"), option("p|paseo|m")};
  page.options[ThreadField::project] = {option("/w"), option("/v")};
  page.options[ThreadField::model] = {option("gpt"), option("big")};
  page.providerChoices = {row("dodiv"), row("claude")};
  // With the membership known, a provider missing from the rows counts as removed and not as still
  // unknown.
  page.providerMembershipKnown = true;
  page.supportsImages = true;
  page.isGit = true;
  page.supportsWorktree = true;
  return page;
}

// Members are shared by every model a test makes from dependencies(), so a second form's reads
// land in the same scripts behind the first one's. Tests with several forms therefore answer the
// last call and not call 0.
struct NewThreadForm : ::testing::Test {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000});
  std::shared_ptr<Store> store = std::make_shared<Store>();
  std::shared_ptr<Script<Availability>> choices = std::make_shared<Script<Availability>>();
  std::shared_ptr<Script<Availability>> revalidations = std::make_shared<Script<Availability>>();
  std::shared_ptr<Script<Availability>> modelRetries = std::make_shared<Script<Availability>>();
  std::shared_ptr<Script<std::string>> submissions = std::make_shared<Script<std::string>>();
  // Identity of the current connection. Assigning a new one plays a reconnect: the form asks for
  // it through a callback, so models already made see the change.
  std::optional<Uuid> link = Uuid::random();
  std::set<std::string> unavailableHosts;
  std::map<std::string, CreationProgress> progressRecords;
  std::vector<CreationProgress> restorable;
  std::map<std::string, NewThreadDraft> submittedDrafts;
  std::optional<NewThreadModel::GitReloadAnswer> gitAnswer;
  std::vector<std::pair<std::string, std::string>> projectValidations;
  int gitReloads = 0;
  // When set, git reloads and observations wait for the test's answer.
  std::shared_ptr<Script<std::optional<NewThreadModel::GitReloadAnswer>>> gitReloadScript;
  std::shared_ptr<Script<NewThreadModel::GitObservationAnswer>> gitObservations =
      std::make_shared<Script<NewThreadModel::GitObservationAnswer>>();
  std::shared_ptr<Script<NewThreadModel::GitObservationAnswer>> gitRevalidations =
      std::make_shared<Script<NewThreadModel::GitObservationAnswer>>();
  bool withGitRevalidation = false;

  // Two kinds of capture matter here. Scripts are captured as shared pointers, so a model keeps
  // the script it was made with; what goes through `this` is looked up at each call, so changes to
  // records, hosts or the link reach existing models. The callbacks that hold `this` must not
  // outlive the fixture.
  NewThreadModel::Dependencies dependencies() {
    NewThreadModel::Dependencies d;
    d.cache = store;
    d.loadChoices = [s = choices](ThreadSelection selection) { return scripted(s, std::move(selection)); };
    d.revalidateProviderChoices = [s = revalidations](ThreadSelection selection) {
      return scripted(s, std::move(selection));
    };
    d.revalidateModelChoices = [s = modelRetries](ThreadSelection selection, Uuid) {
      return scripted(s, std::move(selection));
    };
    d.canRevalidateProvider = [](const std::string&) { return true; };
    // The script's answer is the operation id the host gives for the taken draft.
    d.submit = [s = submissions](NewThreadDraft draft) { return scripted(s, draft.selection); };
    d.progressReader = [this](const std::string& id) -> std::optional<CreationProgress> {
      auto it = progressRecords.find(id);
      if (it == progressRecords.end()) return std::nullopt;
      return it->second;
    };
    d.hostAvailable = [this](const std::string& host) { return !unavailableHosts.contains(host); };
    d.companionHostDisabledReason = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    d.restorableCreations = [this] { return restorable; };
    d.submittedDraft = [this](const std::string& id) -> std::optional<NewThreadDraft> {
      auto it = submittedDrafts.find(id);
      if (it == submittedDrafts.end()) return std::nullopt;
      return it->second;
    };
    d.now = [c = clock] { return c->now(); };
    d.reloadGit = [this]() -> Task<std::optional<NewThreadModel::GitReloadAnswer>> {
      ++gitReloads;
      // Checked at each call, so a test can switch from the fixed gitAnswer to hand-given answers
      // after the model exists.
      if (gitReloadScript) {
        // A reload carries no selection, but the script records one with each call, so an empty
        // one fills the place.
        ThreadSelection none;
        co_return co_await scripted(gitReloadScript, std::move(none));
      }
      co_return gitAnswer;
    };
    d.connectionIdentity = [this] { return link; };
    d.observeGit = [s = gitObservations]() { return scripted(s, ThreadSelection{}); };
    d.canRevalidateGit = [](const std::string&) { return true; };
    // Decided while the dependencies are built: a test has to set the flag first and then make its
    // model anew, because the fixture's own model already exists by then.
    if (withGitRevalidation) {
      d.revalidateGit = [s = gitRevalidations](std::function<bool()>) { return scripted(s, ThreadSelection{}); };
    }
    d.validateProject = [this](std::string host, std::string name) -> Task<std::string> {
      // Records the request, which lets a test show that a refused name did not get as far as the
      // host.
      projectValidations.emplace_back(host, name);
      co_return "/home/u/Projects/" + name;
    };
    d.createProject = [](std::string, std::string, std::string expected) -> Task<std::string> { co_return expected; };
    return d;
  }

  // Has to stay below the members above: they are initialised in order of declaration, and
  // dependencies() reads scripts and flags from them.
  std::shared_ptr<NewThreadModel> model = NewThreadModel::make(dependencies(), clock, ioc.get_executor());

  // Cancelled timers end only once the executor runs again.
  void TearDown() override {
    model.reset();
    pump(ioc);
  }

  // Runs the task to its end or to its first unanswered read, so its call can be looked up in a
  // script right after this returns.
  template <class T>
  TaskHandle<T> start(Task<T> task) {
    auto handle = support::spawn(ioc.get_executor(), std::move(task));
    pump(ioc);
    return handle;
  }
  // Moving the clock makes sleepers due; the pump then runs what they wake, including reads they
  // start.
  void advance(support::Duration by) {
    clock->advance(by);
    pump(ioc);
  }
  // Puts the draft on `s` and applies `page` for it.
  void settle(const ThreadSelection& s, Availability page) {
    model->usePreset(s, std::nullopt, std::nullopt);
    // The page takes on whatever selection was asked for, so it is not dropped as an answer for
    // another selection.
    choices->immediate = [page](const ThreadSelection& asked) -> std::optional<Availability> {
      auto answer = page;
      answer.selection = asked;
      return answer;
    };
    finishedValue(ioc, start(model->retryChoices(std::nullopt)));
    // Later reads wait for the test again. A test that wants immediate answers sets its own
    // function after settling.
    choices->immediate = nullptr;
  }
  // The draft settled on `s`, its git reloads waiting for the test's answer;
  // gives a fresh page for them, whose one branch is "dev".
  Availability withScriptedGitReloads(const ThreadSelection& s) {
    settle(s, pageFor(s));
    // Set after settling and seen by the existing model, because reloadGit looks the script up at
    // each call.
    gitReloadScript = std::make_shared<Script<std::optional<NewThreadModel::GitReloadAnswer>>>();
    auto fresh = pageFor(s);
    fresh.options[ThreadField::branch] = {option("dev")};
    return fresh;
  }
};

// Has project, provider and model, which together with a page from pageFor() makes a draft ready
// to submit.
ThreadSelection complete(std::optional<std::string> eco = {}) {
  auto s = at("h", std::move(eco), "/w");
  s.providerID = "dodiv";
  s.modelID = "gpt";
  return s;
}

TEST_F(NewThreadForm, AFreshModelHasItsOwnDraftAndLoadDiscardsTheLegacyOne) {
  auto other = NewThreadModel::make(dependencies(), clock, ioc.get_executor());
  // The prefix "new-thread-" has 11 characters, which leaves 36, the length of a UUID in its usual
  // text form.
  EXPECT_EQ(model->draft().id.size(), 47u);
  EXPECT_TRUE(model->draft().id.starts_with("new-thread-"));
  EXPECT_NE(model->draft().id, other->draft().id);

  NewThreadDraft legacy;
  legacy.id = "old";
  legacy.revision = 3;
  legacy.text = "stale";
  store->legacy = legacy;
  choices->immediate = [](const ThreadSelection& s) { return std::optional(pageFor(s)); };
  finishedValue(ioc, start(model->load()));
  // Discarded by id and revision, and the old text is not taken into the new draft.
  EXPECT_EQ(store->discarded, (std::vector<std::pair<std::string, std::int64_t>>{{"old", 3}}));
  EXPECT_EQ(model->draft().text, "");
  EXPECT_TRUE(model->availability().has_value());

  // A store that fails does not stop the choices load.
  store->fails = true;
  finishedValue(ioc, start(other->load()));
  EXPECT_TRUE(other->availability().has_value());
  // One choices read for each of the two loads, the one with the failing store included.
  EXPECT_EQ(choices->count, 2);
}

TEST_F(NewThreadForm, OnlyTheNewestOfOverlappingReadsIsAppliedAndOwnsTheFlags) {
  model->usePreset(at("h", std::nullopt), std::nullopt, std::nullopt);
  auto first = start(model->selectProject("/w"));
  auto second = start(model->selectProject("/v"));
  ASSERT_EQ(choices->calls.size(), 2u);
  auto late = pageFor(choices->calls[0].selection);
  // The second read answers first. Its page is applied and the flag goes down at once, although
  // the first read is still unanswered, because the newest read alone owns the flag.
  choices->answer(1, pageFor(choices->calls[1].selection));
  pump(ioc);
  EXPECT_FALSE(model->choicesInFlight());
  EXPECT_EQ(model->availability()->selection.projectID, "/v");
  // The first answers last, and its failure would set nothing either.
  choices->fail(0, std::make_exception_ptr(std::runtime_error("host gone")));
  pump(ioc);
  EXPECT_TRUE(first.isDone());
  EXPECT_FALSE(model->choicesLoadFailed());
  EXPECT_EQ(model->availability()->selection.projectID, "/v");

  // While the second of two reads is outstanding the flag stays up.
  auto third = start(model->selectProject("/w"));
  auto fourth = start(model->selectProject("/v"));
  choices->answer(2, pageFor(choices->calls[2].selection));
  pump(ioc);
  EXPECT_TRUE(model->choicesInFlight());
  EXPECT_EQ(model->availability()->selection.projectID, "/v");  // the stale page was dropped
  choices->answer(3, pageFor(choices->calls[3].selection));
  pump(ioc);
  EXPECT_FALSE(model->choicesInFlight());
}

// A Paseo page does not depend on the model, so one read for "big" still serves a draft on "gpt".
// For the other two cases a differing model makes the page one for another selection.
TEST_F(NewThreadForm, APageForAnotherSelectionIsDroppedExceptAPaseoModelChange) {
  struct Case {
    std::optional<std::string> eco;
    bool applied;
  };
  for (const auto& c : {Case{"paseo", true}, Case{std::nullopt, false}, Case{"opencode", false}}) {
    // A fresh form for each case, so that a page applied in one case cannot be mistaken for the
    // next one's.
    auto form = NewThreadModel::make(dependencies(), clock, ioc.get_executor());
    auto s = complete(c.eco);
    form->usePreset(s, std::nullopt, std::nullopt);
    auto task = start(form->retryChoices(std::nullopt));
    auto answered = s;
    answered.modelID = "big";  // the host read the page before the model changed
    choices->answer(choices->calls.size() - 1, pageFor(answered));
    pump(ioc);
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(form->availability().has_value(), c.applied);
    if (c.applied) {
      // The page is kept, but its selection is changed to the draft's, so that the two agree
      // again.
      EXPECT_EQ(form->availability()->selection.modelID, "gpt");
    }
    EXPECT_FALSE(form->choicesInFlight());
  }
}

TEST_F(NewThreadForm, APaseoModelChangeNeedsNoReadButOthersDo) {
  for (const auto& eco : {std::optional<std::string>("paseo"), std::optional<std::string>()}) {
    const auto s = complete(eco);
    settle(s, pageFor(s));
    // Compared with a base count, since settling makes reads of its own.
    const int reads = choices->count;
    choices->immediate = [](const ThreadSelection& asked) { return std::optional(pageFor(asked)); };
    finishedValue(ioc, start(model->selectModel("big")));
    choices->immediate = nullptr;
    EXPECT_EQ(model->draft().selection.modelID, "big");
    EXPECT_EQ(model->availability()->selection, model->draft().selection);
    // No further read for Paseo, one for the draft without an ecosystem.
    EXPECT_EQ(choices->count, reads + (eco ? 0 : 1));
  }
}

TEST_F(NewThreadForm, AProviderNoticePreemptsARunningModelRetry) {
  auto s = complete("paseo");
  auto page = pageFor(s);
  // A retry is scheduled when the page names the model as retryable and carries the connection on
  // which that was found.
  page.retryableFields = {ThreadField::model};
  page.modelRetryConnectionID = link;
  settle(s, page);
  auto observations = std::make_shared<Script<std::optional<Availability>>>();
  {
    // The fixture leaves observeProviderChoices unset, so this test makes its own model with it
    // and settles again, the new model having no page yet.
    auto d = dependencies();
    d.observeProviderChoices = [observations](ThreadSelection selection, Availability) {
      return scripted(observations, std::move(selection));
    };
    model = NewThreadModel::make(std::move(d), clock, ioc.get_executor());
    settle(s, page);
  }
  model->setProviderPageActive(true, false);
  // One second is the first step of the model retry, so this starts the read that the notice will
  // interrupt.
  advance(1s);
  ASSERT_EQ(modelRetries->calls.size(), 1u);
  EXPECT_TRUE(model->pageRevalidationInFlight());
  const auto generation = model->generation();
  model->providerStatusChanged("h", [] { return true; });
  // One step of the generation marks the running read as abandoned; its answer will no longer
  // match. The flags fall at once, without waiting for that answer.
  EXPECT_EQ(model->generation(), generation + 1);
  EXPECT_FALSE(model->choicesInFlight());
  EXPECT_FALSE(model->pageRevalidationInFlight());
  ASSERT_TRUE(model->scheduledPageWake());
  EXPECT_EQ(model->scheduledPageWake()->kind, NewThreadModel::PageWake::Kind::providerNotice);
  pump(ioc);
  ASSERT_EQ(observations->calls.size(), 1u);
  // Only provider facts are taken from the answer.
  auto answer = pageFor(s);
  answer.providerChoices = {row("dodiv"), row("claude", ProviderRowPhase::removed)};
  answer.options[ThreadField::model] = {option("other")};
  observations->answer(0, answer);
  pump(ioc);
  EXPECT_EQ(model->providerChoice("claude")->phase, ProviderRowPhase::removed);
  // The answer offered "other" as the only model, yet the page's models are as they were, while
  // the removed provider row was taken over.
  EXPECT_EQ(model->availability()->options.at(ThreadField::model), page.options.at(ThreadField::model));
  // The retry, still due, runs again; the abandoned read's answer is dropped.
  ASSERT_EQ(modelRetries->calls.size(), 2u);
  auto late = page;
  late.options[ThreadField::model] = {option("stale")};
  // Answers the abandoned read first, with a model named "stale" that must not show up, and then
  // the retry that replaced it.
  modelRetries->answer(0, late);
  modelRetries->answer(1, page);
  pump(ioc);
  EXPECT_FALSE(model->choicesInFlight());
  EXPECT_EQ(model->availability()->options.at(ThreadField::model), page.options.at(ThreadField::model));
}

TEST_F(NewThreadForm, ACancelledReadIsNoFailureButOtherErrorsAre) {
  struct Case {
    std::exception_ptr error;
    bool failed;
  };
  // A cancellation leaves the form waiting for the project, as nothing has gone wrong. The other
  // two errors set the failure flag and offer a retry for the same field.
  const Case cases[] = {{support::cancellationError(), false},
                        {std::make_exception_ptr(std::runtime_error("reset")), true},
                        {std::make_exception_ptr(support::Error(ThreadCreationError::unsupported)), true}};
  for (const auto& c : cases) {
    auto form = NewThreadModel::make(dependencies(), clock, ioc.get_executor());
    auto task = start(form->selectHost("h|m"));
    ASSERT_FALSE(choices->calls.empty());
    // The script is shared by the forms of the loop, so the newest call is the one this form made.
    choices->fail(choices->calls.size() - 1, c.error);
    pump(ioc);
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(form->choicesLoadFailed(), c.failed);
    EXPECT_FALSE(form->choicesInFlight());
    EXPECT_EQ(form->submissionReadiness(),
              c.failed ? SubmissionReadiness{submission_readiness::Retry{ThreadField::project}}
                       : SubmissionReadiness{submission_readiness::Waiting{ThreadField::project}});
  }
}

TEST_F(NewThreadForm, DefaultModelAdoption) {
  struct Case {
    std::vector<ThreadOption> models;
    std::optional<std::string> chosen;
  };
  // An enabled default is taken: "b", although "a" comes first. Two enabled models without a
  // default leave the choice open, a single enabled one is taken, and a default that is disabled
  // is not.
  const Case cases[] = {
      {{option("a", false, "off"), option("b", true)}, "b"},
      {{option("a"), option("b")}, std::nullopt},
      {{option("a")}, "a"},
      {{option("a", true, "off")}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = complete();
    s.modelID.reset();
    // The thinking option belonged to no chosen model; adopting a model has to clear it.
    s.thinkingOptionID = "deep";
    auto page = pageFor(s);
    page.options[ThreadField::model] = c.models;
    settle(s, page);
    EXPECT_EQ(model->draft().selection.modelID, c.chosen);
    if (c.chosen) {
      EXPECT_EQ(model->draft().selection.thinkingOptionID, std::nullopt);
      EXPECT_EQ(model->availability()->selection, model->draft().selection);
    }
  }
  // A model already chosen stays.
  auto page = pageFor(complete());
  page.options[ThreadField::model] = {option("big", true), option("gpt")};
  // Keeping "gpt" although "big" is the default must leave the revision alone too, or an untouched
  // draft would look edited.
  const auto revision = model->draft().revision;
  settle(complete(), page);
  EXPECT_EQ(model->draft().selection.modelID, "gpt");
  EXPECT_EQ(model->draft().revision, revision);
}

// The page read lists "/w" and "/v", the notice "/w" and "/new". On one connection the notice,
// which came during the read, replaces the page's older list. After a reconnect it belongs to the
// earlier connection, and the page's own list stands.
TEST_F(NewThreadForm, AProjectNoticeCountsOnlyOnTheConnectionTheReadStartedOn) {
  const auto s = at("h", std::nullopt, "/w");
  for (const bool reconnect : {false, true}) {
    model->usePreset(s, std::nullopt, std::nullopt);
    choices->immediate = nullptr;
    auto page = pageFor(s);
    settle(s, page);
    auto task = start(model->retryChoices(ThreadField::host));
    ASSERT_TRUE(model->choicesInFlight());
    model->threadCatalogChanged("h", "happy", true, false, std::vector{option("/w"), option("/new")}, [] { return true; });
    // Changed between the notice and the answer, so the read ends on another connection than it
    // started on.
    if (reconnect) link = Uuid::random();
    choices->answer(choices->calls.size() - 1, page);
    pump(ioc);
    EXPECT_TRUE(task.isDone());
    const auto& projects = model->availability()->options.at(ThreadField::project);
    // Both lists have two entries, so the size alone proves nothing and the last id tells which
    // one was kept.
    EXPECT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects.back().id, reconnect ? "/v" : "/new");
  }
}

TEST_F(NewThreadForm, ACatalogWithoutTheChosenProjectWithdrawsItAndAbandonsTheRead) {
  const auto s = at("h", std::nullopt, "/w");
  settle(s, pageFor(s));
  model->setProviderPageActive(true, false);
  auto task = start(model->retryChoices(ThreadField::host));
  const auto generation = model->generation();
  model->threadCatalogChanged("h", "happy", true, false, std::vector{option("/v")}, [] { return true; });
  // The running read was started for a project that is no longer listed, so it is given up at once
  // and the project is shown as unselected with an error.
  EXPECT_EQ(model->generation(), generation + 1);
  EXPECT_FALSE(model->choicesInFlight());
  EXPECT_TRUE(model->projectDirectoryWithdrawn());
  EXPECT_TRUE(model->loadingFields().empty());
  EXPECT_EQ(model->error(ThreadField::project),
            (ThreadValidationError{ThreadField::project, ThreadValidationCode::selectProject}));
  EXPECT_EQ(model->selectedOptionID(ThreadField::project), std::nullopt);
  // The abandoned read answers: dropped. The recovery read restores the project once listed again.
  choices->answer(0, pageFor(s));
  pump(ioc);
  EXPECT_TRUE(model->projectDirectoryWithdrawn());
  ASSERT_EQ(choices->calls.size(), 2u);  // the catalog recovery
  // The recovery read began after the catalog arrived, so its page may restore the project.
  choices->answer(1, pageFor(s));
  pump(ioc);
  EXPECT_FALSE(model->projectDirectoryWithdrawn());
  EXPECT_TRUE(task.isDone());
  // A catalog of another ecosystem is not this draft's.
  model->threadCatalogChanged("h", "paseo", true, false, std::vector{option("/v")}, [] { return true; });
  EXPECT_FALSE(model->projectDirectoryWithdrawn());
}

// Follows a submission through its ends: taken by the host, withheld, failed, refused for the
// host, and incomplete. In the first the draft stays locked, while withheld and failed ones give
// it back for editing.
TEST_F(NewThreadForm, SubmissionReadinessAndItsOutcomes) {
  const auto s = complete();
  settle(s, pageFor(s));
  EXPECT_EQ(model->submissionReadiness(), SubmissionReadiness{submission_readiness::Ready{}});

  // The host takes the draft; the store has no record yet.
  auto sent = start(model->submit());
  EXPECT_EQ(model->submissionReadiness(), SubmissionReadiness{submission_readiness::Locked{}});
  // progressRecords has no entry for this id, so the form has to show a running creation from the
  // id alone.
  submissions->answer(0, "OPERATION-123456789");
  EXPECT_TRUE(finishedValue(ioc, sent));
  ASSERT_TRUE(model->creation().progress());
  EXPECT_EQ(model->creation().progress()->id, "OPERATION-123456789");
  EXPECT_TRUE(model->creation().creating());
  EXPECT_FALSE(model->canEditDraft());
  EXPECT_FALSE(model->creation().showsCreationEnvironment());
  // The environment shows one second after the start, not at once; advancing the clock by exactly
  // that second ends the waiting reveal.
  EXPECT_EQ(model->creation().creationEnvironmentRevealAt(), clock->now().addingSeconds(1));
  auto reveal = start(model->revealCreationEnvironment(*model->creation().creationEnvironmentRevealAt()));
  advance(1s);
  EXPECT_TRUE(reveal.isDone());
  EXPECT_TRUE(model->creation().showsCreationEnvironment());

  // Withheld: false, nothing flagged. Another failure: flagged and passed on.
  for (const bool withheld : {true, false}) {
    auto form = NewThreadModel::make(dependencies(), clock, ioc.get_executor());
    // Puts the new form where settle() and the checks below look for it. The former one moves into
    // `form` and is released at the end of the round.
    std::swap(model, form);
    settle(s, pageFor(s));
    auto task = start(model->submit());
    submissions->fail(submissions->calls.size() - 1,
                      withheld ? std::make_exception_ptr(support::Error(ThreadCreationError::withheld))
                               : std::make_exception_ptr(std::runtime_error("socket closed")));
    if (withheld) {
      EXPECT_FALSE(finishedValue(ioc, task));
    } else {
      // The error reaches the caller and is also remembered as a failed takeover, whereas a
      // withheld submission ends quietly with false.
      EXPECT_THROW(finishedValue(ioc, task), std::runtime_error);
    }
    EXPECT_EQ(model->takeoverFailed(), !withheld);
    EXPECT_FALSE(model->submitting());
    EXPECT_FALSE(model->creation().progress());
    EXPECT_TRUE(model->canEditDraft());
  }

  // A host that cannot be used: the submission throws; a missing project is shown.
  unavailableHosts.insert("h");
  // This throws before any host call, unlike a missing project, which gives false and puts an
  // error on the field.
  EXPECT_THROW(finishedValue(ioc, start(model->submit())), support::Error);
  unavailableHosts.clear();
  auto noProject = s;
  noProject.projectID.reset();
  auto page = pageFor(noProject);
  settle(noProject, page);
  EXPECT_FALSE(finishedValue(ioc, start(model->submit())));
  EXPECT_EQ(model->errors(), (std::vector{ThreadValidationError{ThreadField::project, ThreadValidationCode::selectProject}}));
}

TEST_F(NewThreadForm, ReadinessWaitsForTheFieldItLacks) {
  // `change` spoils one aspect of a page that would otherwise be ready, and `expected` is what the
  // form then reports.
  struct Case {
    std::function<void(Availability&)> change;
    SubmissionReadiness expected;
  };
  using namespace submission_readiness;
  const Case cases[] = {
      {[](Availability& p) {
         // Model and provider are both loading. The provider is named, since the models cannot be
         // settled before it.
         p.loadingFields = {ThreadField::model};
         p.providerChoices.front().phase = ProviderRowPhase::loading;
       },
       Waiting{ThreadField::provider}},
      {[](Availability& p) { p.retryableFields = {ThreadField::project}; }, Retry{ThreadField::project}},
      {[](Availability& p) { p.retryableFields = {ThreadField::model}; }, Retry{ThreadField::model}},
      {[](Availability& p) { p.importingImageCount = 1; }, ImportingImages{}},
      {[](Availability& p) { p.providerStatusConnectionID = Uuid::random(); }, Retry{ThreadField::provider}},
      {[](Availability& p) { p.providerVerifiedUntil = support::Instant{} - 1s; }, Retry{ThreadField::provider}},
      {[](Availability& p) {
         // The verification has run out, which alone would ask for a retry as in the case before.
         // The invalid field outranks it, because asking again would not help an unsupported
         // provider.
         p.providerVerifiedUntil = support::Instant{} - 1s;
         p.invalidFields[ThreadField::provider] = "providerStatus.unsupported";
       },
       Invalid{{{ThreadField::provider, ThreadValidationCode::providerUnavailable}}}},
  };
  const auto s = complete();
  for (const auto& c : cases) {
    auto page = pageFor(s);
    c.change(page);
    settle(s, page);
    model->closeSelector();
    EXPECT_EQ(model->submissionReadiness(), c.expected) << model->submissionReadiness().index();
  }
}

// Takes one form through a timeout, an unconfirmed read, a success and a rejected directory, each
// building on what the one before left behind.
TEST_F(NewThreadForm, GitReloadAnswersAreAppliedOnlyWhileCurrent) {
  const auto s = at("h", std::nullopt, "/w");
  auto page = pageFor(s);
  page.options[ThreadField::branch] = {option("main")};
  settle(s, page);
  auto fresh = pageFor(s);
  fresh.options[ThreadField::branch] = {option("main"), option("dev")};

  // A timeout is recorded, without touching the page; it disappears with the connection.
  gitAnswer = NewThreadModel::GitReloadAnswer{fresh, false, GitRefreshFailure::timeout};
  finishedValue(ioc, start(model->reloadGit()));
  EXPECT_EQ(model->gitRetryFailure(), GitRefreshFailure::timeout);
  EXPECT_EQ(model->availability()->options.at(ThreadField::branch).size(), 1u);
  const auto old = link;
  // The failure belongs to the connection it happened on. Under a new identity it is hidden, and
  // putting the old one back lets the test go on.
  link = Uuid::random();
  EXPECT_EQ(model->gitRefreshFailure(), std::nullopt);
  link = old;

  // unconfirmed also marks the mode retryable; a success merges the branches.
  gitAnswer = NewThreadModel::GitReloadAnswer{fresh, false, GitRefreshFailure::unconfirmed};
  finishedValue(ioc, start(model->reloadGit()));
  EXPECT_TRUE(model->availability()->retryableFields.contains(ThreadField::mode));
  gitAnswer = NewThreadModel::GitReloadAnswer{fresh, true, std::nullopt};
  // Merging brings the second branch, clears the retry mark on the mode along with the failure,
  // and passes on the flag about forcing.
  finishedValue(ioc, start(model->reloadGit()));
  EXPECT_EQ(model->availability()->options.at(ThreadField::branch).size(), 2u);
  EXPECT_FALSE(model->availability()->retryableFields.contains(ThreadField::mode));
  EXPECT_TRUE(model->gitForceUnsupported());
  EXPECT_EQ(model->gitRetryFailure(), std::nullopt);

  // The host rejects the directory: the withdrawn page, and expiry parked.
  gitAnswer = NewThreadModel::GitReloadAnswer{fresh, false, GitRefreshFailure::directoryRejected};
  finishedValue(ioc, start(model->reloadGit()));
  // Withdrawing empties the branches, since they came from a directory the host no longer accepts,
  // and the expiry is parked so that no timer keeps asking about it.
  EXPECT_TRUE(model->projectDirectoryWithdrawn());
  EXPECT_TRUE(model->isGitExpiryParked());
  EXPECT_TRUE(model->availability()->options.at(ThreadField::branch).empty());
}

TEST_F(NewThreadForm, AGitReloadAnsweredAfterAReconnectOrANewerReloadChangesNothing) {
  const auto s = at("h", std::nullopt, "/w");
  const Availability fresh = withScriptedGitReloads(s);
  const NewThreadModel::GitReloadAnswer failed{fresh, false, GitRefreshFailure::timeout};
  const NewThreadModel::GitReloadAnswer merged{fresh, false, std::nullopt};

  auto reload = start(model->reloadGit());
  // The timeout below now comes from a connection that is gone, so it must not be recorded as this
  // one's failure.
  link = Uuid::random();  // the host reconnected while it read
  gitReloadScript->answer(0, failed);
  pump(ioc);
  EXPECT_TRUE(reload.isDone());
  EXPECT_FALSE(model->failedGitRead());

  // Of two reloads only the later one applies.
  auto older = start(model->reloadGit());
  auto newer = start(model->reloadGit());
  // Call 0 was the reload above, so 1 is the older and 2 the newer. The newer one answers first,
  // and the late failure of the older must neither show nor undo its branches.
  gitReloadScript->answer(2, merged);
  gitReloadScript->answer(1, failed);
  pump(ioc);
  EXPECT_TRUE(older.isDone() && newer.isDone());
  EXPECT_FALSE(model->failedGitRead());
  EXPECT_EQ(model->availability()->options.at(ThreadField::branch), std::vector{option("dev")});
}

TEST_F(NewThreadForm, AGitReadShowsAsInProgressUntilItIsAnsweredFailsOrIsCancelled) {
  const auto s = at("h", std::nullopt, "/w");
  const Availability fresh = withScriptedGitReloads(s);
  enum class End { answered, failed, cancelled };
  for (const End end : {End::answered, End::failed, End::cancelled}) {
    // The index the next reload will get; the script keeps the calls of earlier rounds.
    const std::size_t call = gitReloadScript->calls.size();
    auto reload = start(model->reloadGit());
    ASSERT_EQ(gitReloadScript->calls.size(), call + 1);
    EXPECT_TRUE(model->gitReadInProgress()) << static_cast<int>(end);
    if (end == End::answered) gitReloadScript->answer(call, NewThreadModel::GitReloadAnswer{fresh, false, std::nullopt});
    if (end == End::failed) gitReloadScript->fail(call, std::make_exception_ptr(std::runtime_error("host gone")));
    // No answer is given here: cancelling alone has to end the read and take the sign of progress
    // away.
    if (end == End::cancelled) reload.cancel();
    pump(ioc);
    EXPECT_TRUE(reload.isDone()) << static_cast<int>(end);
    EXPECT_FALSE(model->gitReadInProgress()) << static_cast<int>(end);
  }
  // The branch came with the first round; the failed and the cancelled reload left it in place.
  EXPECT_EQ(model->availability()->options.at(ThreadField::branch), std::vector{option("dev")});

  // The read after a change notice shows too, until its answer (here a failure) lands.
  model->setProviderPageActive(true, false);
  model->gitFactsChanged("h", std::nullopt, "m", "/w", *link);
  pump(ioc);
  ASSERT_EQ(gitObservations->calls.size(), 1u);
  EXPECT_TRUE(model->gitReadInProgress());
  gitObservations->answer(0, {std::nullopt, GitRefreshFailure::timeout});
  pump(ioc);
  EXPECT_FALSE(model->gitReadInProgress());
  // An observation that fails is recorded like a failed reload, although nobody asked for it by
  // hand.
  EXPECT_EQ(model->gitRefreshFailure(), GitRefreshFailure::timeout);
}

TEST_F(NewThreadForm, GitChangeNoticesAreObservedOneAtATime) {
  const auto s = at("h", std::nullopt, "/w");
  settle(s, pageFor(s));
  model->setProviderPageActive(true, false);
  // A notice over another connection, or for another directory, is not this page's.
  model->gitFactsChanged("h", std::nullopt, "m", "/w", Uuid::random());
  model->gitFactsChanged("h", std::nullopt, "m", "/v", *link);
  pump(ioc);
  EXPECT_EQ(gitObservations->count, 0);

  model->gitFactsChanged("h", std::nullopt, "m", "/w", *link);
  pump(ioc);
  ASSERT_EQ(gitObservations->calls.size(), 1u);
  // The running read may have looked at the directory before this change, so its answer cannot be
  // relied on and another read has to follow it.
  model->gitFactsChanged("h", std::nullopt, "m", "/w", *link);  // waits for the first
  pump(ioc);
  EXPECT_EQ(gitObservations->calls.size(), 1u);
  auto first = pageFor(s);
  first.options[ThreadField::branch] = {option("one")};
  gitObservations->answer(0, {first, std::nullopt});
  pump(ioc);
  // The first answer is dropped (a newer notice waits), and the second starts.
  EXPECT_FALSE(model->availability()->options.contains(ThreadField::branch));
  ASSERT_EQ(gitObservations->calls.size(), 2u);
  auto second = pageFor(s);
  second.options[ThreadField::branch] = {option("two")};
  gitObservations->answer(1, {second, std::nullopt});
  pump(ioc);
  EXPECT_EQ(model->availability()->options.at(ThreadField::branch), std::vector{option("two")});
}

TEST_F(NewThreadForm, AnExpiredGitPageWithoutSourceParksUntilTheHostReconnects) {
  // Has to come before the model is made again, as dependencies() adds the revalidation callback
  // only when this is set.
  withGitRevalidation = true;
  model = NewThreadModel::make(dependencies(), clock, ioc.get_executor());
  const auto s = at("h", std::nullopt, "/w");
  auto page = pageFor(s);
  // Ten seconds from now the page's git facts run out, which is what the scheduled wake is for.
  page.gitRevalidationDeadline = clock->monotonicNow() + 10s;
  settle(s, page);
  model->setProviderPageActive(true, false);
  ASSERT_TRUE(model->scheduledPageWake());
  EXPECT_EQ(model->scheduledPageWake()->kind, NewThreadModel::PageWake::Kind::gitExpiry);
  advance(10s);
  ASSERT_EQ(gitRevalidations->calls.size(), 1u);
  // Without a source, asking again would give the same answer, so the expiry is parked and no wake
  // stays scheduled.
  gitRevalidations->answer(0, {std::nullopt, GitRefreshFailure::noSource});
  pump(ioc);
  EXPECT_TRUE(model->isGitExpiryParked());
  EXPECT_EQ(model->gitRefreshFailure(), GitRefreshFailure::noSource);
  EXPECT_FALSE(model->scheduledPageWake());
  // A full minute passes and the count stays at one: the parked page does not poll.
  advance(60s);
  EXPECT_EQ(gitRevalidations->calls.size(), 1u);

  // Over a new connection the page is revalidated at once.
  link = Uuid::random();
  model->providerHostReconnected("h");
  pump(ioc);
  EXPECT_FALSE(model->isGitExpiryParked());
  ASSERT_EQ(gitRevalidations->calls.size(), 2u);
  auto fresh = pageFor(s);
  fresh.options[ThreadField::branch] = {option("main")};
  gitRevalidations->answer(1, {fresh, std::nullopt});
  pump(ioc);
  EXPECT_EQ(model->availability()->options.at(ThreadField::branch), std::vector{option("main")});
  EXPECT_EQ(model->gitRefreshFailure(), std::nullopt);
}

TEST_F(NewThreadForm, BranchAndModeInputsTheFormIgnores) {
  const auto s = at("h", std::nullopt, "/w");
  settle(s, pageFor(s));
  choices->immediate = [](const ThreadSelection& asked) { return std::optional(pageFor(asked)); };
  struct Case {
    std::string name;
    std::string base;
  };
  // The names break git's rules for branch names: a reserved word, a leading dash, two dots, and a
  // ".lock" ending, also within a path. The last name is fine, but its base is blank.
  for (const auto& c : {Case{"HEAD", "main"}, Case{"-x", "main"}, Case{"a..b", "main"}, Case{"x.lock", "main"},
                        Case{"a/b.lock/c", "main"}, Case{"ok", "  \n"}}) {
    finishedValue(ioc, start(model->setNewBranch(c.name, c.base)));
    EXPECT_EQ(model->newBranchName(), std::nullopt) << c.name;
  }
  finishedValue(ioc, start(model->selectMode("sideways")));
  // None of the ignored inputs counted as an edit, so the revision is still 0.
  EXPECT_EQ(model->draft().revision, 0);
  // The base is trimmed: " main\n" is stored as "main", which lets the selectBranch call below
  // recognise it as the current one.
  finishedValue(ioc, start(model->setNewBranch("feature", " main\n")));
  EXPECT_EQ(model->newBranchName(), "feature");
  EXPECT_EQ(model->draft().selection.baseRef, "main");
  // The current base branch again drops the request for a new branch.
  finishedValue(ioc, start(model->selectBranch("main")));
  EXPECT_EQ(model->newBranchName(), std::nullopt);
  // One step for asking for the new branch and one for dropping it.
  EXPECT_EQ(model->draft().revision, 2);
}

TEST_F(NewThreadForm, TheProviderRowDecidesTheProviderError) {
  struct Case {
    std::vector<ProviderChoice> rows;
    bool membershipKnown;
    std::optional<ThreadValidationCode> code;
  };
  using Code = ThreadValidationCode;
  // A loading row gives no error yet, unavailable or failed ones do, and a removed one has its own
  // code. If the provider is not listed, it counts as removed only when the membership is known,
  // since otherwise the list may be incomplete.
  const Case cases[] = {
      {{row("dodiv")}, true, std::nullopt},
      {{row("dodiv", ProviderRowPhase::ready, false)}, true, Code::providerUnavailable},
      {{row("dodiv", ProviderRowPhase::loading)}, true, std::nullopt},
      {{row("dodiv", ProviderRowPhase::unavailable)}, true, Code::providerUnavailable},
      {{row("dodiv", ProviderRowPhase::discoveryFailed)}, true, Code::providerUnavailable},
      {{row("dodiv", ProviderRowPhase::removed)}, true, Code::providerRemoved},
      {{row("claude")}, true, Code::providerRemoved},
      {{row("claude")}, false, std::nullopt},
  };
  const auto s = complete();
  for (const auto& c : cases) {
    auto page = pageFor(s);
    page.providerChoices = c.rows;
    page.providerMembershipKnown = c.membershipKnown;
    settle(s, page);
    const auto shown = model->error(ThreadField::provider);
    // The missing error becomes nullopt, so cases with and without an error use the same
    // comparison.
    EXPECT_EQ(shown ? std::optional(shown->code) : std::nullopt, c.code);
  }
}

TEST_F(NewThreadForm, OnlyARunningCreationWithItsDraftCanBeResumed) {
  CreationProgress running;
  running.id = "op1";
  running.startedAt = clock->now();
  // Copied from the running one, so the two differ by id and phase alone and the phase must be
  // what rules it out.
  CreationProgress done = running;
  done.id = "op2";
  done.phase = CreationProgress::Succeeded{ConversationKey{"h", "a"}};
  restorable = {running, done};
  NewThreadDraft stored;
  stored.id = "new-thread-stored";
  stored.text = "resume me";
  submittedDrafts["op1"] = stored;
  // The finished creation has a stored draft too, so its refusal below cannot be put down to a
  // missing one.
  submittedDrafts["op2"] = stored;
  // Reads the restorable list anew; the model was made before the test filled it.
  model->refreshProgress();
  EXPECT_EQ(model->creation().restorableCreations(), std::vector{running});
  EXPECT_FALSE(model->resumeCreation("op2"));
  EXPECT_FALSE(model->resumeCreation("op3"));
  EXPECT_TRUE(model->canEditDraft());
  EXPECT_TRUE(model->resumeCreation("op1"));
  // The form's own draft is replaced by the stored one, id included, and stays locked because the
  // creation is still running.
  EXPECT_EQ(model->draft(), stored);
  EXPECT_EQ(model->creation().progress(), running);
  EXPECT_FALSE(model->canEditDraft());
  EXPECT_EQ(model->submissionReadiness(), SubmissionReadiness{submission_readiness::Locked{}});
  // Refused the second time, as the form already follows a creation.
  EXPECT_FALSE(model->resumeCreation("op1"));
}

TEST_F(NewThreadForm, TimersOfAReleasedModelDoNothing) {
  auto s = complete("paseo");
  auto page = pageFor(s);
  // Two times are set, and the wake goes by the revalidation deadline at 10s, before the
  // verification ends at 20s, so there is time to renew it.
  page.providerRevalidationDeadline = clock->monotonicNow() + 10s;
  page.providerVerifiedUntil = clock->monotonicNow() + 20s;
  settle(s, page);
  model->setProviderPageActive(true, false);
  ASSERT_TRUE(model->scheduledPageWake());
  EXPECT_EQ(model->scheduledPageWake()->kind, NewThreadModel::PageWake::Kind::providerExpiry);

  // While it lives, the wake revalidates the page.
  advance(10s);
  ASSERT_EQ(revalidations->count, 1);
  auto answer = page;
  answer.providerRevalidationDeadline = clock->monotonicNow() + 30s;
  revalidations->answer(0, answer);
  pump(ioc);
  EXPECT_FALSE(model->pageRevalidationInFlight());
  // The new deadline counts from the moment of the answer, so the wake moves on with each renewed
  // page.
  EXPECT_EQ(model->scheduledPageWake()->at, clock->monotonicNow() + 30s);

  std::weak_ptr<NewThreadModel> weak = model;
  model.reset();
  pump(ioc);
  // Expiring here shows that the sleeping timer does not own the model; otherwise a closed form
  // would stay alive until the timer fired.
  EXPECT_TRUE(weak.expired());
  advance(60s);
  // The clock passes the deadline that was still scheduled, and neither a read nor a sleeper is
  // left over.
  EXPECT_EQ(revalidations->count, 1);
  EXPECT_EQ(clock->pendingSleepers(), 0u);
}

// A failed revalidation in the background must not look like a failed choices load: the page
// stays, the provider alone is marked, and another attempt is set for 30 seconds later.
TEST_F(NewThreadForm, AFailedProviderRevalidationMarksTheProviderRetryable) {
  auto s = complete("paseo");
  auto page = pageFor(s);
  page.providerRevalidationDeadline = clock->monotonicNow() + 5s;
  settle(s, page);
  model->setProviderPageActive(true, false);
  advance(5s);
  ASSERT_EQ(revalidations->calls.size(), 1u);
  EXPECT_EQ(model->submissionReadiness(), SubmissionReadiness{submission_readiness::Ready{}});  // a revalidation does not block
  revalidations->fail(0, std::make_exception_ptr(std::runtime_error("timed out")));
  pump(ioc);
  EXPECT_FALSE(model->choicesLoadFailed());
  EXPECT_TRUE(model->availability()->retryableFields.contains(ThreadField::provider));
  EXPECT_EQ(model->availability()->providerRevalidationDeadline, clock->monotonicNow() + 30s);
}

TEST_F(NewThreadForm, ModelRetriesBackOffWhileTheHostReportsModelsRetryable) {
  auto s = complete("paseo");
  auto page = pageFor(s);
  page.retryableFields = {ThreadField::model};
  page.modelRetryConnectionID = link;
  settle(s, page);
  model->setProviderPageActive(true, false);
  std::vector<support::Duration> waits;
  auto last = clock->monotonicNow();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(model->scheduledPageWake());
    ASSERT_EQ(model->scheduledPageWake()->kind, NewThreadModel::PageWake::Kind::modelRetry);
    const auto due = model->scheduledPageWake()->at;
    // Measured from the previous answer, since each wait begins when the host has said again that
    // the models are not ready.
    waits.push_back(due - last);
    advance(due - clock->monotonicNow());
    ASSERT_EQ(modelRetries->calls.size(), static_cast<std::size_t>(i + 1));
    last = clock->monotonicNow();
    // The same page, with the model still retryable, moves the retry on to its next step.
    modelRetries->answer(i, page);
    pump(ioc);
  }
  EXPECT_EQ(waits, (std::vector<support::Duration>{1s, 2s, 5s, 10s, 30s, 30s}));
  // Models confirmed: no retry left.
  auto confirmed = page;
  confirmed.retryableFields.clear();
  // A page without retryable fields ends the schedule altogether instead of leaving it at the 30
  // second step.
  settle(s, confirmed);
  EXPECT_FALSE(model->modelRetry());
}

TEST_F(NewThreadForm, EnvironmentReadsAndProjectCreation) {
  settle(at("h", std::nullopt), pageFor(at("h", std::nullopt)));
  using Failure = ProjectCreation::Failure;
  // Starts the task itself and tells whether it ended with the given code. Other exception types
  // pass through to the test.
  const auto failsWith = [&](auto task, Failure code) {
    try {
      finishedValue(ioc, start(std::move(task)));
    } catch (const support::Error& e) {
      return e.is(code);
    }
    return false;
  };
  // An option the form does not offer: no host read at all.
  const int reads = choices->count;
  // The form offers "h|m" and "p|paseo|m"; "x|m" is neither, so it is refused from the page at
  // hand.
  EXPECT_TRUE(failsWith(model->readEnvironment("x|m", false), Failure::unavailable));
  EXPECT_EQ(choices->count, reads);

  auto empty = pageFor(at("h", std::nullopt));
  empty.options[ThreadField::project] = {};
  empty.supportsProjectCreation = true;
  // Answers with the selection asked for, so the environment read and the later read after the
  // project's creation both get a matching page.
  choices->immediate = [empty](const ThreadSelection& asked) {
    auto p = empty;
    p.selection = asked;
    return std::optional(p);
  };
  const auto directory = finishedValue(ioc, start(model->readEnvironment("h|m", false)));
  EXPECT_TRUE(directory.allowsProjectCreation);
  // ".." would name the parent directory. It is refused before the host is asked, as the empty
  // list below shows.
  EXPECT_TRUE(failsWith(model->validateProject("..", directory), Failure::invalidName));
  EXPECT_TRUE(projectValidations.empty());
  const auto where = finishedValue(ioc, start(model->validateProject("demo", directory)));
  EXPECT_EQ(where, "/home/u/Projects/demo");
  // The location has to be the one validation gave, "/home/u/Projects/demo"; a relative path is
  // turned down.
  EXPECT_TRUE(failsWith(model->createProject("demo", directory, "Projects/demo"), Failure::locationUnavailable));
  finishedValue(ioc, start(model->createProject("demo", directory, where)));
  // The new project is selected at once, and its name serves as the title while the page's list,
  // still empty, cannot provide one.
  EXPECT_EQ(model->draft().selection.projectID, "/home/u/Projects/demo");
  EXPECT_EQ(model->presetProjectTitle(), "demo");
}

TEST_F(NewThreadForm, WritesThatChangeNothingTellNoObserver) {
  std::vector<Member> told;
  model->observe([&](Member m) { told.push_back(m); });
  model->updateText("");
  model->setAttachments({});
  // No import is running, so the count must stay at 0 and not fall below it.
  model->endImageImport();
  model->closeSelector();
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(model->importingImageCount(), 0);
  model->updateText("hi");
  EXPECT_EQ(told, std::vector{Member::draft});
  // One real change, one notice and one step of the revision; the four calls before it left no
  // trace.
  EXPECT_EQ(model->draft().revision, 1);
}

TEST_F(NewThreadForm, HostChoicesMoveTheDraftAsTheOptionIdSays) {
  auto s = complete("paseo");
  s.approvalModeID = "auto";
  s.thinkingOptionID = "deep";
  s.hostID = "p";
  model->usePreset(s, std::nullopt, std::nullopt);
  choices->immediate = [](const ThreadSelection& asked) { return std::optional(pageFor(asked)); };
  const auto revision = model->draft().revision;
  // The same host and machine, another ecosystem: project, provider and model stay.
  finishedValue(ioc, start(model->selectHost("p|happy|m")));
  EXPECT_EQ(model->draft().selection.eco, "happy");
  EXPECT_EQ(model->draft().selection.projectID, "/w");
  EXPECT_EQ(model->draft().selection.modelID, "gpt");
  EXPECT_EQ(model->draft().selection.approvalModeID, std::nullopt);
  EXPECT_EQ(model->draft().revision, revision + 1);
  // Another host starts over; an id without a bar is ignored.
  finishedValue(ioc, start(model->selectHost("h|x|m")));
  EXPECT_EQ(model->draft().selection.hostID, "h");
  EXPECT_EQ(model->draft().selection.machineID, "x|m");
  EXPECT_EQ(model->draft().selection.projectID, std::nullopt);
  const int reads = choices->count;
  finishedValue(ioc, start(model->selectHost("nobar")));
  // The option that is already chosen causes no read, like the id without a bar.
  finishedValue(ioc, start(model->selectHost("h|x|m")));
  EXPECT_EQ(choices->count, reads);
}

}  // namespace new_thread_model_test
