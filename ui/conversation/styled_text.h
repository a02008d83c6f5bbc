#pragma once
// Text the conversation views build themselves, run by run with character
// formats, and the QML element that puts it into a TextEdit's document. Qt
// never parses markup from agents here: every run is plain text with its
// format, an inline image is an image the views drew themselves.

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickTextDocument>
#include <QString>
#include <QTextCharFormat>
#include <QVariant>

#include <optional>
#include <string_view>
#include <vector>

#include "ui/theme/qt_text.h"

class QTextDocument;

namespace varn::ui {

struct StyledRun {
  QString text;
  QTextCharFormat format;
  // An inline image (the globe before a web link) in place of text.
  std::optional<QImage> image;
  double imageWidth = 0;  // points
  double imageHeight = 0;
};

struct StyledText {
  std::vector<StyledRun> runs;
  double lineSpacing = 0;  // points added between lines
  // Where set, every line exactly this many points high, whatever its
  // fonts (a text that its view sizes by its line count): it stands in for
  // `lineSpacing`.
  double lineHeight = 0;
  // The runs' text as the source holds it: a run that stands for other text
  // as that text (standsFor), without the isolates the view put in.
  QString plain() const;
  bool empty() const { return runs.empty(); }
};

// Replaces the document's content with `text` in one edit: the document
// announces one change and is laid out once, whatever the number of runs.
void fillDocument(QTextDocument& document, const StyledText& text);

// A run that draws other text than the source holds there (a mark drawn for
// an invisible character, an isolate or a direction mark the view put in)
// says in its format what it stands for: `source`, nothing for one the view
// put in. Each such format is one of its own, so that the document keeps
// the run a fragment of its own and a selection can take its source whole.
void standsFor(QTextCharFormat& format, const QString& source);
// What the document's positions [start, end) stand for in the source: the
// text as drawn, but each run that stands for other text as that text (the
// whole of it when the range reaches into it), no inline image, a line
// break for each block break.
QString sourceText(const QTextDocument& document, int start, int end);
// Whether the document holds a run that stands for other text.
bool standsForOther(const QTextDocument& document);
// A run drawn in an isolate the view put around it (code, which reads left
// to right in any paragraph): the isolate's opening and closing controls
// in its text are the view's, and a selection leaves them out. Such a run
// draws every control of its source as a mark, so those are the only ones
// it holds.
void drawnInIsolate(QTextCharFormat& format);
inline constexpr char16_t kLeftToRightIsolate = 0x2066;
inline constexpr char16_t kPopDirectionalIsolate = 0x2069;

// The direction a TextEdit gives its whole content: that of its text's
// first character of a strong direction, isolates and all (an Arabic
// number counting as right to left); none where it has none.
Qt::LayoutDirection editContentDirection(const StyledText& text);
// The direction the rules of bidirectional text give a paragraph of `text`:
// that of its first strong letter outside the isolates in it (and outside
// the runs that stand for other text, a mark's); none where it has none.
Qt::LayoutDirection paragraphDirection(const StyledText& text);
// Makes the edit read `text` in its paragraph's direction: a mark of that
// direction in front, standing for nothing, where the edit's own reading
// differs (a paragraph that opens with code, which an isolate holds).
void settleDirection(StyledText& text);

// How the QML elements that fill a TextEdit's document (StyledDocument,
// StreamingFadeDocument) fill it. While the element is being built its
// properties arrive one by one and nothing is filled; once built (after
// every binding has its value, before the edit around it completes) the
// document is filled and laid out once: at the edit's width and with the
// base URL the edit's completion is about to give it, so that neither the
// completion nor the edit's first sizing lays the text out again (each
// would lay out all of it).
class DocumentFiller {
 public:
  void classBegin() { building_ = true; }
  // Fills now, unless the element is being built.
  void fill(QQuickTextDocument* target, const StyledText& text) const;
  // The element is built: fills as its edit will lay it out.
  void componentComplete(QQuickTextDocument* target, const StyledText& text);
  bool building() const { return building_; }

 private:
  bool building_ = false;
};

// In QML: StyledDocument { target: edit.textDocument; text: model.styledText }.
class StyledDocument : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QQuickTextDocument* target READ target WRITE setTarget NOTIFY targetChanged)
  Q_PROPERTY(QVariant text READ text WRITE setText NOTIFY textChanged)

 public:
  explicit StyledDocument(QObject* parent = nullptr);
  QQuickTextDocument* target() const { return target_; }
  void setTarget(QQuickTextDocument* target);
  QVariant text() const { return text_; }
  void setText(const QVariant& text);

  void classBegin() override { filler_.classBegin(); }
  void componentComplete() override;

 Q_SIGNALS:
  void targetChanged();
  void textChanged();

 private:
  void refill();
  StyledText styled() const;
  QPointer<QQuickTextDocument> target_;
  QVariant text_;
  DocumentFiller filler_;
};

}  // namespace varn::ui

Q_DECLARE_METATYPE(varn::ui::StyledText)
