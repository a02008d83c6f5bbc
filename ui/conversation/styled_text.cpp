#include "ui/conversation/styled_text.h"

#include <QFontMetricsF>
#include <QMap>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>

namespace varn::ui {

QString StyledText::plain() const {
  QString out;
  for (const StyledRun& run : runs) {
    if (!run.image) out += run.text;
  }
  return out;
}

namespace {

// Whether a format sets its whole font (as QTextCharFormat::setFont does):
// its metrics are then its own, whatever the document's default font is
// now or becomes.
bool setsWholeFont(const QTextCharFormat& format) {
  static constexpr int kFont[] = {
      QTextFormat::FontFamilies,      QTextFormat::FontStyleName,     QTextFormat::FontWeight,
      QTextFormat::FontItalic,        QTextFormat::FontFixedPitch,    QTextFormat::FontCapitalization,
      QTextFormat::FontWordSpacing,   QTextFormat::FontLetterSpacing, QTextFormat::FontStretch,
      QTextFormat::FontStyleHint,     QTextFormat::FontStyleStrategy, QTextFormat::FontKerning,
      QTextFormat::FontHintingPreference};
  return std::all_of(std::begin(kFont), std::end(kFont), [&](int property) { return format.hasProperty(property); }) &&
         (format.hasProperty(QTextFormat::FontPixelSize) || format.hasProperty(QTextFormat::FontPointSize));
}

// Whether a format draws nothing on a space but its advance: no line across
// it, no background, outline, raised place, link or tooltip.
bool drawsBareSpace(const QTextCharFormat& format) {
  return !format.isAnchor() && format.underlineStyle() == QTextCharFormat::NoUnderline && !format.fontOverline() &&
         !format.fontStrikeOut() && !format.hasProperty(QTextFormat::BackgroundBrush) &&
         !format.hasProperty(QTextFormat::TextOutline) && !format.hasProperty(QTextFormat::TextToolTip) &&
         format.verticalAlignment() == QTextCharFormat::AlignNormal;
}

// A format's properties but its font's and the underline's (which
// drawsBareSpace has seen to).
QMap<int, QVariant> beyondFont(const QTextCharFormat& format) {
  QMap<int, QVariant> properties;
  const QMap<int, QVariant> all = format.properties();
  for (auto it = all.begin(); it != all.end(); ++it) {
    const bool font = it.key() >= QTextFormat::FirstFontProperty && it.key() <= QTextFormat::LastFontProperty;
    if (!font && it.key() != QTextFormat::TextUnderlineStyle) properties.insert(it.key(), it.value());
  }
  return properties;
}

// Whether a single space between differently styled runs may take the
// format of a run beside it, so that the layout shapes one run where it
// shaped two (these spaces alternate with spans, and harfbuzz is called
// once per run): only where nothing a reader sees changes. The space keeps
// its advance and the line its height, and no decoration reaches the
// space; the character beside it is shaped with the space as it was
// without it (no kerning pair with a space in the neighbour's font).
class SpaceJoins {
 public:
  SpaceJoins() {
    Verdicts& known = thread();
    if (known.formats.size() + known.pairs.size() > kKept) known = Verdicts{};
  }

  // Whether `space`, a lone space after (`before` false) or before the
  // character `next` of a run in `neighbour`, may be drawn in `neighbour`.
  bool joins(const QTextCharFormat& neighbour, const QTextCharFormat& space, QChar next, bool before) {
    if (neighbour == space) return true;
    // A mark would join the space it now shares a run with, and half a
    // surrogate pair says nothing of its character's kerning.
    if (next.isMark() || next.isSurrogate() || !sameSpace(neighbour, space)) return false;
    const auto same = [&](const Pair& pair) {
      return pair.next == next && pair.before == before && pair.format == neighbour;
    };
    const auto make = [&](bool joins) { return Pair{neighbour, next, before, joins}; };
    return verdict(same, &Verdicts::pairs, make, [&] {
      const QFontMetricsF metrics(neighbour.font());
      const QString blank(u' ');
      const QString character(next);
      return metrics.horizontalAdvance(before ? blank + character : character + blank) ==
             metrics.horizontalAdvance(character) + metrics.horizontalAdvance(blank);
    });
  }

 private:
  bool sameSpace(const QTextCharFormat& neighbour, const QTextCharFormat& space) {
    const auto same = [&](const Formats& formats) { return formats.neighbour == neighbour && formats.space == space; };
    const auto make = [&](bool joins) { return Formats{neighbour, space, joins}; };
    return verdict(same, &Verdicts::formats, make, [&] {
      if (!setsWholeFont(neighbour) || !setsWholeFont(space) || !drawsBareSpace(neighbour) ||
          !drawsBareSpace(space) || beyondFont(neighbour) != beyondFont(space)) {
        return false;
      }
      const QFontMetricsF a(neighbour.font());
      const QFontMetricsF b(space.font());
      return a.horizontalAdvance(u' ') == b.horizontalAdvance(u' ') && a.ascent() == b.ascent() &&
             a.descent() == b.descent() && a.leading() == b.leading();
    });
  }

  struct Formats {
    QTextCharFormat neighbour;
    QTextCharFormat space;
    bool joins;
  };
  struct Pair {
    QTextCharFormat format;
    QChar next;
    bool before;
    bool joins;
  };
  struct Verdicts {
    std::vector<Formats> formats;
    std::vector<Pair> pairs;
  };
  // Verdicts stay known to the thread across fillings (a block's runs share
  // formats the next block makes again, equal but not shared).
  static constexpr std::size_t kKept = 512;
  static Verdicts& thread() {
    thread_local Verdicts known;
    return known;
  }

  // The verdict of this filling's own, found fast among the formats its
  // runs share (kept as `make` gives them), else the thread's, else reached
  // by `decide`.
  template <class Entry, class Same, class Make, class Decide>
  bool verdict(const Same& same, std::vector<Entry> Verdicts::*list, const Make& make, const Decide& decide) {
    std::vector<Entry>& mine = own_.*list;
    for (const Entry& entry : mine) {
      if (same(entry)) return entry.joins;
    }
    std::vector<Entry>& known = thread().*list;
    const auto found = std::find_if(known.begin(), known.end(), same);
    const bool joins = found != known.end() ? found->joins : decide();
    if (found == known.end()) known.push_back(make(joins));
    mine.push_back(make(joins));
    return joins;
  }

  Verdicts own_;
};

bool loneSpace(const StyledRun& run) { return !run.image && run.text.size() == 1 && run.text[0] == u' '; }
bool textRun(const StyledRun& run) { return !run.image && !run.text.isEmpty(); }

}  // namespace

void fillDocument(QTextDocument& document, const StyledText& text) {
  // A view's document is never edited by hand: no undo history (it held a
  // copy of every run), and one edit block, so the layout runs once when
  // the block ends instead of after every run.
  document.setUndoRedoEnabled(false);
  document.clear();
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  if (text.lineSpacing > 0) {
    QTextBlockFormat block;
    block.setLineHeight(text.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);
  }
  // The document's format collection looks each insert's format up by its
  // hash, and insertText hands it a copy of the run's format of its own,
  // which keeps the hash only if the format had one already: else every
  // insert hashes a font's dozen properties again. Comparing a format with
  // a different one computes the hash of both and keeps it in the data the
  // runs of one style share, so each style is hashed once.
  QTextCharFormat other;
  other.setProperty(QTextFormat::UserProperty, true);
  // Runs that end up in one format are inserted as one.
  QString pending;
  const QTextCharFormat* pendingFormat = nullptr;
  const auto flush = [&] {
    if (pendingFormat && !pending.isEmpty()) cursor.insertText(pending, *pendingFormat);
    pending.clear();
    pendingFormat = nullptr;
  };
  SpaceJoins spaces;
  int images = 0;
  const std::vector<StyledRun>& runs = text.runs;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const StyledRun& run = runs[i];
    static_cast<void>(run.format == other);
    if (run.image) {
      flush();
      const QUrl name(QStringLiteral("styled-image:%1").arg(images++));
      document.addResource(QTextDocument::ImageResource, name, *run.image);
      QTextImageFormat image;
      image.setName(name.toString());
      image.setWidth(run.imageWidth);
      image.setHeight(run.imageHeight);
      image.setVerticalAlignment(QTextCharFormat::AlignBaseline);
      cursor.insertImage(image);
      continue;
    }
    if (run.text.isEmpty()) continue;
    const QTextCharFormat* format = &run.format;
    if (loneSpace(run)) {
      // The space goes with the run before it (it ends that run's line),
      // else with the run after it.
      if (pendingFormat && spaces.joins(*pendingFormat, run.format, pending.back(), false)) {
        format = pendingFormat;
      } else if (i + 1 < runs.size() && textRun(runs[i + 1]) &&
                 spaces.joins(runs[i + 1].format, run.format, runs[i + 1].text.front(), true)) {
        format = &runs[i + 1].format;
      }
    }
    if (pendingFormat && (pendingFormat == format || *pendingFormat == *format)) {
      pending += run.text;
      continue;
    }
    flush();
    pending = run.text;
    pendingFormat = format;
  }
  flush();
  // Each block keeps the glyphs its layout shaped: without that the layout
  // drops them once it has placed the lines, and the edit's text nodes
  // shape every line again to draw it (harfbuzz over a styled run is most
  // of a label's cost). Set before the edit block ends, whose layout is the
  // one that shapes.
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (QTextLayout* layout = block.layout()) layout->setCacheEnabled(true);
  }
  cursor.endEditBlock();
}

void DocumentFiller::fill(QQuickTextDocument* target, const StyledText& text) const {
  if (building_ || !target || !target->textDocument()) return;
  fillDocument(*target->textDocument(), text);
}

void DocumentFiller::componentComplete(QQuickTextDocument* target, const StyledText& text) {
  building_ = false;
  if (!target || !target->textDocument()) return;
  QTextDocument& document = *target->textDocument();
  // The edit the document belongs to: a TextEdit's document object is its
  // child.
  auto* edit = qobject_cast<QQuickItem*>(target->parent());
  if (!edit) {
    fillDocument(document, text);
    return;
  }
  // Qt lays out no document without a page size: it gets one once filled.
  const QSizeF page = document.pageSize();
  document.setPageSize(QSizeF(0, 0));
  fillDocument(document, text);
  // What the edit's completion sets (it completes after the elements in
  // it): its base URL resolved in its context; the same value again does
  // nothing.
  const QUrl base = edit->property("baseUrl").toUrl();
  const QQmlContext* context = qmlContext(edit);
  document.setBaseUrl(context ? context->resolvedUrl(base) : base);
  // The width its sizing gives a wrapped text: its own, past the paddings.
  const double width =
      edit->width() - edit->property("leftPadding").toReal() - edit->property("rightPadding").toReal();
  document.setPageSize(edit->width() > 0 && width > 0 ? QSizeF(width, -1) : page);
}

StyledDocument::StyledDocument(QObject* parent) : QObject(parent) {}

void StyledDocument::componentComplete() { filler_.componentComplete(target_, styled()); }

StyledText StyledDocument::styled() const {
  return text_.canConvert<StyledText>() ? text_.value<StyledText>() : StyledText{};
}

void StyledDocument::setTarget(QQuickTextDocument* target) {
  if (target == target_) return;
  target_ = target;
  Q_EMIT targetChanged();
  refill();
}

void StyledDocument::setText(const QVariant& text) {
  text_ = text;
  Q_EMIT textChanged();
  refill();
}

void StyledDocument::refill() { filler_.fill(target_, styled()); }

}  // namespace varn::ui
