#pragma once
// How a view hands a shown text's marks to its drawing (ui/theme/marked_text.h):
// every span of a `ShownText` (shown_text_rules.h) that draws something (a
// control's mark, a fold, a pile's count, a look-alike letter's mark, the
// U+FFFD of an invalid byte; not a line break that stands for another) is a
// mark, handed over as its UTF-16 range in the flat list QML reads
// ([begin, end, ...]). A label draws them with `MarkedText`; a TextEdit the
// user selects in fills its document with `MarkedDocument`:
//
//     TextEdit { id: edit; textFormat: TextEdit.PlainText; readOnly: true
//                MarkedDocument { target: edit.textDocument; text: model.previewText; marks: model.previewMarks } }
//
// A TextEdit of a host's text shown as it stands (a folded context
// block's) fills its document with `PiledDocument`, which draws each pile
// of stacked marks as four and one mark for the rest, standing for the
// marks it folds, so that its copy (ConversationEnvironment.copySource)
// takes them:
//
//     TextEdit { id: edit; textFormat: TextEdit.PlainText; readOnly: true
//                PiledDocument { target: edit.textDocument; source: rawText } }
//
// Main thread only for the element; the functions anywhere.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickTextDocument>
#include <QString>
#include <QTextCharFormat>
#include <QVariant>

#include <string_view>

#include "ui/conversation/shown_text_rules.h"
#include "ui/conversation/styled_text.h"

namespace varn::ui::conversation {

// The marks of `shown` as UTF-16 ranges of its text.
QList<int> shownMarks(const ShownText& shown);

// A text in runs: the marks' in the mark format, the rest in `plain`.
StyledText markedRuns(const QString& text, const QVariant& marks, const QTextCharFormat& plain = {});

// Appends `source` to `text` as `options` draw it (code and commands: every
// invisible format character and look-alike letter a mark): each mark a run
// of its own in `format` on the mark tint, standing for the source's own
// text (standsFor: a copy takes it), the rest in `format`.
void appendShown(StyledText& text, std::string_view source, const QTextCharFormat& format,
                 const ShownTextOptions& options = {.marks = ShownMarks::formatCharacters});
// What code and commands in a reply draw: their marks, and a pile of
// stacked marks as four and one mark for the rest.
inline constexpr ShownTextOptions kShownCode{.marks = ShownMarks::formatCharacters, .stackedMarks = true};
// Appends prose: as it stands, but for its piles of stacked marks, each
// drawn as four and one mark for the rest that stands for them.
void appendPiles(StyledText& text, std::string_view source, const QTextCharFormat& format);
// A host's text in one run as it stands, but for its piles of stacked
// marks (appendPiles).
StyledText piledRuns(const QString& text);

// In QML: fills a TextEdit's document with a shown text, its marks on the
// mark tint.
class MarkedDocument : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QQuickTextDocument* target READ target WRITE setTarget NOTIFY targetChanged)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QVariant marks READ marks WRITE setMarks NOTIFY marksChanged)

 public:
  explicit MarkedDocument(QObject* parent = nullptr);
  QQuickTextDocument* target() const { return target_; }
  void setTarget(QQuickTextDocument* target);
  QString text() const { return text_; }
  void setText(const QString& text);
  QVariant marks() const { return marks_; }
  void setMarks(const QVariant& marks);

  void classBegin() override { filler_.classBegin(); }
  void componentComplete() override;

 Q_SIGNALS:
  void targetChanged();
  void textChanged();
  void marksChanged();

 private:
  void refill();
  QPointer<QQuickTextDocument> target_;
  QString text_;
  QVariant marks_;
  DocumentFiller filler_;
};

// In QML: fills a TextEdit's document with a host's text (`source`) as
// `piledRuns` draws it.
class PiledDocument : public StyledDocument {
  Q_OBJECT
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)

 public:
  using StyledDocument::StyledDocument;
  QString source() const { return source_; }
  void setSource(const QString& source);

 Q_SIGNALS:
  void sourceChanged();

 private:
  QString source_;
};

}  // namespace varn::ui::conversation
