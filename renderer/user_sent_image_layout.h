#pragma once
// How a user message with images is drawn: a strip of equal square
// thumbnails above the text bubble, laid out from the trailing edge; the
// bubble only when the message has text.

#include <optional>
#include <string>
#include <vector>

#include "domain/transcript_vocabulary.h"

namespace varn::renderer {

struct RenderNode;

struct UserSentImageLayout {
  double side = 80.0;    // points, each square thumbnail
  double radius = 8.0;   // points, corner radius of each thumbnail
  double gap = 8.0;      // points between thumbnails
  bool imagesAboveText = true;
  bool trailingFirst = true;  // the message's last image stands first in `visualOrder`
  std::vector<std::string> storageRefs;  // in node order
  std::vector<std::string> visualOrder;  // drawing order: `storageRefs` reversed
  bool showsTextBubble = false;
  std::string text;  // the texts joined with a line feed; empty without any
  std::vector<std::string> fullImageRefs;  // the full-size images: `storageRefs`

  // The layout of a user message whose nodes hold inline-square images; no
  // value for agent messages and messages without such images. The text is
  // that of the non-empty, non-thinking text blocks.
  static std::optional<UserSentImageLayout> make(domain::MessageRole role, const std::vector<RenderNode>& nodes);

  friend bool operator==(const UserSentImageLayout&, const UserSentImageLayout&);
};

}  // namespace varn::renderer
