#include "ui/conversation/styled_text.h"

#include <QQuickTextDocument>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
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
  int images = 0;
  for (const StyledRun& run : text.runs) {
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
  cursor.endEditBlock();
}

StyledDocument::StyledDocument(QObject* parent) : QObject(parent) {}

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

void StyledDocument::refill() {
  if (!target_ || !target_->textDocument()) return;
  fillDocument(*target_->textDocument(), text_.canConvert<StyledText>() ? text_.value<StyledText>() : StyledText{});
}

}  // namespace varn::ui
