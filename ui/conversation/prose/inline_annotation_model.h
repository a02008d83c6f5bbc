#pragma once
// The annotation popover of one settled prose block: the annotations its
// reference links may name (number n is the n-th), the annotation shown, and
// where the popover attaches with its arrow's edge. Taps move the anchor
// only; a valid reference link opens the popover on its annotation; the
// platform's dismissal closes it. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>

#include "support/clock.h"
#include "ui/conversation/prose/inline_annotation_rules.h"

namespace varn::ui {

class ConversationEnvironment;

class InlineAnnotationModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* environment READ environment WRITE setEnvironment NOTIFY environmentChanged)
  // {selectedText, comment} maps, in the message's order.
  Q_PROPERTY(QVariantList annotations READ annotations WRITE setAnnotations NOTIFY annotationsChanged)
  Q_PROPERTY(int selected READ selected NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)
  Q_PROPERTY(QString comment READ comment NOTIFY selectionChanged)
  Q_PROPERTY(double anchorX READ anchorX NOTIFY selectionChanged)
  Q_PROPERTY(double anchorY READ anchorY NOTIFY selectionChanged)
  Q_PROPERTY(QString arrowEdge READ arrowEdge NOTIFY selectionChanged)
  // The popover stands over its anchor (its arrow on its bottom edge).
  Q_PROPERTY(bool opensUpwards READ opensUpwards NOTIFY selectionChanged)

 public:
  explicit InlineAnnotationModel(QObject* parent = nullptr);

  QObject* environment() const;
  void setEnvironment(QObject* environment);
  QVariantList annotations() const { return annotations_; }
  void setAnnotations(const QVariantList& annotations);
  int selected() const { return selected_; }
  QString selectedText() const;
  QString comment() const;
  double anchorX() const { return anchor_.x; }
  double anchorY() const { return anchor_.y; }
  QString arrowEdge() const;
  bool opensUpwards() const;

  // The block's size and, inside a scroll area, that area's visible bounds
  // in the block's coordinates, as they change (the visible midpoint picks
  // the arrow's edge); 0.5 outside one.
  Q_INVOKABLE void setGeometry(double width, double height, bool inScrollArea, double boundsY, double boundsHeight);
  // A tap in the block's coordinates.
  Q_INVOKABLE void tap(double x, double y);
  // A link activated in the block: true when it was this popover's to
  // handle (a reference, valid or not); false for a link to pass on.
  Q_INVOKABLE bool activate(const QString& link);
  Q_INVOKABLE void dismiss();

 Q_SIGNALS:
  void environmentChanged();
  void annotationsChanged();
  void selectionChanged();

 private:
  support::Instant now() const;
  inline_annotation::ArrowEdge edge() const;
  QPointer<ConversationEnvironment> environment_;
  QVariantList annotations_;
  int selected_ = -1;
  double width_ = 0;
  double height_ = 0;
  double midpoint_ = 0.5;
  inline_annotation::UnitPoint anchor_;
  inline_annotation::UnitPoint tapped_;
  std::optional<support::Instant> lastTap_;
};

}  // namespace varn::ui
