// The conversation screen: the conversation opened last from the home
// screen (the host's shown conversation) under its navigation bar (its
// title with the project and host, the more menu with its new thread), its
// message rows as the timeline builds them, its tool permission requests
// (the oldest in the dock above the composer, the others under the
// messages) and the composer, whose sends go to the fake host and then show
// as the user's newest message; a passage of agent prose annotated becomes
// an annotation of the composer's draft, sent with it
// (conversation_screen_owner.h).
//
// Actions:
//   sendMessage        {"text"}: the text typed into the composer, then its
//                      send button; "action_rejected" when the composer
//                      takes no send (an empty text, a send in flight)
//   respondPermission  {"requestId", "actionId"}: the action's button on
//                      that request's card (card_screen_actions.h)
//   newThreadAction    {"control": "annotate", "messageId", "text"}: the
//                      passage `text` selected in that message's prose (the
//                      channel has no action of its own for it), then the
//                      annotate button the selection offers; "target_not_found"
//                      for a message not on screen or a passage it does not
//                      show, "action_rejected" when the selection offers no
//                      annotation (a user's message) or a param is missing
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "ui/conversation/cards/permission_card_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/testing/card_screen_actions.h"
#include "ui/testing/conversation_screen_owner.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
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
  std::vector<QQuickItem*> found;
  std::vector<QQuickItem*> open{root};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    if (!item->isVisible()) continue;
    if (item->property(name).isValid()) found.push_back(item);
    const QList<QQuickItem*> children = item->childItems();
    for (auto child = children.rbegin(); child != children.rend(); ++child) open.push_back(*child);
  }
  return found;
}

// Selects the passage in the message's prose as a reader would and presses
// the annotate button its selection offers.
SemanticActionResult annotateOnScreen(ViewsHost& host, const SemanticActionRequest& request) {
  const auto param = [&](const char* name) -> std::optional<std::string> {
    const auto found = request.params.find(name);
    if (found == request.params.end()) return std::nullopt;
    return found->second;
  };
  if (param("control") != "annotate") {
    return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected,
                                         "the conversation's only control is \"annotate\"");
  }
  const auto messageID = param("messageId");
  const auto passage = param("text");
  if (!messageID || !passage || passage->empty()) {
    return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "annotate needs messageId and text");
  }
  QQuickWindow* window = host.window();
  QQuickItem* row = nullptr;
  if (window) {
    const QString name = QString::fromStdString("message-" + *messageID);
    for (QQuickItem* item : itemsWithProperty(window->contentItem(), "model")) {
      if (item->objectName() == name) row = item;
    }
  }
  if (!row) return SemanticActionResult::refused({}, SemanticFailureCode::targetNotFound, "no message " + *messageID);
  const QString wanted = QString::fromStdString(*passage);
  for (QQuickItem* label : itemsWithProperty(row, "selectionOffer")) {
    QString text;
    const int length = label->property("length").toInt();
    QMetaObject::invokeMethod(label, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, 0), Q_ARG(int, length));
    const auto at = text.indexOf(wanted);
    if (at < 0) continue;
    QMetaObject::invokeMethod(label, "select", Q_ARG(int, static_cast<int>(at)),
                              Q_ARG(int, static_cast<int>(at + wanted.size())));
    QVariant pressed;
    QMetaObject::invokeMethod(label, "annotateSelection", Q_RETURN_ARG(QVariant, pressed));
    if (!pressed.toBool()) {
      QMetaObject::invokeMethod(label, "deselect");
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected,
                                           "the selection offers no annotation");
    }
    return screenActionDone("annotated");
  }
  return SemanticActionResult::refused({}, SemanticFailureCode::targetNotFound,
                                       "message " + *messageID + " shows no \"" + *passage + "\"");
}

ViewsScreenModels conversationModels(ViewsHost& host) {
  ViewsScreenModels models;
  const FixtureConversation& shown = host.conversation(host.shownConversation());
  models.conversation = shown.name;
  models.exposeValue("conversationName", QString::fromStdString(shown.name));
  models.exposeValue("conversationTitle", QString::fromStdString(shown.title));
  models.exposeValue("conversationProject", QString::fromStdString(shown.project));
  models.exposeValue("conversationHost", QString::fromStdString(shown.hostID));

  std::vector<PermissionCardModel*> all;
  std::vector<std::unique_ptr<PermissionCardModel>> inline_;
  for (const auto& request : toolRequests(shown)) {
    const bool dock = all.empty() && inline_.empty();
    auto card = std::make_unique<PermissionCardModel>(
        request, PermissionCard::Presentation::interactive,
        dock ? PermissionCard::LayoutStyle::dock : PermissionCard::LayoutStyle::card,
        PermissionSubmitState::of(PermissionSubmitState::Kind::idle), std::nullopt, true,
        answerPermissionThrough(host.fakeHost(), request.id), host.tasks());
    if (dock) {
      all.push_back(models.expose("conversationDock", std::move(card)));
    } else {
      inline_.push_back(std::move(card));
    }
  }
  if (all.empty()) models.exposeValue("conversationDock", QVariant::fromValue(static_cast<QObject*>(nullptr)));
  for (PermissionCardModel* card : models.exposeList("conversationCards", std::move(inline_))) all.push_back(card);
  models.onAction(SemanticActionKind::respondPermission,
                  [all](const SemanticActionRequest& request) { return respondOnPermissionCards(all, request); });

  ConversationScreenOwner* owner = models.expose(
      "conversationOwner",
      std::make_unique<ConversationScreenOwner>(host, shown, [&host](const std::string& hostID, const std::string& project) {
        host.presetNewThread({hostID, project});
        host.openLater(screenNamed("new-thread-host"));
      }));
  ComposerViewModel* composer = &owner->composerModel();
  models.exposeValue("conversationComposer", QVariant::fromValue(static_cast<QObject*>(composer)));
  models.onAction(SemanticActionKind::sendMessage, [composer](const SemanticActionRequest& request) {
    const auto text = request.params.find("text");
    if (text == request.params.end()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "sendMessage needs params.text");
    }
    composer->setFocused(true);
    composer->edit(QString::fromStdString(text->second));
    if (!composer->sendEnabled()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "the composer takes no send now");
    }
    composer->send();
    // A send the composer took is in flight or has emptied the draft; one it
    // declined (a blank text) leaves both as they were.
    if (!composer->accepting() && !composer->draft().isEmpty()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "the composer took no send");
    }
    return screenActionDone("sending");
  });
  models.onAction(SemanticActionKind::newThreadAction, [&host](const SemanticActionRequest& request) {
    return annotateOnScreen(host, request);
  });
  return models;
}

}  // namespace

void registerConversationScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{"conversation",
                           "the conversation opened last from the home screen (the fixture permissions until then): "
                           "its navigation bar, its message rows, its permission requests and the composer",
                           560, 820,
                           [](ViewsHost&) -> QByteArray {
                             return R"(
ColumnLayout {
    anchors.fill: parent
    spacing: 8
    // The navigation bar: the title with its project and host, the more menu.
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 8
        Layout.topMargin: 8
        spacing: 8
        ConversationNavigationTitle {
            Layout.fillWidth: true
            title: conversationTitle
            projectName: conversationProject
            hostName: conversationHost
        }
        ConversationNavigationActions {
            moreMenu: Component {
                Menu {
                    ConversationNewThreadMenuItem {
                        canCreate: conversationOwner.canCreateThread
                        onCreate: conversationOwner.createThread()
                    }
                }
            }
        }
    }
    Flickable {
        id: messageList
        objectName: "fixture.conversation.messages"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        contentHeight: messages.height + 32
        Column {
            id: messages
            width: parent.width
            spacing: 12
            Repeater {
                model: conversationOwner.timeline
                MessageRow {
                    required property int index
                    width: messages.width
                    model: conversationOwner.timeline.messageRow(index)
                }
            }
            Repeater {
                model: conversationCards
                Item {
                    required property var modelData
                    x: 16
                    width: messages.width - 32
                    height: card.height
                    PermissionCard { id: card; model: parent.modelData; width: parent.width }
                }
            }
        }
    }
    Loader {
        id: dock
        active: conversationDock !== null
        visible: active
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        sourceComponent: PermissionDock {
            width: dock.width
            maximumHeight: 320
            PermissionCard { model: conversationDock; width: parent.width }
        }
    }
    ComposerCard {
        model: conversationComposer
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.bottomMargin: 13
    }
    // The draft's annotations, over the screen while the chip opened them.
    Popup {
        parent: Overlay.overlay
        visible: conversationOwner.annotationSheet !== null
        modal: true
        anchors.centerIn: parent
        width: Math.min(520, parent.width - 24)
        height: Math.min(560, parent.height - 48)
        padding: 0
        onClosed: conversationOwner.closeAnnotations()
        ComposerAnnotationSheet {
            anchors.fill: parent
            model: conversationOwner.annotationSheet
        }
    }
    // The plus popover reaches up to the top of the message list, never over
    // the conversation's title.
    Binding {
        target: conversationComposer
        property: "menuTopEdge"
        value: {
            const moved = [messageList.y, messageList.height]
            return messageList.mapToItem(null, 0, 0).y
        }
    }
}
)";
                           },
                           conversationModels});
}

}  // namespace varn::ui::testing
