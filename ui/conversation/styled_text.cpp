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
#include <atomic>

namespace varn::ui {

namespace {

// Where a format says what its run stands for, and the serial that keeps
// two such formats apart.
constexpr int kStandsFor = QTextFormat::UserProperty + 1;
constexpr int kStandSerial = QTextFormat::UserProperty + 2;
constexpr int kIsolated = QTextFormat::UserProperty + 3;

bool isolateOpening(char16_t c) { return c >= 0x2066 && c <= 0x2068; }

}  // namespace

void drawnInIsolate(QTextCharFormat& format) { format.setProperty(kIsolated, true); }

QString StyledText::plain() const {
  QString out;
  for (const StyledRun& run : runs) {
    if (run.image) continue;
    if (run.format.hasProperty(kStandsFor)) {
      out += run.format.stringProperty(kStandsFor);
    } else if (run.format.hasProperty(kIsolated)) {
      QString drawn = run.text;
      out += drawn.removeIf([](QChar c) { return isolateOpening(c.unicode()) || c.unicode() == kPopDirectionalIsolate; });
    } else {
      out += run.text;
    }
  }
  return out;
}

Qt::LayoutDirection editContentDirection(const StyledText& text) {
  for (const StyledRun& run : text.runs) {
    if (run.image) continue;
    for (const QChar character : run.text) {
      switch (character.direction()) {
        case QChar::DirL: return Qt::LeftToRight;
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN: return Qt::RightToLeft;
        default: break;
      }
    }
  }
  return Qt::LayoutDirectionAuto;
}

Qt::LayoutDirection paragraphDirection(const StyledText& text) {
  int isolates = 0;
  for (const StyledRun& run : text.runs) {
    // A mark's letters name what it stands for; they set no direction.
    if (run.image || run.format.hasProperty(kStandsFor)) continue;
    for (const QChar character : run.text) {
      const char16_t c = character.unicode();
      if (isolateOpening(c)) {
        ++isolates;
      } else if (c == kPopDirectionalIsolate) {
        if (isolates > 0) --isolates;
      } else if (c == u'\n' || c == QChar::ParagraphSeparator) {
        return Qt::LayoutDirectionAuto;  // the first paragraph had none
      } else if (isolates == 0) {
        switch (character.direction()) {
          case QChar::DirL: return Qt::LeftToRight;
          case QChar::DirR:
          case QChar::DirAL: return Qt::RightToLeft;
          default: break;
        }
      }
    }
  }
  return Qt::LayoutDirectionAuto;
}

void settleDirection(StyledText& text) {
  const Qt::LayoutDirection paragraph = paragraphDirection(text);
  if (paragraph == Qt::LayoutDirectionAuto || paragraph == editContentDirection(text)) return;
  const auto first = std::find_if(text.runs.begin(), text.runs.end(), [](const StyledRun& run) { return !run.image; });
  QTextCharFormat format = first != text.runs.end() ? first->format : QTextCharFormat();
  standsFor(format, QString());
  const QString mark(QChar(paragraph == Qt::RightToLeft ? 0x200F : 0x200E));
  text.runs.insert(text.runs.begin(), StyledRun{mark, format, std::nullopt, 0, 0});
}

void standsFor(QTextCharFormat& format, const QString& source) {
  static std::atomic<qint64> serial{0};
  format.setProperty(kStandsFor, source);
  format.setProperty(kStandSerial, ++serial);
}

QString sourceText(const QTextDocument& document, int start, int end) {
  if (start > end) std::swap(start, end);
  QString out;
  bool first = true;
  for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() <= end;
       block = block.next()) {
    if (!first) out += u'\n';
    first = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const int from = std::max(start, fragment.position());
      const int to = std::min(end, fragment.position() + fragment.length());
      if (from >= to) continue;
      const QTextCharFormat format = fragment.charFormat();
      if (format.hasProperty(kStandsFor)) {
        out += format.stringProperty(kStandsFor);
        continue;
      }
      if (format.isImageFormat()) continue;
      QString drawn = fragment.text().mid(from - fragment.position(), to - from);
      if (format.hasProperty(kIsolated)) {
        drawn.removeIf([](QChar c) { return isolateOpening(c.unicode()) || c.unicode() == kPopDirectionalIsolate; });
      }
      out += drawn;
    }
  }
  return out;
}

bool standsForOther(const QTextDocument& document) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().hasProperty(kStandsFor)) return true;
    }
  }
  return false;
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
  if (text.lineHeight > 0) {
    QTextBlockFormat block;
    block.setLineHeight(text.lineHeight, QTextBlockFormat::FixedHeight);
    cursor.setBlockFormat(block);
  } else if (text.lineSpacing > 0) {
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
