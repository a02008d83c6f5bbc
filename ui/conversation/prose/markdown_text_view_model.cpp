#include "ui/conversation/prose/markdown_text_view_model.h"

#include <map>

#include "markdown/message_text.h"
#include "markdown/prose_links.h"
#include "renderer/streaming_text_fade.h"
#include "support/task_handle.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/prose/prose_fonts.h"
#include "ui/conversation/styled_text.h"
#include "ui/theme/l10n.h"
#include "ui/theme/theme_object.h"

namespace varn::ui {

namespace {

using renderer::StreamingTextFade;

bool hasFence(const std::vector<std::string>& paragraphs) {
  for (const std::string& paragraph : paragraphs) {
    if (paragraph.find("```") != std::string::npos || paragraph.find("~~~") != std::string::npos) return true;
  }
  return false;
}

// A streaming paragraph: its inline styling (strong semibold, code in the
// code span's colours at 16/17 of the size, emphasis italic; link targets and
// strikethrough dropped), or the plain text.
StyledText paragraphText(const std::string& source, bool stylesInline, double pointSize, const QColor& ink,
                         const ThemeObject& theme) {
  StyledText text;
  text.lineSpacing = 16.0 / 3;
  QTextCharFormat plain;
  plain.setFont(prose::systemFont(pointSize));
  plain.setForeground(ink);
  const auto runs = stylesInline ? markdown::MessageText::streamingInline(source) : std::nullopt;
  if (!runs) {
    text.runs.push_back(StyledRun{qtText(source), plain, std::nullopt, 0, 0});
    return text;
  }
  for (const markdown::InlineRun& run : *runs) {
    QTextCharFormat format;
    const FontWeight weight = run.strong ? FontWeight::semibold : FontWeight::regular;
    if (run.code) {
      format.setFont(prose::systemFont(pointSize * 16.0 / 17, weight, true, run.emphasis));
      format.setForeground(theme.color(QStringLiteral("inlineCodeSpanForeground")));
      format.setBackground(theme.color(QStringLiteral("inlineCodeSpanBackground")));
    } else {
      format.setFont(prose::systemFont(pointSize, weight, false, run.emphasis));
      format.setForeground(ink);
    }
    text.runs.push_back(StyledRun{qtText(run.text), format, std::nullopt, 0, 0});
  }
  return text;
}

QVariantList batchList(const std::vector<StreamingTextFade::Batch>& batches) {
  QVariantList out;
  for (const auto& batch : batches) {
    QVariantMap entry;
    entry.insert(QStringLiteral("lower"), static_cast<qlonglong>(batch.lower));
    entry.insert(QStringLiteral("upper"), static_cast<qlonglong>(batch.upper));
    entry.insert(QStringLiteral("arrival"), batch.arrival.secondsSince2001);
    out.push_back(entry);
  }
  return out;
}

}  // namespace

struct MarkdownTextViewModel::State {
  markdown::LightSegmentCache cache;
  // Per light segment, the fade record of the last evaluation and whether it
  // styled inline.
  std::map<std::size_t, StreamingTextFade> fades;
  std::map<std::size_t, bool> styled;
  // Styled paragraphs kept by their source, so unchanged paragraphs are not
  // styled again.
  struct Kept {
    std::string source;
    bool stylesInline;
    QVariant styled;
  };
  std::map<std::pair<std::size_t, std::size_t>, Kept> paragraphs;
  std::uint64_t generation = 0;
  // The deadline's wait, held weakly by its task.
  struct Wait {
    MarkdownTextViewModel* owner = nullptr;
    support::TaskHandle<void> task;
  };
  std::shared_ptr<Wait> wait;

  void cancelWait() {
    if (!wait) return;
    wait->owner = nullptr;
    wait->task.cancel();
    wait.reset();
  }
};

MarkdownTextViewModel::MarkdownTextViewModel(QObject* parent) : QObject(parent), state_(std::make_unique<State>()) {}

MarkdownTextViewModel::~MarkdownTextViewModel() { state_->cancelWait(); }

QObject* MarkdownTextViewModel::environment() const { return environment_; }

void MarkdownTextViewModel::setEnvironment(QObject* environment) {
  auto* value = qobject_cast<ConversationEnvironment*>(environment);
  if (value == environment_) return;
  if (environment_) {
    disconnect(environment_, nullptr, this, nullptr);
    disconnect(&environment_->theme(), nullptr, this, nullptr);
  }
  environment_ = value;
  if (environment_) {
    connect(environment_, &ConversationEnvironment::reduceMotionChanged, this,
            &MarkdownTextViewModel::reduceMotionChanged);
    connect(&environment_->theme(), &ThemeObject::appearanceChanged, this, [this] {
      state_->paragraphs.clear();
      refresh();
    });
    connect(&environment_->theme(), &ThemeObject::textScaleChanged, this, [this] {
      state_->paragraphs.clear();
      refresh();
    });
  }
  Q_EMIT environmentChanged();
  refresh();
}

QString MarkdownTextViewModel::content() const { return qtText(content_); }
void MarkdownTextViewModel::setContent(const QString& content) { setContentText(content.toStdString()); }

void MarkdownTextViewModel::setContentText(std::string content) {
  if (content == content_) return;
  content_ = std::move(content);
  Q_EMIT contentChanged();
  refresh();
}

void MarkdownTextViewModel::setOpenTail(bool openTail) {
  if (openTail == openTail_) return;
  openTail_ = openTail;
  Q_EMIT contentChanged();
  refresh();
}

void MarkdownTextViewModel::setUsesReadingInset(bool inset) {
  if (inset == readingInset_) return;
  readingInset_ = inset;
  Q_EMIT contentChanged();
}

void MarkdownTextViewModel::setSelectable(bool selectable) {
  if (selectable == selectable_) return;
  selectable_ = selectable;
  Q_EMIT contentChanged();
  refresh();
}

void MarkdownTextViewModel::setAllowsShare(bool allowsShare) {
  if (allowsShare == allowsShare_) return;
  allowsShare_ = allowsShare;
  Q_EMIT contentChanged();
}

void MarkdownTextViewModel::setAnnotationCount(int count) {
  if (count == annotationCount_) return;
  annotationCount_ = count;
  Q_EMIT contentChanged();
  refresh();
}

void MarkdownTextViewModel::setRendersProcessText(bool processText) {
  if (processText == processText_) return;
  processText_ = processText;
  state_->paragraphs.clear();
  Q_EMIT contentChanged();
  refresh();
}

void MarkdownTextViewModel::reduceMotionChanged() {
  fadeEnd_.reset();  // a pending deadline is not waited for any more
  refresh();
}

void MarkdownTextViewModel::refresh() {
  if (!environment_) return;
  State& s = *state_;
  const ThemeObject& theme = environment_->theme();
  const support::Date now = environment_->services().clock->now();
  const bool reduce = environment_->reduceMotion();
  const std::optional<support::Date> deadline = openTail_ || reduce ? std::nullopt : fadeEnd_;
  closed_ = !openTail_ && (!deadline || deadline->secondsSince2001 <= now.secondsSince2001);
  const double pointSize = prose::proseBodyPointSize(theme.textScale());
  const QColor ink = processText_ ? theme.color(QStringLiteral("contentSecondary")) : theme.primaryText();

  const auto lightSegment = [&](std::size_t index, const std::vector<std::string>& paragraphs, bool rendersOpenProse) {
    const bool stylesInline = rendersOpenProse && !hasFence(paragraphs);
    // The fade: the last record advanced, or a fresh one without batches.
    StreamingTextFade fade{paragraphs, {}};
    const auto previous = s.fades.find(index);
    const auto styledBefore = s.styled.find(index);
    const bool styleChanged = styledBefore != s.styled.end() && styledBefore->second != stylesInline;
    const bool changed = previous == s.fades.end() || previous->second.paragraphs != paragraphs;
    if (stylesInline && previous != s.fades.end() && !styleChanged) {
      fade = std::move(previous->second).updating(paragraphs, now, [](std::string_view paragraph) {
        return markdown::MessageText::visibleText(paragraph);
      });
    }
    // A segment that shows nothing yet keeps no record: its first render
    // with text fades nothing.
    if (!paragraphs.empty() || previous != s.fades.end()) {
      s.fades[index] = fade;
      s.styled[index] = stylesInline;
    }
    if (changed && stylesInline && !reduce) {
      if (const auto end = fade.fadeEnd(); end && (!fadeEnd_ || fadeEnd_->secondsSince2001 < end->secondsSince2001)) {
        fadeEnd_ = end;  // the deadline only moves later
      }
    }
    QVariantList items;
    for (std::size_t k = 0; k < paragraphs.size(); ++k) {
      State::Kept& kept = s.paragraphs[{index, k}];
      if (kept.source != paragraphs[k] || kept.stylesInline != stylesInline || !kept.styled.isValid()) {
        kept.source = paragraphs[k];
        kept.stylesInline = stylesInline;
        kept.styled = QVariant::fromValue(paragraphText(paragraphs[k], stylesInline, pointSize, ink, theme));
      }
      QVariantMap item;
      item.insert(QStringLiteral("styled"), kept.styled);
      item.insert(QStringLiteral("source"), qtText(paragraphs[k]));
      item.insert(QStringLiteral("batches"), batchList(fade.batchesOf(k)));
      item.insert(QStringLiteral("stylesInline"), stylesInline);
      item.insert(QStringLiteral("selectable"), selectable_ && !rendersOpenProse);
      items.push_back(item);
    }
    QVariantMap segment;
    segment.insert(QStringLiteral("kind"), QStringLiteral("light"));
    segment.insert(QStringLiteral("paragraphs"), items);
    return segment;
  };
  const auto foldedSegment = [](const markdown::ContextFold::Folded& folded) {
    QVariantMap segment;
    segment.insert(QStringLiteral("kind"), QStringLiteral("folded"));
    segment.insert(QStringLiteral("tag"), qtText(folded.tag));
    segment.insert(QStringLiteral("body"), qtText(folded.body));
    return segment;
  };

  QVariantList segments;
  if (closed_) {
    std::size_t index = 0;
    for (const markdown::ContextFold::Segment& segment : markdown::MessageText::composedSegments(content_)) {
      if (const auto* folded = std::get_if<markdown::ContextFold::Folded>(&segment)) {
        segments.push_back(foldedSegment(*folded));
      } else {
        const std::string& text = std::get<markdown::ContextFold::Markdown>(segment).text;
        if (markdown::MessageText::maxParagraphLineSpan(text) > markdown::MessageText::kMaxRenderedParagraphLines) {
          segments.push_back(lightSegment(index, markdown::MessageText::paragraphs(text), false));
        } else {
          std::string source = markdown::AgentClosedMarkdown::linkifyingBareURLs(text);
          source = markdown::AgentClosedMarkdown::linkingAnnotations(source, annotationCount_, [](std::int64_t n) {
            return TolmL10n::string("annotation.inline", {n});
          });
          QVariantMap closed;
          closed.insert(QStringLiteral("kind"), QStringLiteral("closed"));
          closed.insert(QStringLiteral("source"), qtText(source));
          segments.push_back(closed);
        }
      }
      ++index;
    }
  } else {
    std::size_t index = 0;
    for (const markdown::MessageText::LightSegment& segment : s.cache.update(content_)) {
      if (segment.folded) {
        segments.push_back(foldedSegment(*segment.folded));
      } else {
        segments.push_back(lightSegment(index, segment.paragraphs, true));
      }
      ++index;
    }
  }
  segments_ = std::move(segments);
  Q_EMIT segmentsChanged();
  scheduleDeadline();
}

void MarkdownTextViewModel::scheduleDeadline() {
  State& s = *state_;
  const bool reduce = environment_ && environment_->reduceMotion();
  const std::optional<support::Date> deadline = openTail_ || reduce ? std::nullopt : fadeEnd_;
  if (deadline == scheduled_) return;
  s.cancelWait();
  scheduled_ = deadline;
  if (!deadline || !environment_) return;
  const std::uint64_t generation = ++s.generation;
  s.wait = std::make_shared<State::Wait>();
  s.wait->owner = this;
  std::weak_ptr<State::Wait> weak = s.wait;
  const auto& services = environment_->services();
  std::shared_ptr<support::Clock> clock = services.clock;
  const double wait = deadline->secondsSince(clock->now());
  const auto duration = std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(std::max(0.0, wait)));
  const support::Date at = *deadline;
  s.wait->task = support::spawn(services.executor, [weak, clock, duration, generation, at]() -> support::Task<void> {
    const bool reached = co_await clock->reached(duration);
    const auto mine = weak.lock();
    if (!reached || !mine || !mine->owner) co_return;
    mine->owner->reachDeadline(generation, at);
  });
}

void MarkdownTextViewModel::reachDeadline(std::uint64_t generation, support::Date deadline) {
  if (generation != state_->generation) return;
  scheduled_.reset();
  if (fadeEnd_ == deadline) fadeEnd_.reset();
  refresh();
}

}  // namespace varn::ui
