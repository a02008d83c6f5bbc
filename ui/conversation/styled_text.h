#pragma once
// Text the conversation views build themselves, run by run with character
// formats, and the QML element that puts it into a TextEdit's document. Qt
// never parses markup from agents here: every run is plain text with its
// format, an inline image is an image the views drew themselves.

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QQuickTextDocument>
#include <QPointer>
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
  QString plain() const;
  bool empty() const { return runs.empty(); }
};

// Replaces the document's content with `text` in one edit: the document
// announces one change and is laid out once, whatever the number of runs.
void fillDocument(QTextDocument& document, const StyledText& text);

// In QML: StyledDocument { target: edit.textDocument; text: model.styledText }.
class StyledDocument : public QObject {
  Q_OBJECT
  Q_PROPERTY(QQuickTextDocument* target READ target WRITE setTarget NOTIFY targetChanged)
  Q_PROPERTY(QVariant text READ text WRITE setText NOTIFY textChanged)

 public:
  explicit StyledDocument(QObject* parent = nullptr);
  QQuickTextDocument* target() const { return target_; }
  void setTarget(QQuickTextDocument* target);
  QVariant text() const { return text_; }
  void setText(const QVariant& text);

 Q_SIGNALS:
  void targetChanged();
  void textChanged();

 private:
  void refill();
  QPointer<QQuickTextDocument> target_;
  QVariant text_;
};

}  // namespace varn::ui

Q_DECLARE_METATYPE(varn::ui::StyledText)
