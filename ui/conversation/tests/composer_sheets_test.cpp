// The composer's two sheets, headless: the skill selector (its search, its
// rows that are not ready, the insert and copy modes) and the composer's
// picker that opens only with the card's first inputs and inserts at the
// selection; the model details (which sections and rows a record shows, the
// picker's gate) and the composer's details sheet opened from the gauge.
#include <gtest/gtest.h>

#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/composer/composer_settings_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/composer/model_context_details_model.h"
#include "ui/conversation/composer/skill_selector_model.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {
namespace composer_sheets_test {

using domain::HostSkillEntry;
using domain::SkillSyncState;

HostSkillEntry skill(std::string name, std::string host = "h1", SkillSyncState state = SkillSyncState::mirrored,
                     std::string bodyHash = "hash") {
  HostSkillEntry e;
  // The defaults describe a skill that is ready: mirrored and with a body hash. Tests override one
  // of the two to get a row that cannot be chosen.
  e.hostID = std::move(host);
  e.name = std::move(name);
  // Built from the stored name, because the parameter has already been moved from.
  e.path = "skills/" + e.name;
  e.bodyHash = std::move(bodyHash);
  e.state = state;
  return e;
}

std::vector<std::string> rowNames(const SkillSelectorModel& selector) {
  std::vector<std::string> out;
  // Reads the skill's own name, not the one drawn in the row. The two differ when a name contains
  // marked characters.
  for (const QVariant& row : selector.rows()) out.push_back(row.toMap().value("name").toString().toStdString());
  return out;
}

// --- the selector -------------------------------------------------------------------

struct Selector {
  conversation_testing::Views views;  // the application and English texts
  std::vector<std::string> copied;
  std::vector<std::string> inserted;
  int closed = 0;

  // The model's callbacks write into this object, so it must outlive the model. The tests declare
  // the selector's owner first for that reason.
  std::unique_ptr<SkillSelectorModel> make(bool withInsert, SkillSelectorModel::Pick pick = {}) {
    SkillSelectorModel::Insert insert;
    // Left empty without an insert action, and the empty function is what puts the model into copy
    // mode.
    if (withInsert) insert = [this](const HostSkillEntry& entry) { inserted.push_back(entry.name); };
    return std::make_unique<SkillSelectorModel>(
        std::move(pick), [this](const std::string& text) { copied.push_back(text); }, std::move(insert),
        [this] { ++closed; });
  }
};

TEST(SkillSelector, TheSearchNarrowsNamesInOrderAndKeepsNotReadyRowsDisabled) {
  Selector s;
  auto selector = s.make(true);
  // Positions 0 and 1 are ready, one of them on another host. Position 2 is stale and position 3
  // has no body hash, and the checks by index further down rely on this order.
  selector->setEntries({skill("deploy"), skill("Build", "h2"), skill("redeploy-all", "h1", SkillSyncState::stale),
                        skill("review", "h1", SkillSyncState::mirrored, "")});
  EXPECT_FALSE(selector->empty());
  // Every host's skills, in the given order; the host plays no part here.
  EXPECT_EQ(rowNames(*selector), (std::vector<std::string>{"deploy", "Build", "redeploy-all", "review"}));
  struct Case {
    const char* query;
    // The query is trimmed, ignores case and matches anywhere in a name: " \tDEP " finds "deploy"
    // and also "redeploy-all". "skills/" finds nothing, although it begins the path of all four.
    std::vector<std::string> names;
  } cases[] = {
      {" \tDEP ", {"deploy", "redeploy-all"}},
      {"build", {"Build"}},
      {"skills/", {}},  // paths are not searched
      {"", {"deploy", "Build", "redeploy-all", "review"}},
  };
  for (const Case& c : cases) {
    selector->setQuery(QString::fromUtf8(c.query));
    EXPECT_EQ(rowNames(*selector), c.names) << c.query;
  }
  // The readiness of each row: a stale skill and one without a body hash are
  // listed with the unavailable line and take no choice.
  const QVariantList rows = selector->rows();
  // The last query was empty, so all four rows are back and a row's index is again its place in
  // the entries.
  ASSERT_EQ(rows.size(), 4);
  EXPECT_TRUE(rows[0].toMap().value("ready").toBool());
  EXPECT_TRUE(rows[1].toMap().value("ready").toBool());
  for (int i : {2, 3}) {
    EXPECT_FALSE(rows[i].toMap().value("ready").toBool()) << i;
    EXPECT_EQ(rows[i].toMap().value("unavailableText").toString(),
              "A skill in this message is not available on this host.");
  }
  EXPECT_EQ(rows[0].toMap().value("accessibilityID").toString(), "fixture.skill.entry.deploy");
  // Rows 2 and 3 exist but are not ready, while 4 and -1 lie just outside the list. All four
  // choices must do nothing, and that includes leaving the selector open.
  selector->choose(2);
  selector->choose(3);
  selector->choose(4);
  selector->choose(-1);
  EXPECT_TRUE(s.inserted.empty());
  EXPECT_EQ(s.closed, 0);
  // New entries keep the query.
  selector->setQuery("dep");
  selector->setEntries({skill("deploy"), skill("depot"), skill("lint")});
  EXPECT_EQ(rowNames(*selector), (std::vector<std::string>{"deploy", "depot"}));
}

// A skill's name and path as its row draws them: a control or a look-alike
// letter is a mark, so no skill reads as another; the row's name stays the
// skill's own for the choice.
TEST(SkillSelector, ARowDrawsItsNameAndPathControlsAsMarks) {
  Selector s;
  auto selector = s.make(true);
  // The first name holds a right-to-left override, which would make "yolp" read backwards and the
  // whole name look like "deploy". The second starts with a Cyrillic letter that looks like a
  // Latin p.
  selector->setEntries({skill("de\u202Eyolp"), skill("\u0440eview")});
  const QVariantList rows = selector->rows();
  ASSERT_EQ(rows.size(), 2);
  const QVariantMap spoof = rows[0].toMap();
  EXPECT_EQ(spoof.value("name").toString().toStdString(), "de\u202Eyolp");
  EXPECT_EQ(spoof.value("shownName").toString().toStdString(), "de\u27E8U+202E\u27E9yolp");
  // A mark is a start and an end in the drawn name, the end not included. The replacement begins
  // after "de" at 2 and is 8 characters long, so it ends at 10. In the path "skills/" adds 7,
  // which gives 9 and 17.
  EXPECT_EQ(spoof.value("nameMarks").value<QList<int>>(), (QList<int>{2, 10}));
  EXPECT_EQ(spoof.value("shownPath").toString().toStdString(), "skills/de\u27E8U+202E\u27E9yolp");
  EXPECT_EQ(spoof.value("pathMarks").value<QList<int>>(), (QList<int>{9, 17}));
  // A Cyrillic "р" in a Latin word.
  EXPECT_EQ(rows[1].toMap().value("nameMarks").value<QList<int>>().size(), 2);
}

TEST(SkillSelector, AChoiceGoesToTheInsertActionOrAsTextToTheCopyActionThenCloses) {
  {
    Selector s;
    auto selector = s.make(true);
    selector->setEntries({skill("review")});
    EXPECT_EQ(selector->hint(), "Choose a skill to insert");
    selector->choose(0);
    EXPECT_EQ(s.inserted, (std::vector<std::string>{"review"}));
    EXPECT_TRUE(s.copied.empty());
    EXPECT_EQ(s.closed, 1);
  }
  {
    Selector s;
    auto selector = s.make(false);
    HostSkillEntry review = skill("review");
    // Differs from the path the helper builds, so the copied sentence can be seen to take the
    // entry's own path and not one made up from its name.
    review.path = "x/y";
    selector->setEntries({review});
    EXPECT_EQ(selector->hint(), "Choose a skill");
    EXPECT_TRUE(selector->chooseNamed("review"));
    EXPECT_EQ(s.copied, (std::vector<std::string>{"Use the \"review\" skill (x/y)"}));
    EXPECT_EQ(s.closed, 1);
    EXPECT_FALSE(selector->chooseNamed("absent"));
  }
  {
    Selector s;
    // A given pick function decides the copied text by itself, so "$lint" replaces the default
    // sentence with name and path.
    auto selector = s.make(false, [](const HostSkillEntry& entry) { return "$" + entry.name; });
    selector->setEntries({skill("lint")});
    selector->choose(0);
    EXPECT_EQ(s.copied, (std::vector<std::string>{"$lint"}));
  }
  Selector s;
  auto selector = s.make(true);
  EXPECT_TRUE(selector->empty());
  EXPECT_TRUE(selector->rows().isEmpty());
  EXPECT_EQ(selector->title(), "Skill");
}

// --- the composer's sheets ------------------------------------------------------------

struct Composer {
  conversation_testing::Views views;
  testing::ViewExecutors run;
  std::shared_ptr<ComposerOwnedValues> values = std::make_shared<ComposerOwnedValues>();
  // Declared after values and run because it is built from both, and it is destroyed before them.
  // The clock belongs to run, so the shared pointer gets a deleter that does nothing.
  std::shared_ptr<ComposerController> controller = ComposerController::make(
      values, run.main.get_executor(), std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}));
  std::vector<std::string> selectedModels;

  ComposerInputs inputs(bool pickerPresented = false) {
    ComposerInputs in;
    in.skillsAdmitted = true;
    in.skillHostID = "h1";
    // One skill on the composer's own host and one on another. The picker lists both, while the
    // inline search offers just the one from h1.
    in.skillEntries = {skill("deploy"), skill("lint", "h2")};
    in.initialSkillPickerPresented = pickerPresented;
    in.showsModelControl = true;
    in.modelContext.modelName = "Model A";
    in.modelContext.contextWindow = 200000;
    in.modelContext.usedTokens = 52000;
    in.modelContext.modelOptions = {{"model-a", "Model A", 200000}, {"model-b", "Model B", 400000}};
    // The closure points at this fixture, so the fixture has to stay in place while the controller
    // holds these inputs.
    in.onSelectModel = [this](const std::string& id) { selectedModels.push_back(id); };
    return in;
  }
};

TEST(ComposerSkillPicker, OpensOnlyWithTheCardsFirstInputsAndNeverAgainOnceDismissed) {
  struct Case {
    const char* name;
    // first goes in with the very first inputs, later with the second. The second row shows that a
    // flag which turns true afterwards opens nothing.
    bool first, later;
    bool shownAfterFirst;
  } cases[] = {
      {"asked for at first", true, true, true},
      {"not asked for at first", false, true, false},
  };
  for (const Case& c : cases) {
    Composer f;
    f.controller->setInputs(f.inputs(c.first));
    EXPECT_EQ(f.controller->sheets().showsSkillPicker(), c.shownAfterFirst) << c.name;
    f.controller->setInputs(f.inputs(c.later));  // a reconstruction reads the flag no more
    EXPECT_EQ(f.controller->sheets().showsSkillPicker(), c.shownAfterFirst) << c.name;
    // For the row whose picker never opened, this dismisses a closed picker. The inputs that
    // follow ask for it again in both rows and must not bring it up.
    f.controller->sheets().dismissSkillPicker();
    f.controller->setInputs(f.inputs(true));
    EXPECT_FALSE(f.controller->sheets().showsSkillPicker()) << c.name;
    // A closed picker inserts nothing.
    f.controller->sheets().insertSkillFromPicker(skill("deploy"));
    EXPECT_EQ(f.values->draftValue, "") << c.name;
  }
}

TEST(ComposerSkillPicker, AChosenSkillGoesToTheSelectionWithBlanksFocusedAndThePickerCloses) {
  // Taken from the same domain code that the composer's skills use, so the cases test where the
  // token lands and not how it is spelled.
  const std::string token = domain::ComposerInlineSkill::fromEntry(skill("deploy")).token();
  struct Case {
    const char* name;
    std::string draft;
    // A start and a length. {3, 0} is the caret right after "fix": a blank is added before the
    // token, and the one already there serves after it. {4, 4} replaces "this", whose blanks are
    // both present. {9, 1} lies past the end of "ab" and counts as its end.
    std::optional<domain::TextRange> selection;
    std::string expected;
  } cases[] = {
      {"between two words", "fix now", domain::TextRange{3, 0}, "fix " + token + " now"},
      {"over a selected word", "fix this now", domain::TextRange{4, 4}, "fix " + token + " now"},
      {"no selection: the end", "fix", std::nullopt, "fix " + token},
      {"a selection past the end", "ab", domain::TextRange{9, 1}, "ab " + token},
  };
  for (const Case& c : cases) {
    Composer f;
    f.values->draftValue = c.draft;
    // Draft and selection are set before the first inputs, because these already open the picker
    // that will use them.
    f.values->selectionValue = c.selection;
    f.controller->setInputs(f.inputs(true));
    auto model = std::make_unique<ComposerViewModel>(f.controller, f.run.tasks());
    EXPECT_TRUE(model->skillPickerShown()) << c.name;
    // The picker lists every skill the composer knows, also another host's.
    EXPECT_EQ(rowNames(model->skillSelector()), (std::vector<std::string>{"deploy", "lint"})) << c.name;
    EXPECT_EQ(model->skillSelector().hint(), "Choose a skill to insert") << c.name;
    // Row 0 is "deploy". The choice passes from the selector through the view model to the
    // controller, which has to change the draft, close the picker and focus the field.
    model->skillSelector().choose(0);
    EXPECT_EQ(f.values->draftValue, c.expected) << c.name;
    EXPECT_FALSE(model->skillPickerShown()) << c.name;
    EXPECT_TRUE(model->focused()) << c.name;
  }
}

TEST(ComposerSkillPicker, WithASessionTheTokenGoesIntoItsDraftAndTheSessionAsksForFocus) {
  Composer f;
  auto session = ComposerEditingSession::make(
      domain::ConversationKey{"h1", "agent-1"}, [](session::ComposerDraft) -> support::Task<void> { co_return; },
      f.run.main.get_executor(), std::shared_ptr<support::Clock>(&f.run.clock, [](support::Clock*) {}));
  // The draft is in the session here, and no selection is given, so the token goes to the end of
  // "run" with a blank before it.
  session->edit("run", {});
  auto in = f.inputs(true);
  in.editingSession = session;
  f.controller->setInputs(std::move(in));
  // Remembered because wantsFocus() alone would not show a repeated request. A new command is what
  // tells the input to take focus again, even if it was already wanted.
  const support::Uuid before = session->focusCommand();
  f.controller->sheets().insertSkillFromPicker(skill("deploy"));
  EXPECT_EQ(session->text(), "run " + domain::ComposerInlineSkill::fromEntry(skill("deploy")).token());
  EXPECT_TRUE(session->wantsFocus());
  EXPECT_NE(session->focusCommand(), before);
  EXPECT_TRUE(f.controller->field().focused());
  f.run.settle();
}

// The picker follows the owner's catalogue, and only a new one replaces its rows.
TEST(ComposerSkillPicker, TheOpenPickerFollowsANewCatalogueAndKeepsItsQuery) {
  Composer f;
  f.controller->setInputs(f.inputs(true));
  auto model = std::make_unique<ComposerViewModel>(f.controller, f.run.tasks());
  // The reference is held across the new inputs on purpose: the open picker must be updated in
  // place, since a replaced model would lose the query.
  SkillSelectorModel& picker = model->skillSelector();
  picker.setQuery("de");
  EXPECT_EQ(rowNames(picker), (std::vector<std::string>{"deploy"}));
  auto in = f.inputs();
  // The new catalogue adds a skill that matches "de", so it must turn up in the narrowed rows,
  // while "lint" stays hidden by the same query.
  in.skillEntries.push_back(skill("debug"));
  f.controller->setInputs(std::move(in));
  EXPECT_EQ(rowNames(picker), (std::vector<std::string>{"deploy", "debug"}));
  EXPECT_EQ(picker.query(), "de");
}

// The plus menu's skills row opens the search from the idle card too: the
// edit focuses the input, so the panel lists the host's usable skills at once.
TEST(ComposerSkillPicker, TheMenusSkillSearchFocusesTheIdleCardAndListsAtOnce) {
  Composer f;
  f.values->draftValue = "abc";
  f.controller->setInputs(f.inputs());
  // Without this the later focus check would prove nothing, as the field might have been focused
  // all along.
  ASSERT_FALSE(f.controller->field().focused());
  f.controller->menus().togglePlusPopover();
  f.controller->menus().choosePlusRow(ComposerPlusMenu::Row::skill);
  // The "$" goes to the end of the draft and starts the inline search. The search depends on the
  // focused field, so both have to happen in the same step for suggestions to be there at once.
  EXPECT_EQ(f.values->draftValue, "abc$");
  EXPECT_TRUE(f.controller->field().focused());
  EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);
  const auto& evaluation = f.controller->evaluate();
  ASSERT_TRUE(evaluation.skillQuery.has_value());
  ASSERT_EQ(evaluation.suggestions->size(), 1u);  // the other host's skill is not offered
  EXPECT_EQ(evaluation.suggestions->front().name, "deploy");
  // Locked, the row does nothing, also when triggered anyway.
  Composer locked;
  auto in = locked.inputs();
  in.submissionLocked = true;
  locked.controller->setInputs(std::move(in));
  // Calls the action directly and not through the menu, so the lock has to be checked in the
  // action itself. An unlocked composer would now hold "$".
  locked.controller->menus().startSkillSearchFromMenu();
  EXPECT_EQ(locked.values->draftValue, "");
  EXPECT_FALSE(locked.controller->field().focused());
}

// --- the model details -----------------------------------------------------------------

template <class Fill>
ModelContextConfig record(Fill fill) {
  // Starts from a default record, so a row names just the fields it is about and the rest stay
  // unknown.
  ModelContextConfig config;
  fill(config);
  return config;
}

TEST(ModelContextDetails, SectionsAndRowsFollowTheRecord) {
  conversation_testing::Views views;
  domain::UsageSample usage;
  usage.inputTokens = 1500;
  usage.outputTokens = 20;
  usage.cacheWriteTokens = 5;
  struct Case {
    const char* name;
    ModelContextConfig config;
    bool modelSection, contextSection, effortSection;
    // Small counts are shown as they are, larger ones shortened to one decimal: 85 stays "85",
    // 1500 becomes "1.5k", and 999999 is rounded up to "1.0M", not shown as "1000.0k".
    const char* usedText;
    // A ratio needs both the used tokens and the window, and -1 stands for none. 85 of 100 gives
    // 0.85, while 999999 used without a window gives -1.
    double usedRatio;
    // The gauge changes its colour name with the ratio: 0.5 and an unknown ratio keep
    // "primaryAction", 0.85 already has "waiting".
    const char* gaugeToken;
    int usageRows;
    // The window gets its own line when there are no used tokens to set against it. In the rows
    // that have both numbers the line is empty.
    const char* windowText;
    // The last row sets a pending change, a requested model and a mismatch, and gets three lines.
    // The other rows set none of these and get none.
    int feedback;
  } cases[] = {
      {"nothing known", {}, false, false, false, "", -1, "primaryAction", 0, "", 0},
      {"a name and 85 of 100 tokens", record([](auto& r) { r.modelName = "M"; r.usedTokens = 85; r.contextWindow = 100; }),
       true, true, false, "85", 0.85, "waiting", 0, "", 0},
      {"only a window", record([](auto& r) { r.contextWindow = 1000000; r.hasThinkingLevels = true; }), false, true, true, "",
       -1, "primaryAction", 0, "1.0M context window", 0},
      {"used tokens without a window", record([](auto& r) { r.usedTokens = 999999; }), false, true, false, "1.0M", -1,
       "primaryAction", 0, "", 0},
      {"a usage sample", record([&](auto& r) { r.usedTokens = 1500; r.contextWindow = 3000; r.usage = usage; }), false, true,
       false, "1.5k", 0.5, "primaryAction", 3, "", 0},
      {"a pending change and a mismatch",
       record([](auto& r) {
         r.modelChangePending = ModelChangePending::unknown;
         r.pendingRequestedModelID = "model-b";
         r.reportedMismatch = ModelMismatch{"model-b", "model-a"};
       }),
       true, false, false, "", -1, "primaryAction", 0, "", 3},
  };
  for (const Case& c : cases) {
    ModelContextDetailsModel details([](const std::string&) {}, {});
    details.setConfig(c.config);
    EXPECT_EQ(details.modelSectionShown(), c.modelSection) << c.name;
    EXPECT_EQ(details.contextSectionShown(), c.contextSection) << c.name;
    EXPECT_EQ(details.effortSectionShown(), c.effortSection) << c.name;
    EXPECT_EQ(details.usedText(), c.usedText) << c.name;
    EXPECT_DOUBLE_EQ(details.usedRatio(), c.usedRatio) << c.name;
    EXPECT_EQ(details.gaugeToken(), c.gaugeToken) << c.name;
    EXPECT_EQ(details.usageRows().size(), c.usageRows) << c.name;
    EXPECT_EQ(details.windowText(), c.windowText) << c.name;
    EXPECT_EQ(details.feedbackLines().size(), c.feedback) << c.name;
    EXPECT_FALSE(details.discardShown()) << c.name;  // no discard action
  }
  // The usage rows: input, output, and the cache writes alone, each with its bar.
  ModelContextDetailsModel details([](const std::string&) {}, {});
  // The input's bar is its share of the window, 1500 / 3000 = 0.5. The sample has no cache reads,
  // and the third row shows just the 5 tokens written.
  details.setConfig(record([&](auto& r) { r.usedTokens = 1500; r.contextWindow = 3000; r.usage = usage; }));
  const QVariantList rows = details.usageRows();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].toMap().value("value").toString(), "1.5k");
  EXPECT_DOUBLE_EQ(rows[0].toMap().value("bar").toDouble(), 0.5);
  EXPECT_EQ(rows[2].toMap().value("value").toString(), "5");
}

// The capsule's pieces: the name (or the title while nothing else names the
// model), the pending dot, the ring with its percentage and its warning.
TEST(ModelContextDetails, TheCapsuleShowsTheNameTheDotAndTheRing) {
  conversation_testing::Views views;
  const QString title = keyText("model_context.title");
  struct Case {
    const char* name;
    ModelContextConfig config;
    // A window is enough to show the capsule, even with nothing used yet. Used tokens without a
    // window are not, and neither is a pending change by itself.
    bool shown;
    // With a ratio but no model name the capsule leaves the name empty and lets the ring speak.
    // With neither, the title stands in, so that the text is not blank.
    QString capsuleName;
    bool pending;
    double ratio;
    // Rounded to whole percents: 1 of 8 is 12.5 and shows as "13%". Without a ratio the text is
    // empty, not "0%".
    const char* percent;
    bool warning;
  } cases[] = {
      {"nothing known", {}, false, title, false, -1, "", false},
      {"used tokens alone", record([](auto& r) { r.usedTokens = 10; }), false, title, false, -1, "", false},
      {"only a window", record([](auto& r) { r.contextWindow = 1000; }), true, title, false, -1, "", false},
      {"a name and 42 of 100", record([](auto& r) { r.modelName = "Opus"; r.usedTokens = 42; r.contextWindow = 100; }),
       true, "Opus", false, 0.42, "42%", false},
      {"no name, 1 of 8, a change asked for",
       record([](auto& r) { r.usedTokens = 1; r.contextWindow = 8; r.pendingRequestedModelID = "model-b"; }), true, "",
       true, 0.125, "13%", false},
      {"85 of 100 warns", record([](auto& r) { r.hasModelCatalog = true; r.usedTokens = 85; r.contextWindow = 100; }),
       true, "", false, 0.85, "85%", true},
      {"a pending change alone", record([](auto& r) { r.modelChangePending = ModelChangePending::requested; }), false,
       title, true, -1, "", false},
  };
  for (const Case& c : cases) {
    ModelContextDetailsModel details([](const std::string&) {}, {});
    details.setConfig(c.config);
    EXPECT_EQ(details.capsuleShown(), c.shown) << c.name;
    EXPECT_EQ(details.capsuleName(), c.capsuleName) << c.name;
    EXPECT_EQ(details.pendingShown(), c.pending) << c.name;
    EXPECT_DOUBLE_EQ(details.capsuleRatio(), c.ratio) << c.name;
    EXPECT_EQ(details.percentText(), QString::fromLatin1(c.percent)) << c.name;
    EXPECT_EQ(details.warning(), c.warning) << c.name;
    // The spoken text comes from the same record through the static function, so the model must
    // not add wording of its own.
    EXPECT_EQ(details.accessibilityText().toStdString(), ModelContextCapsule::accessibilityText(c.config)) << c.name;
  }
}

TEST(ModelContextDetails, ThePickerHandsOnOnlyAListedModelWhileEnabled) {
  conversation_testing::Views views;
  std::vector<std::string> picked;
  int discarded = 0;
  ModelContextConfig config;
  config.modelOptions = {{"model-a", "Model A", std::nullopt}, {"model-b", "Model B", std::nullopt}};
  ModelContextDetailsModel details([&](const std::string& id) { picked.push_back(id); }, [&] { ++discarded; });
  details.setConfig(config);
  EXPECT_TRUE(details.pickerShown());
  EXPECT_EQ(details.pickerOptions().size(), 2);
  // The result tells whether the pick was handed on. "model-c" is not among the options, so it
  // returns false and must not reach the callback, as the list of picks confirms at the end.
  EXPECT_TRUE(details.selectModel("model-b"));
  EXPECT_FALSE(details.selectModel("model-c"));
  // A reason is what disables the picker: it stays visible, but even the listed "model-a" is
  // refused. The changed record has to be set again to take effect.
  config.modelSelectDisabledReason = "A turn is running";
  details.setConfig(config);
  EXPECT_FALSE(details.pickerEnabled());
  EXPECT_EQ(details.disabledReason(), "A turn is running");
  EXPECT_FALSE(details.selectModel("model-a"));
  // Not offering the choice hides the picker together with its reason, although the record still
  // contains one. An explanation for a control that is not there would make no sense.
  details.setSelectOffered(false);
  EXPECT_FALSE(details.pickerShown());
  EXPECT_EQ(details.disabledReason(), "");
  EXPECT_EQ(picked, (std::vector<std::string>{"model-b"}));
  // The discard button only with a pending change.
  details.discardChange();
  config.modelChangePending = ModelChangePending::requested;
  details.setConfig(config);
  EXPECT_TRUE(details.discardShown());
  details.discardChange();
  EXPECT_EQ(discarded, 1);
}

TEST(ComposerModelDetails, TheGaugesItemOpensTheSheetOnlyWhileTheModelContextIsAvailable) {
  struct Case {
    const char* name;
    bool showsModelControl;
    std::optional<std::string> providerTitle;
    bool opens;
  } cases[] = {
      {"available", true, std::nullopt, true},
      {"the model control hidden", false, std::nullopt, false},
      {"a provider in its place", true, std::string("Agent"), false},
  };
  for (const Case& c : cases) {
    // Each row gets its own composer, so a sheet opened in one row cannot make the next one look
    // open.
    Composer f;
    auto in = f.inputs();
    in.showsModelControl = c.showsModelControl;
    in.providerTitle = c.providerTitle;
    f.controller->setInputs(std::move(in));
    auto model = std::make_unique<ComposerViewModel>(f.controller, f.run.tasks());
    // Asks without checking first. The controller decides whether the sheet opens, so a press that
    // arrives after the control has gone is covered too.
    model->openModelDetails();
    EXPECT_EQ(model->modelDetailsShown(), c.opens) << c.name;
  }
  Composer f;
  f.controller->setInputs(f.inputs());
  auto model = std::make_unique<ComposerViewModel>(f.controller, f.run.tasks());
  model->openModelDetails();
  // The reference stays in use after the owner's new inputs, so the open sheet must be updated in
  // place, not rebuilt.
  ModelContextDetailsModel& details = model->modelDetails();
  EXPECT_EQ(details.modelName(), "Model A");
  EXPECT_EQ(details.usedText(), "52.0k");
  // The pick goes to the owner's callback and is not taken as the new model here. The name becomes
  // "Model B" when the owner's next record says so.
  EXPECT_TRUE(details.selectModel("model-b"));
  EXPECT_TRUE(model->modelDetailsShown());  // a pick leaves the sheet open
  // The owner's new record reaches the open sheet.
  auto in = f.inputs();
  in.modelContext.modelName = "Model B";
  in.modelContext.modelSelectDisabledReason = "Switching";
  f.controller->setInputs(std::move(in));
  EXPECT_EQ(details.modelName(), "Model B");
  EXPECT_FALSE(details.selectModel("model-a"));
  model->closeModelDetails();
  EXPECT_FALSE(model->modelDetailsShown());
  f.controller->sheets().selectModelFromDetails("model-a");  // a closed sheet picks nothing
  // Of three attempts one got through: "model-a" was refused first because the choice was
  // disabled, then because the sheet was closed.
  EXPECT_EQ(f.selectedModels, (std::vector<std::string>{"model-b"}));
  EXPECT_FALSE(details.discardShown());
}

// The effort sheet's title, by the form the sheet takes, as the sheet draws
// it: pressable or plain, enabled, and what a press opens.
TEST(ComposerEffortSheet, TheTitlesFormComesAsFinishedValues) {
  struct Case {
    const char* name;
    // Applied on top of inputs that already offer two models and a select callback, which is why
    // the first row needs no change.
    std::function<void(ComposerInputs&)> set;
    const char* form;
    // Pressable and enabled are separate: with a disabled model choice the title keeps its button
    // form and its menu but does not react. A plain title has neither.
    bool pressable, enabled, opensSettings, opensMenu;
  } cases[] = {
      {"a model to choose", [](ComposerInputs&) {}, "modelMenu", true, true, false, true},
      {"a model choice the owner disabled",
       [](ComposerInputs& in) { in.modelContext.modelSelectDisabledReason = "A turn is running"; }, "modelMenu", true,
       false, false, true},
      {"the advanced settings", [](ComposerInputs& in) { in.showsAdvancedSessionModelSettings = true; },
       "settingsButton", true, true, true, false},
      {"nothing to choose", [](ComposerInputs& in) { in.onSelectModel = nullptr; }, "plainTitle", false, false, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Composer f;
    auto in = f.inputs();
    // The row that removes onSelectModel leaves both models in the options. A list with nobody to
    // take the choice must not turn the title into a menu.
    c.set(in);
    f.controller->setInputs(std::move(in));
    // Declared after the fixture, so the card is destroyed first, while the controller and the
    // executors it was given still exist.
    ComposerViewModel card(f.controller, f.run.tasks());
    ComposerSettingsModel& settings = card.settings();
    EXPECT_EQ(settings.effortTitleForm().toStdString(), c.form);
    EXPECT_EQ(settings.effortTitlePressable(), c.pressable);
    EXPECT_EQ(settings.effortTitleEnabled(), c.enabled);
    EXPECT_EQ(settings.effortTitleOpensSettings(), c.opensSettings);
    EXPECT_EQ(settings.effortTitleOpensMenu(), c.opensMenu);
  }
}

}  // namespace composer_sheets_test
}  // namespace varn::ui::conversation
