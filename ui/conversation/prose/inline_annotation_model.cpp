/*
 * Holds what the popover shows and where it attaches, and leaves each decision to the pure
 * functions of inline_annotation. Geometry, taps and link activations write the state; the texts
 * and the arrow's edge are worked out from it at each read. A tap has to be reported before the
 * link it activates, because activate() judges the stored tap by its age. One signal,
 * selectionChanged, covers the selection, the anchor and the edge.
 */
#include "ui/conversation/prose/inline_annotation_model.h"

#include "support/visit.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_services.h"

namespace varn::ui {

InlineAnnotationModel::InlineAnnotationModel(QObject* parent) : QObject(parent) {}

QObject* InlineAnnotationModel::environment() const { return environment_; }

// An object of another type casts to null and so clears the environment.
void InlineAnnotationModel::setEnvironment(QObject* environment) {
  auto* value = qobject_cast<ConversationEnvironment*>(environment);
  if (value == environment_) return;
  environment_ = value;
  Q_EMIT environmentChanged();
}

// The selection is an index, so it survives a new list only while it is in range: index 2 with two
// annotations left becomes -1. Both signals are sent because the shown texts are read out of the
// list.
void InlineAnnotationModel::setAnnotations(const QVariantList& annotations) {
  annotations_ = annotations;
  if (selected_ >= annotations_.size()) selected_ = -1;
  Q_EMIT annotationsChanged();
  Q_EMIT selectionChanged();
}

QString InlineAnnotationModel::selectedText() const {
  return selected_ < 0 ? QString() : annotations_.value(selected_).toMap().value("selectedText").toString();
}

QString InlineAnnotationModel::comment() const {
  return selected_ < 0 ? QString() : annotations_.value(selected_).toMap().value("comment").toString();
}

// Without an environment the layout counts as left to right.
inline_annotation::ArrowEdge InlineAnnotationModel::edge() const {
  const bool rightToLeft = environment_ && environment_->rightToLeft();
  return inline_annotation::arrowEdge(width_, anchor_, midpoint_, rightToLeft);
}

bool InlineAnnotationModel::opensUpwards() const { return edge() == inline_annotation::ArrowEdge::bottom; }

QString InlineAnnotationModel::arrowEdge() const {
  switch (edge()) {
    case inline_annotation::ArrowEdge::top:
      return QStringLiteral("top");
    case inline_annotation::ArrowEdge::leading:
      return QStringLiteral("leading");
    case inline_annotation::ArrowEdge::bottom:
      return QStringLiteral("bottom");
    case inline_annotation::ArrowEdge::trailing:
      return QStringLiteral("trailing");
  }
  return QStringLiteral("top");
}

support::Instant InlineAnnotationModel::now() const {
  return environment_ ? environment_->services().clock->monotonicNow() : support::ContinuousClock::now();
}

void InlineAnnotationModel::setGeometry(double width, double height, bool inScrollArea, double boundsY,
                                        double boundsHeight) {
  width_ = width;
  height_ = height;
  // Outside a scroll area the bounds are dropped, whatever their values, and the midpoint becomes
  // 0.5.
  midpoint_ = inline_annotation::viewportMidpoint(
      height, inScrollArea ? std::optional(inline_annotation::BlockRect{boundsY, boundsHeight}) : std::nullopt);
  Q_EMIT selectionChanged();
}

// A block without a size yields no anchor, and the earlier anchor and tap time stay.
void InlineAnnotationModel::tap(double x, double y) {
  const auto anchor = inline_annotation::tapAnchor(width_, height_, x, y);
  if (!anchor) return;
  tapped_ = *anchor;
  anchor_ = *anchor;
  lastTap_ = now();
  Q_EMIT selectionChanged();
}

bool InlineAnnotationModel::activate(const QString& link) {
  const auto activation = inline_annotation::activation(link.toStdString(), static_cast<std::size_t>(annotations_.size()));
  return std::visit(support::Overloaded{
                        [](const inline_annotation::PassOn&) { return false; },
                        [](const inline_annotation::Swallow&) { return true; },
                        [&](const inline_annotation::Select& select) {
                          // The anchor is settled before the signal, so a reader of
                          // selectionChanged sees the new place together with the new annotation.
                          anchor_ = inline_annotation::settledAnchor(tapped_, lastTap_, now());
                          // The index is below the count passed in above, so it names an entry of
                          // annotations_.
                          selected_ = static_cast<int>(select.index);
                          Q_EMIT selectionChanged();
                          return true;
                        },
                    },
                    activation);
}

// A second dismissal sends no signal; the anchor keeps its place.
void InlineAnnotationModel::dismiss() {
  if (selected_ < 0) return;
  selected_ = -1;
  Q_EMIT selectionChanged();
}

}  // namespace varn::ui
