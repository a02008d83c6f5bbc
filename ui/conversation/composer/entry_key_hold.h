#pragma once
// The keys typed while a field's focus is on its way, as the QML type
// `EntryKeyHold`: while `holding`, every key event that reaches the item's
// window while no text field there has the focus is held, in order (at most
// `kMostHeld`; later ones go as they would have); once the hold ends, the
// held keys are handed to the window again, after the events before them
// and before any that come meanwhile, and reach what has the focus then
// (nothing: they go, as they would have). The composer's card holds the
// keys of its entry focus with it, so that a user who types as the screen
// comes on loses none. Interface thread only.

#include <QPointer>
#include <QQuickItem>

#include <cstddef>
#include <memory>
#include <vector>

class QKeyEvent;
class QQuickWindow;

namespace varn::ui::conversation {

class EntryKeyHold : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(bool holding READ holding WRITE setHolding NOTIFY holdingChanged)
  // How many key events it holds now.
  Q_PROPERTY(int held READ held NOTIFY heldChanged)

 public:
  static constexpr std::size_t kMostHeld = 256;

  explicit EntryKeyHold(QQuickItem* parent = nullptr);
  ~EntryKeyHold() override;

  bool holding() const { return holding_; }
  void setHolding(bool holding);
  int held() const { return static_cast<int>(held_.size()); }

 Q_SIGNALS:
  void holdingChanged();
  void heldChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void watch(QQuickWindow* window);
  // Whether a text field of the window has the focus (it takes the keys).
  bool fieldFocused() const;
  void release();

  QPointer<QQuickWindow> window_;
  bool holding_ = false;
  bool releaseQueued_ = false;
  bool releasing_ = false;
  std::vector<std::unique_ptr<QKeyEvent>> held_;
};

}  // namespace varn::ui::conversation
