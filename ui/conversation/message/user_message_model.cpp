#include "ui/conversation/message/user_message_model.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVariantMap>

#include <algorithm>

#include "markdown/cmark_tree.h"
#include "markdown/message_text.h"
#include "support/text.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/prose/agent_markdown_blocks_model.h"
#include "ui/conversation/view_tasks.h"
#include "ui/conversation/worker_answer.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

// --- plain prose and the menu's area ------------------------------------------------

StyledText linkifiedUserText(std::string_view displayText) {
  StyledText styled;
  std::size_t at = 0;
  const auto plain = [&](std::size_t end) {
    if (end > at) styled.runs.push_back(StyledRun{qs(displayText.substr(at, end - at)), {}, std::nullopt, 0, 0});
  };
  for (const auto& link : markdown::UserText::links(displayText)) {
    if (link.range.offset < at || link.range.offset + link.range.length > displayText.size()) continue;
    plain(link.range.offset);
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(qs(link.url));
    format.setFontUnderline(true);
    styled.runs.push_back(StyledRun{qs(displayText.substr(link.range.offset, link.range.length)), format,
                                    std::nullopt, 0, 0});
    at = link.range.offset + link.range.length;
  }
  plain(displayText.size());
  styled.lineSpacing = tokens::timeline::userBubbleLineGap;
  return styled;
}

namespace UserBubbleMenuArea {

bool opensMenu(QPointF point, QRectF bubble, const std::vector<QRectF>& excluded) {
  if (!bubble.contains(point)) return false;
  return std::none_of(excluded.begin(), excluded.end(), [&](const QRectF& rect) { return rect.contains(point); });
}

std::vector<QRectF> lineRects(const QTextDocument& document) {
  std::vector<QRectF> rects;
  const QAbstractTextDocumentLayout* layout = document.documentLayout();
  if (!layout) return rects;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextLayout* lines = block.layout();
    if (!lines) continue;
    const QPointF origin = lines->position();  // the block's place in the document
    for (int i = 0; i < lines->lineCount(); ++i) {
      const QTextLine line = lines->lineAt(i);
      rects.emplace_back(origin.x() + line.x(), origin.y() + line.y(), line.naturalTextWidth(),
                         line.ascent() + line.descent());
    }
  }
  return rects;
}

}  // namespace UserBubbleMenuArea

// --- the conversation's memory ---------------------------------------------------

UserMessageExpansionHistory::UserMessageExpansionHistory(domain::ConversationKey conversation)
    : conversation_(std::move(conversation)) {}

UserMessageExpansionHistory::Key UserMessageExpansionHistory::key(const std::string& messageID, std::int64_t part,
                                                                  std::int64_t segment) const {
  return {conversation_.hostID, conversation_.agentID, messageID, part, segment};
}

void UserMessageExpansionHistory::insert(const Key& key) {
  if (auto it = entries_.find(key); it != entries_.end()) {
    order_.erase(it->second);
    entries_.erase(it);
  }
  order_.push_back(key);
  entries_.emplace(key, std::prev(order_.end()));
  while (entries_.size() > kCountLimit) {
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

std::vector<UserMessageModel::Segment> UserMessageModel::derived(std::string_view content, bool prepare) {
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
      // first shows the cut; a segment the reader opened already shows
      // whole and is parsed there.
      segment.previewMarkdown = markdown::UserText::markdown(*segment.preview, parsed);
      if (*segment.previewMarkdown) {
        segment.prepared = prepareBubbleSections(*segment.preview, *parsed);
      } else {
        segment.previewStyled = linkifiedUserText(markdown::UserText::displayText(*segment.preview));
      }
    } else if (!segment.preview) {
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

void UserMessageModel::update(std::string content, std::optional<std::string> copyText, bool selectable) {
  if (pending_ && pending_->content == content) {  // under way: what comes with it lands with it
    pending_->copyText = std::move(copyText);
    pending_->selectable = selectable;
    return;
  }
  const bool sameText = content_ == content;
  if (!sameText && content.size() >= kParseOnWorkerBytes) {
    parseOnWorker(std::move(content), std::move(copyText), selectable);
    return;  // the bubble draws what it drew until the segments land
  }
  if (pending_) {  // a text under way is not wanted any more
    pending_.reset();
    ++generation_;
    Q_EMIT parsingChanged();
  }
  if (sameText && copyText == copyText_ && selectable == selectable_) return;
  copyText_ = std::move(copyText);
  selectable_ = selectable;
  if (!sameText) {
    ++derivations_;
    segments_ = derived(content, false);
    content_ = std::move(content);
  }
  Q_EMIT segmentsChanged();
}

void UserMessageModel::parseOnWorker(std::string content, std::optional<std::string> copyText, bool selectable) {
  const bool wasParsing = pending_.has_value();
  const std::uint64_t generation = ++generation_;
  pending_ = Pending{content, std::move(copyText), selectable};
  if (!wasParsing) Q_EMIT parsingChanged();
  answerFromWorker(
      this, [content = std::move(content)] { return derived(content, true); },
      [generation](UserMessageModel& owner, std::vector<Segment> segments) {
        owner.land(generation, std::move(segments));
      });
}

void UserMessageModel::land(std::uint64_t generation, std::vector<Segment> segments) {
  if (generation != generation_ || !pending_) return;  // a newer text replaced it
  Pending landed = std::move(*pending_);
  pending_.reset();
  ++derivations_;
  segments_ = std::move(segments);
  content_ = std::move(landed.content);
  copyText_ = std::move(landed.copyText);
  selectable_ = landed.selectable;
  Q_EMIT parsingChanged();
  Q_EMIT segmentsChanged();
}

bool UserMessageModel::collapsed(std::size_t index) const {
  const Segment& segment = segments_[index];
  if (segment.folded || !segment.preview) return false;
  const auto i = static_cast<std::int64_t>(index);
  if (expanded_.contains(i)) return false;
  return !(history_ && history_->contains(history_->key(messageID_, part_, i)));
}

QString UserMessageModel::copyForm() const {
  if (!copyText_ || support::isBlank(*copyText_)) return QStringLiteral("plain");
  for (const Segment& segment : segments_) {
    if (!segment.folded && segment.markdown && segment.markdown->usesMessageMenu) return QStringLiteral("wholeBubble");
  }
  return QStringLiteral("prose");
}

bool UserMessageModel::hasFolded() const {
  return std::any_of(segments_.begin(), segments_.end(), [](const Segment& s) { return s.folded; });
}

QVariantList UserMessageModel::segments() const {
  const bool wordSelection = selectable_ && copyForm() != QLatin1String("wholeBubble");
  QVariantList list;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const Segment& segment = segments_[i];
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
    const auto& shownMarkdown = cut ? *segment.previewMarkdown : segment.markdown;
    const std::string shown = cut ? *segment.preview : segment.text;
    const std::string display = shownMarkdown ? shown : markdown::UserText::displayText(shown);
    QVariant styled;
    if (!shownMarkdown) {
      auto& cache = cut ? segment.previewStyled : segment.styled;
      if (!cache) cache = linkifiedUserText(display);
      styled = QVariant::fromValue(*cache);
    }
    // The worker's sections are those of the form shown at first; the view
    // takes them only for that text.
    const QVariant prepared =
        shownMarkdown && segment.prepared ? QVariant::fromValue(segment.prepared) : QVariant();
    list.push_back(QVariantMap{{"kind", QStringLiteral("text")},
                               {"folded", false},
                               {"text", qs(display)},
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

void UserMessageModel::readFull(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) return;
  if (history_) history_->insert(history_->key(messageID_, part_, index));
  expanded_.insert(index);
  Q_EMIT segmentsChanged();
}

void UserMessageModel::setFoldExpanded(int index, bool expanded) {
  if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) return;
  if (expanded ? !expanded_.insert(index).second : expanded_.erase(index) == 0) return;
  Q_EMIT segmentsChanged();
}

bool UserMessageModel::opensMenuAt(QPointF point, QSizeF size, const QVariantList& excluded) const {
  if (copyForm() != QLatin1String("prose")) return copyForm() == QLatin1String("wholeBubble");
  std::vector<QRectF> rects;
  rects.reserve(static_cast<std::size_t>(excluded.size()));
  for (const QVariant& rect : excluded) rects.push_back(rect.toRectF());
  return UserBubbleMenuArea::opensMenu(point, QRectF(QPointF(0, 0), size), rects);
}

namespace UserBubbleMenuPreview {

double scale(QSizeF bubble, QSizeF given) {
  const double width = bubble.width();
  const double height = bubble.height();
  const double givenWidth = std::min(given.width(), width);
  const double givenHeight = std::min(given.height(), height);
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

void UserMessageModel::copy() const {
  if (environment_ && copyText_ && !support::isBlank(*copyText_)) environment_->writePasteboard(*copyText_);
}

}  // namespace varn::ui::conversation
