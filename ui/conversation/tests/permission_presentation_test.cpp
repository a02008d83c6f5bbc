// Which pending request the permission panel shows, dismissals and drafts.
#include <gtest/gtest.h>

#include <vector>

#include "ui/conversation/cards/permission_presentation.h"

namespace permission_presentation_test {

using namespace varn::ui::conversation;
using varn::domain::AttentionSourceReference;
using varn::domain::PermissionKind;
using varn::domain::PermissionRequest;
using D = PermissionPresentation::Decision;
using Identity = PermissionPanelState::Identity;

// The title is the same for all, so two of these requests differ only in their id and, where
// given, their kind.
PermissionRequest request(std::string id, PermissionKind kind = PermissionKind::tool) {
  PermissionRequest r;
  r.id = std::move(id);
  r.title = "t";
  r.kind = kind;
  return r;
}

// A request is presented only if one arrives, the app is in the foreground, it has not been
// dismissed and it is not the one already shown. The dismissed set here holds plain ids, unlike
// the panel's, which holds identities.
TEST(PermissionPresentation, Decide) {
  const auto a = request("a");
  const auto b = request("b");
  const varn::domain::TextSet dismissedB{"b"};
  struct Case {
    const char* name;
    std::optional<PermissionRequest> current;
    std::optional<PermissionRequest> arriving;
    bool foreground;
    varn::domain::TextSet dismissed;
    D expected;
  };
  const D keep{D::Kind::keep, std::nullopt};
  const std::vector<Case> cases = {
      {"nothing arrives", std::nullopt, std::nullopt, true, {}, keep},
      {"in the background", std::nullopt, b, false, {}, keep},
      {"nothing on screen", std::nullopt, b, true, {}, D{D::Kind::present, b}},
      {"dismissed, nothing on screen", std::nullopt, b, true, dismissedB, keep},
      {"the same request again", a, a, true, {}, keep},
      {"another request replaces", a, b, true, {}, D{D::Kind::present, b}},
      {"a dismissed one does not", a, b, true, dismissedB, keep},
  };
  for (const Case& c : cases) {
    // The whole decision is compared, so a present must also carry the arriving request b, not the
    // current a.
    EXPECT_EQ(PermissionPresentation::decide(c.current, c.arriving, c.foreground, c.dismissed), c.expected) << c.name;
  }
}

// A kept question stays while any of its identities is pending and not dismissed; otherwise the
// first identity not dismissed is chosen.
TEST(PermissionPanelState, PendingKeepsAQuestionAndSkipsDismissals) {
  const auto tool = request("tool");
  const auto question = request("q", PermissionKind::question);
  AttentionSourceReference source;
  source.id.objectID = "src";
  PermissionPanelState panel;
  // The question is listed twice, without and with a source, and these are two identities. The
  // tool stands first, so it is the fallback whenever the question cannot be kept.
  const std::vector<Identity> identities = {{tool, std::nullopt}, {question, std::nullopt}, {question, source}};
  EXPECT_EQ(panel.pending(identities, question), question);  // a kept question stays
  EXPECT_EQ(panel.pending(identities, tool), tool);
  // A question that is no longer among the identities is not kept, whatever its kind.
  EXPECT_EQ(panel.pending(identities, request("gone", PermissionKind::question)), tool);
  panel.dismissed.insert({question, std::nullopt});
  EXPECT_EQ(panel.pending(identities, question), question);  // still pending through the source
  panel.dismissed.insert({question, source});
  EXPECT_EQ(panel.pending(identities, question), tool);
  panel.dismissed.insert({tool, std::nullopt});
  EXPECT_EQ(panel.pending(identities, std::nullopt), std::nullopt);
  EXPECT_EQ(panel.pending({}, std::nullopt), std::nullopt);
}

TEST(PermissionPanelState, DraftsAndReconcile) {
  const Identity a{request("a"), std::nullopt};
  const Identity b{request("b"), std::nullopt};
  PermissionPanelState panel;
  EXPECT_EQ(panel.draftFor(a), "");
  panel.setDraft(a, "hello");
  panel.setDraft(b, "x");
  panel.setDraft(b, "");
  EXPECT_EQ(panel.draftFor(a), "hello");
  // Setting an empty draft for b removed its entry, so only a's is counted.
  EXPECT_EQ(panel.draftCount(), 1u);

  panel.setDraft(b, "keep");
  panel.dismissed = {a, b};
  int asked = 0;
  // Both are still pending, but the callback reports a as finished: a loses its draft, while b
  // keeps its own.
  panel.reconcile({a, b}, [&](const PermissionRequest& r) {
    ++asked;
    return r.id == "a";  // finished
  });
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(panel.draftFor(a), "");
  EXPECT_EQ(panel.draftFor(b), "keep");
  EXPECT_EQ(panel.dismissed.size(), 2u);  // a finished request keeps its dismissal while pending
  // Nothing is pending any more, so all drafts and dismissals go, even though the callback calls
  // no request finished.
  panel.reconcile({}, [](const PermissionRequest&) { return false; });
  EXPECT_TRUE(panel.dismissed.empty());
  EXPECT_EQ(panel.draftCount(), 0u);
}

// An identity is its whole request: the same id with another title is
// another one, a canonically equal spelling of the id the same one.
TEST(PermissionPanelState, IdentitiesAreTheirWholeRequests) {
  const PermissionRequest first = request("caf\u00e9");
  PermissionRequest decomposed = first;
  // The accented letter is now a plain e followed by a combining accent: six bytes of UTF-8
  // instead of five, but canonically equal. A comparison of bytes would miss it in the set.
  decomposed.id = "cafe\u0301";
  PermissionRequest retitled = first;
  retitled.title = "Run the tests again";
  PermissionPanelState::IdentitySet set{{first, std::nullopt}};
  EXPECT_TRUE(set.contains({decomposed, std::nullopt}));
  EXPECT_FALSE(set.contains({retitled, std::nullopt}));
  set.insert({retitled, std::nullopt});
  EXPECT_EQ(set.size(), 2u);
  AttentionSourceReference source;
  source.id.objectID = "src";
  // The source is part of the identity too, so the same request reached through a source is not in
  // the set.
  EXPECT_FALSE(set.contains({first, source}));
}

}  // namespace permission_presentation_test
