#include "ui/conversation/prose/prose_painting.h"

#include <QPainter>
#include <QPen>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "markdown/prose_links.h"
#include "support/url.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/prose/prose_fonts.h"
#include "ui/conversation/shown_marks.h"
#include "ui/theme/marked_text.h"
#include "ui/theme/markdown_theme.h"
#include "ui/theme/qt_text.h"
#include "ui/theme/theme_object.h"

namespace varn::ui::prose {

namespace {

using markdown::PaintRun;
namespace painter = markdown::AgentClosedMarkdown;

QColor token(const ThemeObject& theme, const char* name) { return theme.color(QLatin1String(name)); }

QColor ink(const ProsePainting& painting, const ThemeObject& theme) {
  if (painting.baseInk) return *painting.baseInk;
  return painting.processText ? token(theme, "contentSecondary") : theme.primaryText();
}

void anchor(QTextCharFormat& format, const std::optional<std::string>& url) {
  if (!url || !painter::parsesAsURL(url)) return;
  format.setAnchor(true);
  format.setAnchorHref(qs(*url));
}

// The runs of one block share a few styles: each format is made once per
// block (its font alone sets a dozen properties) and shared by the runs
// that have its style, which also spares the document comparing them.
class RunFormats {
 public:
  template <class Make>
  const QTextCharFormat& of(const PaintRun& run, Make make) {
    Style style{run.kind, run.strong, run.emphasis, run.strike, run.url};
    auto found = formats_.find(style);
    if (found == formats_.end()) found = formats_.emplace(std::move(style), make()).first;
    return found->second;
  }

 private:
  // Everything of a run a format is made of.
  using Style = std::tuple<PaintRun::Kind, bool, bool, bool, std::optional<std::string>>;
  std::map<Style, QTextCharFormat> formats_;
};

// One run as the painter styles it.
QTextCharFormat paintedFormat(const PaintRun& run, const ProsePainting& painting, const ThemeObject& theme) {
  const bool web = painter::isWebDestination(run.url);
  const bool code = isCodeRun(run.kind);
  FontWeight weight = FontWeight::regular;
  if (run.strong) {
    weight = FontWeight::semibold;
  } else if (painting.headingWeight) {
    weight = *painting.headingWeight;
  } else if (run.kind == PaintRun::Kind::link && web) {
    weight = FontWeight::medium;
  }
  const double size = painting.bodyPointSize * painting.bodyScale * (code ? kCodeSpanScale : 1.0);
  QTextCharFormat format;
  format.setFont(systemFont(size, weight, code, run.emphasis));
  format.setFontStrikeOut(run.strike);
  switch (run.kind) {
    case PaintRun::Kind::body:
      format.setForeground(ink(painting, theme));
      break;
    case PaintRun::Kind::link: {
      const bool annotation = run.url && std::string_view(*run.url).starts_with("varn-annotation:");
      if (web) {
        format.setForeground(token(theme, "webLink"));
      } else {
        format.setForeground(token(theme, "contentLink"));
        format.setFontUnderline(!annotation);
      }
      break;
    }
    case PaintRun::Kind::codeWhole:
      format.setForeground(token(theme, "inlineCodeSpanForeground"));
      format.setBackground(token(theme, "inlineCodeSpanBackground"));
      break;
    case PaintRun::Kind::codeDirectory:
      format.setForeground(token(theme, "contentTertiary"));
      format.setBackground(token(theme, "inlineCodeSpanBackground"));
      break;
    case PaintRun::Kind::codeBasename:
      format.setForeground(ink(painting, theme));
      format.setBackground(token(theme, "inlineCodeSpanBackground"));
      break;
  }
  // A code span inside a link keeps its code colours and no underline.
  anchor(format, run.url);
  if (run.kind != PaintRun::Kind::link) format.setFontUnderline(false);
  if (code) drawnInIsolate(format);
  return format;
}

// Code reads left to right in an isolate of its own, in a paragraph of
// either direction: a span's first run opens the isolate, its last closes
// it (a path's directory and file name are one span).
class CodeIsolates {
 public:
  explicit CodeIsolates(StyledText& text) : text_(text) {}
  // Before the runs of a run of kind `kind` go in.
  void before(PaintRun::Kind kind) {
    const bool code = isCodeRun(kind);
    if (code == open_) return;
    if (open_) close();
    open_ = code;
    opening_ = code;
    first_ = text_.runs.size();
  }
  // After a run went in: the isolate it opens begins in its first piece.
  void placed() {
    if (!opening_ || text_.runs.size() <= first_) return;
    text_.runs[first_].text.prepend(QChar(kLeftToRightIsolate));
    opening_ = false;
  }
  // The text is whole: the last span closes, and the paragraph reads in
  // its own direction.
  void end() {
    if (open_) close();
    settleDirection(text_);
  }

 private:
  void close() {
    if (!text_.runs.empty()) text_.runs.back().text.append(QChar(kPopDirectionalIsolate));
    open_ = false;
  }
  StyledText& text_;
  bool open_ = false;
  bool opening_ = false;
  std::size_t first_ = 0;
};

// A run's text in `format`, each pile of stacked marks drawn as four and
// one mark for the rest: code with the marks of commands (every
// invisible format character and look-alike letter drawn as a mark that
// stands for it); prose a user approves (`marksAll`, a plan) with those of
// prose (its format characters, the look-alike letters of words that mix
// scripts and of the words of hosts, addresses and paths, as a command's);
// a web link's text with those of text to read (its bidi controls, the
// look-alike letters of words that mix scripts and of the words of hosts,
// addresses and paths), its written host's with a command's, so that
// "ехаmple.com" in Cyrillic letters never reads as the host it imitates.
void appendRun(StyledText& text, const PaintRun& run, const QTextCharFormat& format, bool marksAll) {
  using conversation::ShownMarks;
  const conversation::ShownTextOptions prose = {
      .marks = ShownMarks::formatCharacters, .lookAlikes = support::LookAlikes::mixedScripts, .stackedMarks = true};
  const conversation::ShownTextOptions reading = {.marks = ShownMarks::bidiControls, .stackedMarks = true};
  if (isCodeRun(run.kind)) return conversation::appendShown(text, run.text, format, conversation::kShownCode);
  if (marksAll) return conversation::appendShown(text, run.text, format, prose);
  if (run.kind != PaintRun::Kind::link || !painter::isWebDestination(run.url)) {
    return conversation::appendPiles(text, run.text, format);
  }
  const std::string_view written = run.text;
  const auto host = support::writtenAuthority(written);
  if (!host) return conversation::appendShown(text, written, format, reading);
  conversation::appendShown(text, written.substr(0, host->offset), format, reading);
  conversation::appendShown(text, written.substr(host->offset, host->length), format, conversation::kShownCode);
  conversation::appendShown(text, written.substr(host->offset + host->length), format, reading);
}

// Where a web link goes, drawn after its last run when its text reads as
// another place (markdown::AgentClosedMarkdown::shownDestinationHost): the
// destination's host as a mark on the mark tint ("⟨goes to
// xn--80ak6aa92e.com⟩"), part of the link, copied as nothing.
class LinkDestinations {
 public:
  LinkDestinations(StyledText& text, CodeIsolates& isolates) : text_(text), isolates_(isolates) {}
  // Before a run goes in: the link before it ends unless the run goes on.
  void before(const PaintRun& run) {
    if (url_ && run.url == url_ && !run.beginsWebLink) return;
    end();
  }
  void placed(const PaintRun& run, const QTextCharFormat& format) {
    if (!painter::isWebDestination(run.url)) return;
    if (!url_) {
      url_ = run.url;
      format_ = format;
    }
    linkText_ += run.text;
  }
  void end() {
    if (!url_) return;
    if (const auto host = painter::shownDestinationHost(linkText_, *url_)) {
      isolates_.before(PaintRun::Kind::body);  // after the link's code, if it ends in some
      QTextCharFormat format = format_;
      format.setFontUnderline(false);
      standsFor(format, QString());
      text_.runs.push_back(StyledRun{QStringLiteral("\u00A0"), format, std::nullopt, 0, 0});
      format.merge(shownMarkFormat());
      const std::string shown =
          "\u27E8" + conversation::LocalizedText{"prose.link.goes_to", {*host}}.resolved() + "\u27E9";
      text_.runs.push_back(StyledRun{qs(shown), format, std::nullopt, 0, 0});
    }
    url_.reset();
    linkText_.clear();
  }

 private:
  StyledText& text_;
  CodeIsolates& isolates_;
  std::optional<std::string> url_;
  std::string linkText_;
  QTextCharFormat format_;
};

// The globe in `colour`. Tinted once per colour and thread, then shared (a
// QImage copy shares its pixels): a paragraph of many links would
// otherwise copy and tint the whole picture for each of them.
QImage tintedGlobe(const QColor& colour) {
  thread_local QRgb tintedFor = 0;
  thread_local QImage tinted;
  if (tinted.isNull() || tintedFor != colour.rgba()) {
    const QImage& globe = webLinkGlobe();
    if (globe.isNull()) return globe;
    tinted = globe.copy();
    QPainter tint(&tinted);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(tinted.rect(), colour);
    tint.end();
    tintedFor = colour.rgba();
  }
  return tinted;
}

// The globe run and the no-break space before a web link's first run.
void appendGlobe(StyledText& text, const ProsePainting& painting, const ThemeObject& theme) {
  const double s = painting.bodyPointSize * painting.bodyScale;
  QTextCharFormat format;
  format.setFont(systemFont(s * kGlobeScale));
  format.setForeground(token(theme, "webLink"));
  const QImage tinted = tintedGlobe(token(theme, "webLink"));
  if (!tinted.isNull()) {
    const double width = s * 44.0 / 51.0;
    text.runs.push_back(StyledRun{QString(), format, tinted, width, width * 152.0 / 166.0});
  } else {
    text.runs.push_back(StyledRun{QStringLiteral("\u25CE"), format, std::nullopt, 0, 0});
  }
  text.runs.push_back(StyledRun{QStringLiteral("\u00A0"), format, std::nullopt, 0, 0});
}

}  // namespace

bool isCodeRun(PaintRun::Kind kind) {
  return kind == PaintRun::Kind::codeWhole || kind == PaintRun::Kind::codeDirectory ||
         kind == PaintRun::Kind::codeBasename;
}

const QImage& webLinkGlobe() {
  static const QImage image = [] {
    QImage canvas(166, 152, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return canvas;
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(4, 4);
    painter.setPen(QPen(Qt::white, 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(2, 2, 34, 34));     // the outline
    painter.drawEllipse(QRectF(11, 2, 16, 34));    // a meridian
    painter.drawLine(QPointF(2, 19), QPointF(36, 19));  // the equator
    return canvas;
  }();
  return image;
}

std::optional<StyledText> paintedBlock(std::string_view html, const ProsePainting& painting, const ThemeObject& theme) {
  const auto runs = painter::paintedRuns(html);
  if (!runs) return std::nullopt;
  return paintedText(*runs, painting, theme);
}

std::optional<StyledText> paintedText(const std::vector<PaintRun>& runs, const ProsePainting& painting,
                                      const ThemeObject& theme) {
  StyledText text;
  text.lineSpacing = painting.lineSpacing;
  // The text so far ends with the last run written (the annotation's
  // separating space looks at its last character only).
  std::string_view last;
  RunFormats formats;
  CodeIsolates isolates(text);
  LinkDestinations destinations(text, isolates);
  for (const PaintRun& run : runs) {
    if (run.text.empty()) continue;
    destinations.before(run);
    isolates.before(run.kind);
    if (run.kind == PaintRun::Kind::link && painter::isAnnotationLink(run.url) &&
        painter::needsSpaceBeforeAnnotation(last)) {
      text.runs.push_back(StyledRun{QStringLiteral(" "), QTextCharFormat(), std::nullopt, 0, 0});
      last = " ";
    }
    if (run.beginsWebLink) appendGlobe(text, painting, theme);
    const QTextCharFormat& format = formats.of(run, [&] { return paintedFormat(run, painting, theme); });
    appendRun(text, run, format, painting.marksAll);
    isolates.placed();
    destinations.placed(run, format);
    last = run.text;
  }
  destinations.end();
  if (text.runs.empty()) return std::nullopt;
  isolates.end();
  return text;
}

StyledText ordinaryBlock(const std::vector<PaintRun>& runs, const ProsePainting& painting, const ThemeObject& theme) {
  const MarkdownTheme& style =
      painting.userBubble ? userBubbleTheme() : painting.processText ? tolmProcessTheme() : tolmTheme();
  // The bubble's code spans keep the renderer's basic look: monospaced, a
  // little smaller, in the text's ink, on a faint ground of that ink that
  // sets them apart from the words around them.
  constexpr double kBasicCodeScale = 0.94;
  StyledText text;
  text.lineSpacing = painting.lineSpacing;
  RunFormats formats;
  CodeIsolates isolates(text);
  LinkDestinations destinations(text, isolates);
  for (const PaintRun& run : runs) {
    if (run.text.empty()) continue;
    destinations.before(run);
    isolates.before(run.kind);
    const QTextCharFormat& format = formats.of(run, [&] {
      const bool code = isCodeRun(run.kind);
      const double codeScale = painting.userBubble ? kBasicCodeScale : style.codeSpan.relativeSize.value_or(1.0);
      const double size = painting.bodyPointSize * painting.bodyScale * (code ? codeScale : 1.0);
      FontWeight weight = FontWeight::regular;
      if (run.strong) {
        weight = FontWeight::semibold;
      } else if (painting.headingWeight) {
        weight = *painting.headingWeight;
      }
      QTextCharFormat made;
      made.setFont(systemFont(size, weight, code, run.emphasis));
      made.setFontStrikeOut(run.strike);
      if (painting.userBubble) {
        const QColor bubbleInk = ink(painting, theme);
        made.setForeground(bubbleInk);
        if (code) {
          QColor ground = bubbleInk;
          ground.setAlphaF(0.12f);
          made.setBackground(ground);
        }
        made.setFontUnderline(run.kind == PaintRun::Kind::link && style.link.underline);
      } else if (code) {
        made.setForeground(theme.color(qs(style.codeSpan.foreground.value_or("inlineCodeSpanForeground"))));
        made.setBackground(theme.color(qs(style.codeSpan.background.value_or("inlineCodeSpanBackground"))));
      } else if (run.kind == PaintRun::Kind::link) {
        made.setForeground(theme.color(qs(style.link.foreground.value_or("contentLink"))));
        made.setFontUnderline(style.link.underline);
      } else {
        made.setForeground(ink(painting, theme));
      }
      anchor(made, run.url);
      if (code) drawnInIsolate(made);
      return made;
    });
    appendRun(text, run, format, painting.marksAll);
    isolates.placed();
    destinations.placed(run, format);
  }
  destinations.end();
  isolates.end();
  return text;
}

StyledText proseLabel(std::string_view html, const std::vector<PaintRun>& runs, const ProsePainting& painting,
                      const ThemeObject& theme) {
  if (!painting.userBubble) {
    if (auto painted = paintedBlock(html, painting, theme)) return std::move(*painted);
  }
  return ordinaryBlock(runs, painting, theme);
}

}  // namespace varn::ui::prose
