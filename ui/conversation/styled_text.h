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
  QString plain() const;
  bool empty() const { return runs.empty(); }
};

// Replaces the document's content with `text` in one edit: the document
// announces one change and is laid out once, whatever the number of runs.
void fillDocument(QTextDocument& document, const StyledText& text);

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
