// The screens of the composer: its card at the bottom of the window over the
// fixture conversation "prose", in each of its states, sheets and panels;
// the owner is the fake host, whose record a send, the popover's pickers and
// the dictation's steps reach. The screens and the actions they answer are
// listed in ui/testing/README.md.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include <memory>
#include <string>
#include <vector>

#include "surfaces/resource_channel.h"
#include "ui/conversation/composer/attachment_strip_model.h"
#include "ui/conversation/composer/composer_attachments_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_menus_model.h"
#include "ui/conversation/composer/composer_send_model.h"
#include "ui/conversation/composer/composer_settings_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/composer/model_context_details_model.h"
#include "ui/conversation/composer/skill_selector_model.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/outbox_channel.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using namespace varn::ui::conversation;
using observability::SemanticActionKind;
using observability::SemanticActionRequest;
using observability::SemanticActionResult;
using observability::SemanticFailureCode;

// Names the fixture both in the screen's models and in the host lookup in composerModels, so the
// card's host ID and the name its sends go out under come from the same conversation that is shown
// above it.
constexpr const char* kConversation = "prose";

// Each value is one screen: composerModels branches on it and registerComposerScreens gives it a
// name. A new value needs an entry there, and one in showsSettings if its card is to have the
// model and approval settings.
enum class ComposerLook {
  idle, focused, attachments, plus, effort, approval, settings, feedback, skills, skillPicker, details, fullscreen,
  effortDrag, hostileTitles
};

// Model names a host may send that read as markup: each is shown as the
// characters it is.
const char* const kHostileModelTitles[] = {"Opus <img src=\"https://example.invalid/p.png\">", "<b>Bold</b> model",
                                           "<font size=7>Huge</font>"};

// The host's skill catalogue cannot be read: the status line offers a retry.
support::Task<bool> unreadableSkills(FakeHost& fake) {
  // The reload is noted before the answer, so each retry leaves its own record on the fake host.
  // The coroutine keeps a reference, so the host must outlive the task.
  fake.composerRequest("reloadSkills");
  co_return false;
}

// Decides whether composerModels calls fillSettings at all. The hostileTitles, feedback and
// details branches in there are reached only because those looks are listed here; the looks left
// out keep the defaults of ComposerInputs.
bool showsSettings(ComposerLook look) {
  return look == ComposerLook::effort || look == ComposerLook::approval || look == ComposerLook::settings ||
         look == ComposerLook::feedback || look == ComposerLook::details || look == ComposerLook::effortDrag ||
         look == ComposerLook::hostileTitles;
}

// The skills the picker lists: two of the conversation's host, one of
// another host, and one not yet mirrored, which the picker shows disabled.
std::vector<domain::HostSkillEntry> pickerSkills(const std::string& hostID) {
  const auto skill = [](std::string host, std::string name, std::string summary, domain::SkillSyncState state) {
    domain::HostSkillEntry entry;
    entry.hostID = std::move(host);
    entry.name = std::move(name);
    // Reads entry.name rather than the parameter, whose text was moved away one line earlier.
    // "deploy" gives ".skills/deploy/SKILL.md".
    entry.path = ".skills/" + entry.name + "/SKILL.md";
    entry.bodyHash = "b1946ac92492d2347c6235b4d2611184";
    entry.summary = std::move(summary);
    entry.state = state;
    return entry;
  };
  using domain::SkillSyncState;
  // Three entries carry the given host ID and one a fixed other ID, so the list spans two hosts as
  // long as the conversation's own host is not "host-2". The last entry is the one whose state
  // differs, which lets chooseSkill be tried on a listed skill that is refused.
  return {skill(hostID, "deploy", "Ship the build to staging", SkillSyncState::mirrored),
          skill(hostID, "review", "Read the diff and comment", SkillSyncState::mirrored),
          skill("host-2", "release-notes", "Write the notes of a release", SkillSyncState::mirrored),
          skill(hostID, "triage", "Sort new issues", SkillSyncState::stale)};
}

// The conversation's model and approval settings: three levels, two models,
// the fast tier in effect, three approval modes (one dangerous, one plan
// mode), and for the feedback screen a requested model the host reports as
// another.
void fillSettings(ComposerInputs& in, FakeHost& fake, ComposerLook look) {
  in.showsModelControl = true;
  in.showsAdvancedSessionModelSettings = true;
  in.thinkingCatalog.modelTitle = "Model A";
  // The current level is the middle one of the three stops, so a choice can go down to "low" or up
  // to "high", while "medium" is the one chooseEffort refuses as already in effect.
  in.thinkingCatalog.currentID = "medium";
  in.thinkingCatalog.stops = {{"low", "Low", false}, {"medium", "Medium", true}, {"high", "High", false}};
  in.thinkingSelectionEnabled = true;
  // The callbacks set in this function turn a choice into a line of text for the fake host, here
  // "thinking high" for the level "high". They change no input themselves. They hold the host by
  // reference, so it must outlive the controller that receives them.
  in.onSelectThinkingOption = [&fake](const std::string& id) { fake.composerRequest("thinking " + id); };
  in.modelContext.modelName = "Model A";
  in.modelContext.contextWindow = 200000;
  // 52000 of 200000 tokens is 26 percent of the window. The details look splits this same total
  // into its parts below, so the two have to be changed together.
  in.modelContext.usedTokens = 52000;
  in.modelContext.modelOptions = {{"model-a", "Model A", 200000}, {"model-b", "Model B", 400000}};
  // Must be one of the IDs in modelOptions. The hostile titles replace that list further down but
  // keep "model-a", so this selection still points at an entry.
  in.selectedModelID = "model-a";
  in.onSelectModel = [&fake](const std::string& id) { fake.composerRequest("model " + id); };
  in.serviceTiers = {domain::SessionServiceTier::standard, domain::SessionServiceTier::fast};
  in.currentServiceTier = domain::SessionServiceTier::fast;
  in.onSelectServiceTier = [&fake](domain::SessionServiceTier tier) {
    fake.composerRequest("tier " + std::string(support::rawValue(tier)));
  };
  domain::ApprovalMode ask{"ask", "Ask first", std::string("Asks before it edits or runs commands"),
                           domain::ApprovalColorTier::safe};
  domain::ApprovalMode full{"danger-full-access", "Full access", std::string("Edits and runs anything"),
                            domain::ApprovalColorTier::dangerous, true};
  domain::ApprovalMode plan{"plan", "Plan", std::nullopt, domain::ApprovalColorTier::planning};
  in.approvalContext.modes = {ask, full, plan};
  // Names one of the modes listed on the line above, the one that is neither the dangerous nor the
  // planning mode.
  in.approvalContext.confirmedModeID = "ask";
  in.onSelectApprovalMode = [&fake](const std::string& id) { fake.composerRequest("approvalMode " + id); };
  // Runs after the ordinary values are set because it overwrites some of them. The IDs stay plain
  // and only the titles change, so requests by ID work as on the other settings screens; the third
  // title needs a third entry, "model-c".
  if (look == ComposerLook::hostileTitles) {
    in.modelContext.modelOptions = {{"model-a", kHostileModelTitles[0], 200000},
                                    {"model-b", kHostileModelTitles[1], 400000},
                                    {"model-c", kHostileModelTitles[2], 400000}};
    // The current model's name is held in three places: its option, modelName and the thinking
    // catalogue's title. All three get the same markup text, so no place that shows the current
    // model falls back to "Model A".
    in.modelContext.modelName = kHostileModelTitles[0];
    in.thinkingCatalog.modelTitle = kHostileModelTitles[0];
  }
  if (look == ComposerLook::feedback) {
    // The pending request and the mismatch's first value both name "model-b", while its second
    // value is "model-a", which selectedModelID still holds. Both IDs are in modelOptions, so each
    // has a title.
    in.modelContext.pendingRequestedModelID = "model-b";
    in.modelContext.reportedMismatch = ModelMismatch{"model-b", "model-a"};
  }
  if (look == ComposerLook::details) {
    // The three counts add up to usedTokens: 40000 + 9000 + 3000 = 52000.
    domain::UsageSample usage;
    usage.inputTokens = 40000;
    usage.outputTokens = 9000;
    usage.cacheReadTokens = 3000;
    in.modelContext.usage = usage;
    in.modelContext.hasModelCatalog = true;
    in.modelContext.hasThinkingLevels = true;
    in.modelContext.modelChangePending = ModelChangePending::requested;
  }
}

// The success half of the answers. The detail tells the caller what was done, and composerMissing
// and composerRejected below build the two kinds of refusal.
SemanticActionResult composerDone(std::string detail) {
  SemanticActionResult result;
  result.ok = true;
  result.detail = std::move(detail);
  return result;
}

// The cards show (the input has its entry focus) and every staged image's
// tile has loaded or failed: the grab shows pictures.
bool stagedTilesLoaded(const ComposerViewModel& shown) {
  // An empty list counts as not ready. The loop below would pass over nothing and report true
  // before a single card is there.
  if (shown.attachments().staged().isEmpty()) return false;
  for (const QVariant& card : shown.attachments().staged()) {
    // The tile travels as a QObject pointer inside a variant map. A missing or differently typed
    // entry makes the cast give null, which means not ready yet, and the check simply says false
    // until it is asked again.
    const auto* tile = qobject_cast<const AttachmentStripModel*>(card.toMap().value("tile").value<QObject*>());
    if (!tile) return false;
    for (const auto& cell : tile->cellModels()) {
      // Only a picture that is still loading holds the grab back; a failed one passes. Of the two
      // staged files photo.png is waited for, while notes.pdf has no picture and is skipped.
      const bool picture = AttachmentStrip::isImageContent(cell->item().mimeType);
      if (picture && cell->loadState() == AttachmentLoadState::loading) return false;
    }
  }
  return true;
}

// One file of each outcome: the image is uploaded and has a remoteRef, the document failed and has
// none. The document comes first in the returned list although it is built second.
std::vector<domain::InputAttachment> stagedAttachments() {
  domain::InputAttachment image;
  image.id = "attachment-photo";
  image.kind = domain::AttachmentKind::image;
  image.outboxKey = "outbox/photo.png";
  image.mimeType = "image/png";
  image.byteSize = 48213;
  image.fileName = "photo.png";
  image.remoteRef = "uploads/photo.png";
  image.state = domain::InputAttachmentState::uploaded;
  domain::InputAttachment file;
  file.id = "attachment-notes";
  file.kind = domain::AttachmentKind::document;
  file.outboxKey = "outbox/notes.pdf";
  file.mimeType = "application/pdf";
  file.byteSize = 120400;
  file.fileName = "notes.pdf";
  file.state = domain::InputAttachmentState::failed;
  return {file, image};
}

// For something that is not on screen or not in a list: a closed sheet, a hidden row, an unknown
// ID. composerRejected is for a request without its parameters, an unknown control, or a control
// that is there but takes no action now. Keep to this split, since callers can tell the two apart
// by the failure code.
SemanticActionResult composerMissing(std::string detail) {
  return SemanticActionResult::refused({}, SemanticFailureCode::targetNotFound, std::move(detail));
}
SemanticActionResult composerRejected(std::string detail) {
  return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, std::move(detail));
}

// Returns a pointer into the request's own map, so it is valid only while the request lives. Null
// means the parameter is absent; one that is present but empty comes back as a pointer to an empty
// string and is left to the caller's list check.
const std::string* composerParam(const SemanticActionRequest& request, const char* name) {
  const auto found = request.params.find(name);
  return found == request.params.end() ? nullptr : &found->second;
}

// Whether a list the sheets draw ({id, ...} each) holds the id.
bool listsID(const QVariantList& items, const std::string& id) {
  return std::any_of(items.begin(), items.end(),
                     [&](const QVariant& item) { return item.toMap().value("id").toString().toStdString() == id; });
}

// The effort track's stop, tapped: only while the sheet shows the track and
// takes a choice, and never for the level in effect (the track ignores it).
SemanticActionResult chooseEffort(ComposerViewModel& shown, const SemanticActionRequest& request) {
  const std::string* id = composerParam(request, "id");
  if (!id) return composerRejected("the effort control needs params.id");
  ComposerSettingsModel& settings = shown.settings();
  if (shown.overlay() != QLatin1String("effort")) return composerMissing("the effort sheet is not open");
  // Kept in a local so that begin, end and the iterator found all belong to one list. Asking the
  // model again for each of them could hand back separate copies, whose iterators must not be
  // compared.
  const QVariantList stops = settings.effortStops();
  const auto stop = std::find_if(stops.begin(), stops.end(), [&](const QVariant& each) {
    return each.toMap().value("id").toString().toStdString() == *id;
  });
  if (stop == stops.end()) return composerMissing("the effort track has no level " + *id);
  if (!settings.effortCanSelect()) return composerRejected("the effort track takes no choice now");
  // Without this check the answer would report a choice that changed nothing. With the fixture's
  // levels "medium" stops here, while "low" and "high" go on to selectEffort.
  if (stop->toMap().value("selected").toBool()) return composerRejected("the level " + *id + " is in effect already");
  settings.selectEffort(QString::fromStdString(*id));
  return composerDone("effort " + *id);
}

// A row of the model settings sheet and one of its menu's choices.
SemanticActionResult chooseSetting(ComposerViewModel& shown, const SemanticActionRequest& request) {
  // Every row follows the same pattern: the row must be shown, its menu enabled and the ID listed
  // before the model is told. Calling the model directly would skip what the sheet itself
  // withholds from a user, so a new row needs its own three checks.
  const std::string* row = composerParam(request, "row");
  const std::string* id = composerParam(request, "id");
  if (!row || !id) return composerRejected("the setting control needs params.row and params.id");
  ComposerSettingsModel& settings = shown.settings();
  if (!settings.settingsShown()) return composerMissing("the model settings sheet is not open");
  // Read once, so that the checks of one request judge the same state of the sheet.
  const QVariantMap panel = settings.settingsPanel();
  const QString qid = QString::fromStdString(*id);
  if (*row == "agent") {
    if (!panel.value("showsAgentRow").toBool()) return composerMissing("the sheet shows no agent row");
    if (!listsID(settings.settingsAgents(), *id)) return composerMissing("the agent menu has no " + *id);
    settings.settingsSelectAgent(qid);
  } else if (*row == "model") {
    // The model row can hold different things, and the slot's name says which. Only "modelMenu"
    // has choices to pick from; when it is "retry", the settingsRetry control of composerControl
    // is the one that applies.
    const QString slot = panel.value("modelSlot").toString();
    if (slot != QLatin1String("modelMenu")) return composerRejected("the model row opens no model menu now");
    if (panel.value("modelMenuDisabled").toBool()) return composerRejected("the model menu is disabled");
    if (!listsID(settings.settingsModels(), *id)) return composerMissing("the model menu has no " + *id);
    settings.settingsSelectModel(qid);
  } else if (*row == "thinking") {
    if (!panel.value("showsThinkingRow").toBool()) return composerMissing("the sheet shows no thinking row");
    if (panel.value("thinkingMenuDisabled").toBool()) return composerRejected("the thinking menu is disabled");
    if (!listsID(settings.settingsStops(), *id)) return composerMissing("the thinking menu has no " + *id);
    settings.settingsSelectThinking(qid);
  } else if (*row == "speed") {
    if (!panel.value("showsSpeedCard").toBool()) return composerMissing("the sheet shows no speed row");
    if (panel.value("speedMenuDisabled").toBool()) return composerRejected("the speed menu is disabled");
    if (!listsID(settings.settingsTiers(), *id)) return composerMissing("the speed menu has no " + *id);
    settings.settingsSelectTier(qid);
  } else {
    return composerMissing("the model settings sheet has no row " + *row);
  }
  // Row and ID joined: row "model" with ID "model-b" answers "model model-b".
  return composerDone(*row + " " + *id);
}

// The model details sheet's picker, its model of that id.
SemanticActionResult chooseDetailsModel(ComposerViewModel& shown, const SemanticActionRequest& request) {
  const std::string* id = composerParam(request, "id");
  if (!id) return composerRejected("the detailsModel control needs params.id");
  // The order of the checks decides which reason the caller gets. The sheet comes first, then its
  // picker, then the ID, and whether the picker is enabled comes last, so an unknown ID is
  // reported as not found even while the picker is disabled.
  if (!shown.modelDetailsShown()) return composerMissing("the model details sheet is not open");
  ModelContextDetailsModel& details = shown.modelDetails();
  if (!details.pickerShown()) return composerMissing("the model details sheet shows no model picker");
  if (!listsID(details.pickerOptions(), *id)) return composerMissing("the model picker has no " + *id);
  if (!details.pickerEnabled()) return composerRejected("the model picker is disabled");
  details.selectModel(QString::fromStdString(*id));
  return composerDone("model " + *id);
}

// The skill picker's row of that skill; the answer says the draft it left.
SemanticActionResult chooseSkill(ComposerViewModel& shown, const SemanticActionRequest& request) {
  const std::string* name = composerParam(request, "name");
  if (!name) return composerRejected("the skill control needs params.name");
  if (!shown.skillPickerShown()) return composerMissing("the skill picker is not open");
  SkillSelectorModel& picker = shown.skillSelector();
  const QVariantList rows = picker.rows();
  // Used twice below, to tell a skill that is not listed from one that is listed but not ready. In
  // the fixture "triage" passes the first test and is refused by the second.
  const auto named = [&](const QVariant& row) { return row.toMap().value("name").toString().toStdString() == *name; };
  if (std::none_of(rows.begin(), rows.end(), named)) return composerMissing("the skill picker lists no " + *name);
  const bool ready = std::any_of(rows.begin(), rows.end(),
                                 [&](const QVariant& row) { return named(row) && row.toMap().value("ready").toBool(); });
  // chooseNamed runs only when the row is ready, because the left side decides first. If it then
  // answers false, the request is refused with the same words.
  if (!ready || !picker.chooseNamed(*name)) return composerRejected("the skill " + *name + " is not ready");
  // The draft is read after the choice, so the caller sees the text with the skill put in.
  return composerDone("skill " + *name + ", the draft: " + shown.draft().toStdString());
}

// The shown item of that name, through the items it draws (the open menu's
// items among them); a hidden one of the same name (the effort sheet's own
// track while the sheet is closed) is passed over.
QQuickItem* composerItem(QQuickItem* item, const QString& name) {
  // A hidden item ends the search of its whole branch, which also saves walking through closed
  // sheets. Null is accepted, so callers need no check of their own for a missing root.
  if (!item || !item->isVisible()) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    // Goes depth first in the order of the children and stops at the first match, so of two shown
    // items with the same name the earlier one wins.
    if (QQuickItem* found = composerItem(child, name)) return found;
  }
  return nullptr;
}

// A pointer's events on the window, as the user's pointer gives them:
// each gesture a second after the last, so that two are never one double
// click, and the pointer at the point before it presses.
class ComposerPointer {
 public:
  explicit ComposerPointer(ViewsHost& host) : host_(host) {}

  // Searches the live item tree on each call and keeps nothing, so items that came with a menu
  // opened by an earlier request are found. Null means there is no window, or no shown item of
  // that name.
  QQuickItem* find(const QString& name) const {
    QQuickWindow* window = host_.window();
    return window ? composerItem(window->contentItem(), name) : nullptr;
  }
  void click(QQuickItem& item, Qt::MouseButton button) {
    // The middle of the item, turned into window coordinates, which is what the events carry.
    const QPointF at = item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
    begin(at);
    // The press names its button and also lists it as held; the release names it with nothing held
    // any more. Qt reports the held buttons as they are after the event, and handlers rely on
    // that.
    send(QEvent::MouseButtonPress, at, button, button);
    time_ += 50;
    send(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
  }
  // Pressed at `from`, moved in small steps to `to`, let go there (points in
  // the item).
  void drag(QQuickItem& item, QPointF from, QPointF to) {
    // Both ends are fixed in window coordinates before the first event goes out, so the path stays
    // the same even if the item moves or changes size during the drag.
    const QPointF start = item.mapToScene(from);
    const QPointF end = item.mapToScene(to);
    begin(start);
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // About one step for every 6 units of horizontal travel, and at least two: 120 units give 20
    // steps, while 5 units divide to 0 and are raised to 2. Vertical travel does not count. The
    // minimum keeps the division below from dividing by zero and lets a short drag still show
    // movement.
    const int steps = std::max(2, static_cast<int>(std::abs(end.x() - start.x()) / 6));
    // Starts at 1 because begin() has already put the pointer at the start, and runs up to steps,
    // where the fraction is exactly 1 and the pointer is at the end. The cast to double matters:
    // whole-number division would give 0 for every step but the last.
    for (int step = 1; step <= steps; ++step) {
      time_ += 16;
      // A move is caused by no button, so the left one is passed only as held. Without it the
      // events would read as a plain hover and not as a drag.
      send(QEvent::MouseMove, start + (end - start) * (static_cast<double>(step) / steps), Qt::NoButton, Qt::LeftButton);
    }
    time_ += 16;
    send(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
  }

 private:
  // Opens each gesture. Starting from 0, a first click moves at 1000, presses at 1100 and releases
  // at 1150; a second one then presses at 2250, 1150 ms after the first press.
  void begin(QPointF at) {
    time_ += 1000;
    send(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    time_ += 100;
  }
  void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
    // The window is asked for again at every event. With none the event is dropped, though the
    // callers still advance the time.
    QQuickWindow* window = host_.window();
    if (!window) return;
    QMouseEvent event(type, at, at, window->mapToGlobal(at), button, held, Qt::NoModifier);
    // The time is the pointer's own count and not the clock's, so gestures lie a second apart for
    // Qt while no real time is spent waiting.
    event.setTimestamp(time_);
    // sendEvent delivers at once and takes no ownership, so the event may live on the stack and
    // its handlers have run when this returns.
    QCoreApplication::sendEvent(window, &event);
  }

  ViewsHost& host_;
  // Milliseconds, only ever increased. The value carries over from one request to the next, which
  // is what keeps their gestures apart.
  quint64 time_ = 0;
};

// The gauge's menu, opened by a secondary click, and its items, clicked.
SemanticActionResult openGaugeMenu(ComposerViewModel& shown, ComposerPointer& pointer) {
  QQuickItem* gauge = pointer.find(QStringLiteral("fixture.composer.effort"));
  if (!gauge || !gauge->isVisible()) return composerMissing("the gauge is not on screen");
  // Asked before the click, so that a gauge with nothing to offer is refused and not reported as
  // opened.
  if (shown.settings().gaugeMenu().isEmpty()) return composerRejected("the gauge offers no menu now");
  pointer.click(*gauge, Qt::RightButton);
  return composerDone("the gauge's menu opened");
}

SemanticActionResult chooseGaugeMenuItem(ComposerPointer& pointer, const SemanticActionRequest& request) {
  // The item is looked up on screen, so the menu must have been opened by an earlier gaugeMenu
  // request. The name searched for is the fixed prefix with the ID added: an ID of "high" looks
  // for "fixture.composer.effort.menu.high".
  const std::string* id = composerParam(request, "id");
  if (!id) return composerRejected("the gaugeMenuItem control needs params.id");
  QQuickItem* item = pointer.find(QStringLiteral("fixture.composer.effort.menu.") + QString::fromStdString(*id));
  if (!item || !item->isVisible()) return composerMissing("the gauge's menu shows no item " + *id);
  pointer.click(*item, Qt::LeftButton);
  return composerDone("the gauge's menu item " + *id);
}

// The owner's track: its knob dragged to the dot of the level.
SemanticActionResult dragEffort(ComposerViewModel& shown, ComposerPointer& pointer,
                                const SemanticActionRequest& request) {
  const std::string* id = composerParam(request, "id");
  if (!id) return composerRejected("the effortDrag control needs params.id");
  // The named item is only the area that takes the drag. Its parent is the track, whose size and
  // properties the positions below are worked out from.
  QQuickItem* area = pointer.find(QStringLiteral("fixture.composer.effort.drag"));
  QQuickItem* track = area ? area->parentItem() : nullptr;
  if (!track || !area->isVisible()) return composerMissing("no effort track on screen offers the drag");
  ComposerSettingsModel& settings = shown.settings();
  const QVariantList stops = settings.effortStops();
  const auto stop = std::find_if(stops.begin(), stops.end(), [&](const QVariant& each) {
    return each.toMap().value("id").toString().toStdString() == *id;
  });
  if (stop == stops.end()) return composerMissing("the effort track has no level " + *id);
  if (!settings.effortCanSelect()) return composerRejected("the effort track takes no choice now");
  if (stop->toMap().value("selected").toBool()) return composerRejected("the level " + *id + " is in effect already");
  const double knobSide = track->property("knobSide").toDouble();
  // Takes the track's actual width, inset and knob size, so the layout computed here matches what
  // is drawn and the press lands on the knob. A changed property name in the QML would read as 0
  // and shift the points.
  const QVariantMap shape =
      settings.effortLayout(track->width(), track->property("inset").toDouble(), knobSide, true);
  const QVariantList centres = shape.value("dotCentres").toList();
  // The position of the level among the stops picks its dot: "high" is the third stop, index 2,
  // and uses centres[2]. The bound is checked below because the two lists come from separate
  // calls.
  const auto index = static_cast<qsizetype>(stop - stops.begin());
  if (!shape.value("knobShown").toBool() || index >= centres.size()) {
    return composerRejected("the effort track shows no knob to drag");
  }
  const double middle = track->height() / 2;
  // knobX is the knob's left edge, so half its side is added to press it in the middle: an edge at
  // 100 with a side of 28 gives 114. The dot centres are middles already and are used as they are.
  pointer.drag(*track, QPointF(shape.value("knobX").toDouble() + knobSide / 2, middle),
               QPointF(centres[index].toDouble(), middle));
  return composerDone("effort dragged to " + *id);
}

SemanticActionResult composerControl(ComposerViewModel& shown, ComposerPointer& pointer,
                                     const SemanticActionRequest& request) {
  // One action kind serves many controls, so params.control picks the handler. The first seven
  // have functions of their own, the gauge and drag ones working through the pointer and the
  // others through the models; the last three need no further parameters and are handled here.
  const std::string* control = composerParam(request, "control");
  if (!control) return composerRejected("newThreadAction needs params.control");
  if (*control == "effort") return chooseEffort(shown, request);
  if (*control == "setting") return chooseSetting(shown, request);
  if (*control == "detailsModel") return chooseDetailsModel(shown, request);
  if (*control == "skill") return chooseSkill(shown, request);
  if (*control == "gaugeMenu") return openGaugeMenu(shown, pointer);
  if (*control == "gaugeMenuItem") return chooseGaugeMenuItem(pointer, request);
  if (*control == "effortDrag") return dragEffort(shown, pointer, request);
  ComposerSettingsModel& settings = shown.settings();
  if (*control == "settingsRetry") {
    if (!settings.settingsShown() || settings.settingsPanel().value("modelSlot").toString() != QLatin1String("retry")) {
      return composerMissing("the model settings sheet offers no retry");
    }
    settings.settingsRetryModels();
    return composerDone("models retried");
  }
  if (*control == "settingsBack") {
    if (!settings.settingsShown()) return composerMissing("the model settings sheet is not open");
    settings.settingsBackToEffort();
    return composerDone("back to the effort sheet");
  }
  if (*control == "skillRetry") {
    // The skills look can get into this state, since its reloadSkills answers false. The retry
    // runs the reload again, and with that fixture it fails again.
    if (shown.menus().skillCatalogState() != QLatin1String("failed")) {
      return composerMissing("the skill search shows no retry");
    }
    shown.menus().retrySkillCatalog();
    return composerDone("skill catalogue reloading");
  }
  return composerRejected("no control \"" + *control + "\" on the composer");
}

// Builds one screen in a fixed order: the owner's values, the controller on them, its inputs, a
// sheet if the look wants one, the view model, and last the actions. The values must be set before
// the controller is made and the inputs complete before they are handed over.
ViewsScreenModels composerModels(ViewsHost& host, ComposerLook look) {
  ViewsScreenModels models;
  models.conversation = kConversation;
  const FixtureConversation& conversation = host.conversation(kConversation);
  FakeHost& fake = host.fakeHost();

  auto values = std::make_shared<ComposerOwnedValues>();
  if (look == ComposerLook::attachments) values->attachmentsValue = stagedAttachments();
  if (look == ComposerLook::plus) values->overlayValue = ComposerOverlay::plus;
  if (look == ComposerLook::effort) values->overlayValue = ComposerOverlay::effort;
  if (look == ComposerLook::approval) values->overlayValue = ComposerOverlay::approval;
  if (look == ComposerLook::skills) values->draftValue = "$";
  if (look == ComposerLook::skillPicker) values->draftValue = "Please  the fix";
  // An empty selection at position 7, which is just after "Please " and so between the two spaces
  // of the draft. A skill chosen there has a space on either side.
  if (look == ComposerLook::skillPicker) values->selectionValue = domain::TextRange{7, 0};
  if (look == ComposerLook::fullscreen) {
    values->fullscreenEditorValue = true;
    values->draftValue =
        "Plan the release notes.\n\nList what changed in the sync engine since the last tag, then draft a short "
        "paragraph for each change.";
  }
  // The clock belongs to the host's tasks. The empty deleter satisfies the shared_ptr parameter
  // without ever freeing it, so the host must outlive the controller.
  auto controller = ComposerController::make(
      values, host.tasks().main, std::shared_ptr<support::Clock>(host.tasks().clock, [](support::Clock*) {}));

  ComposerInputs in;
  in.hostShortName = conversation.hostID;
  in.capabilities = domain::HostCapabilities{domain::HostCapabilities::attachmentUpload};
  in.attachmentHostID = conversation.hostID;
  if (look == ComposerLook::attachments) in.attachmentChannel = stagedOutboxChannel();
  in.focusOnEntry = look == ComposerLook::focused || look == ComposerLook::attachments ||
                    look == ComposerLook::effort || look == ComposerLook::feedback || look == ComposerLook::skills ||
                    look == ComposerLook::fullscreen || look == ComposerLook::effortDrag;
  // The lambda is not a coroutine itself but calls one with the host as its parameter. The task
  // therefore refers to the host and not to the lambda's captures, which could be gone before it
  // finishes.
  if (look == ComposerLook::skills) in.reloadSkills = [&fake] { return unreadableSkills(fake); };
  in.skillsAdmitted = true;
  in.skillHostID = conversation.hostID;
  if (look == ComposerLook::skillPicker) {
    in.skillEntries = pickerSkills(conversation.hostID);
    in.initialSkillPickerPresented = true;
  }
  // The name is copied into the callback, so a later send does not depend on the local reference
  // to the conversation; the host is still held by reference.
  in.onSend = [&fake, name = conversation.name](std::string text, std::vector<domain::InputAttachment> attachments,
                                                std::optional<std::string> identity) {
    return fake.sendMessage(name, std::move(text), std::move(attachments), std::move(identity));
  };
  in.onPickImage = [&fake] { fake.composerRequest("pickImage"); };
  in.onPickFile = [&fake] { fake.composerRequest("pickFile"); };
  in.onPickPrompt = [&fake] { fake.composerRequest("pickPrompt"); };
  in.onRetryAttachment = [&fake](const std::string& id) { fake.composerRequest("retryAttachment " + id); };
  if (look == ComposerLook::idle) {
    in.dictationAdmitted = true;
    in.dictation = fake.recordedDictation();
  }
  // Has to come before the inputs are moved into the controller, as `in` must not be read after
  // that.
  if (showsSettings(look)) fillSettings(in, fake, look);
  controller->setInputs(std::move(in));
  // These two sheets are opened through the controller, once it has its inputs, because they show
  // what the inputs hold. The plus, effort and approval overlays are set as starting values
  // instead.
  if (look == ComposerLook::settings || look == ComposerLook::hostileTitles) controller->sheets().openModelSettings();
  if (look == ComposerLook::details) controller->sheets().openModelDetails();

  auto model = std::make_unique<ComposerViewModel>(controller, host.tasks());
  // The models take ownership and hand back a plain pointer. The settled check and the action
  // handlers below all keep that pointer, so they must not be called once the models are gone.
  ComposerViewModel* shown = models.expose("composerModel", std::move(model));
  // Comes after setInputs, so focusOnEntry is already in place when the card is told that it
  // shows.
  controller->cardShown(host.environment().reduceMotion());
  if (look == ComposerLook::attachments) models.settled = [shown] { return stagedTilesLoaded(*shown); };

  models.onAction(SemanticActionKind::setComposerFocus, [shown](const SemanticActionRequest& request) {
    const auto found = request.params.find("focused");
    // A request without the parameter means focus. Any other text, such as "yes", also counts as
    // true here but is refused by the next check before it takes effect.
    const bool focused = found == request.params.end() || found->second != "false";
    if (found != request.params.end() && found->second != "true" && found->second != "false") {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected,
                                           "setComposerFocus takes params.focused \"true\" or \"false\"");
    }
    if (focused) {
      shown->attachments().focusFromCount();  // the same focus request the card's own controls make
    } else {
      shown->setFocused(false);
    }
    return composerDone(focused ? "focused" : "unfocused");
  });
  models.onAction(SemanticActionKind::sendMessage, [shown](const SemanticActionRequest& request) {
    const auto found = request.params.find("text");
    if (found == request.params.end()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "sendMessage needs params.text");
    }
    // Checked before the draft is touched, so a second request does not overwrite the text while
    // the first send is still under way.
    if (shown->sending().accepting()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "a send is still pending");
    }
    // The text goes into the draft first because what the card offers can depend on it. The slot
    // and its enabled state are therefore read only afterwards, and the text stays in the draft if
    // the send is refused.
    shown->edit(QString::fromStdString(found->second));
    if (shown->sending().slot() != QLatin1String("send") || !shown->sending().sendEnabled()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected,
                                           "the card does not send this now (" + shown->sending().slot().toStdString() + ")");
    }
    shown->sending().send();
    // Whether the send is still pending is read once send() has returned: "sending" means it is
    // waiting for its answer, "sent" that nothing is pending any more.
    return composerDone(shown->sending().accepting() ? "sending" : "sent");
  });
  // The approval sheet's rows, tapped as the user taps them.
  models.onAction(SemanticActionKind::setApprovalMode, [shown](const SemanticActionRequest& request) {
    const auto found = request.params.find("mode");
    if (found == request.params.end()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "setApprovalMode needs params.mode");
    }
    if (shown->overlay() != QLatin1String("approval")) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "the approval sheet is not open");
    }
    const QVariantList rows = shown->settings().approvalRows();
    const bool listed = std::any_of(rows.begin(), rows.end(), [&](const QVariant& row) {
      return row.toMap().value("modeID").toString().toStdString() == found->second;
    });
    // One refusal covers both cases, a mode the sheet does not list and a sheet that takes no
    // choice at the moment.
    if (!listed || !shown->settings().approvalEnabled()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected,
                                           "the sheet offers no mode " + found->second + " now");
    }
    shown->settings().chooseApprovalMode(QString::fromStdString(found->second));
    return composerDone("approval mode " + found->second);
  });
  // The sheets' other controls, tapped as the user taps them.
  models.onAction(SemanticActionKind::newThreadAction,
                  [shown, pointer = std::make_shared<ComposerPointer>(host)](const SemanticActionRequest& request) {
                    // One pointer is shared by all requests of the screen, so its time keeps
                    // running from one to the next. The shared_ptr also lets the handler, whose
                    // captures are constant, call the pointer's changing methods.
                    return composerControl(*shown, *pointer, request);
                  });
  return models;
}

// Nothing is built at registration. The lambda keeps just the look and makes fresh models from
// whichever host opens the screen, so two openings share no controller or draft.
void addComposerScreen(ViewsScreenRegistry& registry, std::string name, std::string description, int height,
                       ComposerLook look) {
  registry.add(ViewsScreen{std::move(name), std::move(description), 600, height,
                           // The owner's own effort track, which offers the drag, over the
                           // conversation above the card.
                           look == ComposerLook::effortDrag ? "ComposerEffortDragScreen.qml" : "ComposerScreen.qml",
                           [look](ViewsHost& host) { return composerModels(host, look); }});
}

}  // namespace

// Each look is registered once under a name of its own. The 14 calls match the 14 values of
// ComposerLook, and a value added there has no screen until it gets a call here.
void registerComposerScreens(ViewsScreenRegistry& registry) {
  addComposerScreen(registry, "composer",
                    "the composer's card, idle, with dictation on offer, over the fixture conversation prose", 500,
                    ComposerLook::idle);
  addComposerScreen(registry, "composer-focused", "the composer's card with its input focused", 500,
                    ComposerLook::focused);
  addComposerScreen(registry, "composer-attachments",
                    "the focused composer with an uploaded image and a failed file staged", 600,
                    ComposerLook::attachments);
  addComposerScreen(registry, "composer-plus", "the composer with its plus popover open", 600, ComposerLook::plus);
  addComposerScreen(registry, "composer-effort", "the focused composer with its effort sheet open", 600,
                    ComposerLook::effort);
  // Starts with the approval overlay, which setApprovalMode requires; a look that starts without
  // it refuses that action until the sheet is opened.
  addComposerScreen(registry, "composer-approval",
                    "the composer with its approval sheet open and the owner's approval capsule", 600,
                    ComposerLook::approval);
  // Starts with the sheet that the setting and settingsBack controls ask for, so they can be used
  // without opening it first.
  addComposerScreen(registry, "composer-settings", "the composer's model settings sheet", 640,
                    ComposerLook::settings);
  addComposerScreen(registry, "composer-feedback",
                    "the focused composer with a requested model the host reports as another", 600,
                    ComposerLook::feedback);
  addComposerScreen(registry, "composer-fullscreen", "the composer as the full-screen editor, focused, with a draft",
                    600, ComposerLook::fullscreen);
  addComposerScreen(registry, "composer-skills",
                    "the focused composer searching skills of a host whose catalogue cannot be read", 600,
                    ComposerLook::skills);
  addComposerScreen(registry, "composer-skill-picker",
                    "the composer's skill picker over skills of two hosts, one not ready", 640,
                    ComposerLook::skillPicker);
  addComposerScreen(registry, "composer-details", "the composer's model details sheet with a change pending", 640,
                    ComposerLook::details);
  addComposerScreen(registry, "composer-hostile-titles",
                    "the model settings sheet over model names that read as markup (an image, bold, a huge font)",
                    640, ComposerLook::hostileTitles);
  // Uses a QML file of its own, which supplies the drag area that dragEffort searches for by name.
  addComposerScreen(registry, "composer-effort-drag",
                    "the focused composer under the owner's own effort track, which offers the drag", 600,
                    ComposerLook::effortDrag);
}

}  // namespace varn::ui::testing
