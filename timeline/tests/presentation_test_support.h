#pragma once
// A presentation context on a manual clock with a host that records the
// scrolls it is asked for, and a native scroll host whose geometry the test
// sets per target.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/clock.h"
#include "timeline/conversation_presentation_context.h"

namespace varn::timeline::presentation_support {

inline Rect rect(double y, double height, double x = 0, double width = 320) { return Rect{x, y, width, height, false}; }

// The viewport of the tests: 320 by 600 points at the origin.
inline Rect screen() { return rect(0, 600); }

struct ContextFixture {
  ContextFixture() : clock(std::make_shared<support::ManualClock>()) {
    context = ConversationPresentationContext::make(domain::ConversationKey{"h1", "a1"}, clock);
    context->adjustOffset = [this](double delta) { scrolls.push_back(delta); };
  }

  // A layout pass: each row `height` points tall, stacked from `top`.
  void layout(const std::vector<std::pair<std::string, double>>& rows, double top = 0, Rect viewport = screen(),
              bool real = true) {
    std::map<std::string, Rect> frames;
    std::map<std::string, std::vector<Rect>> readable;
    double y = top;
    for (const auto& [id, height] : rows) {
      frames[id] = rect(y, height);
      readable[id] = {rect(y, height)};
      y += height;
    }
    context->update(frames, readable, viewport, real);
  }

  std::shared_ptr<support::ManualClock> clock;
  std::shared_ptr<ConversationPresentationContext> context;
  std::vector<double> scrolls;
};

// A native scroll host: registers a read per target that answers what the
// test put in `geometry`.
struct NativeHost {
  explicit NativeHost(ConversationPresentationContext& context, std::optional<ScrollIdentity> scroll = "list",
                      bool commitsReading = false)
      : context(context), scrollID(std::move(scroll)), token(support::Uuid::random()) {
    context.setUsesNativeAnchors(true);
    context.claimNativeScroll(token, scrollID, commitsReading);
  }
  void show(const NativeAnchorTarget& target, NativeAnchorGeometry g) {
    g.scrollID = scrollID;
    geometry[target] = g;
    context.registerNativeAnchor(target, scrollID, token, [this, target]() -> std::optional<NativeAnchorGeometry> {
      const auto found = geometry.find(target);
      if (found == geometry.end()) return std::nullopt;
      return found->second;
    });
  }
  // A message row at `top` (in the viewport's space) of `height` points.
  void showMessage(const std::string& id, double top, double height = 100) {
    NativeAnchorGeometry g;
    g.frame = rect(top, height);
    g.viewport = screen();
    g.maximumOffsetY = 10000;
    show(NativeAnchorTarget::message(id), g);
  }

  ConversationPresentationContext& context;
  std::optional<ScrollIdentity> scrollID;
  support::Uuid token;
  std::map<NativeAnchorTarget, NativeAnchorGeometry> geometry;
};

}  // namespace varn::timeline::presentation_support
