// The conversation screen: the conversation opened last from the home
// screen (the host's shown conversation), its message texts, its tool
// permission requests (the oldest in the dock above the composer, the
// others among the messages) and the composer, whose sends go to the fake
// host.
//
// Actions:
//   sendMessage        {"text"}: the text typed into the composer, then its
//                      send button; "action_rejected" when the composer
//                      takes no send (an empty text, a send in flight)
//   respondPermission  {"requestId", "actionId"}: the action's button on
//                      that request's card (card_screen_actions.h)
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "ui/conversation/cards/permission_card_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/testing/card_screen_actions.h"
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

ViewsScreenModels conversationModels(ViewsHost& host) {
  ViewsScreenModels models;
  const FixtureConversation& shown = host.conversation(host.shownConversation());
  models.conversation = shown.name;
  models.exposeValue("conversationName", QString::fromStdString(shown.name));
  models.exposeValue("conversationTitle", QString::fromStdString(shown.title));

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

  const conversation::ViewTasks tasks = host.tasks();
  auto values = std::make_shared<ComposerOwnedValues>();
  auto controller = ComposerController::make(values, tasks.main, std::shared_ptr<support::Clock>(tasks.clock, [](auto*) {}));
  ComposerInputs inputs;
  inputs.hostShortName = shown.hostID;
  FakeHost* fake = &host.fakeHost();
  inputs.onSend = [fake, name = shown.name](std::string text, std::vector<domain::InputAttachment> attachments,
                                             std::optional<std::string> identity) {
    return fake->sendMessage(name, std::move(text), std::move(attachments), std::move(identity));
  };
  controller->setInputs(std::move(inputs));
  ComposerViewModel* composer =
      models.expose("conversationComposer", std::make_unique<ComposerViewModel>(controller, tasks));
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
    SemanticActionResult result;
    result.ok = true;
    result.detail = "sending";
    return result;
  });
  return models;
}

}  // namespace

void registerConversationScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{"conversation",
                           "the conversation opened last from the home screen (the fixture permissions until then): "
                           "its messages, its permission requests and the composer",
                           560, 820,
                           [](ViewsHost&) -> QByteArray {
                             return R"(
ColumnLayout {
    anchors.fill: parent
    spacing: 8
    Text {
        objectName: "fixture.conversation.title"
        Layout.fillWidth: true
        Layout.margins: 16
        text: conversationTitle
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: Theme.fonts.title
        color: Theme.primaryText
    }
    Flickable {
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        contentHeight: messages.height + 32
        Column {
            id: messages
            x: 16
            width: parent.width - 32
            spacing: 12
            Repeater {
                model: viewsHost.textNodes(conversationName)
                Text {
                    required property var modelData
                    objectName: "message-" + modelData.id
                    width: messages.width
                    text: modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: modelData.role === "user" ? Text.AlignRight : Text.AlignLeft
                    font: Theme.fonts.body
                    color: Theme.primaryText
                }
            }
            Repeater {
                model: conversationCards
                Item {
                    required property var modelData
                    width: messages.width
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
}
)";
                           },
                           conversationModels});
}

}  // namespace varn::ui::testing
