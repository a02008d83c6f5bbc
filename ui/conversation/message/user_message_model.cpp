/*
 * Turns one text part of a sent message into the segments its bubble draws: folded context, and
 * text that is either Markdown or linkified prose, cut to a preview when long. `update` takes a
 * text from memory, derives it in place when short, or sends it to a worker whose answer comes
 * back through `land`; a generation number drops answers that have been overtaken. `segments`
 * builds the view's list and fills in whatever forms the derivation left out. Opening a cut
 * segment may need a worker as well, and is recorded in the conversation's expansion history.
 */
#include "ui/conversation/message/user_message_model.h"

#include <QVariantMap>

#include <algorithm>
#include <limits>

#include "markdown/cmark_tree.h"
#include "markdown/message_text.h"
#include "support/text.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/prepared_texts.h"
#include "ui/conversation/prose/agent_markdown_blocks_model.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/user_bubble_geometry.h"
#include "ui/conversation/view_tasks.h"
#include "ui/conversation/worker_answer.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

// --- plain prose ----------------------------------------------------------------------

StyledText linkifiedUserText(std::string_view displayText) {
  // Walks the text once, alternating plain runs and links; `at` is the byte offset up to which
  // text has been appended. In a text of 13 bytes, a link at offset 4 with length 5 gives the runs
  // 0 to 4, 4 to 9 and 9 to 13.
  StyledText styled;
  std::size_t at = 0;
  const auto plain = [&](std::size_t end) {
    if (end > at) appendPiles(styled, displayText.substr(at, end - at), {});
  };
  for (const auto& link : markdown::UserText::links(displayText)) {
    // A link that starts inside text already appended, or that ends beyond the text, is passed
    // over; its characters then come out in a later run.
    if (link.range.offset < at || link.range.offset + link.range.length > displayText.size()) continue;
    plain(link.range.offset);
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(qs(link.url));
    format.setFontUnderline(true);
    appendPiles(styled, displayText.substr(link.range.offset, link.range.length), format);
    at = link.range.offset + link.range.length;
  }
  plain(displayText.size());
  styled.lineSpacing = tokens::timeline::userBubbleLineGap;
  return styled;
}

// --- the conversation's memory ---------------------------------------------------

UserMessageExpansionHistory::UserMessageExpansionHistory(domain::ConversationKey conversation)
    : conversation_(std::move(conversation)) {}

// Segment is the last field, so in the ordered map all segments of one message part lie next to
// each other. `expanded` relies on that.
UserMessageExpansionHistory::Key UserMessageExpansionHistory::key(const std::string& messageID, std::int64_t part,
                                                                  std::int64_t segment) const {
  return {conversation_.hostID, conversation_.agentID, messageID, part, segment};
}

std::set<std::int64_t> UserMessageExpansionHistory::expanded(const std::string& messageID, std::int64_t part) const {
  std::set<std::int64_t> out;
  // Starts at the lowest possible segment number of this part and stops at the first entry
  // belonging to another part, message or conversation.
  for (auto it = entries_.lower_bound(key(messageID, part, std::numeric_limits<std::int64_t>::min()));
       it != entries_.end() && std::get<2>(it->first) == messageID && std::get<3>(it->first) == part &&
       std::get<0>(it->first) == conversation_.hostID && std::get<1>(it->first) == conversation_.agentID;
       ++it) {
    out.insert(std::get<4>(it->first));
  }
  return out;
}

// Puts the key at the young end, also when it was there before, and then drops the oldest keys
// beyond the limit. The map and the order list always hold the same keys.
void UserMessageExpansionHistory::insert(const Key& key) {
  if (auto it = entries_.find(key); it != entries_.end()) {
    order_.erase(it->second);
    entries_.erase(it);
  }
  order_.push_back(key);
  // The entry keeps its place in the order list, so a repeated insert can remove the old place
  // without a search.
  entries_.emplace(key, std::prev(order_.end()));
  while (entries_.size() > kCountLimit) {
    // The map entry goes first, because its key is read from the list's front.
    entries_.erase(order_.front());
    order_.pop_front();
  }
}

// --- one text part ------------------------------------------------------------------

UserMessageModel::UserMessageModel(std::string messageID, std::int64_t part, ConversationEnvironment* environment,
                                   std::shared_ptr<UserMessageExpansionHistory> history, QObject* parent)
    : QObject(parent),
      messageID_(std::move(messageID)),
      part_(part),
      environment_(environment),
      history_(std::move(history)) {}

// Runs on the main thread for short texts and on a worker for long ones, so it works from its
// arguments alone and touches no model. With `prepare` it also makes the drawing forms that
// `segments` would otherwise make on the main thread; `whole` names the segments the reader has
// already opened.
std::vector<UserMessageModel::Segment> UserMessageModel::derived(std::string_view content, bool prepare,
                                                                const std::set<std::int64_t>& whole) {
  std::vector<Segment> segments;
  for (auto& piece : markdown::MessageText::composedSegments(content)) {
    Segment segment;
    if (auto* folded = std::get_if<markdown::ContextFold::Folded>(&piece)) {
      segment.folded = true;
      segment.tag = std::move(folded->tag);
      segment.text = std::move(folded->body);
      segments.push_back(std::move(segment));
      continue;
    }
    segment.text = std::move(std::get<markdown::ContextFold::Markdown>(piece).text);
    // The verdict's parse is also the bubble's: the view takes its sections
    // instead of parsing the text again.
    std::unique_ptr<markdown::CmarkTree> parsed;
    segment.markdown = markdown::UserText::markdown(segment.text, parsed);
    segment.preview = markdown::UserText::preview(segment.text);
    if (segment.preview && prepare) {
      // What `segments()` would make on the main thread when the bubble
      // first shows the cut, and the whole of a segment the reader opened.
      if (whole.contains(static_cast<std::int64_t>(segments.size()))) {
        Whole form = wholeForm(segment.text, segment.markdown.has_value());
        segment.prepared = std::move(form.prepared);
        segment.styled = std::move(form.styled);
      }
      // From here `parsed` belongs to the preview, no longer to the whole text.
      segment.previewMarkdown = markdown::UserText::markdown(*segment.preview, parsed);
      if (*segment.previewMarkdown) {
        segment.previewPrepared = prepareBubbleSections(*segment.preview, *parsed);
      } else {
        segment.previewStyled = linkifiedUserText(markdown::UserText::displayText(*segment.preview));
      }
    } else if (!segment.preview) {
      // An uncut Markdown segment gets its sections even without `prepare`, since its tree is
      // already parsed. Plain text waits for `segments` in that case.
      if (segment.markdown) {
        segment.prepared = prepareBubbleSections(segment.text, *parsed);
      } else if (prepare) {
        segment.styled = linkifiedUserText(markdown::UserText::displayText(segment.text));
      }
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

// Makes the form in which an opened segment is drawn and fills exactly one of the two fields,
// chosen by the verdict already reached for the text. It is also run on a worker, so it uses
// nothing but its arguments.
UserMessageModel::Whole UserMessageModel::wholeForm(const std::string& text, bool markdown) {
  Whole whole;
  if (markdown) {
    whole.prepared = prepareSections(text, true);
  } else {
    whole.styled = linkifiedUserText(markdown::UserText::displayText(text));
  }
  return whole;
}

// The separators keep the fields apart, so an id ending in a digit cannot run into the part
// number. The slot does not include the content, which is why `update` compares it.
std::string UserMessageModel::memorySlot() const { return "user\x1f" + messageID_ + "\x1f" + std::to_string(part_); }

// The reference holds only until `text_` is replaced; without a text it is to a shared empty list.
const std::vector<UserMessageModel::Segment>& UserMessageModel::shown() const {
  static const std::vector<Segment> kNone;
  return text_ ? text_->segments : kNone;
}

void UserMessageModel::show(std::shared_ptr<Derived> text) {
  text_ = std::move(text);
  const bool wasOpening = !opening_.empty();
  opening_.clear();  // a segment of the text replaced is not opened any more
  // While a text is pending the parsing state has not ended, so nothing is announced.
  if (wasOpening && !pending_) Q_EMIT parsingChanged();
}

void UserMessageModel::update(std::string content, std::optional<std::string> copyText, bool selectable) {
  if (pending_ && pending_->content == content) {  // under way: what comes with it lands with it
    pending_->copyText = std::move(copyText);
    pending_->selectable = selectable;
    return;
  }
  // Compares with the text being drawn, not the pending one. Going back to the drawn text
  // therefore needs no parse and only abandons the one under way.
  const bool sameText = text_ && text_->content == content;
  std::shared_ptr<Derived> remembered;
  if (!sameText && content.size() >= kParseOnWorkerBytes) {
    // A bubble made again for a text drawn before takes its segments.
    if (environment_) remembered = environment_->preparedTexts().find<Derived>(memorySlot());
    if (remembered && remembered->content != content) remembered.reset();
    if (!remembered) {
      parseOnWorker(std::move(content), std::move(copyText), selectable);
      return;  // the bubble draws what it drew until the segments land
    }
  }
  if (pending_) {  // a text under way is not wanted any more
    pending_.reset();
    // The worker's answer may still arrive; with the number moved on, `land` ignores it.
    ++generation_;
    Q_EMIT parsingChanged();
  }
  if (sameText && copyText == copyText_ && selectable == selectable_) return;
  copyText_ = std::move(copyText);
  selectable_ = selectable;
  if (remembered) {
    show(std::move(remembered));
  } else if (!sameText) {
    ++derivations_;
    auto text = std::make_shared<Derived>();
    text->segments = derived(content, false, {});
    // Moved only after `derived` has read it, since that takes a view of the string.
    text->content = std::move(content);
    show(std::move(text));
  }
  Q_EMIT segmentsChanged();
}

void UserMessageModel::parseOnWorker(std::string content, std::optional<std::string> copyText, bool selectable) {
  const bool wasParsing = parsing();
  const std::uint64_t generation = ++generation_;
  // The content is copied here because the worker's closure below takes the original. The copy
  // text and selectability wait with it, so the bubble never pairs the old segments with the new
  // copy text.
  pending_ = Pending{content, std::move(copyText), selectable};
  if (!wasParsing) Q_EMIT parsingChanged();
  std::set<std::int64_t> whole;
  // Read before the work is handed over, so the worker gets a plain set and never reaches into the
  // history.
  if (history_) whole = history_->expanded(messageID_, part_);
  answerFromWorker(
      this, [content = std::move(content), whole = std::move(whole)] { return derived(content, true, whole); },
      [generation](UserMessageModel& owner, std::vector<Segment> segments) {
        owner.land(generation, std::move(segments));
      });
}

void UserMessageModel::land(std::uint64_t generation, std::vector<Segment> segments) {
  if (generation != generation_ || !pending_) return;  // a newer text replaced it
  Pending landed = std::move(*pending_);
  // Cleared before any signal, so that listeners no longer find this text pending.
  pending_.reset();
  ++derivations_;
  auto text = std::make_shared<Derived>();
  text->segments = std::move(segments);
  text->content = std::move(landed.content);
  if (environment_) environment_->preparedTexts().remember(memorySlot(), text, text->content.size());
  show(std::move(text));
  copyText_ = std::move(landed.copyText);
  selectable_ = landed.selectable;
  Q_EMIT parsingChanged();
  Q_EMIT segmentsChanged();
}

// The index must be within the shown segments; it is not checked here. A cut is lifted by this
// model's own set or by the conversation's history, and the latter lets a bubble made again open
// as the reader left it.
bool UserMessageModel::collapsed(std::size_t index) const {
  const Segment& segment = shown()[index];
  if (segment.folded || !segment.preview) return false;
  const auto i = static_cast<std::int64_t>(index);
  if (expanded_.contains(i)) return false;
  return !(history_ && history_->contains(history_->key(messageID_, part_, i)));
}

// Names how the bubble offers copying: "plain" when there is nothing to copy, "wholeBubble" as
// soon as one text segment asks for the message menu, and "prose" otherwise. Folded segments have
// no say.
QString UserMessageModel::copyForm() const {
  if (!copyText_ || support::isBlank(*copyText_)) return QStringLiteral("plain");
  for (const Segment& segment : shown()) {
    if (!segment.folded && segment.markdown && segment.markdown->usesMessageMenu) return QStringLiteral("wholeBubble");
  }
  return QStringLiteral("prose");
}

bool UserMessageModel::hasFolded() const {
  const std::vector<Segment>& segments = shown();
  return std::any_of(segments.begin(), segments.end(), [](const Segment& s) { return s.folded; });
}

// Although const, the first read may parse a cut preview or linkify plain text, and stores the
// result in the segment so that later reads reuse it.
QVariantList UserMessageModel::segments() const {
  // A static, so the converter is registered once, at the first call. It lets a variant holding
  // the segment's text be read as a string.
  [[maybe_unused]] static const bool readsAsText =
      QMetaType::registerConverter<UserSegmentText, QString>([](const UserSegmentText& text) { return text.text; });
  const bool wordSelection = selectable_ && copyForm() != QLatin1String("wholeBubble");
  QVariantList list;
  const std::vector<Segment>& segments = shown();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& segment = segments[i];
    if (segment.folded) {
      list.push_back(QVariantMap{{"kind", QStringLiteral("folded")},
                                 {"folded", true},
                                 {"tag", qs(segment.tag)},
                                 {"body", qs(segment.text)},
                                 {"expanded", expanded_.contains(static_cast<std::int64_t>(i))}});
      continue;
    }
    const bool cut = collapsed(i);
    // A cut segment is parsed afresh: its first 40 lines may not be Markdown.
    if (cut && !segment.previewMarkdown) segment.previewMarkdown = markdown::UserText::markdown(*segment.preview);
    // The outer optional tells whether the preview has been parsed, the inner one whether it is
    // Markdown. The line above guarantees the outer one for a cut segment.
    const auto& shownMarkdown = cut ? *segment.previewMarkdown : segment.markdown;
    const std::string shown = cut ? *segment.preview : segment.text;
    // Markdown goes to the view as source, while plain text first passes through `displayText`.
    const std::string display = shownMarkdown ? shown : markdown::UserText::displayText(shown);
    QVariant styled;
    if (!shownMarkdown) {
      auto& cache = cut ? segment.previewStyled : segment.styled;
      if (!cache) cache = linkifiedUserText(display);
      styled = QVariant::fromValue(*cache);
    }
    const auto& sections = cut ? segment.previewPrepared : segment.prepared;
    // Markdown without prepared sections, such as a cut derived on the main thread, gives an
    // invalid variant.
    const QVariant prepared = shownMarkdown && sections ? QVariant::fromValue(sections) : QVariant();
    list.push_back(QVariantMap{{"kind", QStringLiteral("text")},
                               {"folded", false},
                               {"text", QVariant::fromValue(UserSegmentText{qs(display)})},
                               {"markdown", shownMarkdown.has_value()},
                               {"styled", styled},
                               {"prepared", prepared},
                               {"cut", cut},
                               {"selectable", wordSelection && !support::isBlank(display)}});
  }
  return list;
}

QString UserMessageModel::copyLabel() const { return keyText("common.copy"); }
QString UserMessageModel::readFullLabel() const { return keyText("message_row.read_full"); }

// Opens a cut segment. A worker is used only when the whole text's drawing form is still missing
// and the text is long; otherwise the segment expands at once and `segments` makes what is
// lacking.
void UserMessageModel::readFull(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= shown().size()) return;
  const auto at = static_cast<std::size_t>(index);
  const Segment& segment = shown()[at];
  const bool unparsed = segment.markdown ? !segment.prepared : !segment.styled;
  if (collapsed(at) && unparsed && segment.text.size() >= kParseOnWorkerBytes) {
    openWhole(at);  // the cut stays drawn until the whole lands
    return;
  }
  expand(at);
}

void UserMessageModel::openWhole(std::size_t index) {
  // A second tap during the work finds the index present and starts nothing.
  if (!opening_.insert(index).second) return;  // under way
  if (opening_.size() == 1 && !pending_) Q_EMIT parsingChanged();
  answerFromWorker(
      this,
      [text = shown()[index].text, markdown = shown()[index].markdown.has_value()] { return wholeForm(text, markdown); },
      [text = text_, index](UserMessageModel& owner, Whole whole) { owner.opened(text, index, std::move(whole)); });
}

void UserMessageModel::opened(const std::shared_ptr<Derived>& text, std::size_t index, Whole whole) {
  if (text != text_ || !opening_.contains(index)) return;  // the text was replaced meanwhile
  opening_.erase(index);
  Segment& segment = text_->segments[index];
  // Stored before `expand` emits, so that the redraw finds the finished form and does not make it
  // on the main thread.
  if (whole.prepared) segment.prepared = std::move(whole.prepared);
  if (whole.styled) segment.styled = std::move(whole.styled);
  if (opening_.empty() && !pending_) Q_EMIT parsingChanged();
  expand(index);
}

void UserMessageModel::expand(std::size_t index) {
  const auto i = static_cast<std::int64_t>(index);
  // The history is optional; without it the expansion lasts only as long as this model.
  if (history_) history_->insert(history_->key(messageID_, part_, i));
  expanded_.insert(i);
  Q_EMIT segmentsChanged();
}

// Folds are recorded in this model alone, not in the history as opened cuts are.
void UserMessageModel::setFoldExpanded(int index, bool expanded) {
  if (index < 0 || static_cast<std::size_t>(index) >= shown().size()) return;
  // Insert and erase report whether the set changed, so expanding an open fold or closing a closed
  // one emits nothing.
  if (expanded ? !expanded_.insert(index).second : expanded_.erase(index) == 0) return;
  Q_EMIT segmentsChanged();
}

// "plain" never opens the menu and "wholeBubble" opens it anywhere. For prose the answer depends
// on the point and the excluded rectangles, taken in coordinates whose origin is the bubble's top
// left corner.
bool UserMessageModel::opensMenuAt(QPointF point, QSizeF size, const QVariantList& excluded) const {
  if (copyForm() != QLatin1String("prose")) return copyForm() == QLatin1String("wholeBubble");
  std::vector<QRectF> rects;
  rects.reserve(static_cast<std::size_t>(excluded.size()));
  for (const QVariant& rect : excluded) rects.push_back(rect.toRectF());
  return UserBubbleMenuArea::opensMenu(point, QRectF(QPointF(0, 0), size), rects);
}

namespace UserBubbleMenuPreview {

// The factor that fits the bubble into the given size with its proportions kept. A bubble of 400
// by 200 given 300 by 100 yields 0.75 and 0.5, so 0.5 is used.
double scale(QSizeF bubble, QSizeF given) {
  const double width = bubble.width();
  const double height = bubble.height();
  // Capping at the bubble's own size keeps the factor from exceeding 1, so a small bubble is not
  // enlarged.
  const double givenWidth = std::min(given.width(), width);
  const double givenHeight = std::min(given.height(), height);
  // Dividing by at least 1 avoids a division by zero; an empty bubble gets 0.
  const double byWidth = givenWidth / (width > 1 ? width : 1);
  const double byHeight = givenHeight / (height > 1 ? height : 1);
  return byHeight < byWidth ? byHeight : byWidth;
}

}  // namespace UserBubbleMenuPreview

void UserMessageModel::setShowingPreview(bool showing) {
  if (showing == showingPreview_) return;
  showingPreview_ = showing;
  Q_EMIT showingPreviewChanged();
}

// Uses the same blank test as `copyForm`, so a bubble of the "plain" form leaves the pasteboard
// untouched.
void UserMessageModel::copy() const {
  if (environment_ && copyText_ && !support::isBlank(*copyText_)) environment_->writePasteboard(*copyText_);
}

}  // namespace varn::ui::conversation
