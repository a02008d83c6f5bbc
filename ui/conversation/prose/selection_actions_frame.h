#pragma once
// Where a prose label's selection shows its actions (ProseSelectionActions
// .qml, this item's child): in the window over everything the screen draws
// (under its popups and sheets; in a popup that holds the label, over the
// rest of the popup), clear of the selected words, as
// MessageTextSelection::actionsPlace puts them. The room it would rather
// stand in is what the nearest ancestor of the label with a `selectionRoom`
// (a rect in its own coordinates) leaves in sight of the rows (the
// timeline's list above what covers its foot), else the window.
//
// It follows the label, the selection and each ancestor of the label as
// they move, placed again at each move, and goes out of sight while the
// selection stands outside that room or the label does not show.
//   new SelectionActionsFrame(*label, *actions);  // by the label's setup
// Main thread only.

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>

#include <vector>

namespace varn::ui::conversation {

class SelectionActionsFrame : public QQuickItem {
  Q_OBJECT

 public:
  // The frame of `label` (a prose label's TextEdit), in its window's content
  // item or its popup; `actions` (the actions' item, made for it) becomes
  // its child.
  SelectionActionsFrame(QQuickItem& label, QQuickItem& actions);
  ~SelectionActionsFrame() override;

  // Its place among its siblings: above them.
  static constexpr double kStacking = 1000000;

 private Q_SLOTS:
  void moved();

 private:
  void follow();
  void place();

  QPointer<QQuickItem> label_;
  QPointer<QQuickItem> actions_;
  QPointer<QQuickItem> room_;
  std::vector<QMetaObject::Connection> followed_;
};

}  // namespace varn::ui::conversation
