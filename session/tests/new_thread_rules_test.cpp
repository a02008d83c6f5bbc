/*
 * Checks the decisions behind the form for a new thread: how a host option id is written and read
 * back, when provider facts are due for a refresh, which selections count as the same, which
 * fields show as loading, when a default model may be filled in, and which readiness states leave
 * the send action open. The clock reading is an argument, so no test has to wait. Several tests go
 * on changing one page or draft between expectations, so the order of their statements matters.
 */
#include <gtest/gtest.h>

#include "session/new_thread_rules.h"

namespace new_thread_rules_test {

using namespace varn;
using namespace varn::domain;
using namespace varn::session;
using namespace std::chrono_literals;
namespace rules = session::new_thread_rules;

// Sets just the three fields that a host option id is made from; a test that needs a provider or
// model sets it on the result.
ThreadSelection selection(std::optional<std::string> host, std::optional<std::string> eco,
                          std::optional<std::string> machine) {
  ThreadSelection s;
  s.hostID = std::move(host);
  s.eco = std::move(eco);
  s.machineID = std::move(machine);
  return s;
}

TEST(NewThreadRules, HostOptionIdsJoinAndSplitAtBars) {
  EXPECT_EQ(rules::hostOptionID(selection("h", "paseo", "m")), "h|paseo|m");
  // A missing machine still leaves the bar after "paseo". Without it the id would read "h|paseo",
  // the form for a machine with no eco.
  EXPECT_EQ(rules::hostOptionID(selection("h", "paseo", std::nullopt)), "h|paseo|");
  EXPECT_EQ(rules::hostOptionID(selection("h", std::nullopt, "m")), "h|m");
  // The host is the one part that can't be left out: without it there is no id.
  EXPECT_EQ(rules::hostOptionID(selection(std::nullopt, "paseo", "m")), std::nullopt);
  using Option = rules::HostOption;
  EXPECT_EQ(rules::parseHostOption("h|paseo|m"), (Option{"h", "paseo", "m"}));
  // The middle part is taken as an eco only if it is a known one. "x" is not, so all that follows
  // the first bar becomes the machine, "x|m".
  EXPECT_EQ(rules::parseHostOption("h|x|m"), (Option{"h", std::nullopt, "x|m"}));
  EXPECT_EQ(rules::parseHostOption("h|m"), (Option{"h", std::nullopt, "m"}));
  EXPECT_EQ(rules::parseHostOption("h"), (Option{"h", std::nullopt, ""}));
  // A known eco is not split off when a third bar follows: the whole rest, "paseo|m|n", is the
  // machine.
  EXPECT_EQ(rules::parseHostOption("h|paseo|m|n"), (Option{"h", std::nullopt, "paseo|m|n"}));
  EXPECT_EQ(rules::parseHostOption("h|herdr|"), (Option{"h", "herdr", ""}));
}

TEST(NewThreadRules, ProviderRefreshDeadlines) {
  const MonotonicInstant now{100s};
  struct Case {
    std::optional<MonotonicInstant> verifiedUntil;
    bool retryable;
    std::optional<std::chrono::nanoseconds> lead;
    MonotonicInstant expected;
  };
  // With no end time, or one already reached, the wait is 30s. Otherwise the refresh comes ahead
  // of the end, but not too soon and not after the end: 60s gives 48s, 12s early; 20s would give
  // 8s but is held at 10s; 5s stays 5s. A given lead of 10s turns 20s into 10s, and 8s into 3s. A
  // retryable result waits for the full 60s.
  const std::vector<Case> cases = {
      {std::nullopt, false, std::nullopt, now + 30s},
      {now, false, std::nullopt, now + 30s},
      {now + 5s, false, std::nullopt, now + 5s},
      {now + 20s, false, std::nullopt, now + 10s},
      {now + 60s, false, std::nullopt, now + 48s},
      {now + 60s, true, std::nullopt, now + 60s},
      {now + 8s, false, 10s, now + 3s},
      {now + 2s, false, 10s, now + 2s},
      {now + 20s, false, 10s, now + 10s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules::providerRefreshDeadline(c.verifiedUntil, c.retryable, now, c.lead), c.expected);
  }
}

TEST(NewThreadRules, ScopesAndReadsCompareTheRightFields) {
  ThreadSelection paseo = selection("h", "paseo", "m");
  paseo.modelID = "a";
  ThreadSelection otherModel = paseo;
  otherModel.modelID = "b";
  // For "paseo" a change of model needs no new read; for "happy", below, it does.
  EXPECT_TRUE(rules::sameSelectionForRead(paseo, otherModel));
  ThreadSelection happy = selection("h", "happy", "m");
  happy.modelID = "a";
  ThreadSelection happyOther = happy;
  happyOther.modelID = "b";
  EXPECT_FALSE(rules::sameSelectionForRead(happy, happyOther));
  // The two now differ in provider and model, yet share a provider scope, since that scope takes
  // in neither field.
  happyOther.providerID = "p";
  EXPECT_TRUE(rules::sameProviderScope(happy, happyOther));
  EXPECT_FALSE(rules::sameModelScope(happy, happyOther));
  EXPECT_EQ(GitPageScope::of(happy), (GitPageScope{"h", "happy", "m", std::nullopt}));
}

TEST(NewThreadRules, ProviderRowsDecideLoadingAndDefaultModels) {
  ThreadCreationAvailability page;
  page.selection.providerID = "p";
  page.loadingFields = {ThreadField::provider, ThreadField::project};
  EXPECT_EQ(rules::providerLoadingFields(page), page.loadingFields);  // membership unknown, no rows
  ThreadSelection draft = page.selection;
  EXPECT_TRUE(rules::canAdoptDefaultModel(draft, page));
  page.invalidFields[ThreadField::provider] = std::string(ThreadCreationAvailability::providerUnsupportedMarker);
  EXPECT_FALSE(rules::canAdoptDefaultModel(draft, page));
  page.invalidFields.clear();

  ProviderChoice row;
  row.option.id = "p";
  row.phase = ProviderRowPhase::loading;
  // Switched on and selectable from the start, so that the phase is what changes the answers
  // below.
  row.enabled = row.selectable = true;
  page.providerChoices = {row};
  page.loadingFields = {ThreadField::project};
  // The row of the selected provider outweighs the page's own set: a loading row adds the provider
  // field, though the page doesn't list it.
  EXPECT_EQ(rules::providerLoadingFields(page), (std::set<ThreadField>{ThreadField::project, ThreadField::provider}));
  EXPECT_FALSE(rules::canAdoptDefaultModel(draft, page));
  page.providerChoices[0].phase = ProviderRowPhase::ready;
  page.loadingFields.insert(ThreadField::provider);
  // The reverse case: the page lists the provider as loading, but the ready row takes it out
  // again.
  EXPECT_EQ(rules::providerLoadingFields(page), std::set<ThreadField>{ThreadField::project});
  EXPECT_TRUE(rules::canAdoptDefaultModel(draft, page));
  page.retryableFields = {ThreadField::model};
  EXPECT_FALSE(rules::canAdoptDefaultModel(draft, page));
  page.retryableFields.clear();
  // A model already in the draft is never replaced by the default.
  draft.modelID = "m";
  EXPECT_FALSE(rules::canAdoptDefaultModel(draft, page));
  draft.modelID.reset();
  page.loadingFields = {ThreadField::model};
  EXPECT_FALSE(rules::canAdoptDefaultModel(draft, page));
}

TEST(NewThreadRules, OnlyInvalidAndReadyDraftsAllowTheSendAction) {
  namespace r = session::submission_readiness;
  EXPECT_TRUE(allowsSendAction(r::Invalid{{ThreadValidationError{ThreadField::host, ThreadValidationCode::selectHost}}}));
  // The kind of state decides, not its content: an empty list of errors still allows the action.
  EXPECT_TRUE(allowsSendAction(r::Invalid{}));
  EXPECT_TRUE(allowsSendAction(r::Ready{}));
  for (const SubmissionReadiness& other : std::vector<SubmissionReadiness>{
           r::Waiting{ThreadField::model}, r::Retry{ThreadField::provider}, r::HostUnavailable{},
           r::ImportingImages{}, r::Locked{}}) {
    EXPECT_FALSE(allowsSendAction(other));
  }
}

}  // namespace new_thread_rules_test
