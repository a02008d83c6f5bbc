#pragma once
// Draws one streamed paragraph with its batches fading in. Each batch's
// characters go from opacity 0 to 1 in a straight line over 0.435 s from its
// arrival; a 16 ms precise timer redraws until the newest batch is done (28
// frames), then drawing stops. No frame is drawn while the text's item is
// out of sight (ui/theme/shown_watch.h); the frame of the moment it comes
// back is. A capture phase draws instead one still frame at that phase of
// the newest batch. Times are the environment clock's wall time. In
// QML:
//   StreamingFadeDocument { target: edit.textDocument; text: ...; batches: ... }

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QTimer>
#include <QVariant>

#include <optional>
#include <vector>

#include "renderer/streaming_text_fade.h"
#include "ui/conversation/styled_text.h"
#include "ui/theme/shown_watch.h"

namespace varn::ui {

class ConversationEnvironment;

class StreamingFadeDocument : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QObject* environment READ environment WRITE setEnvironment NOTIFY environmentChanged)
  Q_PROPERTY(QQuickTextDocument* target READ target WRITE setTarget NOTIFY targetChanged)
  Q_PROPERTY(QVariant text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QVariantList batches READ batches WRITE setBatches NOTIFY batchesChanged)
  Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)

 public:
  explicit StreamingFadeDocument(QObject* parent = nullptr);

  QObject* environment() const;
  void setEnvironment(QObject* environment);
  QQuickTextDocument* target() const { return target_; }
  void setTarget(QQuickTextDocument* target);
  QVariant text() const { return text_; }
  void setText(const QVariant& text);
  QVariantList batches() const { return batchList_; }
  void setBatches(const QVariantList& batches);
  bool animating() const { return timer_.isActive(); }

  // The text as drawn at `now`: each batch's characters with their opacity.
  static StyledText frame(const StyledText& text, const std::vector<renderer::StreamingTextFade::Batch>& batches,
                          support::Date now);

  // Draws the frame of the clock's current time (the timer calls it).
  Q_INVOKABLE void drawFrame();

  void classBegin() override { filler_.classBegin(); }
  void componentComplete() override;

 Q_SIGNALS:
  void environmentChanged();
  void targetChanged();
  void textChanged();
  void batchesChanged();
  void animatingChanged();

 private:
  void restart();
  // The frame of the clock's current time; stops the timer after the last.
  StyledText currentFrame();
  QPointer<ConversationEnvironment> environment_;
  QPointer<QQuickTextDocument> target_;
  QVariant text_;
  QVariantList batchList_;
  std::vector<renderer::StreamingTextFade::Batch> batches_;
  QTimer timer_;
  ShownWatch seen_;  // the text's item
  DocumentFiller filler_;
};

}  // namespace varn::ui
