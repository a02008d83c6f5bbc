#pragma once
// What the composer draws of its editing session's annotations
// (composer_editing_session.h): the draft's annotations chip, shown with a
// session that has annotations and the owner's open action, its count text,
// and the removal it asks to confirm first. Read from the composer's
// controller after every change the composer's view model hears.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace varn::ui::conversation {

class ComposerController;

class ComposerAnnotationsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool chipShown READ chipShown NOTIFY changed)
  Q_PROPERTY(QString countText READ countText NOTIFY changed)
  Q_PROPERTY(bool confirmingRemoval READ confirmingRemoval NOTIFY changed)

 public:
  // `removed`: told once the confirmed removal emptied the session's
  // annotations, which the controller does not hear of itself.
  ComposerAnnotationsModel(std::shared_ptr<ComposerController> controller, std::function<void()> removed,
                           QObject* parent = nullptr);

  bool chipShown() const;
  QString countText() const;
  bool confirmingRemoval() const { return confirmingRemoval_; }

  // The chip's tap: the owner's open action.
  Q_INVOKABLE void open();
  // The chip's remove glyph asks first; only the confirmation removes, once.
  Q_INVOKABLE void askRemove();
  Q_INVOKABLE void confirmRemove();
  Q_INVOKABLE void cancelRemove();

  void refresh() { Q_EMIT changed(); }

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<ComposerController> controller_;
  std::function<void()> removed_;
  bool confirmingRemoval_ = false;
};

}  // namespace varn::ui::conversation
