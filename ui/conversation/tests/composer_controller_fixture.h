/*
 * Text typed through the fixture goes to the controller, whose sends reach the fake owner by
 * callbacks set in its inputs. Each such send is logged, then suspends in a queue until the test
 * answers it, oldest first, so a test can look at the controller while a send is still pending.
 * The session variant adds a second callback for annotated drafts that ends in the same log and
 * queue.
 */
#pragma once
// The composer controller's tests' fixture: a controller over owned
// bindings and a fake owner whose send answers wait for the test, with or
// without an editing session.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "support/parked_task.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/tests/view_test_support.h"

namespace varn::ui::conversation {
namespace composer_controller_test {

using namespace std::chrono_literals;
using domain::InputAttachment;
using Outcome = ComposerSendOutcome;

// The owner: every send parks until the test answers it with an outcome or a failure.
struct FakeOwner {
  struct Sent {
    std::string text;
    std::vector<std::string> attachmentIDs;
    std::optional<std::string> identity;
    bool annotated = false;
  };
  struct Call {
    std::optional<support::ParkedTask> parked;
    std::variant<Outcome, std::string> answer = Outcome::delivered;  // a string fails with that message
  };
  std::vector<Sent> sent;
  std::deque<std::shared_ptr<Call>> waiting;
  int cleared = 0;

  support::Task<Outcome> send(Sent what) {
    sent.push_back(std::move(what));
    auto call = std::make_shared<Call>();
    // The call is shared by this coroutine and the queue, so the answer written there is still
    // readable here after the queue has dropped its entry.
    co_await support::parkTask([&](support::ParkedTask parked) {
      call->parked.emplace(std::move(parked));
      waiting.push_back(call);
    });
    if (const auto* failure = std::get_if<std::string>(&call->answer)) throw std::runtime_error(*failure);
    co_return std::get<Outcome>(call->answer);
  }

  void answer(std::variant<Outcome, std::string> answer) {
    // On an empty queue this records a failure and returns, so front() is never called on an empty
    // deque.
    ASSERT_FALSE(waiting.empty());
    auto call = waiting.front();
    waiting.pop_front();
    // The answer is stored before the resume, because the resumed send reads it to choose between
    // throwing and returning.
    call->answer = std::move(answer);
    std::move(*call->parked).resume();
  }
};


inline InputAttachment image(std::string id) {
  InputAttachment a;
  a.id = std::move(id);
  a.mimeType = "image/png";
  // Built from a.id because id has been moved from: image("a") gets the key "outbox-a".
  a.outboxKey = "outbox-" + a.id;
  a.byteSize = 10;
  return a;
}

struct Fixture {
  // Declared first so that it is destroyed last: the controller holds its executor and a clock
  // pointer whose deleter does nothing.
  testing::ViewExecutors run;
  FakeOwner owner;
  std::shared_ptr<ComposerOwnedValues> values = std::make_shared<ComposerOwnedValues>();
  std::shared_ptr<ComposerController> composer = ComposerController::make(
      values, run.main.get_executor(), std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}));
  std::string identity = "draft-1";

  ComposerInputs inputs() {
    ComposerInputs in;
    in.onSend = [this](std::string text, std::vector<InputAttachment> attachments, std::optional<std::string> id) {
      FakeOwner::Sent what{std::move(text), {}, std::move(id), false};
      for (const auto& a : attachments) what.attachmentIDs.push_back(a.id);
      return owner.send(std::move(what));
    };
    // Reads the member at call time, so a test can change identity between sends.
    in.draftIdentity = [this] { return identity; };
    return in;
  }

  Fixture() { composer->setInputs(inputs()); }

  // An owner that never answers leaves its call parked: answer it so that none outlives the executor.
  ~Fixture() {
    // Checked again after each settle, since settling may let another send park.
    while (!owner.waiting.empty()) {
      owner.answer(Outcome::withheld);
      run.settle();
    }
  }

  void type(std::string text) { composer->field().edit(std::move(text)); }
};

struct SessionFixture : Fixture {
  std::shared_ptr<ComposerEditingSession> session = ComposerEditingSession::make(
      domain::ConversationKey{"host-1", "agent-1"}, [](session::ComposerDraft) -> support::Task<void> { co_return; },
      run.main.get_executor(), std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}));
  int annotatedSends = 0;

  ComposerInputs sessionInputs(bool annotatedSend) {
    ComposerInputs in = inputs();
    in.editingSession = session;
    if (annotatedSend) {
      in.onSendAnnotatedDraft = [this](session::ComposerDraft draft) {
        ++annotatedSends;
        // The draft's revision is logged as the identity, and its attachments are not logged.
        return owner.send(FakeOwner::Sent{draft.text, {}, draft.revision, true});
      };
    }
    return in;
  }
  // Replaces the plain inputs the base constructor set; onSend stays set beside the annotated
  // callback.
  SessionFixture() { composer->setInputs(sessionInputs(true)); }
};

}  // namespace composer_controller_test
}  // namespace varn::ui::conversation
