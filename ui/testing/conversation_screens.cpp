// The conversation screen: the conversation opened last from the home
// screen (the host's shown conversation; "permissions" until then) as the
// product's owner composes it over the host's thread store
// (conversation_screen_owner.h), whose sends go to the fake host's agent,
// which answers through the store (fake_agent.h).
//
// Actions: sendMessage, respondPermission (card_screen_actions.h),
// scrollThread (drags and the jump button), retryHost, and newThreadAction
// for the controls the channel has no action of its own for
// (controlOnScreen: typing, the stop, ...); each refuses with the code its
// handler names. State: the shown conversation's message count is the
// list's, its unread count the thread store's as last read.
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTextDocument>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/conversation/cards/conversation_requests_model.h"
#include "ui/conversation/cards/permission_card_model.h"
#include "ui/conversation/composer/attention_deck_model.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_send_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/composer/pending_queue_model.h"
#include "ui/conversation/composer/queue_drawer_model.h"
#include "ui/conversation/prose/painted_prose_label.h"
#include "ui/conversation/styled_text.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/conversation/timeline/subagent_disclosure_model.h"
#include "ui/conversation/timeline/subagent_picker_model.h"
#include "ui/conversation/timeline/timeline_sync_banner_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/testing/card_screen_actions.h"
#include "ui/testing/conversation_screen_owner.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/older_page_trace.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using namespace varn::ui::conversation;
using observability::SemanticActionKind;
using observability::SemanticActionRequest;
using observability::SemanticActionResult;
using observability::SemanticFailureCode;

// The visible items under `root` that have a property `name`, in tree order.
std::vector<QQuickItem*> itemsWithProperty(QQuickItem* root, const char* name) {
  // The open items are kept on a stack of the function's own, not in recursion. `root` must not be
  // null, since the first item popped is read at once; the callers check the window or the row
  // first.
  std::vector<QQuickItem*> found;
  std::vector<QQuickItem*> open{root};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    // A hidden item is dropped together with everything below it. Qt Quick counts a child of a
    // hidden item as hidden too, so no visible item is lost.
    if (!item->isVisible()) continue;
    // This asks whether the property has a value at all, not what the value is: a property holding
    // false or 0 still counts.
    if (item->property(name).isValid()) found.push_back(item);
    const QList<QQuickItem*> children = item->childItems();
    // The children go on the stack last to first, so that the first child is popped next. With
    // children A and B, B is pushed, then A; A and all below it are visited before B, which gives
    // the tree order promised above.
    for (auto child = children.rbegin(); child != children.rend(); ++child) open.push_back(*child);
  }
  return found;
}

// The positions of the document that stand for `wanted` in the source: a
// passage across the isolates and marks a label draws around and for code,
// from where the source's text first holds it. None where it does not, or
// where no selection takes exactly it (it starts or ends inside a mark).
std::optional<std::pair<int, int>> sourceRange(const QTextDocument& document, const QString& wanted) {
  // Qt counts the closing paragraph separator as a character, so the last usable position is one
  // less: a document of "abc" counts 4 and ends at 3, an empty one counts 1 and ends at 0.
  const int end = std::max(0, document.characterCount() - 1);
  const QString source = sourceText(document, 0, end);
  const qsizetype at = source.indexOf(wanted);
  // The empty passage needs its own test: `indexOf` finds an empty string at 0, so `at` alone
  // would let it through.
  if (at < 0 || wanted.isEmpty()) return std::nullopt;
  // The source's length up to a position only grows with it: the first
  // position whose source reaches `length`.
  const auto reaching = [&](qsizetype length) {
    // A binary search over the positions 0 to `end`. It relies on the prefix length never falling
    // as the position rises. Where no prefix is long enough it returns `end`, so the result is a
    // valid position in either case. Each step converts a whole prefix, about ten of them for a
    // thousand characters.
    int low = 0;
    int high = end;
    while (low < high) {
      const int middle = low + (high - low) / 2;
      // A prefix that is still too short rules out `middle` itself, hence the + 1 below; one that
      // is long enough may be the answer, so `high` stays on it. Swapping the two could skip the
      // first fitting position or loop forever.
      if (sourceText(document, 0, middle).size() < length) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  };
  // From just before the passage's first character (past the controls the
  // view put in front of it) to the first position that holds all of it.
  const int from = std::max(0, reaching(at + 1) - 1);
  // Take a control that adds nothing to the source, followed by "ab", and look for "ab": `at` is
  // 0, `reaching(1)` is 2, so `from` is 1, and `to` is `reaching(2)`, which is 3. Starting from
  // `reaching(at)` would give 0 and take the control into the selection.
  const int to = reaching(at + wanted.size());
  // The search can only round to whole positions, so the range is turned back into source and
  // compared. If one position stands for three source characters and the passage starts at the
  // second, the range takes all three and the comparison turns it down.
  if (sourceText(document, from, to) != wanted) return std::nullopt;
  return std::pair{from, to};
}

// Selects the passage in the message's prose as a reader would and presses
// the annotate button its selection offers.
SemanticActionResult annotateOnScreen(ViewsHost& host, const SemanticActionRequest& request) {
  const auto param = [&](const char* name) -> std::optional<std::string> {
    const auto found = request.params.find(name);
    if (found == request.params.end()) return std::nullopt;
    return found->second;
  };
  const auto messageID = param("messageId");
  const auto passage = param("text");
  // An empty passage is refused here as a bad request; further down it would match no label and be
  // reported as a passage the message does not show.
  if (!messageID || !passage || passage->empty()) {
    return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "annotate needs messageId and text");
  }
  QQuickWindow* window = host.window();
  QQuickItem* row = nullptr;
  if (window) {
    const QString name = QString::fromStdString("message-" + *messageID);
    // Only visible items are searched, so a message whose row is not on the screen is refused as
    // not found, just as when there is no window. An id "m7" looks for the object name
    // "message-m7"; should several items carry it, the last in tree order is taken.
    for (QQuickItem* item : itemsWithProperty(window->contentItem(), "model")) {
      if (item->objectName() == name) row = item;
    }
  }
  if (!row) return SemanticActionResult::refused({}, SemanticFailureCode::targetNotFound, "no message " + *messageID);
  const QString wanted = QString::fromStdString(*passage);
  // A message may draw its prose in several labels. The first one that holds the whole passage
  // takes the selection; a passage that runs from one label into the next is in neither and ends
  // in the refusal after the loop.
  for (QQuickItem* label : itemsWithProperty(row, "selectionOffer")) {
    const QTextDocument* document = proseLabelDocument(label);
    if (!document) continue;
    const std::optional<std::pair<int, int>> range = sourceRange(*document, wanted);
    if (!range) continue;
    QMetaObject::invokeMethod(label, "select", Q_ARG(int, range->first), Q_ARG(int, range->second));
    // `pressed` stays an invalid variant if the call cannot be made, and that reads as false, so a
    // label without the method ends in the refusal below and not in a false success.
    QVariant pressed;
    QMetaObject::invokeMethod(label, "annotateSelection", Q_RETURN_ARG(QVariant, pressed));
    if (!pressed.toBool()) {
      // The selection made above is taken back, so that a refused request does not leave the
      // passage selected. The labels after this one are not tried.
      QMetaObject::invokeMethod(label, "deselect");
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected,
                                           "the selection offers no annotation");
    }
    return screenActionDone("annotated");
  }
  return SemanticActionResult::refused({}, SemanticFailureCode::targetNotFound,
                                       "message " + *messageID + " shows no \"" + *passage + "\"");
}


SemanticActionResult refused(SemanticFailureCode code, std::string message) {
  return SemanticActionResult::refused({}, code, std::move(message));
}

// The pointer leads into the request's own parameters and holds only as long as the request does.
// Null means the parameter is absent; a parameter given as empty text comes back as a pointer to
// an empty string, which each caller judges for itself.
const std::string* paramOf(const SemanticActionRequest& request, const char* name) {
  const auto found = request.params.find(name);
  return found == request.params.end() ? nullptr : &found->second;
}

// The answer to the request the dock shows, through its card.
SemanticActionResult respondInDock(ConversationRequestsModel& requests, const SemanticActionRequest& request) {
  const std::string* requestID = paramOf(request, "requestId");
  if (!requestID) return refused(SemanticFailureCode::actionRejected, "respondPermission needs params.requestId");
  const domain::PermissionRequest* shown = requests.dockRequest();
  // The caller has to name the request it means to answer. If the dock has moved on to another one
  // in the meantime, the ids differ and the answer is refused instead of landing on the wrong
  // request.
  if (!shown || shown->id != *requestID) {
    return refused(SemanticFailureCode::targetNotFound, "the dock does not show the request \"" + *requestID + "\"");
  }
  // The card decides who takes the answer: a question card first, then a permission card, and with
  // neither of them the requests' queue.
  if (requests.questionCard()) return answerOnQuestionCard(*shown, *requests.questionCard(), request);
  if (requests.permissionCard()) return respondOnPermissionCards({requests.permissionCard()}, request);
  return respondOnNeedsYouQueue(requests.queue(), *shown, request);
}

// A reader on the list: one drag "up" (toward older rows) or "down", drags
// until it stands at its "top" or "bottom", or a tap of its jump button
// ("latest").
SemanticActionResult scrollOnScreen(ViewsHost& host, quint64& inputTime, const SemanticActionRequest& request) {
  // `inputTime` is the caller's clock, passed on by reference to each gesture, so it has to
  // outlive the call and must not be replaced by a local copy.
  const std::string* to = paramOf(request, "to");
  const std::set<std::string> ways{"up", "down", "top", "bottom", "latest"};
  if (!to || !ways.contains(*to)) {
    return refused(SemanticFailureCode::actionRejected,
                   "scrollThread goes \"up\", \"down\", to the \"top\", the \"bottom\" or the \"latest\" here");
  }
  QQuickWindow* window = host.window();
  QQuickItem* list = window ? namedItem(window->contentItem(), QStringLiteral("conversation.timeline")) : nullptr;
  if (!list) return refused(SemanticFailureCode::targetNotFound, "no timeline list to scroll");
  // A disabled list gets a code of its own, staleState, so that the caller can tell a list that is
  // there but not ready from one that is missing.
  if (!list->isEnabled()) return refused(SemanticFailureCode::staleState, "the list is still opening");
  // This way depends on the jump button being shown. Without it the request is refused, even
  // though the list may already stand at its latest row; "bottom" is the way that accepts a list
  // already there.
  if (*to == "latest") {
    QQuickItem* jump = shownItem(window->contentItem(), QStringLiteral("timeline.jump-to-bottom"));
    if (!jump) return refused(SemanticFailureCode::targetNotFound, "the list shows no jump button");
    tapItem(*window, *jump, inputTime);
    return screenActionDone("jump tapped");
  }
  const bool towardStart = *to == "up" || *to == "top";
  if (*to == "up" || *to == "down") {
    dragAlong(*window, *list, inputTime, towardStart);
    return screenActionDone("dragged once");
  }
  const char* edge = towardStart ? "atYBeginning" : "atYEnd";
  int drags = 0;
  // The edge is read before each drag, so a list already standing there is not moved and reports 0
  // drags. `kMostDrags` bounds the loop for a list whose edge is never reached.
  while (!list->property(edge).toBool() && drags < kMostDrags) {
    dragAlong(*window, *list, inputTime, towardStart);
    ++drags;
  }
  // The edge is asked again, not the number of drags, because the last drag allowed may have been
  // the one that reached it.
  if (!list->property(edge).toBool()) {
    return refused(SemanticFailureCode::actionRejected, std::string("the list never reached its ") + *to);
  }
  return screenActionDone("at the " + *to + " after " + std::to_string(drags) + " drags");
}

// The screen's controls the channel has no action of its own for.
SemanticActionResult controlOnScreen(ViewsHost& host, ConversationScreenModel& screen, quint64& inputTime,
                                     const SemanticActionRequest& request) {
  // The controls are compared one after another and each branch returns, so a name that matches
  // none falls through to the refusal at the end. A new control has to be added before that line.
  const std::string* control = paramOf(request, "control");
  if (!control) return refused(SemanticFailureCode::actionRejected, "newThreadAction needs params.control");
  ComposerViewModel& composer = screen.composer();
  if (*control == "annotate") return annotateOnScreen(host, request);
  if (*control == "type") {
    const std::string* text = paramOf(request, "text");
    if (!text) return refused(SemanticFailureCode::actionRejected, "type needs params.text");
    composer.setFocused(true);
    composer.edit(QString::fromStdString(*text));
    return screenActionDone("typed");
  }
  if (*control == "openQuestion") {
    const std::string* requestID = paramOf(request, "requestId");
    if (!requestID) return refused(SemanticFailureCode::actionRejected, "openQuestion needs params.requestId");
    const QVariantList records = screen.requests().questionRecords();
    // The id is looked up in the records first, so that an unknown one is refused as not found;
    // `openQuestion` gives no answer here that could tell.
    const bool listed = std::any_of(records.begin(), records.end(), [&](const QVariant& record) {
      return us(record.toMap().value(QStringLiteral("requestID")).toString()) == *requestID;
    });
    if (!listed) return refused(SemanticFailureCode::targetNotFound, "no record of the question \"" + *requestID + "\"");
    screen.requests().openQuestion(QString::fromStdString(*requestID));
    return screenActionDone("opened");
  }
  if (*control == "attentionPage") {
    const std::string* toward = paramOf(request, "toward");
    if (!toward || (*toward != "next" && *toward != "previous")) {
      return refused(SemanticFailureCode::actionRejected, "attentionPage needs params.toward: next or previous");
    }
    AttentionDeckModel& deck = screen.attention();
    if (!deck.shown()) return refused(SemanticFailureCode::targetNotFound, "the attention card does not show");
    // `page` answers whether it moved. Only after that is `current()` read, so the message names
    // the agent of the page arrived at, not of the one left.
    if (!deck.page(*toward == "next")) {
      return refused(SemanticFailureCode::targetNotFound, "the attention card has no " + *toward + " page");
    }
    return screenActionDone("on " + us(deck.current().value(QStringLiteral("agentID")).toString()));
  }
  if (*control == "dictate") {
    if (!composer.sending().micShown() || !composer.sending().micEnabled()) {
      return refused(SemanticFailureCode::actionRejected, "the composer offers no dictation now");
    }
    composer.sending().startDictation();
    return screenActionDone("dictating");
  }
  if (*control == "stop") {
    // The send slot's stop, tapped as the reader taps it while the turn runs.
    QQuickWindow* window = host.window();
    QQuickItem* stop = window ? shownItem(window->contentItem(), QStringLiteral("fixture.composer.stop")) : nullptr;
    // The item on the screen and the model both have to show the stop. A stop that is shown but
    // disabled is refused below with another code, which is what a second stop gets while the
    // first is still on its way to the fake host.
    if (!stop || !composer.sending().stopShown()) {
      return refused(SemanticFailureCode::targetNotFound, "the composer shows no stop now");
    }
    if (!stop->isEnabled()) return refused(SemanticFailureCode::actionRejected, "the stop is disabled now");
    tapItem(*window, *stop, inputTime);
    return screenActionDone("stop tapped");
  }
  if (*control == "queue") {
    // The same control opens and closes, so sending it twice undoes it. `withdrawQueued` and
    // `sendQueuedNow` below find their rows only while the screen has a queue drawer.
    if (!composer.queueChipShown()) return refused(SemanticFailureCode::targetNotFound, "no input waits in the queue");
    composer.toggleQueue();
    return screenActionDone("toggled");
  }
  if (*control == "withdrawQueued" || *control == "sendQueuedNow") {
    const std::string* id = paramOf(request, "id");
    if (!id) return refused(SemanticFailureCode::actionRejected, *control + " needs params.id");
    // Without a drawer `list` is null and `rows` is empty, so the search finds nothing and the
    // request is refused. Past that refusal `list` is therefore not null, which the calls further
    // down rely on.
    PendingQueueModel* list = screen.queueDrawer() ? screen.queueDrawer()->queueModel() : nullptr;
    // The rows are held in a local list because `row` is an iterator into it; calling `rows()`
    // separately for the begin and the end could compare iterators of two different lists.
    const QVariantList rows = list ? list->rows() : QVariantList{};
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const QVariant& each) {
      return us(each.toMap().value(QStringLiteral("id")).toString()) == *id;
    });
    if (row == rows.end()) return refused(SemanticFailureCode::targetNotFound, "the drawer lists no input \"" + *id + "\"");
    const QVariantMap offered = row->toMap();
    const bool withdraw = *control == "withdrawQueued";
    // The row itself says which buttons it draws and whether they can be pressed, and both must
    // hold. For `withdrawQueued` the keys read are "showsWithdraw" and "withdrawEnabled", for
    // `sendQueuedNow` "showsSendNow" and "sendNowEnabled".
    const char* shows = withdraw ? "showsWithdraw" : "showsSendNow";
    const char* enabled = withdraw ? "withdrawEnabled" : "sendNowEnabled";
    if (!offered.value(shows).toBool() || !offered.value(enabled).toBool()) {
      return refused(SemanticFailureCode::actionRejected, "the input's row offers no " + *control + " now");
    }
    if (withdraw) {
      list->withdraw(QString::fromStdString(*id));
    } else {
      list->sendNow(QString::fromStdString(*id));
    }
    // The answer says only that the step was started; whether the input has left the queue shows
    // in the rows later.
    return screenActionDone(withdraw ? "withdrawing" : "sending now");
  }
  if (*control == "openSubagent") {
    const std::string* id = paramOf(request, "id");
    if (!id) return refused(SemanticFailureCode::actionRejected, "openSubagent needs params.id");
    // The picker has to be open already, which the `subagents` control below does; this one does
    // not open it by itself.
    SubagentPickerModel* picker = screen.subagentPicker();
    if (!picker) return refused(SemanticFailureCode::targetNotFound, "no subagent picker is open");
    const QVariantList children = picker->children();
    const bool listed = std::any_of(children.begin(), children.end(), [&](const QVariant& child) {
      return us(child.toMap().value(QStringLiteral("id")).toString()) == *id;
    });
    if (!listed) return refused(SemanticFailureCode::targetNotFound, "the picker lists no subagent \"" + *id + "\"");
    picker->push(QString::fromStdString(*id));
    return screenActionDone("transcript open");
  }
  if (*control == "subagents") {
    if (!screen.subagentChip()) return refused(SemanticFailureCode::targetNotFound, "the conversation has no subagents");
    screen.subagentChip()->tap();
    // The tap returns nothing to judge by, so its success is read from whether the screen has a
    // picker afterwards.
    if (!screen.subagentPicker()) return refused(SemanticFailureCode::actionRejected, "the chip opened no picker");
    return screenActionDone("picker open");
  }
  return refused(SemanticFailureCode::actionRejected, "the conversation has no control \"" + *control + "\"");
}

// What the screen's owner keeps for its actions: the synthesised input's
// clock, rising.
struct ConversationInput : QObject {
  // One clock serves the drags and the taps of a screen. A stop tapped after a drag thus carries
  // on from the time the drag left and does not start again at 1000, which would put its events
  // before the earlier ones.
  quint64 time = 1000;
};

// Builds all that one opening of the screen needs and hands it over in `models`. The callbacks
// below hold plain pointers to the owner, its screen, the composer and the input clock, so they
// may run only while the objects given to `models` are alive.
ViewsScreenModels conversationModels(ViewsHost& host) {
  ViewsScreenModels models;
  const FixtureConversation& shown = host.conversation(host.shownConversation());
  models.conversation = shown.name;
  models.exposeValue("conversationName", QString::fromStdString(shown.name));
  models.exposeValue("conversationTitle", QString::fromStdString(shown.title));
  models.exposeValue("conversationProject", QString::fromStdString(shown.project));
  models.exposeValue("conversationHost", QString::fromStdString(shown.hostID));

  ConversationScreenOwner* owner = models.expose(
      "conversationOwner",
      std::make_unique<ConversationScreenOwner>(host, shown, [&host](const std::string& hostID, const std::string& project) {
        // The preset is written before the screen is asked for, so that the host and project are
        // in place by the time the new-thread screen opens.
        host.presetNewThread({hostID, project});
        host.openLater(screenNamed("new-thread-host"));
      }));
  ConversationScreenModel* screen = &owner->screenModel();
  ConversationInput* input = models.keep(std::make_unique<ConversationInput>());
  models.keep(std::make_unique<OlderPageTrace>(host, screen->timeline()));
  const QPointer<TimelineViewModel> timeline(&screen->timeline());
  // The screen counts as settled once three things hold together: the timeline has its first
  // reading position, the agent's turn and queue are there if the host's options asked for them,
  // and the attention card has settled.
  models.settled = [timeline, owner] {
    return !anyAwaitingInitialAnchor({timeline.data()}) && owner->openedAsAsked() &&
           owner->screenModel().attentionSettled();
  };
  // The two ids are copied into the callback, not reached through `shown`, which is a reference to
  // the host's conversation and need not hold as long as the callback does.
  models.describe = [owner, screen, hostID = shown.hostID, agentID = shown.agentID](observability::SemanticState& state) {
    for (observability::SemanticState::Conversation& entry : state.conversations) {
      // The state's entries carry only the beginnings of ids, so an entry is this conversation's
      // when both of its prefixes fit: an agent "agent-42" fits the prefix "agent-4". The host has
      // to be compared too, since agents of two hosts may share a prefix. The loop goes on after a
      // match and fills in each entry that fits.
      if (!std::string_view(agentID).starts_with(entry.idPrefix) ||
          !std::string_view(hostID).starts_with(entry.hostIdPrefix)) {
        continue;
      }
      entry.messageCount = static_cast<std::int64_t>(screen->listModel().messageIDs().size());
      // Until the store has answered for the first time the entry keeps the count it came with;
      // writing 0 here would claim that all is read.
      if (const auto unread = owner->storedUnreadCount()) entry.unreadCount = *unread;
    }
  };
  ComposerViewModel* composer = &screen->composer();
  // The state document's composer face reads it.
  models.exposeValue("conversationComposer", QVariant::fromValue(static_cast<QObject*>(composer)));
  models.onAction(SemanticActionKind::sendMessage, [composer](const SemanticActionRequest& request) {
    const auto text = request.params.find("text");
    if (text == request.params.end()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "sendMessage needs params.text");
    }
    composer->setFocused(true);
    composer->edit(QString::fromStdString(text->second));
    // Asked after the edit, so that it judges the text just put in and not the draft that stood
    // there before. On a refusal here the new text stays in the composer.
    if (!composer->sending().sendEnabled()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "the composer takes no send now");
    }
    composer->sending().send();
    // A send the composer took is in flight or has emptied the draft; one it
    // declined (a blank text) leaves both as they were.
    if (!composer->sending().accepting() && !composer->draft().isEmpty()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "the composer took no send");
    }
    return screenActionDone("sending");
  });
  models.onAction(SemanticActionKind::respondPermission, [screen](const SemanticActionRequest& request) {
    return respondInDock(screen->requests(), request);
  });
  models.onAction(SemanticActionKind::scrollThread, [&host, input](const SemanticActionRequest& request) {
    return scrollOnScreen(host, input->time, request);
  });
  models.onAction(SemanticActionKind::retryHost, [screen](const SemanticActionRequest&) {
    TimelineSyncBannerModel& banner = screen->banner();
    // Without an offered retry the request is refused, so the action can do no more than a reader
    // with the banner in front of them.
    if (!banner.offersRetry()) return refused(SemanticFailureCode::targetNotFound, "the banner offers no retry");
    banner.retry();  // the banner's retry button
    return screenActionDone("retrying");
  });
  models.onAction(SemanticActionKind::newThreadAction, [&host, screen, input](const SemanticActionRequest& request) {
    return controlOnScreen(host, *screen, input->time, request);
  });
  return models;
}

}  // namespace

void registerConversationScreens(ViewsScreenRegistry& registry) {
  // `conversationModels` is handed over as a function and not called, so registering builds no
  // owner and reads no conversation; which conversation is shown is decided when the function
  // runs.
  registry.add(ViewsScreen{"conversation",
                           "the conversation opened last from the home screen (the fixture permissions until then) "
                           "as its owner composes it: the timeline over the store's changes, its open requests "
                           "and the composer",
                           560, 820,
                           "ConversationOwnerScreen.qml", conversationModels});
}

}  // namespace varn::ui::testing
