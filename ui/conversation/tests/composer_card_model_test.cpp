// The composer card's view model, headless: the staged attachments' preview
// tiles as cells of an attachment strip over the outbox (kept while their
// attachment stays, gone with the focus), the card's measurements (the top
// accessory's half-point slack, the input's metrics and the tool row's frame,
// each taken only when it changed) and the owner's views around the card
// (the top overlay hidden while a suggestion list shows, the panel's overlay
// and the room kept above the card).
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history-images/testing/test_images.h"
#include "ui/conversation/composer/attachment_strip_model.h"
#include "ui/conversation/composer/composer_annotations_model.h"
#include "ui/conversation/composer/composer_attachments_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_menus_model.h"
#include "ui/conversation/composer/composer_placement_model.h"
#include "ui/conversation/composer/composer_send_model.h"
#include "ui/conversation/composer/composer_settings_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/scripted_channel.h"
#include "ui/conversation/tests/view_test_support.h"

namespace varn::ui::conversation {
namespace composer_card_model_test {

using domain::InputAttachment;
using domain::InputAttachmentState;
using testing::ScriptedChannel;

InputAttachment staged(std::string id, std::optional<std::string> name, std::string type, InputAttachmentState state) {
  InputAttachment a;
  a.id = id;
  a.kind = type.rfind("image/", 0) == 0 ? domain::AttachmentKind::image : domain::AttachmentKind::document;
  a.outboxKey = "outbox/" + id;
  a.mimeType = std::move(type);
  a.byteSize = 2048;
  a.fileName = std::move(name);
  a.state = state;
  if (state == InputAttachmentState::uploaded) a.remoteRef = "uploads/" + id;
  return a;
}

struct Card {
  conversation_testing::Views views;
  testing::ViewExecutors run;
  std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
  std::shared_ptr<ComposerOwnedValues> values = std::make_shared<ComposerOwnedValues>();
  std::shared_ptr<ComposerController> controller = ComposerController::make(
      values, run.main.get_executor(), std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}));
  std::unique_ptr<ComposerViewModel> model;

  Card() {
    controller->setInputs(inputs());
    model = std::make_unique<ComposerViewModel>(controller, run.tasks());
  }
  ~Card() { run.settle(); }

  ComposerInputs inputs(std::shared_ptr<ScriptedChannel> through = {}, std::string host = "studio") {
    ComposerInputs in;
    in.attachmentChannel = through ? through : channel;
    in.attachmentHostID = std::move(host);
    return in;
  }

  // The preview tile of each card, in order.
  std::vector<AttachmentStripModel*> tiles() const {
    std::vector<AttachmentStripModel*> out;
    for (const QVariant& card : model->attachments().staged()) {
      out.push_back(qobject_cast<AttachmentStripModel*>(card.toMap().value("tile").value<QObject*>()));
    }
    return out;
  }

};

TEST(ComposerCardModel, StagedAttachmentsShowAsOneCellEachOfTheOutbox) {
  Card f;
  f.channel->images["outbox/photo"] = history_images::testing::makePng(history_images::testing::TestImage{});
  InputAttachment blank = staged("blank", "lost.png", "image/png", InputAttachmentState::uploaded);
  blank.remoteRef = " ";  // uploaded, but with nothing to send
  f.values->attachmentsValue = {staged("notes", "notes.pdf", "application/pdf", InputAttachmentState::failed),
                                staged("photo", std::nullopt, "image/png", InputAttachmentState::uploaded), blank};
  f.controller->field().noteBindings();
  EXPECT_TRUE(f.tiles().empty()) << "the cards show only while the input has focus";

  f.controller->field().setFocused(true);
  const auto tiles = f.tiles();
  ASSERT_EQ(tiles.size(), 3u);
  struct Expected {
    const char* ref;
    const char* name;
    const char* status;
    const char* content;  // once the cell came on screen and loaded
  } expected[] = {
      {"outbox/notes", "notes.pdf", "", "placeholder"},  // a document: never loads
      {"outbox/photo", "Attachment", "", "image"},
      {"outbox/blank", "lost.png", "Can't be sent", "placeholder"},  // the outbox has no copy
  };
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    SCOPED_TRACE(expected[i].ref);
    ASSERT_NE(tiles[i], nullptr);
    ASSERT_EQ(tiles[i]->cellModels().size(), 1u);
    AttachmentCellModel& cell = *tiles[i]->cellModels()[0];
    EXPECT_EQ(cell.ref().toStdString(), expected[i].ref);
    EXPECT_EQ(cell.name().toStdString(), expected[i].name);
    EXPECT_EQ(cell.statusText().toStdString(), expected[i].status);
    EXPECT_EQ(tiles[i]->columns(), 1);
    EXPECT_TRUE(tiles[i]->groupLabel().isEmpty()) << "a lone cell keeps its own label";
    // The cell's case as its delegate reads it: one of the three.
    const auto showsItsContent = [&cell] {
      EXPECT_EQ(cell.showsImage(), cell.content() == "image");
      EXPECT_EQ(cell.showsLoading(), cell.content() == "loading");
      EXPECT_EQ(cell.showsPlaceholder(), cell.content() == "placeholder");
    };
    showsItsContent();
    cell.appeared();
    ASSERT_TRUE(f.run.settleUntil([&] { return cell.content() != "loading"; }));
    EXPECT_EQ(cell.content().toStdString(), expected[i].content);
    showsItsContent();
  }
  // Asked of the outbox with the attachments' host, by outbox key.
  ASSERT_EQ(f.channel->requests.size(), 2u);
  for (const auto& request : f.channel->requests) {
    EXPECT_EQ(request.hostID, "studio");
    EXPECT_EQ(request.ecosystem, "outbox");
    EXPECT_EQ(request.mimeType, "image/png");
  }
  EXPECT_EQ(f.channel->requests[0].ref, "outbox/photo");

  // An edit of the draft keeps the tiles and what they loaded; a removal
  // drops only the removed one's.
  f.model->edit(QStringLiteral("look at these"));
  EXPECT_EQ(f.tiles(), tiles);
  f.model->attachments().remove(QStringLiteral("notes"));
  EXPECT_EQ(f.tiles(), (std::vector<AttachmentStripModel*>{tiles[1], tiles[2]}));
  EXPECT_EQ(f.tiles()[0]->cellModels()[0]->content(), "image");

  // The cards go with the focus, and their tiles with them: back in focus,
  // the tiles load again.
  f.controller->field().setFocused(false);
  EXPECT_TRUE(f.tiles().empty());
  f.controller->field().setFocused(true);
  ASSERT_EQ(f.tiles().size(), 2u);
  EXPECT_EQ(f.tiles()[0]->cellModels()[0]->content(), "loading");

  // Another channel or host: new tiles that ask it.
  auto other = std::make_shared<ScriptedChannel>();
  const auto before = f.tiles();
  f.controller->setInputs(f.inputs(other, "laptop"));
  ASSERT_EQ(f.tiles().size(), 2u);
  EXPECT_NE(f.tiles()[0], before[0]);
  f.tiles()[0]->cellModels()[0]->appeared();
  f.run.settle();
  ASSERT_EQ(other->requests.size(), 1u);
  EXPECT_EQ(other->requests[0].hostID, "laptop");
}

TEST(ComposerCardModel, WithoutAChannelTheTilesShowPlaceholders) {
  Card f;
  f.controller->setInputs(ComposerInputs{});
  f.values->attachmentsValue = {staged("photo", "photo.png", "image/png", InputAttachmentState::uploaded)};
  f.controller->field().setFocused(true);
  ASSERT_EQ(f.tiles().size(), 1u);
  AttachmentCellModel& cell = *f.tiles()[0]->cellModels()[0];
  cell.appeared();
  f.run.settle();
  EXPECT_EQ(cell.loadState(), AttachmentLoadState::failed);
  EXPECT_EQ(cell.content(), "placeholder");
  EXPECT_EQ(cell.placeholderGlyph(), "photo");
}

// The card draws each part from a model of its own: a change of the
// composer reaches the readers of every part, each once, and whichever is
// told first finds the others already holding the new state (the slash
// panel shows by the menus' rows, which the placement reads).
TEST(ComposerCardModel, AChangeReachesEveryPartOnceAllHoldIt) {
  Card f;
  f.controller->field().setFocused(true);
  std::vector<std::string> told;
  std::vector<std::string> stale;
  const auto reader = [&](const char* part) {
    return [&, part] {
      told.push_back(part);
      if (f.model->menus().slashRows().isEmpty() || !f.model->placement().slashPanelShown()) stale.push_back(part);
    };
  };
  QObject::connect(f.model.get(), &ComposerViewModel::changed, reader("composer"));
  QObject::connect(&f.model->sending(), &ComposerSendModel::changed, reader("sending"));
  QObject::connect(&f.model->menus(), &ComposerMenusModel::changed, reader("menus"));
  QObject::connect(&f.model->menus(), &ComposerMenusModel::slashRowsChanged, reader("slash rows"));
  QObject::connect(&f.model->attachments(), &ComposerAttachmentsModel::changed, reader("attachments"));
  QObject::connect(&f.model->annotations(), &ComposerAnnotationsModel::changed, reader("annotations"));
  QObject::connect(&f.model->placement(), &ComposerPlacementModel::changed, reader("placement"));
  QObject::connect(&f.model->settings(), &ComposerSettingsModel::changed, reader("settings"));
  f.model->edit(QStringLiteral("/go"));
  std::sort(told.begin(), told.end());
  const std::vector<std::string> everyPart{"annotations", "attachments", "composer", "menus",
                                           "placement",   "sending",     "settings", "slash rows"};
  EXPECT_EQ(told, everyPart);
  EXPECT_TRUE(stale.empty()) << "told before the slash panel's rows were taken: " << stale.front();
}

TEST(ComposerCardModel, MeasurementsAreTakenOnlyWhenTheyChange) {
  Card f;
  // A measurement arrives during the card's layout: it never makes the
  // card evaluate everything again.
  int changes = 0;
  QObject::connect(f.model.get(), &ComposerViewModel::changed, [&] { ++changes; });
  int measured = 0;
  QObject::connect(&f.model->placement(), &ComposerPlacementModel::measurementsChanged, [&] { ++measured; });
  int published = 0;
  QObject::connect(&f.model->placement(), &ComposerPlacementModel::inputMetricsChanged, [&] { ++published; });

  // The accessory's height moves only past half a point.
  struct Height {
    double measured;
    double kept;
    bool told;
  } heights[] = {{0.4, 0, false}, {0.6, 0.6, true}, {40, 40, true}, {40.4, 40, false}, {39.5, 40, false},
                 {39.4, 39.4, true}, {std::numeric_limits<double>::quiet_NaN(), 39.4, false}};
  for (const Height& h : heights) {
    SCOPED_TRACE(h.measured);
    measured = 0;
    f.model->placement().topAccessoryMeasured(h.measured);
    EXPECT_DOUBLE_EQ(f.model->placement().topAccessoryHeight(), h.kept);
    EXPECT_EQ(measured, h.told ? 1 : 0);
  }

  // The input's metrics: the key's default until measured, published once
  // per change.
  const QVariantMap initial{{"naturalHeight", 44.0}, {"visibleHeight", 44.0}, {"lineHeight", 22.0},
                            {"measuredLineCount", 0LL}};
  EXPECT_EQ(f.model->placement().inputMetrics(), initial);
  f.model->placement().inputMeasured(44, 44, 22, 0);
  EXPECT_EQ(published, 0);
  f.model->placement().inputMeasured(88, 66, 22, 4);
  ASSERT_EQ(published, 1);
  const AttentionInputMetrics metrics{88, 66, 22, 4};
  EXPECT_EQ(f.controller->attentionInputMetrics(), metrics);
  EXPECT_EQ(f.model->placement().inputMetrics().value("measuredLineCount").toLongLong(), 4);
  f.model->placement().inputMeasured(88, 66, 22, 4);
  EXPECT_EQ(published, 1);
  EXPECT_EQ(changes, 0);
  // Other changes of the card do not publish the metrics again.
  f.model->edit(QStringLiteral("hello"));
  EXPECT_EQ(published, 1);
  changes = 0;

  // The tool row's frame: absent until reported, kept only when it differs.
  EXPECT_TRUE(f.model->placement().toolRowFrame().isNull());
  measured = 0;
  f.model->placement().toolRowMeasured(true, 2, 180, 396, 44);
  const QVariantMap frame{{"x", 2.0}, {"y", 180.0}, {"width", 396.0}, {"height", 44.0}};
  EXPECT_EQ(f.model->placement().toolRowFrame().toMap(), frame);
  EXPECT_EQ(measured, 1);
  f.model->placement().toolRowMeasured(true, 2, 180, 396, 44);
  EXPECT_EQ(measured, 1);
  f.model->placement().toolRowMeasured(false, 2, 180, 396, 44);  // the dictation panel or the full-screen line
  EXPECT_TRUE(f.model->placement().toolRowFrame().isNull());
  EXPECT_EQ(measured, 2);
  f.model->placement().toolRowMeasured(false, 0, 0, 0, 0);
  EXPECT_EQ(measured, 2);
  EXPECT_EQ(changes, 0);
}

// What each change of the card animates: the posture after the input's
// focus changed, the input's line after a composition began or ended, each
// for a quarter second on the ease-in-out curve; nothing for any other
// change (an edit, the owner's full-screen switch), and nothing at all under
// reduced motion. A write that changes nothing leaves the last motion. The
// motion is told before the change that it animates.
TEST(ComposerCardModel, EachChangeSaysWhatOfTheCardMoves) {
  enum class Moves { nothing, posture, field };
  struct Step {
    const char* name;
    std::function<void(Card&)> change;
    Moves moves;
  };
  const std::vector<Step> steps = {
      {"the input gains focus", [](Card& f) { f.model->setFocused(true); }, Moves::posture},
      {"an edit", [](Card& f) { f.model->edit(QStringLiteral("ni")); }, Moves::nothing},
      {"a composition begins", [](Card& f) { f.model->inputMethodChanged(true, QStringLiteral("hao")); },
       Moves::field},
      {"its preedit grows", [](Card& f) { f.model->inputMethodChanged(true, QStringLiteral("haoma")); },
       Moves::field},  // no change of the card: the motion of the composition stays
      {"the composition ends", [](Card& f) { f.model->inputMethodChanged(false, QString()); }, Moves::field},
      {"the full-screen editor", [](Card& f) {
         f.values->fullscreenEditorValue = true;
         f.controller->field().noteBindings();
       }, Moves::nothing},
      {"the focus goes", [](Card& f) { f.model->setFocused(false); }, Moves::posture},
      {"an equal write", [](Card& f) { f.model->setFocused(false); }, Moves::posture},
      {"the focus comes back by the count button", [](Card& f) { f.model->attachments().focusFromCount(); },
       Moves::posture},
  };
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    Card f;
    f.model->setReduceMotion(reduced);
    EXPECT_EQ(f.model->reduceMotion(), reduced);
    EXPECT_EQ(f.controller->field().reduceMotion(), reduced);
    EXPECT_EQ(f.model->cardMotion().value("duration").toInt(), 0) << "nothing moved yet";
    // The motion as the card's values read it when the change reaches them.
    QVariantMap toldFirst;
    bool motionTold = false;
    QObject::connect(f.model.get(), &ComposerViewModel::cardMotionChanged, [&] { motionTold = true; });
    QObject::connect(f.model.get(), &ComposerViewModel::changed, [&] { toldFirst = f.model->cardMotion(); });
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.change(f);
      const QVariantMap motion = f.model->cardMotion();
      const bool moves = !reduced && step.moves != Moves::nothing;
      EXPECT_EQ(motion.value("duration").toInt(), moves ? 250 : 0);
      EXPECT_EQ(motion.value("posture").toBool(), moves && step.moves == Moves::posture);
      EXPECT_EQ(motion.value("field").toBool(), moves && step.moves == Moves::field);
      EXPECT_EQ(motion.value("curve").toList(), (QVariantList{0.42, 0.0, 0.58, 1.0, 1.0, 1.0}));
      if (motionTold) {
        EXPECT_EQ(toldFirst, motion) << "the motion is told before the change";
      }
      motionTold = false;
    }
  }
}

TEST(ComposerCardModel, ToolRowFramesHandedUpKeepTheLastPresentOne) {
  using ComposerLayout::Rect;
  const Rect a{0, 10, 100, 44};
  const Rect b{2, 12, 96, 44};
  EXPECT_EQ(ComposerLayout::reduceToolRowFrame(std::nullopt, a), a);
  EXPECT_EQ(ComposerLayout::reduceToolRowFrame(a, b), b);
  EXPECT_EQ(ComposerLayout::reduceToolRowFrame(a, std::nullopt), a);
  EXPECT_EQ(ComposerLayout::reduceToolRowFrame(std::nullopt, std::nullopt), std::nullopt);
}

// The owner's views around the card, by what the draft brings up.
TEST(ComposerCardModel, TheOwnersViewsGiveWayToTheSuggestionLists) {
  struct Case {
    const char* name;
    std::string draft;
    bool fullscreen;
    bool feedback;
    bool topOverlayShown;
    const char* panelOverlay;
  } cases[] = {
      {"a plain draft", "fix it", false, true, true, "feedback"},
      {"no feedback panel", "fix it", false, false, true, "none"},
      {"a slash command", "/go", false, true, false, "slash"},
      {"a full-width slash", "\xEF\xBC\x8Fgo", false, true, false, "slash"},
      {"a slash in the full-screen editor", "/go", true, true, false, "feedback"},
      {"a skill search", "$", false, true, false, "skills"},
      {"a skill search in the full-screen editor", "$", true, false, false, "skills"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card f;
    auto in = f.inputs();
    in.skillsAdmitted = true;
    in.skillHostID = "studio";
    f.controller->setInputs(std::move(in));
    QQmlEngine engine;
    QQmlComponent overlay(&engine);
    QQmlComponent feedback(&engine);
    f.model->placement().setTopOverlay(&overlay);
    f.model->placement().setTopOverlayClearance(8);
    if (c.feedback) f.model->placement().setFeedbackPanel(&feedback);
    f.values->fullscreenEditorValue = c.fullscreen;
    f.controller->field().setFocused(true);
    f.model->edit(QString::fromStdString(c.draft));
    EXPECT_EQ(f.model->placement().topOverlayShown(), c.topOverlayShown);
    EXPECT_EQ(f.model->placement().panelOverlay().toStdString(), c.panelOverlay);
    EXPECT_EQ(f.model->placement().skillPanelShown(), c.panelOverlay == std::string("skills"));
    EXPECT_EQ(f.model->placement().slashPanelShown(), c.panelOverlay == std::string("slash"));
    EXPECT_EQ(f.model->placement().feedbackPanelShown(), c.panelOverlay == std::string("feedback"));
    EXPECT_DOUBLE_EQ(f.model->placement().topOverlayClearance(), 8);
    f.model->placement().setTopOverlay(nullptr);
    EXPECT_FALSE(f.model->placement().topOverlayShown());
  }
}

// The card draws from finished values, each the one case of a state it
// stands for: the slot's button, the open panel, dictation, the surface.
TEST(ComposerCardModel, TheCardsStatesComeAsFinishedValues) {
  struct Case {
    const char* name;
    std::function<void(ComposerInputs&, ComposerOwnedValues&)> set;
    bool focused;
    bool dictate;  // started, its service answering at once
    const char* slot;
    bool slotEnabled;
    const char* overlay;
  } cases[] = {
      {"idle", [](ComposerInputs&, ComposerOwnedValues&) {}, false, false, "none", false, "none"},
      {"focused with nothing to send", [](ComposerInputs&, ComposerOwnedValues&) {}, true, false, "sendDisabled",
       false, "none"},
      {"a draft to send", [](ComposerInputs&, ComposerOwnedValues& v) { v.draftValue = "fix it"; }, true, false,
       "send", true, "none"},
      {"a draft while sending is locked",
       [](ComposerInputs& in, ComposerOwnedValues& v) {
         in.submissionLocked = true;
         v.draftValue = "fix it";
       },
       true, false, "send", false, "none"},
      {"a running turn",
       [](ComposerInputs& in, ComposerOwnedValues&) {
         in.turnActive = true;
         in.onInterrupt = [] {};
       },
       false, false, "stop", true, "none"},
      {"a running turn already being stopped",
       [](ComposerInputs& in, ComposerOwnedValues&) {
         in.turnActive = true;
         in.onInterrupt = [] {};
         in.stopRequesting = true;
       },
       false, false, "stop", false, "none"},
      {"the plus popover", [](ComposerInputs&, ComposerOwnedValues& v) { v.overlayValue = ComposerOverlay::plus; },
       false, false, "none", false, "plus"},
      {"the effort sheet", [](ComposerInputs&, ComposerOwnedValues& v) { v.overlayValue = ComposerOverlay::effort; },
       false, false, "none", false, "effort"},
      {"the approval sheet",
       [](ComposerInputs&, ComposerOwnedValues& v) { v.overlayValue = ComposerOverlay::approval; }, false, false,
       "none", false, "approval"},
      {"dictating over an open sheet",
       [](ComposerInputs&, ComposerOwnedValues& v) { v.overlayValue = ComposerOverlay::effort; }, false, true,
       "none", false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card f;
    auto in = f.inputs();
    c.set(in, *f.values);
    ComposerDictation dictation;
    dictation.start = []() -> support::Task<void> { co_return; };
    dictation.finish = [](std::string draft) -> support::Task<std::string> { co_return draft; };
    dictation.cancel = []() -> support::Task<void> { co_return; };
    in.dictation = dictation;
    f.controller->setInputs(std::move(in));
    f.controller->field().noteBindings();
    if (c.focused) f.controller->field().setFocused(true);
    if (c.dictate) {
      f.controller->sending().startDictation();
      ASSERT_TRUE(f.run.settleUntil([&] { return f.model->sending().dictationState() == "recording"; }));
    }
    const ComposerViewModel& model = *f.model;
    EXPECT_EQ(model.sending().slot().toStdString(), c.slot);
    EXPECT_EQ(model.sending().slotShown(), c.slot != std::string("none"));
    EXPECT_EQ(model.sending().stopShown(), c.slot == std::string("stop"));
    EXPECT_EQ(model.sending().sendDimmed(), c.slot == std::string("sendDisabled"));
    EXPECT_EQ(model.sending().slotEnabled(), c.slotEnabled);
    EXPECT_EQ(model.overlay().toStdString(), c.overlay);
    EXPECT_EQ(model.overlayOpen(), c.overlay != std::string("none"));
    EXPECT_EQ(model.plusOpen(), c.overlay == std::string("plus"));
    EXPECT_EQ(model.effortOpen(), c.overlay == std::string("effort"));
    EXPECT_EQ(model.approvalOpen(), c.overlay == std::string("approval"));
    EXPECT_EQ(model.sending().dictating(), c.dictate);
    EXPECT_EQ(model.sending().recording(), c.dictate);
    // Exactly the surface case the names give is true, in each scheme.
    for (const char* scheme : {"light", "dark"}) {
      const QString surface = model.surface(scheme == std::string("dark"));
      const QVariantMap fills = model.surfaceFills().value(scheme).toMap();
      for (const char* name : {"fullscreenDark", "focusedDark", "newThreadFocusedDark"}) {
        EXPECT_EQ(fills.value(name).toBool(), surface == QLatin1String(name)) << scheme << " " << name;
      }
    }
  }
}

TEST(ComposerCardModel, TheRoomAboveTheCardIsTheAccessorysWhileThereIsOne) {
  Card f;
  QQmlEngine engine;
  QQmlComponent accessory(&engine);
  int accessories = 0;
  QObject::connect(&f.model->placement(), &ComposerPlacementModel::accessoriesChanged, [&] { ++accessories; });
  f.model->placement().topAccessoryMeasured(52);
  EXPECT_DOUBLE_EQ(f.model->placement().topPadding(), 0) << "no accessory: no room";
  f.model->placement().setTopAccessory(&accessory);
  EXPECT_EQ(accessories, 1);
  EXPECT_DOUBLE_EQ(f.model->placement().topPadding(), 52);
  f.model->placement().setTopAccessory(&accessory);
  EXPECT_EQ(accessories, 1);
  f.model->placement().setTopAccessory(nullptr);
  EXPECT_DOUBLE_EQ(f.model->placement().topPadding(), 0);
  EXPECT_DOUBLE_EQ(f.model->placement().topAccessoryHeight(), 52) << "the height is kept for the next accessory";
  // An accessory the owner destroys counts as none.
  {
    QQmlComponent gone(&engine);
    f.model->placement().setTopAccessory(&gone);
    EXPECT_DOUBLE_EQ(f.model->placement().topPadding(), 52);
  }
  EXPECT_EQ(f.model->placement().topAccessory(), nullptr);
  EXPECT_DOUBLE_EQ(f.model->placement().topPadding(), 0);
}

// The plus popover reaches up to the menu top edge, standing its bottom inset
// above the layer's bottom; the full-screen editor and an absent edge set no
// limit, and a value that is no number counts as none.
TEST(ComposerCardModel, ThePlusPopoverStopsAtTheMenuTopEdge) {
  struct Case {
    const char* name;
    QVariant edge;
    bool fullscreen;
    double limit;  // for a layer whose bottom is at 600
  } cases[] = {
      {"no edge", QVariant(), false, -1},
      {"an edge", QVariant(100.0), false, 600 - 86 - 100},
      {"an edge at the inset", QVariant(514.0), false, 0},
      {"an edge below the layer", QVariant(700.0), false, 0},
      {"the full-screen editor", QVariant(100.0), true, -1},
      {"not a number", QVariant(QStringLiteral("top")), false, -1},
      {"an infinity", QVariant(std::numeric_limits<double>::infinity()), false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card f;
    f.values->fullscreenEditorValue = c.fullscreen;
    f.model->placement().setMenuTopEdge(c.edge);
    EXPECT_DOUBLE_EQ(f.model->placement().plusPopoverMaximumHeight(600), c.limit);
    EXPECT_EQ(f.model->placement().menuTopEdge().isValid(), c.limit >= 0 || c.fullscreen);
  }
}

// The popover's rows say which of them is the divider line, as drawn.
TEST(ComposerCardModel, ThePlusRowsNameTheirDivider) {
  Card f;
  auto in = f.inputs();
  in.onPickImage = [] {};
  in.onPickFile = [] {};
  f.controller->setInputs(std::move(in));
  std::vector<std::string> rows;
  for (const QVariant& row : f.model->menus().plusRows()) {
    const QVariantMap map = row.toMap();
    EXPECT_EQ(map.value("divider").toBool(), map.value("row").toString() == "divider") << map.value("row").toString().toStdString();
    rows.push_back(map.value("row").toString().toStdString());
  }
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "divider"), 1) << rows.size();
}

}  // namespace composer_card_model_test
}  // namespace varn::ui::conversation
