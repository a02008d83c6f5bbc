// The screens of the composer: its card at the bottom of the window over the
// fixture conversation "prose", idle, focused, focused with two staged
// attachments (a failed file, then an uploaded image), and with the plus
// popover open. The owner is the fake host: a send reaches its record, and
// so do the popover's pickers.
//
// Actions, carried out through the card's own controls:
//   setComposerFocus  {"focused": "true" (default) or "false"}: the input
//                     gets or gives up focus
//   sendMessage       {"text"}: the text typed into the input (replacing
//                     the draft), then the send button tapped; refused when
//                     the card would not send it (nothing to send, a send
//                     still pending, or the button disabled)
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/conversation_environment.h"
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

constexpr const char* kConversation = "prose";

enum class ComposerLook { idle, focused, attachments, plus };

SemanticActionResult composerDone(std::string detail) {
  SemanticActionResult result;
  result.ok = true;
  result.detail = std::move(detail);
  return result;
}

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

ViewsScreenModels composerModels(ViewsHost& host, ComposerLook look) {
  ViewsScreenModels models;
  models.conversation = kConversation;
  const FixtureConversation& conversation = host.conversation(kConversation);
  FakeHost& fake = host.fakeHost();

  auto values = std::make_shared<ComposerOwnedValues>();
  if (look == ComposerLook::attachments) values->attachmentsValue = stagedAttachments();
  if (look == ComposerLook::plus) values->overlayValue = ComposerOverlay::plus;
  auto controller = ComposerController::make(
      values, host.tasks().main, std::shared_ptr<support::Clock>(host.tasks().clock, [](support::Clock*) {}));

  ComposerInputs in;
  in.hostShortName = conversation.hostID;
  in.capabilities = domain::HostCapabilities{domain::HostCapabilities::attachmentUpload};
  in.attachmentHostID = conversation.hostID;
  in.focusOnEntry = look == ComposerLook::focused || look == ComposerLook::attachments;
  in.skillsAdmitted = true;
  in.skillHostID = conversation.hostID;
  in.onSend = [&fake, name = conversation.name](std::string text, std::vector<domain::InputAttachment> attachments,
                                                std::optional<std::string> identity) {
    return fake.sendMessage(name, std::move(text), std::move(attachments), std::move(identity));
  };
  in.onPickImage = [&fake] { fake.composerRequest("pickImage"); };
  in.onPickFile = [&fake] { fake.composerRequest("pickFile"); };
  in.onPickPrompt = [&fake] { fake.composerRequest("pickPrompt"); };
  in.onRetryAttachment = [&fake](const std::string& id) { fake.composerRequest("retryAttachment " + id); };
  controller->setInputs(std::move(in));

  auto model = std::make_unique<ComposerViewModel>(controller);
  ComposerViewModel* shown = models.expose("composerModel", std::move(model));
  controller->cardShown(host.environment().reduceMotion());

  models.onAction(SemanticActionKind::setComposerFocus, [shown](const SemanticActionRequest& request) {
    const auto found = request.params.find("focused");
    const bool focused = found == request.params.end() || found->second != "false";
    if (found != request.params.end() && found->second != "true" && found->second != "false") {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected,
                                           "setComposerFocus takes params.focused \"true\" or \"false\"");
    }
    if (focused) {
      shown->focusFromAttachmentCount();  // the same focus request the card's own controls make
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
    if (shown->accepting()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "a send is still pending");
    }
    shown->edit(QString::fromStdString(found->second));
    if (shown->slot() != QLatin1String("send") || !shown->sendEnabled()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected,
                                           "the card does not send this now (" + shown->slot().toStdString() + ")");
    }
    shown->send();
    return composerDone(shown->accepting() ? "sending" : "sent");
  });
  return models;
}

QByteArray composerContent() {
  return R"(
Item {
    anchors.fill: parent
    Column {
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12
        Repeater {
            model: viewsHost.textNodes("prose")
            Text {
                width: parent.width
                text: modelData.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                color: Theme.primaryText
                font: Theme.fonts.body
            }
        }
    }
    ComposerCard {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        model: composerModel
    }
}
)";
}

void addComposerScreen(ViewsScreenRegistry& registry, std::string name, std::string description, int height,
                       ComposerLook look) {
  registry.add(ViewsScreen{std::move(name), std::move(description), 600, height,
                           [](ViewsHost&) { return composerContent(); },
                           [look](ViewsHost& host) { return composerModels(host, look); }});
}

}  // namespace

void registerComposerScreens(ViewsScreenRegistry& registry) {
  addComposerScreen(registry, "composer", "the composer's card, idle, over the fixture conversation prose", 500,
                    ComposerLook::idle);
  addComposerScreen(registry, "composer-focused", "the composer's card with its input focused", 500,
                    ComposerLook::focused);
  addComposerScreen(registry, "composer-attachments",
                    "the focused composer with an uploaded image and a failed file staged", 600,
                    ComposerLook::attachments);
  addComposerScreen(registry, "composer-plus", "the composer with its plus popover open", 600, ComposerLook::plus);
}

}  // namespace varn::ui::testing
