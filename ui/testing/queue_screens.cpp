// The screens of the conversation's queue: the pending queue with an input of
// each kind (waiting, waiting on a failed attachment, failed, dispatching),
// and the queue drawer risen from behind the composer with the waiting
// ones. The owner is a queue over the fake host: each request is recorded
// there and applied to the screen's inputs, which the views then show.
//
// Actions:
//   retryQueuedInput  {"id"}: the input's resend button, then the
//                     confirmation's confirm button; refused when the row
//                     offers no resend (an input that is not failed or
//                     dispatching, or a resend still running)
#include <QPointer>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/conversation/composer/pending_queue_model.h"
#include "ui/conversation/composer/queue_drawer_model.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/outbox_channel.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using namespace varn::ui::conversation;
using domain::InputAttachment;
using domain::InputAttachmentState;
using domain::QueuedInput;
using domain::QueueItemState;
using observability::SemanticActionKind;
using observability::SemanticActionRequest;
using observability::SemanticActionResult;
using observability::SemanticFailureCode;

QueuedInput queued(std::string id, std::string text, QueueItemState state, domain::QueueReason reason,
                   std::vector<InputAttachment> attachments = {}) {
  QueuedInput item;
  item.id = std::move(id);
  item.key = domain::ConversationKey{"host-1", "agent-prose"};
  item.text = std::move(text);
  item.state = state;
  item.reason = reason;
  item.attachments = std::move(attachments);
  return item;
}

std::vector<QueuedInput> fixtureQueue() {
  InputAttachment photo;
  photo.id = "attachment-photo";
  photo.kind = domain::AttachmentKind::image;
  photo.outboxKey = "outbox/photo.png";
  photo.mimeType = "image/png";
  photo.byteSize = 48213;
  photo.fileName = "photo.png";
  photo.state = InputAttachmentState::failed;
  return {queued("queued-first", "Run the tests again after the fix", QueueItemState::waiting,
                 domain::QueueReason::agentBusy),
          queued("queued-photo", "", QueueItemState::waiting, domain::QueueReason::attachmentsPending, {photo}),
          queued("queued-failed", "Summarise the diff for the release notes", QueueItemState::failed,
                 domain::QueueReason::agentBusy),
          queued("queued-sending", "Check the lint warnings", QueueItemState::dispatching,
                 domain::QueueReason::agentBusy),
          queued("queued-later", "Then open a pull request", QueueItemState::waiting, domain::QueueReason::agentBusy)};
}

// The conversation's queue: it applies each request of the views to its
// inputs at once, records it with the fake host, and hands the views the new
// inputs.
class QueueOwner : public QObject {
 public:
  QueueOwner(FakeHost& fake, std::vector<QueuedInput> items) : fake_(fake), items_(std::move(items)) {}

  const std::vector<QueuedInput>& items() const { return items_; }
  std::set<std::string> eligible() const { return {"queued-first", "queued-later"}; }

  void show(PendingQueueModel* list) { list_ = list; }
  void show(QueueDrawerModel* drawer) { drawer_ = drawer; }

  PendingQueueActions actions() {
    // A request that arrives after the screen closed reaches no queue.
    const auto apply = [owner = QPointer<QueueOwner>(this)](std::string request, auto change) -> support::Task<bool> {
      if (!owner) co_return false;
      owner->fake_.queueRequest(std::move(request));
      change(owner->items_);
      owner->publish();
      co_return true;
    };
    PendingQueueActions a;
    a.onRetryAttachment = [apply](std::string item, std::string file) {
      return apply("retryAttachment " + item + " " + file, [item, file](std::vector<QueuedInput>& items) {
        for (QueuedInput& input : items) {
          for (InputAttachment& attachment : input.attachments) {
            if (input.id == item && attachment.id == file) attachment.state = InputAttachmentState::uploading;
          }
        }
      });
    };
    a.onRemoveAttachment = [apply](std::string item, std::string file) {
      return apply("removeAttachment " + item + " " + file, [item, file](std::vector<QueuedInput>& items) {
        for (QueuedInput& input : items) {
          if (input.id == item) std::erase_if(input.attachments, [&](const auto& x) { return x.id == file; });
        }
      });
    };
    a.onEdit = [apply](std::string item, std::string text) {
      return apply("edit " + item + " " + text, [item, text](std::vector<QueuedInput>& items) {
        for (QueuedInput& input : items) {
          if (input.id == item) input.text = text;
        }
      });
    };
    a.onRetry = [apply](std::string item) {
      // A resend puts the input back in the queue to wait for its turn.
      return apply("retry " + item, [item](std::vector<QueuedInput>& items) {
        for (QueuedInput& input : items) {
          if (input.id == item) input.state = QueueItemState::waiting;
        }
      });
    };
    a.onCancel = [apply](std::string item) {
      return apply("cancel " + item, [item](std::vector<QueuedInput>& items) {
        std::erase_if(items, [&](const QueuedInput& input) { return input.id == item; });
      });
    };
    a.onMove = [apply](std::vector<std::string> order) {
      std::string request = "move";
      for (const std::string& id : order) request += " " + id;
      return apply(request, [order](std::vector<QueuedInput>& items) {
        std::stable_sort(items.begin(), items.end(), [&](const QueuedInput& x, const QueuedInput& y) {
          return std::find(order.begin(), order.end(), x.id) < std::find(order.begin(), order.end(), y.id);
        });
      });
    };
    a.onSendNowItemID = [apply](std::string item) {
      return apply("sendNow " + item, [item](std::vector<QueuedInput>& items) {
        for (QueuedInput& input : items) {
          if (input.id == item) input.state = QueueItemState::dispatching;
        }
      });
    };
    return a;
  }

 private:
  void publish() {
    if (list_) list_->update(items_, actions(), eligible(), std::nullopt);
    if (drawer_) drawer_->update(items_, actions(), eligible());
  }

  FakeHost& fake_;
  std::vector<QueuedInput> items_;
  QPointer<PendingQueueModel> list_;
  QPointer<QueueDrawerModel> drawer_;
};

ViewsScreenModels pendingQueueModels(ViewsHost& host) {
  ViewsScreenModels models;
  QueueOwner* owner = models.keep(std::make_unique<QueueOwner>(host.fakeHost(), fixtureQueue()));
  PendingQueueModel* list = models.expose(
      "pendingQueueModel", std::make_unique<PendingQueueModel>(owner->items(), owner->actions(), std::nullopt,
                                                               owner->eligible(), std::nullopt, host.tasks()));
  owner->show(list);
  list->setAttachmentChannel(stagedOutboxChannel());
  models.settled = [list] { return list->picturesSettled(); };
  models.onAction(SemanticActionKind::retryQueuedInput, [list](const SemanticActionRequest& request) {
    const auto found = request.params.find("id");
    if (found == request.params.end()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "retryQueuedInput needs params.id");
    }
    const QString id = QString::fromStdString(found->second);
    const QVariantList rows = list->rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const QVariant& r) { return r.toMap()["id"] == id; });
    if (row == rows.end()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::targetNotFound, "no queued input " + found->second);
    }
    if (!row->toMap()["showsResend"].toBool() || !row->toMap()["resendEnabled"].toBool()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected,
                                           "the input offers no resend now");
    }
    list->requestResend(id);  // the row's resend button
    list->confirmResend();    // the confirmation's confirm button
    return screenActionDone(list->retrying() ? "resending" : "resent");
  });
  return models;
}

ViewsScreenModels queueDrawerModels(ViewsHost& host) {
  ViewsScreenModels models;
  QueueOwner* owner = models.keep(std::make_unique<QueueOwner>(host.fakeHost(), fixtureQueue()));
  QueueDrawerModel* drawer = models.expose(
      "queueDrawerModel", std::make_unique<QueueDrawerModel>(owner->items(), owner->actions(), owner->eligible(),
                                                             true, host.tasks()));
  owner->show(drawer);
  drawer->setAttachmentChannel(stagedOutboxChannel());
  models.settled = [drawer] { return drawer->queueModel()->picturesSettled(); };
  // Shown risen: the drawer starts closed, and the chip opens it (at once,
  // so that every grab shows it open).
  drawer->appeared();
  drawer->chipTapped();
  drawer->setReduceMotion(host.environment().reduceMotion());
  return models;
}

}  // namespace

void registerQueueScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{"pending-queue",
                           "the pending queue: waiting, waiting on a failed attachment, failed and dispatching inputs",
                           520, 620, "PendingQueueScreen.qml", pendingQueueModels});
  registry.add(ViewsScreen{"queue-drawer", "the queue drawer risen from behind the composer with the waiting inputs",
                           520, 620, "QueueDrawerScreen.qml", queueDrawerModels});
}

}  // namespace varn::ui::testing
