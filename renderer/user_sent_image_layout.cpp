/*
 * Derives the drawing data of a user message from its render nodes: one pass gathers the
 * inline-square images and can end without a layout, a second joins the text.
 */
#include "renderer/user_sent_image_layout.h"

#include "renderer/display_message.h"

namespace varn::renderer {

bool operator==(const UserSentImageLayout&, const UserSentImageLayout&) = default;

std::optional<UserSentImageLayout> UserSentImageLayout::make(domain::MessageRole role,
                                                             const std::vector<RenderNode>& nodes) {
  if (role != domain::MessageRole::user) return std::nullopt;
  std::vector<std::string> refs;
  for (const auto& node : nodes) {
    if (const auto* thumb = node.asFileThumb(); thumb && thumb->model.inlineSquare) refs.push_back(thumb->model.ref);
  }
  if (refs.empty()) return std::nullopt;
  UserSentImageLayout layout;
  bool anyText = false;
  for (const auto& node : nodes) {
    const auto* block = node.asTextBlock();
    if (!block || block->thinking || block->content.empty()) continue;
    // The separator goes only between kept blocks: "a", an empty block and "b" give "a\nb".
    if (anyText) layout.text += '\n';
    layout.text += block->content;
    anyText = true;
  }
  layout.showsTextBubble = anyText;
  layout.storageRefs = refs;
  layout.fullImageRefs = refs;
  // Images a, b, c are drawn as c, b, a.
  layout.visualOrder.assign(refs.rbegin(), refs.rend());
  return layout;
}

}  // namespace varn::renderer
