#include "ui/conversation/prose/markdown_text_view_model.h"
#include "ui/conversation/shown_text_rules.h"

#include <QGuiApplication>

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "markdown/cmark_tree.h"
#include "markdown/message_text.h"
#include "markdown/prose_links.h"
#include "renderer/streaming_text_fade.h"
#include "support/task_handle.h"
#include "support/text.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/prepared_texts.h"
#include "ui/conversation/prose/agent_markdown_blocks_model.h"
#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/prose/markdown_text_source.h"
#include "ui/conversation/prose/prose_font_preparation.h"
#include "ui/conversation/prose/prose_fonts.h"
#include "ui/conversation/prose/prose_painting.h"
#include "ui/conversation/prose/prose_segment_models.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/styled_text.h"
#include "ui/conversation/worker_answer.h"
#include "ui/theme/l10n.h"
#include "ui/theme/theme_object.h"

namespace varn::ui {

// One segment of settled text as the closed path draws it.
struct SettledSegment {
  std::optional<markdown::ContextFold::Folded> folded;
  bool plain = false;                   // paragraphs drawn plain
  std::vector<std::string> paragraphs;  // of a plain segment
  PreparedSectionsPointer prepared;     // settled Markdown's sections, with its source (links written in)
};

namespace {

using renderer::StreamingTextFade;

// Points between the lines of a streaming paragraph.
constexpr double kLineSpacing = 16.0 / 3;

// The closed path's segments of a text: folded blocks, paragraphs of a
// segment too long for the full renderer, and settled Markdown with its
// links written in and its sections parsed, so that the view's blocks
// model parses nothing; the linking's last check parsed the linked text
// already, and that parse is the sections' when no annotation was linked
// after it. Pure: it runs on a worker for long texts. `labels[n-1]` is
// annotation reference n's label.
// With `rowsFor`, each Markdown segment's rows are made with its sections.
std::vector<SettledSegment> settledSegments(std::string_view content, const std::vector<std::string>& labels,
                                            const BlockRowsLook* rowsFor) {
  std::vector<SettledSegment> out;
  for (markdown::ContextFold::Segment& segment : markdown::MessageText::composedSegments(content)) {
    SettledSegment settled;
    if (const auto* folded = std::get_if<markdown::ContextFold::Folded>(&segment)) {
      settled.folded = *folded;
    } else {
      std::string& text = std::get<markdown::ContextFold::Markdown>(segment).text;
      if (markdown::MessageText::maxParagraphLineSpan(text) > markdown::MessageText::kMaxRenderedParagraphLines) {
        settled.paragraphs = markdown::MessageText::paragraphs(text);
        settled.plain = true;
      } else {
        std::unique_ptr<markdown::CmarkTree> parsed;
        // The sections keep the source they were parsed from, for the
        // views to match: one copy of it is enough (a long text's other
        // copies are what its settle's peak holds).
        std::string source = markdown::AgentClosedMarkdown::linkifyingBareURLs(text, parsed);
        std::string().swap(text);
        const auto count = static_cast<std::int64_t>(labels.size());
        if (markdown::AgentClosedMarkdown::mayLinkAnnotations(source, count)) {
          std::string annotated = markdown::AgentClosedMarkdown::linkingAnnotations(
              source, count, [&](std::int64_t n) { return labels[static_cast<std::size_t>(n - 1)]; });
          if (annotated != source) {
            source = std::move(annotated);
            parsed.reset();
          }
        }
        if (!parsed) {
          // Its long tables hold only the rows their views draw as cells.
          parsed = std::make_unique<markdown::CmarkTree>(
              markdown::CmarkTree::withinCells(source, MarkdownTableModel::kCellLimit));
        }
        settled.prepared = rowsFor ? prepareSections(std::move(source), std::move(parsed), *rowsFor)
                                   : prepareSections(std::move(source), std::move(parsed));
      }
    }
    out.push_back(std::move(settled));
  }
  return out;
}

bool hasFence(std::string_view paragraph) {
  return paragraph.find("```") != std::string_view::npos || paragraph.find("~~~") != std::string_view::npos;
}

// The format of a streaming paragraph's runs of one look (strong, code,
// emphasis at a size in an ink), made once and shared by every run drawn
// so: a long reply's thousands of paragraphs hold a few formats between
// them, which cost little to make and to free as the text settles. Made
// again when the application's font changes. Main thread only.
const QTextCharFormat& lightFormat(double pointSize, const QColor& ink, const ThemeObject& theme, bool strong,
                                   bool code, bool emphasis) {
  // Its size, its two colours (the ink, or a code span's ink and background),
  // strong, code, emphasis.
  using Key = std::tuple<double, quint64, quint64, bool, bool, bool>;
  // Never freed: a font freed once the application has gone would still
  // reach for its font caches.
  static auto& formats = *new std::map<Key, QTextCharFormat>;
  static auto& base = *new QFont(QGuiApplication::font());
  // Another theme or text size brings other looks: those made before are
  // dropped rather than kept for ever.
  if (formats.size() > 64 || base != QGuiApplication::font()) {
    formats.clear();
    base = QGuiApplication::font();
  }
  const QColor foreground = code ? theme.color(QStringLiteral("inlineCodeSpanForeground")) : ink;
  const QColor background = code ? theme.color(QStringLiteral("inlineCodeSpanBackground")) : QColor();
  const Key key{pointSize, foreground.rgba64(), background.rgba64(), strong, code, emphasis};
  if (const auto found = formats.find(key); found != formats.end()) return found->second;
  QTextCharFormat format;
  const FontWeight weight = strong ? FontWeight::semibold : FontWeight::regular;
  if (code) {
    format.setFont(prose::systemFont(pointSize * prose::kCodeSpanScale, weight, true, emphasis));
    format.setBackground(background);
    drawnInIsolate(format);
  } else {
    format.setFont(prose::systemFont(pointSize, weight, false, emphasis));
  }
  format.setForeground(foreground);
  return formats.emplace(key, std::move(format)).first->second;
}

// Which of a streaming paragraph's runs belong to a link that opens while
// it streams: one the views open (http, https, mailto) whose text reads as
// no other place than it goes (shownDestinationHost; the settled text
// draws where such a link goes, this one waits for it). The runs of one
// destination in a row are one link.
std::vector<bool> openingLinks(const std::vector<markdown::InlineRun>& runs) {
  std::vector<bool> opens(runs.size(), false);
  for (std::size_t at = 0; at < runs.size();) {
    const std::optional<std::string>& link = runs[at].link;
    std::size_t end = at + 1;
    if (!link) {
      at = end;
      continue;
    }
    std::string text = runs[at].text;
    for (; end < runs.size() && runs[end].link == link; ++end) text += runs[end].text;
    const bool shown = ConversationEnvironment::opensOutside(*link) &&
                       !markdown::AgentClosedMarkdown::shownDestinationHost(text, *link);
    std::fill(opens.begin() + static_cast<std::ptrdiff_t>(at), opens.begin() + static_cast<std::ptrdiff_t>(end),
              shown);
    at = end;
  }
  return opens;
}

// A run of a link that opens: underlined, its destination its anchor, so
// that a click and the keyboard open it (a link stop).
QTextCharFormat linkedFormat(const QTextCharFormat& format, const std::string& link) {
  QTextCharFormat linked = format;
  linked.setAnchor(true);
  linked.setAnchorHref(qs(link));
  linked.setFontUnderline(true);
  return linked;
}

// A streaming paragraph: its inline styling (strong semibold, code in the
// code span's colours at 16/17 of the size, emphasis italic, a link that
// opens underlined, another link's label alone; strikethrough dropped), or
// the plain text. Code reads as it will once settled: left to right in an
// isolate of its own, the marks of commands drawn for its invisible
// characters, the paragraph in its own direction.
StyledText paragraphText(const std::string& source, bool stylesInline, double pointSize, const QColor& ink,
                         const ThemeObject& theme) {
  StyledText text;
  text.lineSpacing = kLineSpacing;
  const auto runs = stylesInline ? markdown::MessageText::streamingInline(source) : std::nullopt;
  if (!runs) {
    conversation::appendPiles(text, source, lightFormat(pointSize, ink, theme, false, false, false));
    return text;
  }
  const std::vector<bool> opens = openingLinks(*runs);
  for (std::size_t at = 0; at < runs->size(); ++at) {
    const markdown::InlineRun& run = (*runs)[at];
    const QTextCharFormat& look = lightFormat(pointSize, ink, theme, run.strong, run.code, run.emphasis);
    const QTextCharFormat format = opens[at] ? linkedFormat(look, *run.link) : look;
    if (!run.code) {
      conversation::appendPiles(text, run.text, format);
      continue;
    }
    const std::size_t first = text.runs.size();
    conversation::appendShown(text, run.text, format, conversation::kShownCode);
    if (text.runs.size() == first) continue;
    text.runs[first].text.prepend(QChar(kLeftToRightIsolate));
    text.runs.back().text.append(QChar(kPopDirectionalIsolate));
  }
  settleDirection(text);
  return text;
}

}  // namespace

struct MarkdownTextViewModel::State {
  markdown::LightSegmentCache cache;
  // What the view stacks, kept by position.
  ProseSegmentsModel segments;
  // Per light segment: the fade record of the last evaluation (none while
  // it showed nothing yet), whether it styled inline, and how far its
  // paragraphs were searched for a code fence (the first one found, if any).
  // Its paragraphs are drawn as pieces (MessageText::pieces): the pieces of
  // the last evaluation, whether each continues a paragraph, and where each
  // paragraph's pieces begin (one entry more than paragraphs). The fade and
  // the fence search count pieces.
  struct Light {
    std::optional<StreamingTextFade> fade;
    bool stylesInline = false;
    std::size_t fenceScanned = 0;
    std::optional<std::size_t> firstFence;
    std::vector<std::string> pieces;
    std::vector<bool> continues;
    std::vector<std::size_t> firstPiece{0};
  };
  std::map<std::size_t, Light> light;
  // The settled segments of a text and what they were made of, so that a
  // refresh of settled text links it only when it changed; for a long text,
  // or one drawn light already, they are made on a worker, and the view
  // draws what it drew until they land (`settling` names the text being
  // settled, `generation` the latest request: an older answer is dropped).
  struct Settled {
    support::SharedText content;
    std::vector<std::string> labels;
    std::vector<SettledSegment> segments;
  };
  // A long text's are remembered in the views' memory, for a new view of
  // the same message part (`memoryKey`).
  std::shared_ptr<const Settled> settled;
  std::optional<Settled> settling;
  std::uint64_t settleGeneration = 0;
  // The last evaluation drew the open path from the cache, so the cache's
  // kept paragraphs are those the paragraph models hold.
  bool lastFromCache = false;
  // The theme, the text size or the ink changed: every paragraph is styled
  // again.
  bool restyle = false;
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
      state_->restyle = true;
      refresh();
    });
    connect(&environment_->theme(), &ThemeObject::textScaleChanged, this, [this] {
      state_->restyle = true;
      refresh();
    });
  }
  Q_EMIT environmentChanged();
  refresh();
}

QString MarkdownTextViewModel::content() const { return qs(content_.view()); }

void MarkdownTextViewModel::setContent(const QString& content) {
  if (source_) return;  // the source's text is drawn
  const QByteArray utf8 = content.toUtf8();
  setContentText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QObject* MarkdownTextViewModel::source() const { return source_; }

void MarkdownTextViewModel::setSource(QObject* source) {
  auto* value = qobject_cast<MarkdownTextSource*>(source);
  if (value == source_) return;
  if (source_) disconnect(source_, nullptr, this, nullptr);
  source_ = value;
  if (source_) {
    connect(source_, &MarkdownTextSource::textChanged, this, [this] { setContentText(source_->text()); });
  }
  Q_EMIT sourceChanged();
  if (source_) setContentText(source_->text());
}

bool MarkdownTextViewModel::readable() const { return !support::isBlank(content_.view()); }

void MarkdownTextViewModel::setContentText(support::SharedText content) {
  // Kept whole: the settled views fold the piles of stacked marks they
  // draw, each fold standing for its marks, so that a copy takes them.
  if (content == content_) return;  // one buffer: compared by length
  content_ = std::move(content);
  lightContent_ = conversation::ShownTextRules::pilesMarks(content_.view())
                      ? support::SharedText(conversation::ShownTextRules::stackedMarksFolded(content_.view()))
                      : content_;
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
  state_->restyle = true;
  Q_EMIT contentChanged();
  refresh();
}

void MarkdownTextViewModel::setFootnote(bool footnote) {
  if (footnote == footnote_) return;
  footnote_ = footnote;
  state_->restyle = true;
  Q_EMIT contentChanged();
  refresh();
}

void MarkdownTextViewModel::reduceMotionChanged() {
  fadeEnd_.reset();  // a pending deadline is not waited for any more
  refresh();
}

QObject* MarkdownTextViewModel::segmentModel() const { return &state_->segments; }

QVariantList MarkdownTextViewModel::segments() const {
  const ProseSegmentsModel& model = state_->segments;
  QVariantList out;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const ProseSegmentsModel::Segment& segment = model.at(i);
    QVariantMap map;
    switch (segment.kind) {
      case ProseSegmentsModel::Kind::Folded:
        map.insert(QStringLiteral("kind"), QStringLiteral("folded"));
        map.insert(QStringLiteral("tag"), qs(segment.tag));
        map.insert(QStringLiteral("body"), qs(segment.body));
        break;
      case ProseSegmentsModel::Kind::Closed:
        map.insert(QStringLiteral("kind"), QStringLiteral("closed"));
        map.insert(QStringLiteral("source"), qs(ProseSegmentsModel::sourceOf(segment)));
        break;
      case ProseSegmentsModel::Kind::Light: {
        map.insert(QStringLiteral("kind"), QStringLiteral("light"));
        const ProseParagraphsModel& list = *model.paragraphs(i);
        QVariantList paragraphs;
        for (int k = 0; k < list.rowCount(); ++k) {
          QVariantMap paragraph;
          const auto roles = list.roleNames();
          for (auto role = roles.begin(); role != roles.end(); ++role) {
            paragraph.insert(QString::fromUtf8(role.value()), list.data(list.index(k), role.key()));
          }
          paragraphs.push_back(paragraph);
        }
        map.insert(QStringLiteral("paragraphs"), paragraphs);
        break;
      }
    }
    out.push_back(map);
  }
  return out;
}

void MarkdownTextViewModel::setMemoryKey(const QString& key) {
  const std::string value = key.toStdString();
  if (value == memoryKey_) return;
  memoryKey_ = value;
  Q_EMIT memoryKeyChanged();
  refresh();
}

std::string MarkdownTextViewModel::memorySlot() const { return "prose\x1f" + memoryKey_; }

void MarkdownTextViewModel::componentComplete() {
  building_ = false;
  if (std::exchange(heldSettle_, false)) refresh();
}

void MarkdownTextViewModel::refresh() {
  if (!environment_) return;
  State& s = *state_;
  const ThemeObject& theme = environment_->theme();
  const support::Date now = environment_->services().clock->now();
  const bool reduce = environment_->reduceMotion();
  const std::optional<support::Date> deadline = openTail_ || reduce ? std::nullopt : fadeEnd_;
  const bool wasClosed = closed_;
  closed_ = !openTail_ && (!deadline || deadline->secondsSince2001 <= now.secondsSince2001);
  const double pointSize = footnote_ ? prose::proseFootnotePointSize(theme.textScale())
                                     : prose::proseBodyPointSize(theme.textScale());
  // A streaming text settles once it ends: the fonts its settled rows draw
  // in are made ready while it streams, not inside its first settle.
  if (openTail_) prose::prepareSettledProseFonts(pointSize, theme.textScale());
  const QColor ink = processText_ ? theme.color(QStringLiteral("contentSecondary")) : theme.primaryText();
  ProseSegmentsModel& model = s.segments;

  // `known`: how many leading paragraphs are those of the last evaluation,
  // unchanged (a streaming text's finished paragraphs); they are neither
  // compared nor styled again.
  const QFont bodyFont = prose::systemFont(pointSize);
  const auto lightSegment = [&](std::size_t index, const std::vector<std::string>& texts, bool rendersOpenProse,
                                std::size_t known) {
    model.set(index, ProseSegmentsModel::Segment{ProseSegmentsModel::Kind::Light, {}, {}, {}, {}});
    ProseParagraphsModel& list = *model.paragraphs(index);
    list.setTextFont(bodyFont, kLineSpacing);
    State::Light& light = s.light[index];
    // The paragraphs as pieces: those of the known paragraphs stand, the
    // others are cut again and compared with what they were.
    known = std::min(known, light.firstPiece.size() - 1);
    light.firstPiece.resize(known + 1);
    std::size_t piece = light.firstPiece[known];
    std::size_t unchanged = piece;  // leading pieces as they were
    for (std::size_t k = known; k < texts.size(); ++k) {
      const std::string_view text = texts[k];
      const std::vector<markdown::MessageText::Piece> cuts = markdown::MessageText::pieces(text);
      for (std::size_t j = 0; j < cuts.size(); ++j, ++piece) {
        const std::string_view part = text.substr(cuts[j].begin, cuts[j].end - cuts[j].begin);
        if (piece < light.pieces.size()) {
          const bool same = light.pieces[piece] == part && light.continues[piece] == (j > 0);
          if (same && unchanged == piece) ++unchanged;
          if (!same) light.pieces[piece].assign(part);
          light.continues[piece] = j > 0;
        } else {
          light.pieces.emplace_back(part);
          light.continues.push_back(j > 0);
        }
      }
      light.firstPiece.push_back(piece);
    }
    light.pieces.resize(piece);
    light.continues.resize(piece);
    const std::vector<std::string>& paragraphs = light.pieces;
    known = std::min({unchanged, paragraphs.size(), list.size()});
    // Inline styling is off while the segment holds a fence anywhere.
    if (light.fenceScanned > known) {
      light.fenceScanned = known;
      if (light.firstFence && *light.firstFence >= known) light.firstFence.reset();
    }
    for (; light.fenceScanned < paragraphs.size() && !light.firstFence; ++light.fenceScanned) {
      if (hasFence(paragraphs[light.fenceScanned])) light.firstFence = light.fenceScanned;
    }
    if (light.firstFence) light.fenceScanned = std::max(light.fenceScanned, *light.firstFence + 1);
    const bool stylesInline = rendersOpenProse && !light.firstFence;

    // The fade: the last record advanced, or a fresh one without batches.
    const bool hadRecord = light.fade.has_value();
    const bool styleChanged = hadRecord && light.stylesInline != stylesInline;
    bool changed = !hadRecord;
    std::size_t same = 0;  // leading paragraphs equal to the record's
    if (hadRecord) {
      const std::vector<std::string>& before = light.fade->paragraphs;
      same = std::min(known, before.size());
      while (same < paragraphs.size() && same < before.size() && before[same] == paragraphs[same]) ++same;
      changed = same != paragraphs.size() || before.size() != paragraphs.size();
    }
    if (stylesInline && hadRecord && !styleChanged) {
      light.fade = std::move(*light.fade).updating(
          paragraphs, now, [](std::string_view paragraph) { return markdown::MessageText::visibleText(paragraph); },
          same);
    } else if (hadRecord) {
      // Nothing fades: the record keeps the paragraphs, copying only those
      // that changed.
      std::vector<std::string>& record = light.fade->paragraphs;
      record.resize(paragraphs.size());
      for (std::size_t k = same; k < paragraphs.size(); ++k) record[k] = paragraphs[k];
      light.fade->batches.clear();
    } else if (!paragraphs.empty()) {
      // A segment that shows nothing yet keeps no record: its first render
      // with text fades nothing.
      light.fade = StreamingTextFade{paragraphs, {}};
    }
    light.stylesInline = stylesInline;
    const StreamingTextFade* fade = light.fade ? &*light.fade : nullptr;
    if (changed && stylesInline && !reduce && fade) {
      if (const auto end = fade->fadeEnd(); end && (!fadeEnd_ || fadeEnd_->secondsSince2001 < end->secondsSince2001)) {
        fadeEnd_ = end;  // the deadline only moves later
      }
    }
    const bool selectable = selectable_ && !rendersOpenProse;
    static const std::vector<StreamingTextFade::Batch> kNoBatches;
    for (std::size_t k = 0; k < paragraphs.size(); ++k) {
      const std::vector<StreamingTextFade::Batch>& batches = fade ? fade->batchesOf(k) : kNoBatches;
      if (k < known && !s.restyle) {
        // A known paragraph whose drawing did not change is passed by.
        const ProseParagraphsModel::Paragraph& old = list.at(k);
        if (old.stylesInline == stylesInline && old.selectable == selectable && old.continues == light.continues[k] &&
            old.batches == batches && old.styled.isValid()) {
          continue;
        }
      }
      ProseParagraphsModel::Paragraph next;
      next.stylesInline = stylesInline;
      next.selectable = selectable;
      next.continues = light.continues[k];
      next.batches = batches;
      bool sourceSame = false;
      bool restyle = true;
      if (k < list.size()) {
        const ProseParagraphsModel::Paragraph& old = list.at(k);
        sourceSame = k < known || old.source == paragraphs[k];
        restyle = s.restyle || !sourceSame || old.stylesInline != stylesInline || !old.styled.isValid();
      }
      if (!sourceSame) next.source = paragraphs[k];
      if (restyle) {
        next.styled = QVariant::fromValue(paragraphText(paragraphs[k], stylesInline, pointSize, ink, theme));
      }
      list.set(k, std::move(next), sourceSame);
    }
    list.truncate(paragraphs.size());
    list.commit();
  };
  // Its text as it is: the section folds the piles of stacked marks it
  // draws, each fold standing for its marks.
  const auto foldedSegment = [&](std::size_t index, const markdown::ContextFold::Folded& folded) {
    model.set(index, ProseSegmentsModel::Segment{ProseSegmentsModel::Kind::Folded, folded.tag, folded.body, {}, {}});
  };

  std::size_t count = 0;
  if (closed_) {
    std::vector<std::string> labels;
    for (int n = 1; n <= annotationCount_; ++n) labels.push_back(TolmL10n::string("annotation.inline", {n}));
    const auto serves = [&](const std::shared_ptr<const State::Settled>& settled) {
      return settled && settled->content == content_ && settled->labels == labels;
    };
    if (!serves(s.settled) && content_.size() >= kSettleOnWorkerBytes && !memoryKey_.empty()) {
      // A view made again for a text settled before draws it at once.
      auto remembered = environment_->preparedTexts().find<const State::Settled>(memorySlot());
      if (serves(remembered)) s.settled = std::move(remembered);
    }
    if (!serves(s.settled)) {
      // A text drawn light until now keeps that drawing while it settles.
      const bool drawsLight = !wasClosed && model.size() > 0;
      if (content_.size() >= (drawsLight ? kSettleDrawnOnWorkerBytes : kSettleOnWorkerBytes)) {
        // Built from QML, its part's key may still come and find it settled.
        if (building_) {
          heldSettle_ = true;
        } else {
          settleOnWorker(std::move(labels));
        }
        closed_ = false;
        return;  // the view draws what it drew until the settled text lands
      }
      s.settled =
          std::make_shared<const State::Settled>(State::Settled{content_, labels, settledSegments(content_, labels, nullptr)});
    }
    if (s.settling) {
      s.settling.reset();  // settled meanwhile: an answer under way is not wanted
      ++s.settleGeneration;
      Q_EMIT settlingChanged();
    }
    for (const SettledSegment& segment : s.settled->segments) {
      const std::size_t index = count++;
      if (segment.folded) {
        foldedSegment(index, *segment.folded);
      } else if (segment.plain) {
        lightSegment(index, segment.paragraphs, false, 0);
      } else {
        // Its source is the sections' own: not copied for the segment.
        model.set(index, ProseSegmentsModel::Segment{ProseSegmentsModel::Kind::Closed, {}, {}, {},
                                                     QVariant::fromValue(segment.prepared)});
      }
    }
    s.lastFromCache = false;
  } else {
    if (s.settling) {
      s.settling.reset();  // the text streams again: a settle under way is not wanted
      ++s.settleGeneration;
      Q_EMIT settlingChanged();
    }
    const auto& segments = s.cache.updateShared(lightContent_);
    // The cache's kept paragraphs count across segments, in order.
    const std::size_t kept = s.lastFromCache && !wasClosed ? s.cache.keptParagraphs() : 0;
    std::size_t before = 0;  // paragraphs of the segments before this one
    for (const markdown::MessageText::LightSegment& segment : segments) {
      const std::size_t index = count++;
      if (segment.folded) {
        foldedSegment(index, *segment.folded);
        continue;
      }
      lightSegment(index, segment.paragraphs, true, kept > before ? kept - before : 0);
      before += segment.paragraphs.size();
    }
    s.lastFromCache = true;
  }
  model.truncate(count);
  std::erase_if(s.light, [&](const auto& entry) {
    return entry.first >= count || model.at(entry.first).kind != ProseSegmentsModel::Kind::Light;
  });
  s.restyle = false;
  Q_EMIT segmentsChanged();
  updateStandIn();
  scheduleDeadline();
}

void MarkdownTextViewModel::settleOnWorker(std::vector<std::string> labels) {
  State& s = *state_;
  if (s.settling && s.settling->content == content_ && s.settling->labels == labels) return;  // under way
  const std::uint64_t generation = ++s.settleGeneration;
  s.settling = State::Settled{content_, labels, {}};
  Q_EMIT settlingChanged();
  updateStandIn();
  // The blocks' rows are made on the worker too, for the look the view has
  // now; a view whose look changes before they land makes its own.
  std::shared_ptr<const BlockRowsLook> look =
      environment_ ? agentProseRowsLook(*environment_, processText_, footnote_) : nullptr;
  answerFromWorker(
      this,
      [content = content_, labels = std::move(labels), look = std::move(look)] {
        return settledSegments(content, labels, look.get());
      },
      [generation](MarkdownTextViewModel& owner, std::vector<SettledSegment> segments) {
        owner.landSettled(generation, std::move(segments));
      });
}

void MarkdownTextViewModel::landSettled(std::uint64_t generation, std::vector<SettledSegment> segments) {
  State& s = *state_;
  if (generation != s.settleGeneration || !s.settling) return;  // a newer text or path replaced it
  auto settled = std::make_shared<const State::Settled>(
      State::Settled{std::move(s.settling->content), std::move(s.settling->labels), std::move(segments)});
  if (!memoryKey_.empty() && environment_ && settled->content.size() >= kSettleOnWorkerBytes) {
    environment_->preparedTexts().remember(memorySlot(), settled, settled->content.size());
  }
  s.settled = std::move(settled);
  s.settling.reset();
  Q_EMIT settlingChanged();
  refresh();
}

bool MarkdownTextViewModel::settling() const { return state_->settling.has_value(); }

// What the view draws while its text settles is a light drawing of that
// text (a streamed reply), which stands near its settled height, or
// nothing of it (a view opened settled, a text replaced).
void MarkdownTextViewModel::updateStandIn() {
  const bool standsIn = settling() && !state_->lastFromCache;
  if (standsIn == standsIn_) return;
  standsIn_ = standsIn;
  Q_EMIT standsInChanged();
}

double MarkdownTextViewModel::standInHeight(double width) const {
  return estimatedProseHeight(content_.view(), width);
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
