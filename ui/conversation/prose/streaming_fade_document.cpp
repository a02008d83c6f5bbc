/*
 * Redraws a document with each batch of characters at the opacity its age gives. A changed input
 * ends in `restart`, which decides whether the timer runs and draws a frame at once; each tick
 * draws another through `drawFrame`. `currentFrame` chooses the time and stops the timer once the
 * newest fade is over, while the static `frame` splits the runs and touches no state of the
 * object.
 */
#include "ui/conversation/prose/streaming_fade_document.h"

#include "support/utf8.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_services.h"

namespace varn::ui {

namespace {
using renderer::StreamingTextFade;

// True for the characters that open an isolate and the one that closes it; `frame` strips them to
// compare a run with its source.
bool isIsolateControl(QChar c) {
  return (c.unicode() >= kLeftToRightIsolate && c.unicode() <= 0x2068) || c.unicode() == kPopDirectionalIsolate;
}
}  // namespace

StreamingFadeDocument::StreamingFadeDocument(QObject* parent) : QObject(parent) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(16);
  connect(&timer_, &QTimer::timeout, this, &StreamingFadeDocument::drawFrame);
  connect(&seen_, &ShownWatch::shownChanged, this, &StreamingFadeDocument::restart);
}

QObject* StreamingFadeDocument::environment() const { return environment_; }

void StreamingFadeDocument::setEnvironment(QObject* environment) {
  // An object of another type becomes null here and counts as no environment.
  auto* value = qobject_cast<ConversationEnvironment*>(environment);
  if (value == environment_) return;
  if (environment_) disconnect(environment_, nullptr, this, nullptr);
  environment_ = value;
  if (environment_) connect(environment_, &ConversationEnvironment::capturePhaseChanged, this, &StreamingFadeDocument::restart);
  Q_EMIT environmentChanged();
  restart();
}

void StreamingFadeDocument::setTarget(QQuickTextDocument* target) {
  if (target == target_) return;
  target_ = target;
  // The item watched is the document's parent; if that is not an item, none is watched.
  seen_.setItem(target_ ? qobject_cast<QQuickItem*>(target_->parent()) : nullptr);
  Q_EMIT targetChanged();
  restart();
}

void StreamingFadeDocument::setText(const QVariant& text) {
  text_ = text;
  Q_EMIT textChanged();
  restart();
}

void StreamingFadeDocument::setBatches(const QVariantList& batches) {
  batchList_ = batches;
  batches_.clear();
  // The order is kept, and `currentFrame` takes the last entry as the newest, so batches must come
  // in order of arrival. A missing key reads as 0.
  for (const QVariant& entry : batches) {
    const QVariantMap map = entry.toMap();
    batches_.push_back(StreamingTextFade::Batch{static_cast<std::size_t>(map.value("lower").toLongLong()),
                                                static_cast<std::size_t>(map.value("upper").toLongLong()),
                                                support::Date{map.value("arrival").toDouble()}});
  }
  Q_EMIT batchesChanged();
  restart();
}

StyledText StreamingFadeDocument::frame(const StyledText& text, const std::vector<StreamingTextFade::Batch>& batches,
                                        support::Date now) {
  if (batches.empty()) return text;
  // The batches' stretches as UTF-16 positions of the text's characters.
  const QString plain = text.plain();
  // Segments are counted in UTF-8 bytes but runs in UTF-16 units, so the ends are converted. In
  // "aéb" the "b" starts at byte 3 but at UTF-16 position 2.
  const std::string utf8 = plain.toStdString();
  struct Stretch {
    qsizetype start;
    qsizetype end;
    double opacity;
  };
  std::vector<Stretch> stretches;
  for (const auto& segment : StreamingTextFade::markedSegments(utf8, batches)) {
    // Characters in no batch get no stretch, and `opacityAt` answers 1 for them.
    if (!segment.batch) continue;
    stretches.push_back(Stretch{static_cast<qsizetype>(support::utf16OffsetFromUtf8(utf8, segment.byteStart)),
                                static_cast<qsizetype>(support::utf16OffsetFromUtf8(utf8, segment.byteEnd)),
                                StreamingTextFade::opacity(*segment.batch, now)});
  }
  // The opacity at each position, asked in the text's order.
  std::size_t next = 0;
  // `next` only moves forward, so positions must never go down between calls. With a stretch from
  // 5 to 8 at 0.4, position 4 gives 1, positions 5 to 7 give 0.4, and 8 moves on to the next
  // stretch.
  const auto opacityAt = [&](qsizetype position) {
    while (next < stretches.size() && stretches[next].end <= position) ++next;
    return next < stretches.size() && stretches[next].start <= position ? stretches[next].opacity : 1.0;
  };
  StyledText out;
  out.lineSpacing = text.lineSpacing;
  qsizetype at = 0;  // the position in `plain` of the run's first source character
  for (const StyledRun& run : text.runs) {
    // An image is copied unfaded and does not advance `at`.
    if (run.image) {
      out.runs.push_back(run);
      continue;
    }
    // The source's text the run stands for: its own; its own without the
    // isolate's controls around it (each drawn at the opacity of the
    // character after it); or other text (a mark's, a direction mark's
    // none), drawn whole at the opacity of its start.
    const QString source = StyledText{{run}, 0}.plain();
    QString bare = run.text;
    bare.removeIf(isIsolateControl);
    const bool own = source == run.text;
    const bool isolated = !own && bare == source;
    std::vector<double> opacities;
    opacities.reserve(static_cast<std::size_t>(run.text.size()));
    qsizetype position = at;
    // For a run drawn as an opening control, "ab" and a closing control, with source "ab" at 10,
    // the four characters ask for positions 10, 10, 11 and 12.
    for (const QChar c : run.text) {
      opacities.push_back(opacityAt(position));
      if (own || (isolated && !isIsolateControl(c))) ++position;
    }
    // Advances by the source's length, not the drawn text's, so the next run lines up even where
    // the two differ.
    at += source.size();
    qsizetype from = 0;
    // Neighbours of equal opacity form one piece: 1, 1, 0.5, 0.5, 0.5 gives pieces of two and
    // three characters. Exact comparison works because one stretch hands out one stored value. A
    // run with empty text yields no piece.
    while (from < run.text.size()) {
      qsizetype until = from + 1;
      while (until < run.text.size() && opacities[static_cast<std::size_t>(until)] ==
                                            opacities[static_cast<std::size_t>(from)]) {
        ++until;
      }
      const double opacity = opacities[static_cast<std::size_t>(from)];
      StyledRun piece = run;
      piece.text = run.text.mid(from, until - from);
      if (opacity < 1) {
        QColor color = run.format.foreground().color();
        // Multiplied so that a colour already translucent keeps its share: 0.8 at opacity 0.5
        // becomes 0.4.
        color.setAlphaF(color.alphaF() * opacity);
        piece.format.setForeground(color);
      }
      out.runs.push_back(std::move(piece));
      from = until;
    }
  }
  return out;
}

void StreamingFadeDocument::restart() {
  const bool was = timer_.isActive();
  timer_.stop();
  const bool capture = environment_ && environment_->capturePhase();
  if (!batches_.empty() && !capture && seen_.shown()) timer_.start();
  // Comes after the timer is set, since `currentFrame` may stop it again when the newest fade is
  // already over. It also draws the single frame of a capture or of a text without batches.
  drawFrame();
  if (was != timer_.isActive()) Q_EMIT animatingChanged();
}

void StreamingFadeDocument::drawFrame() {
  // While the filler is still building nothing is drawn; `componentComplete` hands it the frame
  // then.
  if (!target_ || !target_->textDocument() || filler_.building()) return;
  filler_.fill(target_, currentFrame());
}

void StreamingFadeDocument::componentComplete() { filler_.componentComplete(target_, currentFrame()); }

StyledText StreamingFadeDocument::currentFrame() {
  StyledText text = text_.canConvert<StyledText>() ? text_.value<StyledText>() : StyledText{};
  // Without an environment there is no clock to age the batches by, so the text is drawn unfaded.
  if (batches_.empty() || !environment_) return text;
  const StreamingTextFade::Batch& newest = batches_.back();
  support::Date now = environment_->services().clock->now();
  if (const auto phase = environment_->capturePhase()) {
    // A phase of 0.5 sets the time to half a fade after the newest arrival, whatever the clock
    // says.
    now = newest.arrival.addingSeconds(*phase * StreamingTextFade::kFadeSeconds);
  }
  // The schedule ends with the newest batch's fade: nothing moves after it.
  if (timer_.isActive() && now.secondsSince(newest.arrival) >= StreamingTextFade::kFadeSeconds) {
    // The frame is still returned after the stop, so the last one drawn has the newest batch's
    // fade complete.
    timer_.stop();
    Q_EMIT animatingChanged();
  }
  return frame(text, batches_, now);
}

}  // namespace varn::ui
