#include "ui/conversation/styled_text.h"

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

namespace varn::ui {

QString StyledText::plain() const {
  QString out;
  for (const StyledRun& run : runs) {
    if (!run.image) out += run.text;
  }
  return out;
}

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
  int images = 0;
  for (const StyledRun& run : text.runs) {
    static_cast<void>(run.format == other);
    if (run.image) {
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
    cursor.insertText(run.text, run.format);
  }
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
