#pragma once
// What one message row of the timeline shows, as rules without Qt: the
// message's render nodes turned into presented rows (step headers and
// content), with hidden parts left out, repeated task lists shown once and,
// when asked, runs of finished tool calls folded into file-edit groups; where
// the divider before the final answer stands; which prose streams, which is
// selectable, what a user text copies and how wide the user's bubble may be.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "diff/file_edits_aggregation.h"
#include "renderer/display_message.h"
#include "renderer/user_sent_image_layout.h"
#include "timeline/step_presentation.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation::MessageRowRules {

// The widest a user's bubble grows: this share of the row, and never more
// than `kUserBubbleMaxWidth` points.
inline constexpr double kUserBubbleMaxWidthFraction = 0.72;
inline constexpr double kUserBubbleMaxWidth = tokens::timeline::userBubbleMaxWidth;
// Every corner of the user's bubble, in either layout direction.
inline constexpr double kUserBubbleCornerRadius = tokens::radius::bubbleUser;

struct StepRow {
  timeline::TimelineStepPresentation::Header header;
  friend bool operator==(const StepRow&, const StepRow&) = default;
};

struct ContentRow {
  diff::FileEditsAggregation::Node node;
  std::int64_t part = 0;  // a group carries its first member's part
  friend bool operator==(const ContentRow&, const ContentRow&) = default;
};

// One presented row. Its identity: a step by its header id, content by its
// part index.
struct PresentedRow {
  std::variant<StepRow, ContentRow> value;
  const StepRow* step() const { return std::get_if<StepRow>(&value); }
  const ContentRow* content() const { return std::get_if<ContentRow>(&value); }
  // "step:<id>" or "part:<index>": unique within one message.
  std::string identity() const;
  friend bool operator==(const PresentedRow&, const PresentedRow&) = default;
};

// The rows of `display` in order. Nodes without a part index are never shown;
// a header stands before the part it anchors even when that part is hidden;
// a finished task-list card whose list equals the last one shown (with no
// header between) is left out.
std::vector<PresentedRow> presentedRows(const renderer::DisplayMessage& display,
                                        const timeline::TimelineStepPresentation::Row& steps, bool aggregatesTools,
                                        const diff::FileEditsAggregation::KeyText& text);

// The position of the final answer (the last content row of non-blank,
// non-thinking prose) when `separatesFinalAnswer`; the divider goes after the
// row before it, so there is none when the answer is the first row.
std::optional<std::size_t> finalAnswerIndex(const std::vector<PresentedRow>& rows, bool separatesFinalAnswer);

// What a user text node copies: `userMessageCopyText` without annotations;
// with them, every text block of the message joined with "\n" (none when
// that is empty).
std::optional<std::string> userCopyText(const renderer::DisplayMessage& display,
                                        const std::optional<std::string>& userMessageCopyText);

// The node is non-thinking prose equal to the message's last text block.
bool isLastTextNode(const renderer::RenderNode& node, const std::vector<renderer::RenderNode>& nodes);
// On the open tail, the node is the message's last node and a thinking text.
bool isStreamingThinkingTail(const renderer::RenderNode& node, const std::vector<renderer::RenderNode>& nodes,
                             bool isOpenTail);

// The bubble's width cap for a row this wide; none before the row is
// measured (a width of 0 or less, or not a number).
std::optional<double> userBubbleMaxWidth(double rowWidth);

// The message's inline images, and their file models in the strip's drawing
// order (entry i describes entry i of the layout's `visualOrder`).
std::optional<renderer::UserSentImageLayout> sentImageLayout(const renderer::DisplayMessage& display);
std::vector<renderer::FileThumbModel> stripThumbs(const renderer::DisplayMessage& display);

// One square of the strip: entry i of the layout's `visualOrder` with the
// name and type of entry i of the thumbs; without such an entry the
// reference is the name, and without a type the square asks for a JPEG.
struct SentImageSquare {
  std::string ref;
  std::string name;
  std::string mimeType;
  friend bool operator==(const SentImageSquare&, const SentImageSquare&) = default;
};
std::vector<SentImageSquare> sentImageSquares(const renderer::UserSentImageLayout& layout,
                                              const std::vector<renderer::FileThumbModel>& thumbs);

// The pixel size a square asks for its preview: its side times the display
// scale, rounded up; none when that is no positive whole number a request
// can carry.
std::optional<std::int64_t> previewPixels(double side, double displayScale);

// A square's identifier for automation when the channel knows the image's
// byte count: "history-image.thumbnail.<count>", ".rendered" after it once
// the preview is decoded; none without a count.
std::optional<std::string> sentImageIdentifier(std::optional<std::int64_t> byteCount, bool rendered);

// The glyph of a file card, by its type (case-sensitive prefixes): "photo"
// for "image/", "doc.text" for "text/", "doc" otherwise or without a type.
std::string fileGlyph(const std::optional<std::string>& mimeType);

// The files a message's strip of sent images shows, by reference: a file
// node the strip already shows is not drawn again. A set, since a message
// of thousands of photos and files asks for each of its files. It reads the
// layout's references where they lie: the layout outlives it.
class StripFiles {
 public:
  explicit StripFiles(const std::optional<renderer::UserSentImageLayout>& layout);
  bool shows(const renderer::FileThumbModel& model) const { return refs_.contains(model.ref); }

 private:
  std::unordered_set<std::string_view> refs_;
};

// A user message whose images' fate is unknown shows a note (and, when the
// owner can resend, a resend button).
bool showsUnknownImagesNote(const renderer::DisplayMessage& display);

// Where the row's content stands: trailing for a message with sent images
// or annotations, leading otherwise.
bool stacksTrailing(const renderer::DisplayMessage& display);

}  // namespace varn::ui::conversation::MessageRowRules
