#pragma once
// What the card screens and the conversation screen share: the tool
// permission requests of a conversation (its questions are the question
// cards'), the permission card's answer through the fake host, and the
// `respondPermission` action on permission cards, on a question card and on
// the needs-you queue (card_screens.cpp).

#include <string>
#include <vector>

#include "domain/permission_request.h"
#include "observability/automation/semantic_action.h"
#include "ui/conversation/cards/permission_card_model.h"

namespace varn::ui::conversation {
class NeedsYouQueueModel;
class QuestionCardModel;
}  // namespace varn::ui::conversation

namespace varn::ui::testing {

class FakeHost;
struct FixtureConversation;

std::vector<domain::PermissionRequest> toolRequests(const FixtureConversation& conversation);
conversation::PermissionCardModel::Respond answerPermissionThrough(FakeHost& host, std::string requestID);
// {"requestId", "actionId"}: the action's button on the card of that
// request, as a tap takes it.
observability::SemanticActionResult respondOnPermissionCards(
    const std::vector<conversation::PermissionCardModel*>& cards, const observability::SemanticActionRequest& request);
// {"requestId", "answer.<question id>" (an option's label, or a custom text;
// several labels of a multiple choice one per line), "skip.<question id>":
// "true"}: each question's page, then the submit, on the card of `shown`.
observability::SemanticActionResult answerOnQuestionCard(const domain::PermissionRequest& shown,
                                                         conversation::QuestionCardModel& card,
                                                         const observability::SemanticActionRequest& request);
// {"requestId", "actionId"}: the queue's allow or deny (the action's style
// picks which) of its front request `front`.
observability::SemanticActionResult respondOnNeedsYouQueue(conversation::NeedsYouQueueModel& queue,
                                                           const domain::PermissionRequest& front,
                                                           const observability::SemanticActionRequest& request);

}  // namespace varn::ui::testing
