/*
 * Reads back what a screen on show displays, starting from the objects its factory exposed to QML.
 * shownFaces flattens those objects into one list, tests each for the model types it knows, and
 * fills a single ShownFaces as it goes, so a later object can replace what an earlier one gave.
 * The composer's fields are written after that walk, once the composer and the listed queue are
 * settled, and the conversation's title comes last. newThreadFace does the same for a new-thread
 * screen from its form and rows.
 */
#include "ui/testing/semantic_faces.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <variant>

#include "support/enum_names.h"
#include "ui/conversation/composer/composer_attachments_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/composer/pending_queue_model.h"
#include "ui/conversation/composer/queue_drawer_model.h"
#include "ui/conversation/new-thread/new_thread_form.h"
#include "ui/conversation/new-thread/new_thread_presentation.h"
#include "ui/conversation/new-thread/new_thread_view_model.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/testing/conversation_screen_owner.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/home_screen_owner.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using Face = observability::SemanticState::NewThreadFace;
namespace presentation = conversation::NewThreadPresentation;

// Every object a screen handed its QML: the models, and those of its lists.
std::vector<QObject*> shownObjects(const ViewsScreenModels& models) {
  // The pointers are borrowed from the models and keep the order of exposed(), which decides which
  // composer or queue wins in shownFaces.
  std::vector<QObject*> objects;
  for (const auto& [name, value] : models.exposed()) {
    // The list test compares the exact metatype, so a list of another element type falls to the
    // branch below, where a value that holds no QObject yields null and is skipped.
    if (value.metaType() == QMetaType::fromType<QList<QObject*>>()) {
      for (QObject* object : value.value<QList<QObject*>>()) objects.push_back(object);
    } else if (QObject* object = value.value<QObject*>()) {
      objects.push_back(object);
    }
  }
  return objects;
}

void addHomeRows(const std::vector<HomeScreenOwner::ThreadRow>& rows, ShownFaces& faces) {
  for (const HomeScreenOwner::ThreadRow& row : rows) {
    const domain::ConversationKey key{std::string(row.hostID), std::string(row.item.agentID)};
    faces.titles[key] = std::string(row.item.title);
    // A read row writes 0 rather than nothing, so a listed conversation always has an entry beside
    // its title.
    faces.unreadCounts[key] = row.item.isMarkedUnread ? 1 : 0;
  }
}

}  // namespace

std::int64_t occupiedBranchCount(const std::vector<domain::ThreadOption>& branches) {
  return std::count_if(branches.begin(), branches.end(), [](const domain::ThreadOption& option) {
    return option.id != presentation::originHEADOptionID && option.disabledReason == presentation::occupiedMarker;
  });
}

Face newThreadFace(conversation::NewThreadViewModel& screen) {
  using domain::ThreadField;
  conversation::NewThreadForm& form = screen.form();
  Face face;
  face.mode = form.draft().selection.mode == domain::ThreadWorkMode::worktree
                  ? observability::SemanticNewThreadMode::worktree
                  : observability::SemanticNewThreadMode::local;
  // Held in a local because branchRow points into it and is read again below.
  const auto rows = screen.rows();
  const auto branchRow =
      std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.field == ThreadField::branch; });
  // Without a branch row the face carries no branch selector at all, which differs from a selector
  // with zero branches.
  if (branchRow != rows.end()) {
    using Status = Face::BranchSelector::Status;
    Face::BranchSelector selector;
    // The order is the precedence: a failed git read shows as error even while another read runs,
    // and a disabled row shows as disabled once neither holds.
    selector.status = form.gitRetryFailure()     ? Status::error
                      : form.gitReadInProgress() ? Status::loading
                      : !branchRow->enabled      ? Status::disabled
                                                 : Status::ready;
    const std::vector<domain::ThreadOption> branches = form.options(ThreadField::branch);
    selector.occupiedCount = occupiedBranchCount(branches);
    // With the remote's HEAD, a free "main" and an occupied "dev" as options, branchCount is 2 and
    // occupiedCount 1.
    selector.branchCount = std::count_if(branches.begin(), branches.end(), [](const domain::ThreadOption& option) {
      return option.id != presentation::originHEADOptionID;  // never listed
    });
    face.branchSelector = selector;
  }
  using Phase = Face::CreationPhase::Phase;
  // Keeps its default phase when the form has no progress, or progress that is neither failed nor
  // creating; the code is filled for a failure alone.
  Face::CreationPhase phase;
  if (const auto progress = form.progress()) {
    if (const auto* failed = std::get_if<session::CreationProgress::Failed>(&progress->phase)) {
      phase.phase = Phase::failed;
      phase.code = failed->code;
    } else if (std::holds_alternative<session::CreationProgress::Creating>(progress->phase)) {
      phase.phase = Phase::creating;
    }
  }
  face.creationPhase = phase;
  face.environmentProgressVisible = form.showsCreationEnvironment();
  if (const auto stage = form.creationStage()) face.creationStage = std::string(support::rawValue(*stage));
  std::vector<std::string> resumable;
  for (const auto& creation : form.restorableCreations()) resumable.push_back(creation.id);
  // The prefixes are worked out over the whole list at once, since whether one is unique depends
  // on the other ids.
  face.resumableOperationPrefixes = observability::SemanticState::uniqueOperationPrefixes(resumable);
  return face;
}

ShownFaces shownFaces(const ViewsHost& host, const ViewsScreenModels& models) {
  ShownFaces faces;
  conversation::ComposerViewModel* composer = nullptr;
  // Optional so that a queue listed as empty (0) stays distinct from no queue on screen.
  std::optional<std::int64_t> listedQueue;
  for (QObject* object : shownObjects(models)) {
    if (auto* shown = qobject_cast<conversation::ComposerViewModel*>(object)) composer = shown;
    if (auto* screen = qobject_cast<conversation::NewThreadViewModel*>(object)) {
      faces.newThread = newThreadFace(*screen);
      // The form's own composer is a fallback; a composer exposed directly takes its place,
      // whether it comes before or after.
      if (!composer) composer = screen->composer();
    }
    if (auto* queue = qobject_cast<conversation::PendingQueueModel*>(object)) listedQueue = queue->rows().size();
    if (auto* drawer = qobject_cast<conversation::QueueDrawerModel*>(object)) {
      listedQueue = drawer->queueModel()->rows().size();
    }
    // The conversation screen: its composer, and the queue its drawer lists
    // (what the composer's chip counts).
    if (auto* conversation = qobject_cast<ConversationScreenOwner*>(object)) {
      composer = &conversation->composerModel();
      // A conversation screen may have no drawer; listedQueue then keeps what it had.
      if (const auto* drawer = conversation->screenModel().queueDrawer()) {
        listedQueue = drawer->queueModel()->rows().size();
      }
    }
    if (auto* home = qobject_cast<HomeScreenOwner*>(object)) {
      addHomeRows(home->threadRows(), faces);
    }
  }
  if (composer) {
    // A draft of spaces or line breaks alone does not count, but an attachment without text does.
    faces.composer.draftPresent = !composer->draft().trimmed().isEmpty() || composer->attachments().count() > 0;
    faces.composer.queueCount = composer->controller().inputs().queuedCount;
  }
  // Must follow the composer's count, which it replaces: a chip count of 2 with three rows listed
  // gives 3.
  if (listedQueue) faces.composer.queueCount = *listedQueue;
  // The conversation screen's navigation bar shows its conversation's title.
  if (models.conversation) {
    const auto found = host.conversations().find(*models.conversation);
    for (const auto& [name, value] : models.exposed()) {
      if (name == "conversationTitle" && found != host.conversations().end()) {
        // Filed under the host and agent ids of the conversation found, the same form of key as
        // the home rows use, so it replaces a home row's title for that conversation.
        faces.titles[{found->second.hostID, found->second.agentID}] = value.toString().toStdString();
      }
    }
  }
  return faces;
}

}  // namespace varn::ui::testing
