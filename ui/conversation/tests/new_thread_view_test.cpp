// The new-thread page in an offscreen window over its view model and a form
// the test drives: the selector rows keep their delegates while the form
// changes under them (a row that stays is updated in place, only rows that
// come or go are made or dropped), no binding of the page loops (nor of
// the composer's skill search on it), validation errors scroll the form to
// the row that shows them, and the chevrons take the colour scheme's
// selector chevron colour.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFont>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/conversation/composer_overlay.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/new-thread/environment_picker_model.h"
#include "ui/conversation/new-thread/new_thread_presentation.h"
#include "ui/conversation/new-thread/new_thread_view_model.h"
#include "ui/conversation/tests/new_thread_test_support.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/conversation/tests/window_settle.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/tests/qt_test_app.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/theme_tokens.h"
#include "ui/theme/ui_qml.h"

namespace varn::ui::conversation {
namespace new_thread_view_test {

using domain::ThreadField;
using domain::ThreadOption;
using domain::ThreadValidationCode;

ThreadOption choice(std::string id, std::string title) {
  ThreadOption o;
  o.id = std::move(id);
  o.title = std::move(title);
  return o;
}

// What the QML engine reported while a page was shown.
struct QmlWarnings {
  std::vector<QString> texts;
  bool mention(const char* what) const {
    for (const QString& text : texts) {
      if (text.contains(QLatin1String(what))) return true;
    }
    return false;
  }
  QString all() const {
    QString joined;
    for (const QString& text : texts) joined += text + "\n";
    return joined;
  }
};

struct Page : testing::WindowViews {
  std::shared_ptr<testing::FakeNewThreadForm> form = std::make_shared<testing::FakeNewThreadForm>();
  std::unique_ptr<NewThreadViewModel> screen;
  QmlWarnings warnings;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;

  // Without `withComposer` the page has no composer: its own rows are what
  // is looked at.
  explicit Page(int height, bool withComposer = false, NewThreadScreenInputs inputs = {}) {
    form->draftValue.id = "draft-1";
    auto tasks = run.tasks();
    if (!withComposer) tasks.clock = nullptr;
    screen = std::make_unique<NewThreadViewModel>(form, std::move(inputs), tasks);
    ui::TolmL10n::setLanguageOverride("en");
    theme.setReduceMotionOverride(true);
    ui::installUiModule(engine, theme, ui::findResourceBundle());
    ui::installConversationModule(engine, environment);
    QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
      for (const QQmlError& error : errors) warnings.texts.push_back(error.toString());
    });
    engine.rootContext()->setContextProperty("screenModel", screen.get());
    engine.loadData(
        "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Conversation 1.0\n"
        "Window { visible: true; width: 420; height: " + QByteArray::number(height) + "\n"
        "  NewThreadView { anchors.fill: parent; model: screenModel; composer: screenModel.composer } }");
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    QElapsedTimer bound;  // only catches a window that never shows
    bound.start();
    while (window && !window->isExposed() && bound.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    spin();
  }
  ~Page() {
    engine.clearComponentCache();
    for (QObject* root : engine.rootObjects()) delete root;
    screen.reset();
    run.settle();
    form->abandonWaiting();
  }

  void spin() { testing::settleWindow(run, window); }
  void changed() {
    form->changed();
    spin();
  }

  void click(QQuickItem* item, std::optional<QPointF> local = std::nullopt) {
    testing::clickItem(run, window, clickTime, item, local);
  }
  quint64 clickTime = 0;

  // Host and project chosen on a git project: the mode, branch and model rows.
  void configure() {
    form->optionsValue[ThreadField::host] = {choice("h|1", "Studio")};
    form->optionsValue[ThreadField::project] = {choice("p1", "varn")};
    form->selected[ThreadField::host] = "h|1";
    form->selected[ThreadField::project] = "p1";
    form->draftValue.selection.hostID = "h";
    form->draftValue.selection.projectID = "p1";
    form->optionsValue[ThreadField::provider] = {choice("a", "Agent A")};
    form->optionsValue[ThreadField::model] = {choice("m1", "Model 1")};
    form->optionsValue[ThreadField::branch] = {choice("main", "main"), choice("dev", "dev")};
    form->selected[ThreadField::branch] = "main";
    changed();
  }

  // The configured page's environment picker, open on the host's
  // directory of `projects` (which offers to create one), the window
  // taking keys.
  NewThreadEnvironmentPickerModel* openPicker(std::vector<ThreadOption> projects) {
    testing::activateWindow(window);
    configure();
    form->hosts = form->optionsValue[ThreadField::host];
    screen->openEnvironmentPicker();
    spin();
    const auto reads = form->waiting("readEnvironment");
    if (reads.size() != 1) {
      ADD_FAILURE() << reads.size() << " reads of the host's directory";
      return nullptr;
    }
    reads.front()->directory = NewThreadForm::EnvironmentDirectory{"h|1", "h", std::move(projects), true};
    form->finish(reads.front());
    spin();
    return screen->environmentPicker();
  }

  // The delegate of each selector row on the page, by its field.
  std::map<std::string, QQuickItem*> rowDelegates() const {
    std::map<std::string, QQuickItem*> rows;
    std::vector<QQuickItem*> open{window->contentItem()};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      const QVariant row = item->property("row");
      if (row.isValid() && item->property("pageItem").isValid()) {
        rows[row.toMap().value("field").toString().toStdString()] = item;
      }
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    return rows;
  }
  static QString valueOf(QQuickItem* row) { return row->property("row").toMap().value("value").toString(); }
};

std::vector<std::string> fieldsOf(const std::map<std::string, QQuickItem*>& rows) {
  std::vector<std::string> fields;
  for (const auto& [field, item] : rows) fields.push_back(field);
  return fields;
}

// A change of one row's value updates that row's delegate in place; rows that
// go (a project that is no git repository has no mode and branch) are
// dropped without touching the one that stays, and rows that come back are
// made anew beside it. Reporting the rows' frames, which each change of the
// form redraws, binds nothing in a loop.
TEST(NewThreadPage, RowDelegatesSurviveChangesAndNoBindingLoops) {
  Page page(760);
  ASSERT_NE(page.window, nullptr);
  page.configure();
  auto rows = page.rowDelegates();
  ASSERT_EQ(fieldsOf(rows), (std::vector<std::string>{"branch", "mode", "model"}));
  const QPointer<QQuickItem> mode = rows["mode"];
  const QPointer<QQuickItem> branch = rows["branch"];
  const QPointer<QQuickItem> model = rows["model"];
  EXPECT_EQ(Page::valueOf(branch), "main");

  struct Step {
    const char* what;
    std::function<void(testing::FakeNewThreadForm&)> change;
    std::vector<std::string> fields;
    bool sameMode, sameBranch;
    const char* branchValue;  // "" when the row is gone
  };
  const Step steps[] = {
      {"another branch", [](auto& f) { f.selected[ThreadField::branch] = "dev"; }, {"branch", "mode", "model"}, true,
       true, "dev"},
      {"an error on the model row",
       [](auto& f) { f.errorsValue = {{ThreadField::model, ThreadValidationCode::selectModel}}; },
       {"branch", "mode", "model"}, true, true, "dev"},
      {"the text only", [](auto& f) { f.draftValue.text = "Tidy the notes"; }, {"branch", "mode", "model"}, true, true,
       "dev"},
      {"no git repository", [](auto& f) { f.nonGit = true; }, {"model"}, false, false, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(*page.form);
    page.changed();
    rows = page.rowDelegates();
    EXPECT_EQ(fieldsOf(rows), step.fields);
    EXPECT_EQ(rows["model"], model.data()) << "the model row's delegate was made again";
    EXPECT_EQ(!mode.isNull() && rows["mode"] == mode.data(), step.sameMode);
    EXPECT_EQ(!branch.isNull() && rows["branch"] == branch.data(), step.sameBranch);
    if (*step.branchValue) {
      EXPECT_EQ(Page::valueOf(rows["branch"]), step.branchValue);
    }
  }
  EXPECT_TRUE(rows["model"]->property("row").toMap().value("hasError").toBool());

  // Git again: mode and branch come back, before the model row that stayed.
  page.form->nonGit = false;
  page.changed();
  rows = page.rowDelegates();
  EXPECT_EQ(fieldsOf(rows), (std::vector<std::string>{"branch", "mode", "model"}));
  EXPECT_EQ(rows["model"], model.data());
  ASSERT_NE(rows["mode"], nullptr);
  ASSERT_NE(rows["branch"], nullptr);
  EXPECT_LT(rows["mode"]->y(), rows["branch"]->y());
  EXPECT_LT(rows["branch"]->y(), rows["model"]->y());

  EXPECT_FALSE(page.warnings.mention("Binding loop")) << page.warnings.all().toStdString();
  EXPECT_FALSE(page.warnings.mention("new-thread/")) << page.warnings.all().toStdString();
}

// Whether the item shows whole inside the scrolling form that holds it.
bool wholeInForm(QQuickItem* item) {
  QQuickItem* form = item->parentItem();
  while (form && !form->inherits("QQuickFlickable")) form = form->parentItem();
  if (!form) return false;
  const QRectF at = item->mapRectToItem(form, QRectF(0, 0, item->width(), item->height()));
  return at.top() >= -0.5 && at.bottom() <= form->height() + 0.5;
}

QQuickItem* named(QQuickItem* root, const char* name) {
  std::vector<QQuickItem*> open{root};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    if (item->objectName() == QLatin1String(name) && item->isVisible()) return item;
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  return nullptr;
}

// New errors bring the row that shows the first of them into view, in a page
// too short to show every row: the agent's error the model row (the agent
// has no row of its own), a mode error the mode row, a host error the
// environment entry.
TEST(NewThreadPage, NewErrorsScrollTheFormToTheRowThatShowsThem) {
  Page page(260);
  ASSERT_NE(page.window, nullptr);
  page.configure();
  auto rows = page.rowDelegates();
  ASSERT_NE(rows["model"], nullptr);
  ASSERT_FALSE(wholeInForm(rows["model"])) << "the page shows every row: nothing to scroll";

  struct Case {
    domain::ThreadValidationError error;
    const char* shows;
  };
  const Case cases[] = {
      {{ThreadField::provider, ThreadValidationCode::selectAgent}, "new-thread.model"},
      {{ThreadField::mode, ThreadValidationCode::worktreeUnsupported}, "new-thread.mode"},
      {{ThreadField::provider, ThreadValidationCode::providerRemoved}, "new-thread.model"},
      {{ThreadField::host, ThreadValidationCode::selectHost}, "new-thread.host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    page.form->errorsValue = {{ThreadField::images, ThreadValidationCode::imagesInvalid}, c.error};
    page.changed();
    QQuickItem* shown = named(page.window->contentItem(), c.shows);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(wholeInForm(shown));
  }
  // The model row that shows the agent's error draws it as its own.
  page.form->errorsValue = {{ThreadField::provider, ThreadValidationCode::selectAgent}};
  page.changed();
  const QVariantMap model = page.rowDelegates()["model"]->property("row").toMap();
  EXPECT_TRUE(model.value("hasError").toBool());
  EXPECT_EQ(model.value("hint").toString().toStdString(),
            NewThreadPresentation::validationText(ThreadValidationCode::selectAgent));
}

// The chevrons of the selector rows and the environment entry take the
// selector chevron's colour of the colour scheme, and follow a change of it.
TEST(NewThreadPage, ChevronsTakeTheSchemesSelectorChevronColour) {
  Page page(760);
  ASSERT_NE(page.window, nullptr);
  page.configure();
  auto chevrons = [&] {
    std::vector<QColor> colours;
    std::vector<QQuickItem*> open{page.window->contentItem()};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (item->property("name").toString() == "chevron.up.chevron.down" && item->isVisible()) {
        colours.push_back(item->property("color").value<QColor>());
      }
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    return colours;
  };
  std::vector<QColor> seen;
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    page.theme.setDark(dark);
    page.spin();
    const QColor wanted = page.theme.palette()->property("selectorChevron").value<QColor>();
    ASSERT_TRUE(wanted.isValid());
    seen.push_back(wanted);
    const auto colours = chevrons();
    EXPECT_EQ(colours.size(), 4u);  // the environment entry, mode, branch and model
    for (const QColor& colour : colours) EXPECT_EQ(colour, wanted);
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_FALSE(page.warnings.mention("new-thread/")) << page.warnings.all().toStdString();
}

// A tap on the form closes the composer's plus menu and changes nothing
// else: a blank spot of the form does nothing more, a row takes its tap as
// well (its panel opens), and another of the composer's overlays stays open.
TEST(NewThreadPage, ATapOnTheFormClosesOnlyThePlusMenu) {
  Page page(760, true);
  ASSERT_NE(page.window, nullptr);
  page.configure();
  page.form->draftValue.text = "Tidy the notes";
  page.changed();
  QQuickItem* entry = named(page.window->contentItem(), "new-thread.host");
  ASSERT_NE(entry, nullptr);
  QQuickItem* form = entry->parentItem();
  while (form && !form->inherits("QQuickFlickable")) form = form->parentItem();
  ASSERT_NE(form, nullptr);
  // The form's right edge, low down: no row, and beside the plus menu.
  const QPointF blank(form->width() - 6, form->height() - 6);

  struct Case {
    const char* what;
    ComposerOverlay overlay;
    const char* tapped;                      // nullptr: the blank spot
    ComposerOverlay after;
    QString openField;
  };
  const Case cases[] = {
      {"plus menu, blank spot", ComposerOverlay::plus, nullptr, ComposerOverlay::none, ""},
      {"plus menu, a row", ComposerOverlay::plus, "new-thread.branch", ComposerOverlay::none, "branch"},
      {"effort sheet, blank spot", ComposerOverlay::effort, nullptr, ComposerOverlay::effort, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page.screen->closePanel();
    page.screen->setComposerOverlay(ComposerOverlay::none);
    page.spin();
    page.screen->setComposerOverlay(c.overlay);
    page.spin();
    if (c.overlay == ComposerOverlay::plus) {
      EXPECT_NE(named(page.window->contentItem(), "fixture.composer.plus-popover"), nullptr);
    }
    const double contentY = form->property("contentY").toDouble();
    if (c.tapped) {
      QQuickItem* row = named(page.window->contentItem(), c.tapped);
      ASSERT_NE(row, nullptr);
      page.click(row);
    } else {
      page.click(form, blank);
    }
    EXPECT_EQ(page.screen->composerOverlay(), c.after);
    EXPECT_EQ(page.screen->openFieldName(), c.openField);
    EXPECT_FALSE(page.screen->showingEnvironmentPicker());
    EXPECT_EQ(page.form->draftValue.text, "Tidy the notes");
    EXPECT_EQ(form->property("contentY").toDouble(), contentY);
  }
  EXPECT_FALSE(page.warnings.mention("new-thread/")) << page.warnings.all().toStdString();
}

// The composer's skill search on the page, with no usable skill: the
// catalogue's status line shows and loads, and no binding of it loops.
TEST(NewThreadPage, TheSkillSearchsStatusLineBindsNothingInALoop) {
  testing::AnswerGate<bool> gate;
  NewThreadScreenInputs inputs;
  inputs.composer.skillsAdmitted = true;
  inputs.composer.reloadSkills = [&gate]() { return gate.answer(); };
  Page page(760, true, std::move(inputs));
  ASSERT_NE(page.window, nullptr);
  page.configure();
  QQuickItem* input = named(page.window->contentItem(), "fixture.composer.input");
  ASSERT_NE(input, nullptr);
  page.click(input);
  // Typed, so the caret stands after it.
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("$"));
  QCoreApplication::sendEvent(page.window, &press);
  QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QStringLiteral("$"));
  QCoreApplication::sendEvent(page.window, &release);
  page.spin();
  QQuickItem* status = named(page.window->contentItem(), "composer.skill-suggestions");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(gate.calls, 1);
  gate.release(true);
  page.spin();
  EXPECT_NE(named(page.window->contentItem(), "composer.skills-empty"), nullptr);
  EXPECT_FALSE(page.warnings.mention("Binding loop")) << page.warnings.all().toStdString();
}

// The feedback chips are kept in place: a chip whose values change (its
// detail opened) keeps its delegate, a new error adds only its own chip and
// the chips that stay keep theirs.
TEST(NewThreadPage, FeedbackChipsChangeInPlace) {
  Page page(760);
  ASSERT_NE(page.window, nullptr);
  page.configure();
  auto chips = [&] {
    std::map<std::string, QQuickItem*> found;
    std::vector<QQuickItem*> open{page.window->contentItem()};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      const QVariant chip = item->property("chip");
      if (chip.isValid() && item->isVisible()) found[chip.toMap().value("axID").toString().toStdString()] = item;
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    return found;
  };
  const std::string agent = "new-thread.validation-chip-selectAgent";
  const std::string model = "new-thread.validation-chip-selectModel";
  const std::string mode = "new-thread.validation-chip-worktreeUnsupported";
  page.form->errorsValue = {{ThreadField::provider, ThreadValidationCode::selectAgent},
                            {ThreadField::model, ThreadValidationCode::selectModel}};
  page.changed();
  auto shown = chips();
  ASSERT_EQ(fieldsOf(shown), (std::vector<std::string>{agent, model}));
  const QPointer<QQuickItem> agentChip = shown[agent];
  const QPointer<QQuickItem> modelChip = shown[model];

  page.click(agentChip);
  ASSERT_TRUE(page.screen->validationDetail().has_value());
  shown = chips();
  EXPECT_EQ(shown[agent], agentChip.data());
  EXPECT_EQ(shown[model], modelChip.data());
  EXPECT_TRUE(agentChip->property("chip").toMap().value("selected").toBool());

  page.form->errorsValue.push_back({ThreadField::mode, ThreadValidationCode::worktreeUnsupported});
  page.changed();
  shown = chips();
  ASSERT_EQ(fieldsOf(shown), (std::vector<std::string>{agent, model, mode}));
  EXPECT_EQ(shown[agent], agentChip.data());
  EXPECT_EQ(shown[model], modelChip.data());

  page.form->errorsValue = {{ThreadField::model, ThreadValidationCode::selectModel}};
  page.changed();
  shown = chips();
  ASSERT_EQ(fieldsOf(shown), (std::vector<std::string>{model}));
  EXPECT_EQ(shown[model], modelChip.data());
  EXPECT_FALSE(page.warnings.mention("new-thread/")) << page.warnings.all().toStdString();
}

// The feedback chips stand in one row, 6 points apart: a row that fits the
// page stands centred and does not move; a row wider than the page keeps
// its chips on one line, starts 8 points in and scrolls sideways.
TEST(NewThreadPage, FeedbackChipsStandInOneRowThatScrollsWhenWide) {
  struct Case {
    const char* name;
    std::vector<domain::ThreadValidationError> errors;
    bool scrolls;
  };
  const std::vector<Case> cases = {
      {"two chips fit", {{ThreadField::provider, ThreadValidationCode::selectAgent},
                         {ThreadField::model, ThreadValidationCode::selectModel}}, false},
      {"five chips overhang", {{ThreadField::provider, ThreadValidationCode::selectAgent},
                               {ThreadField::model, ThreadValidationCode::selectModel},
                               {ThreadField::mode, ThreadValidationCode::worktreeUnsupported},
                               {ThreadField::provider, ThreadValidationCode::providerUnavailable},
                               {ThreadField::model, ThreadValidationCode::thinkingOptionUnavailable}}, true},
  };
  for (const Case& c : cases) {
    Page page(760);
    ASSERT_NE(page.window, nullptr);
    page.configure();
    page.form->errorsValue = c.errors;
    page.changed();
    std::vector<QQuickItem*> chips;
    std::vector<QQuickItem*> open{page.window->contentItem()};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (item->property("chip").isValid() && item->isVisible()) chips.push_back(item);
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    ASSERT_EQ(chips.size(), c.errors.size()) << c.name;
    QQuickItem* row = chips.front()->parentItem();
    QQuickItem* group = row->parentItem() ? row->parentItem()->parentItem() : nullptr;  // the Flickable's
    ASSERT_NE(group, nullptr) << c.name;
    std::sort(chips.begin(), chips.end(), [](QQuickItem* a, QQuickItem* b) { return a->x() < b->x(); });
    for (std::size_t i = 0; i < chips.size(); ++i) {
      EXPECT_EQ(chips[i]->parentItem(), row) << c.name;
      EXPECT_DOUBLE_EQ(chips[i]->y(), chips.front()->y()) << c.name << ": chip " << i << " on another line";
      if (i > 0) {
        EXPECT_DOUBLE_EQ(chips[i]->x(), chips[i - 1]->x() + chips[i - 1]->width() + 6) << c.name;
      }
    }
    const double left = row->mapToItem(group, QPointF(chips.front()->x(), 0)).x();
    const double right = row->mapToItem(group, QPointF(chips.back()->x() + chips.back()->width(), 0)).x();
    EXPECT_EQ(group->property("interactive").toBool(), c.scrolls) << c.name;
    if (c.scrolls) {
      EXPECT_DOUBLE_EQ(left, 8) << c.name;
      EXPECT_GT(right, group->width()) << c.name;
    } else {
      EXPECT_NEAR(left, group->width() - right, 1) << c.name << ": centred";
    }
    EXPECT_FALSE(page.warnings.mention("new-thread/")) << page.warnings.all().toStdString();
  }
}

// The branch panel's menu of bases for a new branch lists every eligible
// base (an occupied branch is one), and a pick starts the branch alert on it.
TEST(NewThreadPage, TheBaseMenuListsTheBasesAndStartsTheAlertOnOne) {
  Page page(760);
  ASSERT_NE(page.window, nullptr);
  page.configure();
  page.form->draftValue.selection.mode = domain::ThreadWorkMode::worktree;
  page.form->optionsValue[ThreadField::branch] = {choice("main", "main"), choice("dev", "dev"),
                                                  choice("release", "release")};
  page.form->optionsValue[ThreadField::branch][2].disabledReason = "occupied";
  page.changed();
  page.screen->tapRow("branch");
  page.spin();
  ASSERT_EQ(page.screen->openFieldName(), "branch");
  // The panel fades in on the window's animation clock.
  QQuickItem* more = nullptr;
  QElapsedTimer bound;  // only catches a panel that never shows
  bound.start();
  while (!(more = named(page.window->contentItem(), "new-thread.branch.new-base")) && bound.elapsed() < 20000) {
    page.spin();
  }
  ASSERT_NE(more, nullptr);
  page.click(more);
  // The menu's items, by their titles, as the window shows them.
  std::map<QString, QQuickItem*> items;
  std::vector<QQuickItem*> open{page.window->contentItem()};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    if (item->inherits("QQuickMenuItem") && item->isVisible()) items[item->property("text").toString()] = item;
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  std::vector<std::string> titles;
  for (const auto& [title, item] : items) titles.push_back(title.toStdString());
  ASSERT_EQ(titles.size(), 3u);
  const QString release = QString::fromStdString(NewThreadPresentation::branchOffBaseTitle(
      page.form->optionsValue[ThreadField::branch][2]));
  ASSERT_TRUE(items.count(release)) << release.toStdString();
  page.click(items[release]);
  EXPECT_TRUE(page.screen->showingBranchConfirmation());
  EXPECT_EQ(page.screen->branchCreationBase(), std::optional<std::string>("release"));
  EXPECT_FALSE(page.warnings.mention("new-thread/")) << page.warnings.all().toStdString();
}

// What the item's Accessible attached property holds, as QML bound it.
QVariant accessible(QQuickItem* item, const char* property) {
  return QQmlProperty(item, QStringLiteral("Accessible.") + QLatin1String(property), qmlContext(item)).read();
}

QQuickItem* glyphNamed(QQuickItem* root, const char* glyph) {
  std::vector<QQuickItem*> open{root};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    if (item != root && item->property("name").toString() == QLatin1String(glyph)) return item;
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  return nullptr;
}

// The model list of the cascade: the selected row reads "OK" after its title
// and its checkmark is read, another row reads its title and its checkmark,
// drawn clear, is not; a long agent name in the switch-agent row takes at
// most two lines, keeps its start and end and stays inside the row beside the
// row's own text.
TEST(NewThreadPage, SelectorRowsReadTheirValueAndTheSwitchRowKeepsTwoLines) {
  Page page(760);
  ASSERT_NE(page.window, nullptr);
  page.configure();
  const std::string agent = "Agent with a name far too long for one line of the panel, " + std::string(80, 'x') +
                            " and the end";
  page.form->optionsValue[ThreadField::provider] = {choice("a", agent)};
  page.form->optionsValue[ThreadField::model] = {choice("m1", "Model 1"), choice("m2", "Model 2")};
  page.form->selected[ThreadField::provider] = "a";
  page.form->selected[ThreadField::model] = "m1";
  page.changed();
  page.screen->tapRow("model");
  page.spin();
  ASSERT_EQ(page.screen->openFieldName(), "model");
  QQuickItem* selected = nullptr;
  QElapsedTimer bound;  // only catches a panel that never shows
  bound.start();
  while (!(selected = named(page.window->contentItem(), "new-thread.selector-option-m1")) &&
         bound.elapsed() < 20000) {
    page.spin();
  }
  ASSERT_NE(selected, nullptr);
  QQuickItem* other = named(page.window->contentItem(), "new-thread.selector-option-m2");
  ASSERT_NE(other, nullptr);

  const QString ok = QString::fromStdString(LocalizedText{"common.ok", {}}.resolved());
  EXPECT_EQ(accessible(selected, "name").toString(), "Model 1");
  EXPECT_EQ(accessible(selected, "description").toString(), ok);
  EXPECT_EQ(accessible(other, "name").toString(), "Model 2");
  EXPECT_EQ(accessible(other, "description").toString(), "Model 2");
  QQuickItem* shownMark = glyphNamed(selected, "checkmark");
  QQuickItem* clearMark = glyphNamed(other, "checkmark");
  ASSERT_NE(shownMark, nullptr);
  ASSERT_NE(clearMark, nullptr);
  EXPECT_FALSE(accessible(shownMark, "ignored").toBool());
  EXPECT_TRUE(accessible(clearMark, "ignored").toBool());
  EXPECT_EQ(clearMark->opacity(), 0);
  EXPECT_GT(clearMark->width(), 0) << "the clear checkmark keeps its space";

  QQuickItem* switchRow = named(page.window->contentItem(), "new-thread.cascade.switch-agent");
  ASSERT_NE(switchRow, nullptr);
  QQuickItem* ownText = nullptr;
  QQuickItem* agentText = nullptr;
  std::vector<QQuickItem*> open{switchRow};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    if (item->inherits("QQuickText")) {
      (item->property("opacity").toDouble() < 1 ? agentText : ownText) = item;
    }
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  ASSERT_NE(ownText, nullptr);
  ASSERT_NE(agentText, nullptr);
  EXPECT_EQ(accessible(switchRow, "name").toString(),
            QString::fromStdString(LocalizedText{"new_thread.cascade.switch_agent", {}}.resolved()));
  const QString shown = agentText->property("text").toString();
  EXPECT_LE(agentText->property("lineCount").toInt(), 2);
  EXPECT_FALSE(agentText->property("truncated").toBool()) << "the cut name fits two lines";
  EXPECT_LT(shown.size(), static_cast<qsizetype>(agent.size()));
  EXPECT_TRUE(shown.startsWith("Agent with")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("the end")) << shown.toStdString();
  EXPECT_LE(ownText->property("lineCount").toInt(), 2);
  const QRectF own = ownText->mapRectToItem(switchRow, QRectF(0, 0, ownText->width(), ownText->height()));
  const QRectF name = agentText->mapRectToItem(switchRow, QRectF(0, 0, agentText->width(), agentText->height()));
  EXPECT_GT(name.width(), 0);
  EXPECT_LE(own.right(), name.left() + 0.5);
  EXPECT_LE(name.right(), switchRow->width() - 16 + 0.5);
  EXPECT_FALSE(page.warnings.mention("new-thread/")) << page.warnings.all().toStdString();
}

QRectF sceneRectOf(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// The status face keeps the title at the top of the page: while the
// creation environment shows, its card stands a block under the title; the
// status line alone stands in the middle of the room under the title.
TEST(NewThreadPage, TheStatusFaceKeepsTheTitleOnTopAndPlacesTheStatusInTheRoomBelow) {
  for (const bool environment : {true, false}) {
    SCOPED_TRACE(environment ? "creation environment" : "status line");
    Page page(760);
    ASSERT_NE(page.window, nullptr);
    page.configure();
    session::CreationProgress progress;
    progress.id = "creation-1";
    page.form->progressValue = progress;
    page.form->stage = domain::ThreadCreationStatus::Phase::workspaceReady;
    page.form->creationEnvironment = environment;
    page.changed();
    QQuickItem* title = named(page.window->contentItem(), "new-thread.title");
    QQuickItem* face = named(page.window->contentItem(), "new-thread.status-face");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(face, nullptr);
    EXPECT_LT(sceneRectOf(title).top(), 20);
    if (environment) {
      QQuickItem* card = named(page.window->contentItem(), "new-thread.environment");
      ASSERT_NE(card, nullptr);
      EXPECT_NEAR(sceneRectOf(card).top(), sceneRectOf(face).top() + tokens::varnSpacing.block, 1);
    } else {
      QQuickItem* line = named(page.window->contentItem(), "new-thread.status");
      ASSERT_NE(line, nullptr);
      EXPECT_NEAR(sceneRectOf(line).center().y(), sceneRectOf(face).center().y(), 12);
    }
  }
}

// The full-screen composer is given the page under the title, the form
// gone from it meanwhile (neither pressed nor read out); back from full
// screen the form returns and the composer takes its own height.
TEST(NewThreadPage, TheFullScreenComposerTakesThePage) {
  Page page(700, true);
  ASSERT_NE(page.window, nullptr);
  page.configure();
  QQuickItem* composer = named(page.window->contentItem(), "new-thread.composer");
  ASSERT_NE(composer, nullptr);
  const double resting = composer->height();
  EXPECT_LT(resting, 200);
  page.screen->setComposerFullscreen(true);
  page.spin();
  EXPECT_GT(composer->height(), 700 - 150);
  EXPECT_EQ(named(page.window->contentItem(), "new-thread.host"), nullptr);
  page.screen->setComposerFullscreen(false);
  page.spin();
  EXPECT_NE(named(page.window->contentItem(), "new-thread.host"), nullptr);
  EXPECT_NEAR(composer->height(), resting, 1);
}

// While the owner holds the layout (a back transition), the page keeps the
// height it had, whatever room it gets; let go, it takes the room it has.
TEST(NewThreadPage, ThePageKeepsItsHeightWhileTheLayoutIsHeld) {
  Page page(600);
  ASSERT_NE(page.window, nullptr);
  QQuickItem* column = named(page.window->contentItem(), "new-thread.page-column");
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->height(), 600);
  page.screen->setHoldsLayoutDuringBackTransition(true);
  page.window->resize(420, 400);
  page.spin();
  EXPECT_EQ(column->height(), 600);
  page.screen->setHoldsLayoutDuringBackTransition(false);
  page.spin();
  EXPECT_EQ(column->height(), 400);
  EXPECT_FALSE(page.warnings.mention("Binding loop")) << page.warnings.all().toStdString();
}

// Escape closes an open selector panel wherever the focus is.
TEST(NewThreadPage, EscapeClosesAnOpenPanel) {
  Page page(760);
  ASSERT_NE(page.window, nullptr);
  testing::activateWindow(page.window);
  page.configure();
  page.screen->tapRow("branch");
  page.spin();
  ASSERT_EQ(page.screen->openFieldName(), "branch");
  for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent key(type, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(page.window, &key);
  }
  page.spin();
  EXPECT_EQ(page.screen->openFieldName(), "");
}

// The project sheet, opened from the keyboard, closes on Escape alone (the
// picker staying), the focus back on the button that opened it.
TEST(NewThreadPage, EscapeClosesTheProjectSheetAndGivesTheFocusBack) {
  Page page(760);
  ASSERT_NE(page.window, nullptr);
  NewThreadEnvironmentPickerModel* picker = page.openPicker({});
  ASSERT_NE(picker, nullptr);
  const auto press = [&](Qt::Key key) {
    for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
      QCoreApplication::sendEvent(page.window, &event);
    }
    page.spin();
  };
  QQuickItem* create = named(page.window->contentItem(), "new-thread.create-project");
  ASSERT_NE(create, nullptr);
  ASSERT_TRUE(create->isVisible());
  // The keyboard takes the focus round to the button, which Space presses.
  for (int tabs = 0; tabs < 40 && page.window->activeFocusItem() != create; ++tabs) press(Qt::Key_Tab);
  ASSERT_EQ(page.window->activeFocusItem(), create);
  press(Qt::Key_Space);
  ASSERT_NE(picker->projectCreation(), nullptr);

  press(Qt::Key_Escape);
  EXPECT_EQ(picker->projectCreation(), nullptr);
  EXPECT_TRUE(page.screen->showingEnvironmentPicker());
  ASSERT_NE(page.window->activeFocusItem(), nullptr);
  EXPECT_EQ(page.window->activeFocusItem()->objectName(), "new-thread.create-project");
}

// A host with more projects than a short window's picker holds: they
// scroll under its header, the bar showing beside them, and the keyboard
// reaches the last of them, brought into view.
TEST(NewThreadPage, ThePickersProjectsScrollInAShortWindow) {
  Page page(300);
  ASSERT_NE(page.window, nullptr);
  std::vector<ThreadOption> projects;
  for (int i = 0; i < 30; ++i) {
    ThreadOption project = choice("p" + std::to_string(i), "project " + std::to_string(i));
    project.detail = "~/Projects/project-" + std::to_string(i);
    projects.push_back(std::move(project));
  }
  ASSERT_NE(page.openPicker(projects), nullptr);

  QQuickItem* sheet = named(page.window->contentItem(), "new-thread.environment.list");
  ASSERT_NE(sheet, nullptr);
  QQuickItem* last = named(page.window->contentItem(), "new-thread.selector-option-p29");
  ASSERT_NE(last, nullptr);
  for (int tabs = 0; tabs < 80 && page.window->activeFocusItem() != last; ++tabs) {
    for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent key(type, Qt::Key_Tab, Qt::NoModifier);
      QCoreApplication::sendEvent(page.window, &key);
    }
    page.spin();
  }
  ASSERT_EQ(page.window->activeFocusItem(), last);
  const QRectF shown = sceneRectOf(sheet);
  const QRectF row = sceneRectOf(last);
  EXPECT_GE(row.top(), shown.top() - 0.5);
  EXPECT_LE(row.bottom(), shown.bottom() + 0.5);
  QQuickItem* lists = named(page.window->contentItem(), "new-thread.environment.lists");
  ASSERT_NE(lists, nullptr);
  EXPECT_GT(lists->property("contentHeight").toDouble(), lists->height());
  // The bar shows, beside the rows rather than over their marks.
  QQuickItem* bar = named(page.window->contentItem(), "new-thread.environment.lists-bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_LE(row.right(), sceneRectOf(bar).left() + 0.5);
}

// The review card of an outcome-unknown creation lays its detail out at
// the lines it wraps to, the buttons under them.
TEST(NewThreadPage, TheReviewCardsDetailWrapsAboveItsButtons) {
  Page page(760);
  ASSERT_NE(page.window, nullptr);
  page.configure();
  session::CreationProgress progress;
  progress.id = "creation-unknown";
  progress.phase = session::CreationProgress::Failed{std::string("unknown")};
  page.form->progressValue = progress;
  page.changed();
  page.screen->tapReviewChip();
  page.spin();
  QQuickItem* detail = named(page.window->contentItem(), "new-thread.failure-detail");
  QQuickItem* retry = named(page.window->contentItem(), "new-thread.failure-retry");
  ASSERT_NE(detail, nullptr);
  ASSERT_NE(retry, nullptr);
  const double line = detail->property("font").value<QFont>().pixelSize();
  EXPECT_GT(detail->height(), 1.5 * line);  // two lines at the least at this width
  EXPECT_LE(sceneRectOf(detail).bottom(), sceneRectOf(retry).top());
}

// The project creation sheet stacks its rows from the top, however tall it
// stands, and keeps a long path inside its width.
TEST(NewThreadPage, TheProjectSheetStacksItsRowsFromTheTop) {
  Page page(400);
  page.engine.loadData(
      "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Conversation 1.0\n"
      "Window { visible: true; width: 420; height: 900\n"
      "  ProjectCreationView { anchors.fill: parent\n"
      "    sheet: QtObject { property bool creating: false; property string cancelTitle: 'Cancel'\n"
      "      property bool createEnabled: false; property string name: ''; property bool nameInvalid: false\n"
      "      property string hostName: 'Laptop'; property string pathText: '~/Projects/' + 'a-long-project-name-'.repeat(8)\n"
      "      property var pathMarks: []; function pathSource(start, end) { return '' }\n"
      "      property bool validating: false; property bool failureShown: false; property string failureText: ''; property bool showsRetry: false\n"
      "      function cancel() {} function submit() {} function retry() {} } } }");
  auto* sheet = qobject_cast<QQuickWindow*>(page.engine.rootObjects().last());
  ASSERT_NE(sheet, nullptr);
  ASSERT_NE(sheet, page.window);
  page.spin();
  QQuickItem* name = named(sheet->contentItem(), "new-thread.project-name");
  QQuickItem* path = named(sheet->contentItem(), "new-thread.project-path");
  ASSERT_NE(name, nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_LT(sceneRectOf(name).top(), 120);
  EXPECT_LT(sceneRectOf(path).bottom(), 300);
  // A path longer than the sheet is wide breaks onto lines inside it.
  EXPECT_LE(sceneRectOf(path).right(), sheet->width());
  EXPECT_GT(path->property("lineCount").toInt(), 1);
}

}  // namespace new_thread_view_test
}  // namespace varn::ui::conversation
