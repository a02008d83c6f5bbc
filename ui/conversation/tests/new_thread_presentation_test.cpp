// The new-thread screen's pure rules: failure copy, branch sections, base
// branches, provider rows, the cascade frame, validation keys, staging, stage
// states, panel placement and the selector list's row rules.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/conversation/localized_text.h"
#include "ui/conversation/new-thread/new_thread_presentation.h"

namespace varn::ui::conversation {
namespace new_thread_presentation_test {

using domain::ProviderChoice;
using domain::ProviderRowPhase;
using domain::ThreadField;
using domain::ThreadOption;
using domain::ThreadValidationCode;
namespace P = NewThreadPresentation;

ThreadOption option(std::string id, std::string title = {}, std::optional<std::string> reason = std::nullopt,
                    bool isDefault = false) {
  ThreadOption o;
  o.id = std::move(id);
  // The id parameter has been moved from by now, so the fallback title must be read from o.id.
  // Most options here leave the title out and so show their id.
  o.title = title.empty() ? o.id : std::move(title);
  o.disabledReason = std::move(reason);
  o.isDefault = isDefault;
  return o;
}

// Keeps the order of the options, so comparing the result checks order as well as membership.
std::vector<std::string> ids(const std::vector<ThreadOption>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) out.push_back(o.id);
  return out;
}

// Resolves a key through the same LocalizedText the rules use, so expectations do not depend on
// the wording of the translation.
std::string text(std::string_view key) { return LocalizedText{std::string(key), {}}.resolved(); }

TEST(NewThreadPresentation, FailureCopyMatchesCodesExactly) {
  struct Case {
    std::optional<std::string> code;
    std::string title, reason;
  };
  // Codes are matched as whole strings, and the listed ones mix camel case with hyphens. Thus
  // approval-mode-unavailable has its own copy while approvalModeUnavailable falls to the generic
  // one. The two thinking-option codes share one reason on purpose of the table: both spellings
  // lead to the same text.
  const std::vector<Case> cases = {
      {"branchSwitchBlockedDirty", "new_thread.failure.title.blocked", "new_thread.failure.reason.dirty"},
      {"branchSwitchBlockedActiveSessions", "new_thread.failure.title.blocked",
       "new_thread.failure.reason.active_sessions"},
      {"branchSwitchDirtyConflict", "new_thread.failure.title.blocked", "new_thread.failure.reason.dirty_conflict"},
      {"branchOccupiedByWorktree", "new_thread.failure.title.git_conflict",
       "new_thread.failure.reason.branch_occupied"},
      {"worktreePathConflict", "new_thread.failure.title.git_conflict", "new_thread.failure.reason.path_conflict"},
      {"branchNameConflict", "new_thread.failure.title.git_conflict", "new_thread.failure.reason.name_conflict"},
      {"startRefInvalid", "new_thread.failure.title.git_conflict", "new_thread.failure.reason.start_ref_invalid"},
      {"branchSetupFailed", "new_thread.failure.title.environment", "new_thread.failure.reason.environment"},
      {"approval-mode-unavailable", "new_thread.failure.title.environment", "new_thread.approval.unavailable"},
      {"thinking-option-unavailable", "new_thread.failure.title.environment",
       "thread_validation.thinking_option_unavailable"},
      {"thinking-option-unsupported", "new_thread.failure.title.environment",
       "thread_validation.thinking_option_unavailable"},
      {"unknown", "new_thread.failure.title.unknown", "new_thread.failure.reason.unknown"},
      // Case matters, and anything unlisted is the generic copy.
      {"Unknown", "new_thread.status.failed", "new_thread.retry_hint"},
      {"approvalModeUnavailable", "new_thread.status.failed", "new_thread.retry_hint"},
      {"", "new_thread.status.failed", "new_thread.retry_hint"},
      {std::nullopt, "new_thread.status.failed", "new_thread.retry_hint"},
  };
  for (const auto& c : cases) {
    // An absent code takes the same path as an unlisted one, so the caller always gets a title and
    // a reason key back.
    const auto copy = P::creationFailureCopy(c.code);
    EXPECT_EQ(copy.titleKey, c.title) << c.code.value_or("(none)");
    EXPECT_EQ(copy.reasonKey, c.reason) << c.code.value_or("(none)");
  }
}

TEST(NewThreadPresentation, SelectorsShowWithoutProgressOrAfterFailure) {
  session::CreationProgress progress;
  // No progress at all means that no creation has begun, so the choices are still open.
  EXPECT_TRUE(P::showsSelectors(std::nullopt));
  // A failure brings the controls back whatever its code says, so the user can change the
  // selection and try again.
  progress.phase = session::CreationProgress::Failed{std::string("anything")};
  EXPECT_TRUE(P::showsSelectors(progress));
  EXPECT_TRUE(P::showsProviderControl(progress));
  // While a creation runs the controls are hidden, and success below keeps them hidden. Of the
  // progress phases tried here, Failed is the one that shows them.
  progress.phase = session::CreationProgress::Creating{};
  EXPECT_FALSE(P::showsSelectors(progress));
  EXPECT_FALSE(P::showsModelControl(progress));
  progress.phase = session::CreationProgress::Succeeded{};
  EXPECT_FALSE(P::showsProviderControl(progress));
}

TEST(NewThreadPresentation, BranchSectionsGroupFilterAndSkipTheRemoteHead) {
  // The id tells local from remote: refs/remotes/ marks a remote branch, whatever its title. The
  // symbolic HEAD entry is in the input so that each query proves it is skipped.
  const std::vector<ThreadOption> branches = {
      option("main"), option("refs/remotes/origin/HEAD"), option("refs/remotes/origin/main", "origin/main"),
      option("feature/Ünïcode"), option("refs/remotes/upstream/dev", "upstream/dev")};
  struct Case {
    std::string query;
    std::vector<std::string> local, remote;
  };
  // The query is trimmed and matched without regard to case, against title and id alike. "MAIN"
  // therefore finds both main and origin/main, and a query of nothing but white space filters
  // nothing.
  const std::vector<Case> cases = {
      {"", {"main", "feature/Ünïcode"}, {"refs/remotes/origin/main", "refs/remotes/upstream/dev"}},
      {"   \n", {"main", "feature/Ünïcode"}, {"refs/remotes/origin/main", "refs/remotes/upstream/dev"}},
      // An ideographic space, a no-break space and a line separator are
      // white space too.
      {"\u3000main\u00A0\u2028", {"main"}, {"refs/remotes/origin/main"}},
      {"\u3000", {"main", "feature/Ünïcode"}, {"refs/remotes/origin/main", "refs/remotes/upstream/dev"}},
      {"MAIN", {"main"}, {"refs/remotes/origin/main"}},
      {"HEAD", {}, {}},       // the symbolic head never shows, even when it matches
      {"upstream", {}, {"refs/remotes/upstream/dev"}},
      {"ÜNÏ", {"feature/Ünïcode"}, {}},
      {"unicode", {}, {}},    // accents are kept
      {"remotes/origin", {}, {"refs/remotes/origin/main"}},  // the id matches too
      {"zzz", {}, {}},
  };
  for (const auto& c : cases) {
    // The last argument is the language used for folding case; an empty one is enough here because
    // these queries do not rely on Turkish rules.
    const auto sections = P::branchSections(branches, c.query, "");
    // Both lists start empty, so a section that is missing compares equal to an expected empty
    // group.
    std::vector<std::string> local, remote;
    for (const auto& s : sections) {
      if (s.headerKey == "new_thread.branch.group.local") local = ids(s.options);
      if (s.headerKey == "new_thread.branch.group.remote") remote = ids(s.options);
    }
    EXPECT_EQ(local, c.local) << c.query;
    EXPECT_EQ(remote, c.remote) << c.query;
    // An empty group produces no section rather than a bare header: "upstream" gives one section,
    // "zzz" none.
    EXPECT_EQ(sections.size(), (c.local.empty() ? 0u : 1u) + (c.remote.empty() ? 0u : 1u)) << c.query;
    // Order matters only when both groups are present, and then local comes first.
    if (sections.size() == 2) {
      EXPECT_EQ(sections[0].headerKey, "new_thread.branch.group.local");
    }
  }
  EXPECT_TRUE(P::branchSections({}, "", "").empty());
}

TEST(NewThreadPresentation, BranchSearchFoldsCaseAsTheLanguageDoes) {
  const std::vector<ThreadOption> branches = {option("fix-ılık"), option("Istanbul")};
  // In Turkish "I" folds to dotless "ı"; elsewhere it folds to "i".
  EXPECT_EQ(P::branchSections(branches, "ILIK", "tr").size(), 1u);
  // In English "ILIK" folds to "ilik" with dotted letters, which is not found in "fix-ılık", so no
  // section is left.
  EXPECT_TRUE(P::branchSections(branches, "ILIK", "en").empty());
  // The match is case-insensitive in the other direction too. Taking front() relies on the single
  // local section this query yields.
  EXPECT_EQ(ids(P::branchSections(branches, "istanbul", "en").front().options), std::vector<std::string>{"Istanbul"});
}

TEST(NewThreadPresentation, BaseBranchRulesTreatOccupiedAsEligible) {
  struct Case {
    std::vector<ThreadOption> options;
    std::optional<std::string> base;
  };
  // A default branch wins only if it is eligible. In the first row A is the default but locked, so
  // the first eligible branch, B, is taken; in the second A is merely occupied and keeps its
  // place. In the fourth row the default B beats the earlier A, and when nothing is eligible there
  // is no base.
  const std::vector<Case> cases = {
      {{option("A", "A", "locked", true), option("B")}, "B"},
      {{option("A", "A", "occupied", true), option("B")}, "A"},
      {{option("A", "A", "locked"), option("B", "B", "gone")}, std::nullopt},
      {{option("A"), option("B", "B", std::nullopt, true)}, "B"},
      {{option("A", "A", "locked"), option("B", "B", "occupied")}, "B"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(P::defaultBranchOffBaseID(c.options), c.base);

  EXPECT_TRUE(P::isBranchOffBaseEligible(option("x", "x", "occupied")));
  // The reason is compared exactly, so "Occupied" is treated like any other disabling reason.
  EXPECT_FALSE(P::isBranchOffBaseEligible(option("x", "x", "Occupied")));
  EXPECT_EQ(P::branchOffBaseTitle(option("main")), "main");
  // The reason follows the title after a middle dot. A free-form reason is shown as received,
  // while the known word "occupied" is replaced by its localized text.
  EXPECT_EQ(P::branchOffBaseTitle(option("main", "main", "offline")), "main \u00B7 offline");
  EXPECT_EQ(P::branchOffBaseTitle(option("main", "main", "occupied")),
            "main \u00B7 " + text("new_thread.branch.occupied"));
  EXPECT_EQ(P::disabledReasonText("occupied"), text("new_thread.branch.occupied"));
  EXPECT_EQ(P::disabledReasonText("no access"), "no access");
}

TEST(NewThreadPresentation, ProviderStatusTakesTheFirstRuleThatMatches) {
  struct Case {
    ProviderRowPhase phase;
    bool enabled, selectable;
    std::optional<std::string> key;
    bool rowSelectable;
  };
  // The rows fix the order of the rules: removed comes first, then the switched-off provider, then
  // the phase, and last the selectable flag. An unavailable provider that is also disabled
  // therefore reads as disabled, and a removed one reads as removed whether enabled or not.
  const std::vector<Case> cases = {
      {ProviderRowPhase::removed, false, true, "new_thread.provider_status.removed", false},
      {ProviderRowPhase::removed, true, true, "new_thread.provider_status.removed", false},
      {ProviderRowPhase::unavailable, false, true, "new_thread.provider_status.disabled", false},
      {ProviderRowPhase::loading, false, true, "new_thread.provider_status.disabled", false},
      {ProviderRowPhase::unavailable, true, true, "new_thread.provider_status.unavailable", false},
      {ProviderRowPhase::discoveryFailed, true, true, "new_thread.provider_status.discovery_failed", false},
      {ProviderRowPhase::loading, true, true, "new_thread.provider_status.loading", false},
      {ProviderRowPhase::ready, true, true, std::nullopt, true},
      {ProviderRowPhase::ready, true, false, "new_thread.provider_status.disabled", false},
      {ProviderRowPhase::ready, false, true, "new_thread.provider_status.disabled", false},
  };
  for (const auto& c : cases) {
    ProviderChoice choice{option("p"), c.phase, c.enabled, c.selectable};
    EXPECT_EQ(P::providerStatusKey(choice), c.key) << static_cast<int>(c.phase);
    // Status and selectability go together: the ready, enabled and selectable row is the one
    // without a status key, and the one that can be chosen.
    EXPECT_EQ(P::providerRowSelectable(choice), c.rowSelectable) << static_cast<int>(c.phase);
  }
}

TEST(NewThreadPresentation, CascadeFrameFollowsThePendingAgent) {
  const std::vector<ThreadOption> models = {option("m1")};
  using F = P::CascadeModelFrame;
  // The frame shown while waiting for agent B: its title, no models, loading set and failure
  // clear. An empty list keeps the previous agent's models from appearing under B's name.
  const F loadingB{"B", {}, true, false};
  struct Case {
    std::optional<std::string> pending, selected, catalog;
    bool inFlight, failed;
    F frame;
  };
  // The settled list needs the selection and the catalog to have caught up with the pending agent.
  // With pending b and selected a the frame is still loading, although a's catalog is at hand. If
  // b is selected but the catalog is still a's and the load failed, the frame is empty and marked
  // failed instead of loading for ever.
  const std::vector<Case> cases = {
      {std::nullopt, "a", "a", false, true, F{"A", models, false, true}},
      {"b", "a", "a", false, false, loadingB},
      {"b", std::nullopt, std::nullopt, false, false, loadingB},
      {"b", "b", "b", true, false, loadingB},  // in flight wins even when the catalog matches
      {"b", "b", "b", false, false, F{"A", models, false, false}},
      {"b", "b", "a", false, true, F{"A", {}, false, true}},
      {"b", "b", std::nullopt, false, false, loadingB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(P::cascadeModelFrame(c.pending, c.selected, c.catalog, "B", "A", models, c.inFlight, c.failed), c.frame);
  }
  // Without a selected title the pending agent's names the settled list.
  EXPECT_EQ(P::cascadeModelFrame("b", "b", "b", "B", std::nullopt, models, false, false).providerTitle, "B");
}

TEST(NewThreadPresentation, InitialEnvironmentHost) {
  const std::vector<ThreadOption> hosts = {option("h1", "h1", "offline"), option("h2", "h2", std::nullopt, true),
                                           option("h3")};
  // A preferred host that is in the list wins even over the default, h2.
  EXPECT_EQ(P::initialEnvironmentHost(hosts, "h3"), "h3");
  // A preferred id that is no longer listed is ignored, and the default host takes over.
  EXPECT_EQ(P::initialEnvironmentHost(hosts, "gone"), "h2");
  // With no default the first host is taken even though it is offline; a disabled reason does not
  // exclude it here, unlike the base branch rule above.
  EXPECT_EQ(P::initialEnvironmentHost({option("h1", "h1", "offline"), option("h3")}, std::nullopt), "h1");
  EXPECT_EQ(P::initialEnvironmentHost({}, "h1"), std::nullopt);
}

TEST(NewThreadPresentation, ValidationKeysForEveryCode) {
  struct Case {
    ThreadValidationCode code;
    std::string shortKey, detailKey;
  };
  // The detail key ends in the enumerator's own name, while the short key uses snake case.
  // branchOccupied departs from the thread_validation group and shares its short key with the
  // branch rows, so changing that text affects both places.
  const std::vector<Case> cases = {
      {ThreadValidationCode::selectHost, "thread_validation.select_host", "new_thread.validation_detail.selectHost"},
      {ThreadValidationCode::selectProject, "thread_validation.select_project",
       "new_thread.validation_detail.selectProject"},
      {ThreadValidationCode::worktreeUnsupported, "thread_validation.worktree_unsupported",
       "new_thread.validation_detail.worktreeUnsupported"},
      {ThreadValidationCode::selectBranch, "thread_validation.select_branch",
       "new_thread.validation_detail.selectBranch"},
      {ThreadValidationCode::branchOccupied, "new_thread.branch.occupied",
       "new_thread.validation_detail.branchOccupied"},
      {ThreadValidationCode::selectAgent, "thread_validation.select_agent", "new_thread.validation_detail.selectAgent"},
      {ThreadValidationCode::selectModel, "thread_validation.select_model", "new_thread.validation_detail.selectModel"},
      {ThreadValidationCode::imagesStillImporting, "thread_validation.images_still_importing",
       "new_thread.validation_detail.imagesStillImporting"},
      {ThreadValidationCode::imagesUnsupported, "thread_validation.images_unsupported",
       "new_thread.validation_detail.imagesUnsupported"},
      {ThreadValidationCode::imagesOverLimit, "thread_validation.images_over_limit",
       "new_thread.validation_detail.imagesOverLimit"},
      {ThreadValidationCode::imagesInvalid, "thread_validation.images_invalid",
       "new_thread.validation_detail.imagesInvalid"},
      {ThreadValidationCode::providerUnavailable, "thread_validation.provider_unavailable",
       "new_thread.validation_detail.providerUnavailable"},
      {ThreadValidationCode::providerRemoved, "thread_validation.provider_removed",
       "new_thread.validation_detail.providerRemoved"},
      {ThreadValidationCode::modelUnavailable, "thread_validation.model_unavailable",
       "new_thread.validation_detail.modelUnavailable"},
      {ThreadValidationCode::thinkingOptionUnavailable, "thread_validation.thinking_option_unavailable",
       "new_thread.validation_detail.thinkingOptionUnavailable"},
  };
  // Guards against a row being dropped by accident; adding a code to the table means raising this
  // number too.
  ASSERT_EQ(cases.size(), 15u);
  for (const auto& c : cases) {
    EXPECT_EQ(P::validationTextKey(c.code), c.shortKey);
    EXPECT_EQ(P::validationDetailTextKey(c.code), c.detailKey);
    // The text functions must agree with the key functions, so both are checked against the same
    // row.
    EXPECT_EQ(P::validationText(c.code), text(c.shortKey));
    EXPECT_EQ(P::validationDetailText(c.code), text(c.detailKey));
  }
}

TEST(NewThreadPresentation, IdentifierFunctionsAppendTheIDUnchanged) {
  // The id is appended as it is: the space here and the slashes below are neither escaped nor
  // replaced. Anything that looks up these identifiers has to build them from the same raw id.
  EXPECT_EQ(NewThreadAX::resumeCreation("c 1"), "new-thread.resume-c 1");
  EXPECT_EQ(NewThreadAX::selectorOption("refs/heads/x"), "new-thread.selector-option-refs/heads/x");
  EXPECT_EQ(NewThreadAX::providerStatus("dodiv"), "new-thread.provider-status-dodiv");
  EXPECT_EQ(NewThreadAX::open, "home.new-thread");
  EXPECT_EQ(NewThreadAX::submitProjectCreation, "new-thread.create-project.submit");
  EXPECT_EQ(NewThreadRows::axIdentifier(ThreadField::images), "new-thread.images");
}

TEST(NewThreadSelectorStaging, RevealsHostThenProjectThenTheRest) {
  using S = NewThreadSelectorStaging::Field;
  std::map<ThreadField, S> fields;
  // With no entries at all the host is still offered, since it is the first choice to make.
  EXPECT_EQ(NewThreadSelectorStaging::visibleFields(fields), std::vector<ThreadField>{ThreadField::host});
  fields[ThreadField::host] = S{true, false, false, false};
  EXPECT_EQ(NewThreadSelectorStaging::visibleFields(fields),
            (std::vector<ThreadField>{ThreadField::host, ThreadField::project}));
  // Only the selected flags of host and project decide.
  fields[ThreadField::project] = S{false, true, true, true};
  // The project has its other three flags set and still counts as unselected, so the list stays at
  // host and project.
  EXPECT_EQ(NewThreadSelectorStaging::visibleFields(fields).size(), 2u);
  fields[ThreadField::project].selected = true;
  // Selecting the project reveals the remaining three fields at once, not one by one.
  EXPECT_EQ(NewThreadSelectorStaging::visibleFields(fields).size(), 5u);

  fields[ThreadField::branch] = S{false, false, true, false};
  // The branch entry is unselected and has no default, and only its third flag is set. It spins
  // when the first argument flag is true and the second is false; each of the next lines changes
  // one condition and stops it.
  EXPECT_TRUE(NewThreadSelectorStaging::spinning(fields, ThreadField::branch, true, false));
  EXPECT_FALSE(NewThreadSelectorStaging::spinning(fields, ThreadField::branch, true, true));
  EXPECT_FALSE(NewThreadSelectorStaging::spinning(fields, ThreadField::branch, false, false));
  EXPECT_FALSE(NewThreadSelectorStaging::spinning(fields, ThreadField::model, true, false));  // no entry
  fields[ThreadField::branch].hasDefault = true;
  // A default gives the field something to show, so the spinner gives way to it.
  EXPECT_FALSE(NewThreadSelectorStaging::spinning(fields, ThreadField::branch, true, false));
}

TEST(CreationEnvironmentPresentation, StagesAndTitles) {
  using Phase = domain::ThreadCreationStatus::Phase;
  using S = CreationEnvironmentPresentation::StageState;
  // There are three stages, and the phase marks how far the work has come: stages before it are
  // complete, the one in progress is current and the rest are pending.
  EXPECT_EQ(CreationEnvironmentPresentation::states(Phase::accepted), (std::vector<S>{S::current, S::pending, S::pending}));
  EXPECT_EQ(CreationEnvironmentPresentation::states(Phase::workspaceReady),
            (std::vector<S>{S::complete, S::current, S::pending}));
  EXPECT_EQ(CreationEnvironmentPresentation::states(Phase::agentReady),
            (std::vector<S>{S::complete, S::complete, S::current}));
  // Completion leaves no current stage; all three are complete.
  EXPECT_EQ(CreationEnvironmentPresentation::states(Phase::completed),
            (std::vector<S>{S::complete, S::complete, S::complete}));
  // Phases that say nothing about progress, and a missing phase, give no stages at all instead of
  // three pending ones.
  for (auto phase : {std::optional<Phase>(Phase::failed), std::optional<Phase>(Phase::unknown),
                     std::optional<Phase>(Phase::notFound), std::optional<Phase>()}) {
    EXPECT_TRUE(CreationEnvironmentPresentation::states(phase).empty());
  }
  // The title also follows a fixed order. Completed wins over both flags, the first flag wins over
  // the second, and the second gives the worktree title; with neither, the general title is used.
  EXPECT_EQ(CreationEnvironmentPresentation::titleKey(Phase::completed, true, true), "new_thread.environment.ready");
  EXPECT_EQ(CreationEnvironmentPresentation::titleKey(Phase::accepted, true, true),
            "new_thread.environment.confirming");
  EXPECT_EQ(CreationEnvironmentPresentation::titleKey(Phase::accepted, false, true), "new_thread.environment.worktree");
  EXPECT_EQ(CreationEnvironmentPresentation::titleKey(std::nullopt, false, false), "new_thread.environment.title");
}

TEST(NewThreadPanelPlacement, OpensWhereThereIsRoom) {
  using NewThreadPanelPlacement::place;
  using NewThreadPanelPlacement::Rect;
  // Rows placed so that the space below B and above A are as wanted: the
  // panel's preferred top is the row's bottom + 9.3.
  const auto rowFor = [](double pageHeight, double below, double above) {
    // Works backwards from the wanted room. For 150 below and 400 above on an 800 page the row's
    // bottom is 800 - 150 - 9.3 = 640.7 and its top is 409.3, so the 9.3 gap is already taken out
    // of both spaces.
    const double bottom = pageHeight - below - 9.3;
    const double top = above + 9.3;
    return Rect{0, top, 300, bottom - top};
  };
  struct Case {
    double below, above;
    bool upward;
    double maxHeight;
  };
  // The usable height is the room on the chosen side less 12: 400 - 12 = 388 upward, 150 - 12 =
  // 138 downward. Opening upward takes both too little room below and more above: 150 over 100
  // stays down, and 170 is enough below even with 400 above.
  const std::vector<Case> cases = {{150, 400, true, 388}, {150, 100, false, 138}, {170, 400, false, 158}};
  for (const auto& c : cases) {
    const double H = 800;
    const auto p = place(ThreadField::project, 400, H, rowFor(H, c.below, c.above), std::nullopt, std::nullopt);
    EXPECT_EQ(p.opensUpward, c.upward) << c.below << "/" << c.above;
    EXPECT_NEAR(p.maxHeight, c.maxHeight, 1e-9) << c.below << "/" << c.above;
    // The width stops at 280 on this 400-wide page. On the 200-wide page further down it is the
    // page less 12 on each side, 176.
    EXPECT_NEAR(p.width, 280, 1e-9);
  }
  // A measured content caps the height; the mode panel starts at the row's middle.
  const auto measured = place(ThreadField::project, 200, 800, Rect{0, 100, 200, 48}, 100, std::nullopt);
  // The measured content of 100 gains 16, giving 116, which is far less than the room below the
  // row.
  EXPECT_NEAR(measured.maxHeight, 116, 1e-9);
  EXPECT_NEAR(measured.width, 176, 1e-9);
  // The row's middle is 100 + 48 / 2 = 124, so this panel covers the lower half of its row instead
  // of starting 9.3 below it.
  EXPECT_NEAR(place(ThreadField::mode, 400, 800, Rect{0, 100, 300, 48}, std::nullopt, std::nullopt).topOffset, 124,
              1e-9);
  // A compact branch panel opens from the row's top, kept 12 points inside the page.
  const auto compact = place(ThreadField::branch, 400, 800, Rect{0, 700, 300, 48}, std::nullopt, 179);
  EXPECT_FALSE(compact.opensUpward);
  EXPECT_NEAR(compact.maxHeight, 179, 1e-9);
  // Opening at the row's top of 700 would put the end at 879, past the page. The panel is moved up
  // to 800 - 12 - 179 = 609 and keeps its full height instead of being shortened or flipped.
  EXPECT_NEAR(compact.topOffset, 800 - 12 - 179, 1e-9);
  // The same margin holds at the other end: a row top of 2 is pushed down to 12.
  EXPECT_NEAR(place(ThreadField::branch, 400, 800, Rect{0, 2, 300, 48}, std::nullopt, 179).topOffset, 12, 1e-9);
  // The panel keeps to the rows' column: 12 in from the page's edge while the
  // page is no wider than the column (592), 12 in from the centred column's
  // edge beyond it.
  for (const auto& [width, leading] : std::vector<std::pair<double, double>>{{0, 12}, {400, 12}, {592, 12}, {1280, 356}}) {
    EXPECT_NEAR(place(ThreadField::model, width, 800, Rect{0, 100, 300, 48}, std::nullopt, std::nullopt).leading,
                leading, 1e-9)
        << width;
  }
}

TEST(NewThreadPanelPlacement, CompactBranchHeight) {
  using NewThreadPanelPlacement::compactBranchPanelHeight;
  const std::vector<ThreadOption> two = {option("a"), option("b")};
  // The flag adds 53 to the height of the plain list below, which is 126.
  EXPECT_EQ(compactBranchPanelHeight(two, false, std::nullopt, true, 8), 179);
  // Two rows of 44 make 88, the one group header adds 22, and the padding of 8 at top and bottom
  // adds 16.
  EXPECT_EQ(compactBranchPanelHeight(two, false, std::nullopt, false, 8), 88 + 22 + 16);
  // A measured height replaces the estimate: 60 plus the 16 of padding is 76, and the flag that
  // added 53 above has no effect.
  EXPECT_EQ(compactBranchPanelHeight(two, false, 60, true, 8), 76);
  // No value means that the compact layout does not apply, so the panel is placed by the general
  // rule instead.
  EXPECT_EQ(compactBranchPanelHeight(two, true, std::nullopt, true, 8), std::nullopt);
  const std::vector<ThreadOption> five = {option("a"), option("b"), option("c"), option("d"), option("e")};
  // Five branches are too many for the compact form, which is also the count at which the list's
  // search field appears.
  EXPECT_EQ(compactBranchPanelHeight(five, false, std::nullopt, true, 8), std::nullopt);
  // The remote head does not count.
  EXPECT_EQ(compactBranchPanelHeight({option("refs/remotes/origin/HEAD")}, false, std::nullopt, true, 8), std::nullopt);
  // One local and one remote branch need a header each, so the headers take 44 where two local
  // branches needed 22.
  EXPECT_EQ(compactBranchPanelHeight({option("a"), option("refs/remotes/origin/a")}, false, std::nullopt, false, 8),
            88 + 44 + 16);
}

TEST(NewThreadSelectorListRules, RowsBasesSearchAndHeight) {
  namespace R = NewThreadSelectorListRules;
  // Enabled and selectable are both set, so whatever blocks this row can come only from its phase.
  const ProviderChoice removed{option("p"), ProviderRowPhase::removed, true, true};
  const ProviderChoice loading{option("p"), ProviderRowPhase::loading, true, true};
  const auto removedRow = R::row(option("p"), removed, false, false);
  EXPECT_TRUE(removedRow.blocked);
  EXPECT_EQ(removedRow.statusKey, "new_thread.provider_status.removed");
  // The row carries both the key and the resolved text, and the two must describe the same status.
  EXPECT_EQ(removedRow.reasonText, text("new_thread.provider_status.removed"));
  EXPECT_TRUE(R::row(option("p"), loading, false, false).placeholder);
  // An occupied branch is blocked as a row to pick, although it remains eligible as a base to
  // branch from. The two rules must not be merged.
  const auto occupied = R::row(option("b", "b", "occupied"), std::nullopt, false, false);
  EXPECT_TRUE(occupied.blocked);
  EXPECT_EQ(occupied.reasonText, text("new_thread.branch.occupied"));
  // The first flag alone does not block a row; with the second flag set as well it does.
  EXPECT_FALSE(R::row(option("m"), std::nullopt, true, false).blocked);
  EXPECT_TRUE(R::row(option("m"), std::nullopt, true, true).blocked);

  const std::vector<ThreadOption> branches = {option("a"), option("refs/remotes/origin/HEAD"), option("b"),
                                              option("c"), option("d", "d", "occupied"), option("e", "e", "locked")};
  const auto picker = R::pickerOptions(branches, true, "");
  // The remote HEAD is dropped, but disabled branches stay in the list so that they can be shown
  // with their reason.
  EXPECT_EQ(ids(picker), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(R::showsBranchSearch(true, false, 5, ""));
  // Five options bring the search field up and four do not. A query that is already present keeps
  // it, even a single space, so the field does not vanish while it is being used.
  EXPECT_FALSE(R::showsBranchSearch(true, false, 4, ""));
  EXPECT_TRUE(R::showsBranchSearch(true, false, 4, " "));
  // The second flag hides the search and so does clearing the first, however many options there
  // are.
  EXPECT_FALSE(R::showsBranchSearch(true, true, 5, ""));
  EXPECT_FALSE(R::showsBranchSearch(false, false, 9, ""));
  const auto eligible = R::eligibleBases(picker);
  // The locked e is left out and the occupied d stays, the same rule as isBranchOffBaseEligible.
  EXPECT_EQ(ids(eligible), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(R::base(eligible, "d"), "d");
  // A chosen base that is not eligible falls back to the first eligible one, a; with no candidates
  // there is no base.
  EXPECT_EQ(R::base(eligible, "e"), "a");
  EXPECT_EQ(R::base({}, std::nullopt), std::nullopt);

  // Without content the panel collapses to 0, and the extras are not added. Otherwise each extra
  // counts only when its own flag is set: 100 + 40 = 140, then 100 + 50 = 150.
  EXPECT_EQ(R::panelHeight(0, 40, true, 50, true), 0);
  EXPECT_EQ(R::panelHeight(100, 40, true, 50, false), 140);
  EXPECT_EQ(R::panelHeight(100, 40, false, 50, true), 150);
}

// A row reads "OK" after its title when it is the selection and its title
// otherwise; the description Qt Quick reads carries that value, then the
// status as the hint.
TEST(NewThreadSelectorListRules, RowsReadTheirValueThenTheirHint) {
  namespace R = NewThreadSelectorListRules;
  const ThreadOption sonnet = option("m1", "Sonnet");
  struct Case {
    std::optional<std::string> selectedID;
    std::string hint;
    std::string value;
    std::string description;
  };
  const std::string ok = text("common.ok");
  const std::string removed = text("new_thread.provider_status.removed");
  // The selected row's value is the OK text alone, without its title. An empty hint adds no
  // separator, so the description then equals the value.
  const Case cases[] = {
      {"m1", "", ok, ok},
      {"m2", "", "Sonnet", "Sonnet"},
      {std::nullopt, "", "Sonnet", "Sonnet"},
      {"M1", "", "Sonnet", "Sonnet"},  // ids compare exactly
      {"m1", removed, ok, ok + ". " + removed},
      {std::nullopt, removed, "Sonnet", "Sonnet. " + removed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selectedID.value_or("(none)") + " / " + c.hint);
    // The value is worked out first and then handed to accessibleDescription, which joins it to
    // the hint with a full stop and a space.
    const std::string value = R::accessibleValue(sonnet, c.selectedID);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(R::accessibleDescription(value, c.hint), c.description);
  }
}

TEST(ProjectCreationTexts, EveryFailureHasItsKey) {
  using F = domain::ProjectCreation::Failure;
  // The key endings are not derived from the enumerator names: directoryExists ends in exists and
  // permissionDenied in permission. Each pair is therefore spelled out.
  EXPECT_EQ(ProjectCreationTexts::failureKey(F::invalidName), "new_thread.create_project.invalid_name");
  EXPECT_EQ(ProjectCreationTexts::failureKey(F::directoryExists), "new_thread.create_project.exists");
  EXPECT_EQ(ProjectCreationTexts::failureKey(F::permissionDenied), "new_thread.create_project.permission");
  EXPECT_EQ(ProjectCreationTexts::failureKey(F::locationUnavailable), "new_thread.create_project.location_unavailable");
  EXPECT_EQ(ProjectCreationTexts::failureKey(F::registrationFailed), "new_thread.create_project.registration_failed");
  EXPECT_EQ(ProjectCreationTexts::failureKey(F::unavailable), "new_thread.create_project.unavailable");
  EXPECT_EQ(ProjectCreationTexts::failureKey(F::outcomeUnknown), "new_thread.create_project.outcome_unknown");
}


// The panel's motion: the opening curve keeps close to the critically damped
// spring it stands for and has settled by its end; reduced motion never
// scales; closing is quicker than opening.
TEST(NewThreadPanelMotion, OpeningFollowsTheSpringAndReducedMotionOnlyFades) {
  const auto opening = NewThreadPanelMotion::of(false, false);
  // Counting in whole steps reaches 36 * 0.01 = 0.36 exactly once, the end of the opening, without
  // summing rounding errors in the time.
  for (int step = 0; step <= 36; ++step) {
    const double at = step * 0.01;
    // The curve approximates the spring, so it may differ by up to 0.03 at each sampled moment.
    EXPECT_NEAR(NewThreadPanelMotion::progressAt(opening, at), NewThreadPanelMotion::springProgress(at), 0.03) << at;
  }
  EXPECT_GT(NewThreadPanelMotion::springProgress(opening.seconds), 0.99);
  // The spring is only close to 1 at this point, but the curve must land on exactly 1, or the
  // panel would rest slightly short of its final state. Times before the start are held at 0.
  EXPECT_EQ(NewThreadPanelMotion::progressAt(opening, opening.seconds), 1);
  EXPECT_EQ(NewThreadPanelMotion::progressAt(opening, -1), 0);

  struct Case {
    bool reduceMotion;
    bool closing;
    double seconds;
    double startScale;
  };
  // With reduced motion the scale starts at 1, so nothing grows, and opening and closing both take
  // 0.16 seconds. Otherwise both directions use a scale of 0.8 and differ in time.
  const Case cases[] = {{false, false, 0.36, 0.8}, {false, true, 0.2, 0.8}, {true, false, 0.16, 1}, {true, true, 0.16, 1}};
  for (const Case& c : cases) {
    const auto motion = NewThreadPanelMotion::of(c.reduceMotion, c.closing);
    EXPECT_DOUBLE_EQ(motion.seconds, c.seconds) << c.reduceMotion << c.closing;
    EXPECT_DOUBLE_EQ(motion.startScale, c.startScale) << c.reduceMotion << c.closing;
  }
  // Closing eases in: slow first, then fast.
  const auto closing = NewThreadPanelMotion::of(false, true);
  // 0.05 of 0.2 seconds is a quarter of the way in time; linear motion would have covered 0.25,
  // and the closing curve must have covered less than half of that.
  EXPECT_LT(NewThreadPanelMotion::progressAt(closing, 0.05), 0.25 * 0.5);
  // Reduced motion eases in and out, half way at half time.
  EXPECT_NEAR(NewThreadPanelMotion::progressAt(NewThreadPanelMotion::of(true, false), 0.08), 0.5, 1e-6);
}

}  // namespace new_thread_presentation_test
}  // namespace varn::ui::conversation
