// The open requests of the conversation screen: the dock shows one request
// at a time (a lone tool request's card with its buttons, the needs-you
// queue when another waits behind it, a question's card) and the questions
// not in it as records; arrivals take the dock only in the foreground;
// answers go through the owner and a request leaves once resolved; the
// free-form draft of a question is the panel's, kept while it is pending.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVariantMap>

#include <string>
#include <vector>

#include "ui/conversation/cards/conversation_requests_model.h"
#include "ui/conversation/cards/needs_you_queue_model.h"
#include "ui/conversation/cards/permission_card_model.h"
#include "ui/conversation/cards/question_card_model.h"
#include "ui/conversation/tests/conversation_test_support.h"

namespace varn::ui::conversation {
namespace conversation_requests_test {

using domain::PermissionRequest;
using SubmitState = PermissionSubmitState;

PermissionRequest tool(std::string id, double at) {
  PermissionRequest r;
  r.id = std::move(id);
  r.agentID = "a1";
  r.title = "Run " + r.id;
  r.actions = {{"allow", "Allow once", domain::PermissionActionStyle::approve},
               {"deny", "Deny", domain::PermissionActionStyle::deny}};
  r.kind = domain::PermissionKind::tool;
  r.createdAt = support::Date{at};
  return r;
}

PermissionRequest question(std::string id, double at, bool withOptions = true) {
  PermissionRequest r;
  r.id = std::move(id);
  r.agentID = "a1";
  r.kind = domain::PermissionKind::question;
  r.createdAt = support::Date{at};
  domain::PermissionQuestion q;
  q.id = "q";
  q.prompt = "Which one, " + r.id + "?";
  if (withOptions) {
    q.options = {{"Left", std::nullopt}, {"Right", std::nullopt}};
  } else {
    q.allowsCustomAnswer = true;
  }
  r.questions = std::vector{q};
  return r;
}

struct Requests {
  explicit Requests(bool foreground = true) : foreground(foreground) {
    ConversationRequestsModel::Owner owner;
    owner.respond = [this](PermissionRequest request, domain::PermissionAction action) -> support::Task<SubmitState> {
      responses.push_back(request.id + " " + action.id);
      co_return SubmitState::of(SubmitState::Kind::accepted);
    };
    owner.answer = [this](PermissionRequest request, QuestionAnswers::Selections answers) -> support::Task<SubmitState> {
      responses.push_back(request.id + " " + answers.begin()->second.front());
      co_return SubmitState::of(SubmitState::Kind::accepted);
    };
    model = std::make_unique<ConversationRequestsModel>(owner, views.tasks(), [this] { return this->foreground; }, true);
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      views.run();
      QCoreApplication::processEvents();
    }
  }
  std::string dock() const { return us(model->dockKind()) + (model->dockRequest() ? " " + model->dockRequest()->id : ""); }
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const QVariant& record : model->questionRecords()) {
      const QVariantMap map = record.toMap();
      out.push_back(us(map.value("requestID").toString()) + (map.value("readOnly").toBool() ? " view" : " open"));
    }
    return out;
  }

  conversation_testing::Views views;
  bool foreground;
  std::vector<std::string> responses;
  std::unique_ptr<ConversationRequestsModel> model;
};

TEST(ConversationRequests, TheDockShowsOneRequestAtATimeAndTheQuestionsTheirRecords) {
  Requests r;
  r.model->setPending({question("q1", 3), tool("t2", 2), tool("t1", 1)});
  // The oldest first; another tool request waits behind it: the queue.
  EXPECT_EQ(r.dock(), "queue t1");
  EXPECT_EQ(us(r.model->queue().currentID()), "t1");
  EXPECT_TRUE(r.model->queue().hasNext());
  EXPECT_EQ(r.records(), std::vector<std::string>{"q1 open"});

  r.model->queue().confirm("allow");
  r.settle();
  EXPECT_EQ(r.responses, std::vector<std::string>{"t1 allow"});
  // Still shown until the store resolves it; then the lone tool request
  // gets its card with buttons.
  EXPECT_EQ(r.dock(), "queue t1");
  r.model->resolved({"t1"});
  EXPECT_EQ(r.dock(), "permission t2");
  ASSERT_NE(r.model->permissionCard(), nullptr);
  r.model->permissionCard()->respond("deny");
  r.settle();
  r.model->resolved({"t2"});
  EXPECT_EQ(r.dock(), "question q1");
  EXPECT_TRUE(r.records().empty());

  // The question answered: it keeps a record to view it read-only.
  ASSERT_NE(r.model->questionCard(), nullptr);
  r.model->questionCard()->chooseOption(1);
  r.settle();
  EXPECT_EQ(r.responses.back(), "q1 Right");
  r.model->resolved({"q1"});
  EXPECT_EQ(r.dock(), "");
  EXPECT_EQ(r.records(), std::vector<std::string>{"q1 view"});
  r.model->openQuestion("q1");
  EXPECT_EQ(r.dock(), "question q1");
  ASSERT_NE(r.model->questionCard(), nullptr);
  EXPECT_TRUE(r.model->questionCard()->readOnly());
  r.model->openQuestion("q1");
  EXPECT_EQ(r.dock(), "");
}

// A request that arrives takes the dock in the foreground, but never in the
// background, where the dock keeps what it shows; a record opens its
// question in the dock either way.
TEST(ConversationRequests, AnArrivingRequestTakesTheDockOnlyInTheForeground) {
  const struct {
    const char* name;
    bool foreground;
    const char* dock;
    std::vector<std::string> records;
  } cases[] = {
      {"in the foreground", true, "question q9", {}},
      {"in the background", false, "permission t1", {"q9 open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Requests r(c.foreground);
    r.model->setPending({tool("t1", 1)});
    ASSERT_EQ(r.dock(), "permission t1");
    r.model->added({question("q9", 9)});
    EXPECT_EQ(r.dock(), c.dock);
    EXPECT_EQ(r.records(), c.records);
    r.model->openQuestion("q9");
    EXPECT_EQ(r.dock(), "question q9");
  }
}

// A free-form question's text is kept by the panel while the question is
// pending: dismissed with its close button it leaves the dock for its
// record, and opened again it shows the text; once it has left, its draft
// goes with it.
TEST(ConversationRequests, AFreeFormDraftOutlivesItsCardButNotItsRequest) {
  Requests r;
  r.model->setPending({question("q1", 1, false), tool("t1", 2)});
  ASSERT_EQ(r.dock(), "question q1");
  ASSERT_NE(r.model->questionCard(), nullptr);
  r.model->questionCard()->setDraft("use the staging host");
  EXPECT_EQ(r.model->panel().draftCount(), 1u);
  r.model->questionCard()->dismiss();
  r.settle();
  EXPECT_EQ(r.dock(), "permission t1");
  EXPECT_EQ(r.records(), std::vector<std::string>{"q1 open"});
  r.model->openQuestion("q1");
  EXPECT_EQ(r.dock(), "question q1");
  ASSERT_NE(r.model->questionCard(), nullptr);
  EXPECT_EQ(r.model->questionCard()->draft(), QStringLiteral("use the staging host"));
  r.model->resolved({"q1"});
  EXPECT_EQ(r.model->panel().draftCount(), 0u);
  EXPECT_EQ(r.dock(), "permission t1");
}

}  // namespace conversation_requests_test
}  // namespace varn::ui::conversation
