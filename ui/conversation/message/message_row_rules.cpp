/*
 * Turns a message's render nodes into the ordered rows that are drawn, and settles the copied
 * text, the sent images and the bubble width. The free functions keep no state between calls:
 * `presentedRows` builds the rows, and `finalAnswerIndex` returns a position in that same vector.
 * The layout and the thumbs given to `sentImageSquares` must come from the same message, because
 * the two are paired by index.
 */
#include "ui/conversation/message/message_row_rules.h"

#include <algorithm>
#include <cmath>

#include "domain/tool_task_list.h"
#include "support/text.h"

namespace varn::ui::conversation::MessageRowRules {

namespace {

using renderer::RenderNode;
namespace FEA = diff::FileEditsAggregation;

using support::isBlank;

// A finished task-list call with nothing but its list to show.
bool isTaskListCandidate(const renderer::ToolCardModel& model) {
  // `presentedRows` may drop a repeat of such a card, so anything else it could show, such as an
  // exit code or a description, disqualifies it.
  return model.state == domain::ToolCallState::done && (!model.body || !model.body->hasVisibleContent()) &&
         model.description.empty() && !model.exitCode && !model.shellCommand &&
         domain::ToolTaskList::supports(model.name);
}

}  // namespace

// A group is keyed by its first member's part, so a run that starts at part 4 stays "part:4" while
// later calls join it. `content()` needs no null check here because the variant holds one of two
// types.
std::string PresentedRow::identity() const {
  if (const StepRow* s = step()) return "step:" + s->header.id;
  return "part:" + std::to_string(content()->part);
}

std::vector<PresentedRow> presentedRows(const renderer::DisplayMessage& display,
                                        const timeline::TimelineStepPresentation::Row& steps, bool aggregatesTools,
                                        const FEA::KeyText& text) {
  std::vector<PresentedRow> rows;
  std::vector<RenderNode> pending;
  std::vector<std::int64_t> pendingParts;
  std::optional<domain::ToolTaskList> lastList;

  // Closes the current run. `pending` and `pendingParts` grow in step, so entry k of one belongs
  // to entry k of the other, and both must be emptied together.
  const auto flush = [&] {
    std::vector<FEA::Node> nodes;
    if (aggregatesTools) {
      nodes = FEA::aggregate(pending, text);
    } else {
      nodes.reserve(pending.size());
      for (RenderNode& node : pending) nodes.push_back(FEA::Node{std::move(node)});
    }
    std::size_t k = 0;
    for (FEA::Node& node : nodes) {
      if (k >= pendingParts.size()) break;  // the fold never covers more nodes than it was given
      const std::int64_t part = pendingParts[k];
      // k moves past every node the row covers. With parts 4, 5, 6, 9 and a group of three first,
      // the group takes part 4 and the next row part 9. A group without items still counts as one.
      k += node.group() ? std::max<std::size_t>(1, node.group()->items.size()) : 1;
      rows.push_back(PresentedRow{ContentRow{std::move(node), part}});
    }
    pending.clear();
    pendingParts.clear();
  };

  const std::size_t count = std::min(display.nodes.size(), display.sourcePartIndices.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t part = display.sourcePartIndices[i];
    if (auto header = steps.headers.find(part); header != steps.headers.end()) {
      // The run ends before the header, so a group cannot span two steps and the rows before the
      // header stay ahead of it.
      flush();
      rows.push_back(PresentedRow{StepRow{header->second}});
      lastList.reset();
    }
    // Skipped before `lastList` is touched, so a hidden part between two equal lists does not make
    // the second one appear again.
    if (steps.hiddenParts.contains(part)) continue;
    const RenderNode& node = display.nodes[i];
    std::optional<domain::ToolTaskList> list;
    if (const auto* card = node.asToolCard(); card && isTaskListCandidate(*card->model)) {
      list = domain::ToolTaskList::decode(card->model->argsSummary);
      if (list && lastList && *list == *lastList) continue;  // the same list again: no new card
    }
    // A shown node that is no decoded list leaves this empty, so lists A, A give one card, while
    // A, prose, A give two.
    lastList = std::move(list);
    pending.push_back(node);
    pendingParts.push_back(part);
  }
  flush();
  return rows;
}

std::optional<std::size_t> finalAnswerIndex(const std::vector<PresentedRow>& rows, bool separatesFinalAnswer) {
  if (!separatesFinalAnswer) return std::nullopt;
  for (std::size_t i = rows.size(); i-- > 0;) {
    const ContentRow* content = rows[i].content();
    if (!content) continue;
    const RenderNode* node = content->node.original();
    const auto* block = node ? node->asTextBlock() : nullptr;
    if (block && !block->thinking && !isBlank(block->content)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> userCopyText(const renderer::DisplayMessage& display,
                                        const std::optional<std::string>& userMessageCopyText) {
  if (display.annotations.empty()) return userMessageCopyText;
  std::string joined;
  bool first = true;
  for (const RenderNode& node : display.nodes) {
    const auto* block = node.asTextBlock();
    if (!block) continue;
    // The flag, not `joined.empty()`, decides on the separator, so an empty first block still
    // counts: "" and "a" give a newline and then "a".
    if (!first) joined += '\n';
    joined += block->content;
    first = false;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

bool isLastTextNode(const RenderNode& node, const std::vector<RenderNode>& nodes) {
  const auto* block = node.asTextBlock();
  if (!block || block->thinking) return false;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if (it->asTextBlock()) return *it == node;
  }
  return false;
}

bool isStreamingThinkingTail(const RenderNode& node, const std::vector<RenderNode>& nodes, bool isOpenTail) {
  if (!isOpenTail || nodes.empty() || !(nodes.back() == node)) return false;
  const auto* block = node.asTextBlock();
  return block && block->thinking;
}

std::optional<double> userBubbleMaxWidth(double rowWidth) {
  // The negated comparison also turns away NaN. A row of 500 gives 360 from the share, or the cap
  // if that is smaller.
  if (!(rowWidth > 0) || !std::isfinite(rowWidth)) return std::nullopt;
  return std::min(rowWidth * kUserBubbleMaxWidthFraction, kUserBubbleMaxWidth);
}

std::optional<renderer::UserSentImageLayout> sentImageLayout(const renderer::DisplayMessage& display) {
  return renderer::UserSentImageLayout::make(display.role, display.nodes);
}

std::vector<renderer::FileThumbModel> stripThumbs(const renderer::DisplayMessage& display) {
  std::vector<renderer::FileThumbModel> thumbs;
  for (const RenderNode& node : display.nodes) {
    if (const auto* file = node.asFileThumb(); file && file->model.inlineSquare) thumbs.push_back(file->model);
  }
  std::reverse(thumbs.begin(), thumbs.end());  // the layout draws the last image first
  return thumbs;
}

std::vector<SentImageSquare> sentImageSquares(const renderer::UserSentImageLayout& layout,
                                              const std::vector<renderer::FileThumbModel>& thumbs) {
  std::vector<SentImageSquare> squares;
  squares.reserve(layout.visualOrder.size());
  for (std::size_t i = 0; i < layout.visualOrder.size(); ++i) {
    const std::string& ref = layout.visualOrder[i];
    const renderer::FileThumbModel* thumb = i < thumbs.size() ? &thumbs[i] : nullptr;
    squares.push_back({ref, thumb ? thumb->name : ref,
                       thumb && thumb->mimeType ? *thumb->mimeType : std::string("image/jpeg")});
  }
  return squares;
}

std::optional<std::int64_t> previewPixels(double side, double displayScale) {
  // Rounding up keeps the preview from being smaller than the square: 33.5 at scale 1.5 is 50.25
  // and asks for 51. The range is checked before the cast, since converting an out-of-range double
  // to an integer is undefined.
  const double pixels = std::ceil(side * displayScale);
  // Beyond 2^53 a double no longer names whole numbers; no preview is that large.
  if (!std::isfinite(pixels) || pixels < 1 || pixels > 9007199254740992.0) return std::nullopt;
  return static_cast<std::int64_t>(pixels);
}

std::optional<std::string> sentImageIdentifier(std::optional<std::int64_t> byteCount, bool rendered) {
  if (!byteCount) return std::nullopt;
  return "history-image.thumbnail." + std::to_string(*byteCount) + (rendered ? ".rendered" : "");
}

std::string fileGlyph(const std::optional<std::string>& mimeType) {
  if (mimeType && mimeType->starts_with("image/")) return "photo";
  if (mimeType && mimeType->starts_with("text/")) return "doc.text";
  return "doc";
}

StripFiles::StripFiles(const std::optional<renderer::UserSentImageLayout>& layout) {
  if (!layout) return;
  refs_.reserve(layout->storageRefs.size());
  for (const std::string& ref : layout->storageRefs) refs_.insert(ref);
}

bool showsUnknownImagesNote(const renderer::DisplayMessage& display) {
  return display.role == domain::MessageRole::user && display.state == domain::MessageState::unknown &&
         sentImageLayout(display).has_value();
}

bool stacksTrailing(const renderer::DisplayMessage& display) {
  return sentImageLayout(display).has_value() || !display.annotations.empty();
}

}  // namespace varn::ui::conversation::MessageRowRules
