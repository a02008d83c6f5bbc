/*
 * Checks the rules for starting a new thread: how changing a host, project or provider resets
 * dependent choices, which validation errors a draft gets, and which project choices are derived
 * from existing conversations. Most tests start from chosen(), a complete draft, and settled(),
 * the availability that makes it valid, then alter one aspect. Validation judges a draft only
 * against an availability that carries the same selection and has finished loading, so the two
 * objects have to be kept in step.
 */
#include <gtest/gtest.h>

#include "domain/thread_creation_rules.h"
#include "support/clock.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace thread_creation_rules_test {

using Code = ThreadValidationCode;
using F = ThreadField;
using Errors = std::vector<ThreadValidationError>;

// The id doubles as the title, which matters below where project names are compared with catalog
// titles.
ThreadOption option(std::string id, std::optional<std::string> disabled = std::nullopt,
                    std::vector<ThinkingStop> stops = {}) {
  return ThreadOption{id, id, std::nullopt, std::move(disabled), false, std::nullopt, std::move(stops)};
}

// Every required choice is made and nothing optional is set, so this draft validates without
// errors against settled().
NewThreadDraft chosen() {
  NewThreadDraft d;
  d.id = "d1";
  d.selection.hostID = "h";
  d.selection.machineID = "m";
  d.selection.projectID = "/w/app";
  d.selection.providerID = "claude";
  d.selection.modelID = "opus";
  return d;
}

// Copies the draft's selection, because validation ignores an availability that belongs to another
// selection. A test that changes the draft afterwards must copy it again.
ThreadCreationAvailability settled(const NewThreadDraft& draft) {
  ThreadCreationAvailability a;
  a.selection = draft.selection;
  // Marks the provider list as complete. Only then does a missing provider count as removed rather
  // than unavailable.
  a.providerMembershipKnown = true;
  a.providerChoices = {ProviderChoice{option("claude"), ProviderRowPhase::ready, true, true}};
  // One usable model with a single thinking stop, and one that is listed but disabled, so both
  // kinds of unavailable model can be tested: disabled and absent.
  a.options[F::model] = {option("opus", std::nullopt, {{"high", "High", false}}), option("old", "retired")};
  a.supportsImages = true;
  return a;
}

// The defaults pass validation: a JPEG of 10 bytes. Tests override only the property they want
// rejected.
InputAttachment image(std::string id, std::int64_t bytes = 10, std::string mime = "image/jpeg") {
  InputAttachment a;
  a.id = std::move(id);
  a.outboxKey = "o/" + a.id;
  a.mimeType = std::move(mime);
  a.byteSize = bytes;
  return a;
}

TEST(ThreadCreationAvailability, DerivedFlagsAndEquality) {
  ThreadCreationAvailability a;
  EXPECT_FALSE(a.supportsProjectCreation || a.initialGitReadFailed);
  // The marker counts only as an exact match on the project field. A trailing blank, or the same
  // text under branch, does not mean a withdrawn project.
  a.invalidFields[F::project] = "directory-not-in-catalog";
  EXPECT_TRUE(a.projectWithdrawn());
  a.invalidFields[F::project] = "directory-not-in-catalog ";
  EXPECT_FALSE(a.projectWithdrawn());
  a.invalidFields = {{F::branch, "directory-not-in-catalog"}};
  EXPECT_FALSE(a.projectWithdrawn());
  // The same pattern for the provider: the reason text is recognized under the provider field and
  // ignored under project.
  a.invalidFields = {{F::provider, "providerStatus.unsupported"}};
  EXPECT_TRUE(a.providerDirectoryUnsupported());
  a.invalidFields = {{F::project, "providerStatus.unsupported"}};
  EXPECT_FALSE(a.providerDirectoryUnsupported());

  auto b = a;
  b.providerVerifiedUntil = support::Instant{std::chrono::seconds(5)};
  EXPECT_NE(a, b);
  auto c = settled(chosen());
  auto d = c;
  d.providerChoices.push_back(ProviderChoice{option("dodiv"), ProviderRowPhase::loading, true, true});
  auto e = d;
  // The order of provider choices is part of equality, so a reordered list is a change.
  std::reverse(e.providerChoices.begin(), e.providerChoices.end());
  EXPECT_NE(d, e);
  // For loading fields the order of insertion does not matter: model then host equals host then
  // model.
  c.loadingFields = {F::model, F::host};
  auto f = settled(chosen());
  f.loadingFields.insert(F::host);
  f.loadingFields.insert(F::model);
  EXPECT_EQ(c, f);

  EXPECT_EQ(support::encodeJsonText(F::branch), R"("branch")");
  EXPECT_EQ(support::decodeJsonText<ThreadField>(R"("images")"), F::images);
  // Field names are matched exactly, case included, and an unknown name throws instead of mapping
  // to a default.
  EXPECT_THROW(support::decodeJsonText<ThreadField>(R"("image")"), support::DecodeError);
  EXPECT_THROW(support::decodeJsonText<ThreadField>(R"("Host")"), support::DecodeError);
}

TEST(ThreadCreationRules, SelectHostProjectProvider) {
  auto draft = chosen();
  // Fills in everything that a selection change could reset, so that each lost or kept value shows
  // up below.
  draft.selection.mode = ThreadWorkMode::worktree;
  draft.selection.baseRef = "main";
  draft.selection.thinkingOptionID = "high";
  draft.text = "first";
  draft.attachments = {image("i")};

  auto same = draft;
  // Selecting the current host and machine is a no-op: the whole draft compares equal, its
  // revision included.
  ThreadCreationRules::selectHost("h", "m", same);
  EXPECT_EQ(same, draft);
  auto otherMachine = draft;
  // The same host with another machine counts as a change. The expected selection holds just the
  // two ids, so project, provider, model, mode, base and thinking option all fall back to their
  // defaults, while text and attachments survive.
  ThreadCreationRules::selectHost("h", "m2", otherMachine);
  ThreadSelection expected;
  expected.hostID = "h";
  expected.machineID = "m2";
  EXPECT_EQ(otherMachine.selection, expected);
  EXPECT_EQ(otherMachine.revision, 1);
  EXPECT_EQ(otherMachine.text, "first");
  EXPECT_EQ(otherMachine.attachments, draft.attachments);

  auto project = draft;
  ThreadCreationRules::selectProject("/w/app", project);
  EXPECT_EQ(project, draft);
  // Mode and base branch depend on the project and are reset. Provider and model are kept, but the
  // thinking option is dropped all the same.
  ThreadCreationRules::selectProject("/w/other", project);
  EXPECT_EQ(project.selection.mode, ThreadWorkMode::local);
  EXPECT_EQ(project.selection.baseRef, std::nullopt);
  EXPECT_EQ(project.selection.thinkingOptionID, std::nullopt);
  EXPECT_EQ(project.selection.providerID, "claude");
  EXPECT_EQ(project.selection.modelID, "opus");
  EXPECT_EQ(project.revision, 1);

  auto provider = draft;
  // Reselecting the current provider changes nothing, even though another model is offered: "opus"
  // is not replaced by "m9".
  ThreadCreationRules::selectProvider("claude", "m9", {"m9"}, provider);
  EXPECT_EQ(provider, draft);
  // The preferred "m2" is not in the list, but a list with one entry leaves no choice, so "m1" is
  // taken. The branch choice does not depend on the provider and stays.
  ThreadCreationRules::selectProvider("dodiv", "m2", {"m1"}, provider);
  EXPECT_EQ(provider.selection.modelID, "m1");
  EXPECT_EQ(provider.selection.thinkingOptionID, std::nullopt);
  EXPECT_EQ(provider.selection.baseRef, "main");
  // With two models and neither of them preferred, nothing is picked and the user has to choose.
  ThreadCreationRules::selectProvider("codex", "m2", {"m1", "m3"}, provider);
  EXPECT_EQ(provider.selection.modelID, std::nullopt);
  // Here the preferred model is in the list, so it is taken although there are several.
  ThreadCreationRules::selectProvider("claude", "m1", {"m1", "m3"}, provider);
  EXPECT_EQ(provider.selection.modelID, "m1");
  // Three real changes were made; the no-op at the start did not count.
  EXPECT_EQ(provider.revision, 3);
}

TEST(ThreadCreationRules, ValidationWaitsForItsOwnSettledAvailability) {
  NewThreadDraft empty;
  // This availability carries the selection of chosen(), not that of the empty draft. No errors
  // here means not judged yet, not valid.
  auto stale = settled(chosen());
  EXPECT_TRUE(ThreadCreationRules::validationErrors(empty, stale).empty());
  auto loading = settled(chosen());
  // A single loading field, even one unrelated to the missing choices, holds back all errors.
  loading.loadingFields = {F::images};
  EXPECT_TRUE(ThreadCreationRules::validationErrors(chosen(), loading).empty());
  EXPECT_TRUE(ThreadCreationRules::validationErrors(chosen(), settled(chosen())).empty());

  // A default availability has the same empty selection as the empty draft and nothing loading, so
  // validation goes ahead and reports every missing choice, from host to model.
  ThreadCreationAvailability legacy;
  EXPECT_EQ(ThreadCreationRules::validationErrors(empty, legacy),
            (Errors{{F::host, Code::selectHost}, {F::project, Code::selectProject}, {F::provider, Code::selectAgent},
                    {F::model, Code::selectModel}}));
  // When the provider list failed and can be retried, the provider error becomes
  // providerUnavailable, and the missing model is no longer reported since it could not be chosen
  // yet.
  legacy.retryableFields = {F::provider};
  EXPECT_EQ(ThreadCreationRules::validationErrors(empty, legacy),
            (Errors{{F::host, Code::selectHost}, {F::project, Code::selectProject}, {F::provider, Code::providerUnavailable}}));
}

TEST(ThreadCreationRules, ValidationCases) {
  // A row edits a valid draft and availability in place, so the expected errors stem from that
  // edit alone. An empty list means the edit is acceptable.
  struct Case {
    const char* name;
    std::function<void(NewThreadDraft&, ThreadCreationAvailability&)> change;
    Errors expected;
  };
  // Some errors hide others. An unsupported worktree reports the mode but not the missing base,
  // and a provider unsupported for the directory hides the missing model, while a provider that is
  // still loading does not. Without a model list, a stray thinking option adds its own error under
  // the model field. For images, four is the limit, the size of 5242880 bytes is still accepted,
  // and a running import is reported even with no attachments.
  const Case cases[] = {
      {"withdrawn project",
       [](auto&, auto& a) { a.invalidFields[F::project] = std::string(ThreadCreationAvailability::projectWithdrawnMarker); },
       {{F::project, Code::selectProject}}},
      {"worktree without base",
       [](auto& d, auto& a) { d.selection.mode = ThreadWorkMode::worktree; d.selection.baseRef = ""; a.isGit = true; a.supportsWorktree = true; },
       {{F::branch, Code::selectBranch}}},
      {"worktree where unsupported",
       [](auto& d, auto& a) { d.selection.mode = ThreadWorkMode::worktree; a.isGit = true; },
       {{F::mode, Code::worktreeUnsupported}}},
      {"provider unsupported for the directory",
       [](auto& d, auto& a) { d.selection.modelID.reset(); a.invalidFields[F::provider] = "providerStatus.unsupported"; },
       {{F::provider, Code::providerUnavailable}}},
      {"provider gone from a complete list",
       [](auto& d, auto&) { d.selection.providerID = "gone"; },
       {{F::provider, Code::providerRemoved}}},
      {"provider missing from an incomplete list",
       [](auto& d, auto& a) { d.selection.providerID = "gone"; a.providerMembershipKnown = false; },
       {{F::provider, Code::providerUnavailable}}},
      {"provider loading, no model",
       [](auto& d, auto& a) { d.selection.modelID.reset(); a.providerChoices[0].phase = ProviderRowPhase::loading; },
       {{F::provider, Code::providerUnavailable}, {F::model, Code::selectModel}}},
      {"provider removed",
       [](auto&, auto& a) { a.providerChoices[0].phase = ProviderRowPhase::removed; },
       {{F::provider, Code::providerRemoved}}},
      {"provider switched off",
       [](auto&, auto& a) { a.providerChoices[0].enabled = false; },
       {{F::provider, Code::providerUnavailable}}},
      {"no provider chosen",
       [](auto& d, auto&) { d.selection.providerID.reset(); },
       {{F::provider, Code::selectAgent}}},
      {"no model list, no model",
       [](auto& d, auto& a) { d.selection.modelID.reset(); a.options.erase(F::model); },
       {{F::model, Code::selectModel}}},
      {"no model list, a model",
       [](auto&, auto& a) { a.options.erase(F::model); },
       {{F::model, Code::modelUnavailable}}},
      {"no model list, no model, a thinking option",
       [](auto& d, auto& a) { d.selection.modelID.reset(); d.selection.thinkingOptionID = "high"; a.options.erase(F::model); },
       {{F::model, Code::selectModel}, {F::model, Code::thinkingOptionUnavailable}}},
      {"disabled model",
       [](auto& d, auto&) { d.selection.modelID = "old"; },
       {{F::model, Code::modelUnavailable}}},
      {"unknown model",
       [](auto& d, auto&) { d.selection.modelID = "nope"; },
       {{F::model, Code::modelUnavailable}}},
      {"model list failed",
       [](auto&, auto& a) { a.retryableFields = {F::model}; },
       {{F::model, Code::modelUnavailable}}},
      {"offered thinking option",
       [](auto& d, auto&) { d.selection.thinkingOptionID = "high"; },
       {}},
      {"thinking option of another model",
       [](auto& d, auto&) { d.selection.thinkingOptionID = "low"; },
       {{F::model, Code::thinkingOptionUnavailable}}},
      {"four valid images", [](auto& d, auto&) { d.attachments = {image("1"), image("2"), image("3"), image("4", 5242880)}; },
       {}},
      {"five images",
       [](auto& d, auto&) { d.attachments = {image("1"), image("2"), image("3"), image("4"), image("5")}; },
       {{F::images, Code::imagesOverLimit}}},
      {"importing without attachments", [](auto&, auto& a) { a.importingImageCount = 1; },
       {{F::images, Code::imagesStillImporting}}},
      {"images not taken", [](auto& d, auto& a) { d.attachments = {image("1")}; a.supportsImages = false; },
       {{F::images, Code::imagesUnsupported}}},
      {"empty image", [](auto& d, auto&) { d.attachments = {image("1", 0)}; }, {{F::images, Code::imagesInvalid}}},
      {"GIF image", [](auto& d, auto&) { d.attachments = {image("1", 10, "image/gif")}; },
       {{F::images, Code::imagesInvalid}}},
      {"blank remote reference",
       [](auto& d, auto&) {
         // An uploaded image must have a remote reference with visible text; three blanks count as
         // none.
         auto a = image("1");
         a.state = InputAttachmentState::uploaded;
         a.remoteRef = "   ";
         d.attachments = {a};
       },
       {{F::images, Code::imagesInvalid}}},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so one row's edits cannot leak into the next.
    auto draft = chosen();
    auto available = settled(draft);
    c.change(draft, available);
    // Needed after the edit: for a row that changed the draft's selection, the availability would
    // otherwise belong to another selection, and validation would return no errors whatever the
    // row expects.
    available.selection = draft.selection;
    // Compares whole lists, so the order of errors matters as well as their content.
    EXPECT_EQ(ThreadCreationRules::validationErrors(draft, available), c.expected) << c.name;
  }
}

// The host goes into both the summary and the project key, which keeps the two consistent. Without
// an identity the association keeps its default value.
AgentSummary conversation(std::string id, std::string host, std::optional<ProjectIdentity> identity,
                          std::optional<std::string> directory) {
  AgentSummary a;
  a.id = std::move(id);
  a.hostID = host;
  if (identity) a.projectAssociation = ProjectAssociationKnown{ProjectKey{host, "m", *identity, std::nullopt}};
  a.projectDirectory = std::move(directory);
  return a;
}

TEST(ThreadCreationRules, PaseoProjectOptions) {
  // The catalog entry has "/w/known" as both id and title, so a conversation can collide with it
  // through its project name or through its directory.
  const std::vector catalog{option("/w/known")};
  // Conversations 1 to 3 share a project but not a directory. Of the others only number 4 yields
  // an option: the rest have a relative path, collide with the catalog, belong to another host,
  // are identified by location, have an empty project id, or hold a NUL in the path. That last
  // path needs its explicit length of 6, or the string would end at the NUL.
  const std::vector agents{
      conversation("1", "h", ProjectIdentityProjectID{"app"}, "/w/old"),
      conversation("2", "h", ProjectIdentityProjectID{"app"}, "/w/app"),
      conversation("3", "h", ProjectIdentityProjectID{"app"}, "/w/old"),
      conversation("4", "h", ProjectIdentityProjectID{"zeta"}, "/z/q"),
      conversation("5", "h", ProjectIdentityProjectID{"beta"}, "w/beta"),     // relative
      conversation("6", "h", ProjectIdentityProjectID{"/w/known"}, "/w/x"),   // a catalog title
      conversation("7", "h", ProjectIdentityProjectID{"gamma"}, "/w/known"),  // a catalog id
      conversation("8", "other", ProjectIdentityProjectID{"delta"}, "/d"),
      conversation("9", "h", ProjectIdentityLocation{"/w/loc"}, "/w/loc"),
      conversation("10", "h", ProjectIdentityProjectID{""}, "/w/e"),
      conversation("11", "h", ProjectIdentityProjectID{"nul"}, std::string("/w/n\0x", 6)),
  };
  const auto result = ThreadCreationRules::paseoProjectOptions(catalog, agents, "h");
  // One catalog entry, kept first and unchanged, plus one option each for "app" and "zeta".
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0], catalog[0]);
  // The directory becomes the id and the project id the title. For "app" it is neither the first
  // directory seen nor the most frequent one, since "/w/old" is both.
  EXPECT_EQ(result[1], (ThreadOption{"/w/app", "app", std::nullopt, std::nullopt, false, std::nullopt, {}}));
  EXPECT_EQ(result[2].id, "/z/q");
  EXPECT_EQ(result[2].title, "zeta");
}

}  // namespace thread_creation_rules_test
}  // namespace varn::domain
