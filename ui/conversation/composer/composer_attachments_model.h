#pragma once
// What the composer's staged attachments draw (composer_attachment_controller.h):
// the strip of their cards while the input has focus, each with its preview
// tile, its state and its retry, and the count button of the tool row.
// Read from the composer's controller after every change the composer's
// view model hears, in two steps: `follow` takes the new state, `tell`
// tells the card (a tile no longer shown is let go only then).

#include <QObject>
#include <QString>
#include <QVariantList>
#include <memory>
#include <string>
#include <vector>

#include "ui/conversation/composer/attachment_strip_model.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class ComposerController;

class ComposerAttachmentsModel : public QObject {
  Q_OBJECT
  // The staged attachments while focused: {id, tile, stateText, retryOffered,
  // retryEnabled, hint}; `tile` is the preview's one-cell
  // `AttachmentStripModel`, kept while the attachment stays staged and the
  // input keeps its focus.
  Q_PROPERTY(QVariantList staged READ staged NOTIFY stagedChanged)
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(QString countLabel READ countLabel NOTIFY changed)

 public:
  // `tasks`: where the tiles fetch (the interface thread) and decode (the
  // background) their previews.
  ComposerAttachmentsModel(std::shared_ptr<ComposerController> controller, ViewTasks tasks, QObject* parent = nullptr);
  ~ComposerAttachmentsModel() override;

  QVariantList staged() const { return staged_; }
  int count() const;
  QString countLabel() const;

  Q_INVOKABLE void remove(const QString& id);
  Q_INVOKABLE void retry(const QString& id);
  // The count button: the input takes the focus, which brings the strip back.
  Q_INVOKABLE void focusFromCount();

  void follow();
  void tell();

 Q_SIGNALS:
  void changed();
  // Told apart from `changed`: a list that did not change keeps its
  // delegates (and a press on one of them) across other changes.
  void stagedChanged();

 private:
  // One preview tile per staged attachment while focused, in list order; a
  // tile stays while its attachment (by id, in order) and its source stay.
  struct Tile {
    std::string id;
    std::unique_ptr<AttachmentStripModel> strip;
  };
  // Returns the tiles no longer shown.
  std::vector<Tile> followTiles();
  QVariantList computeStaged() const;

  std::shared_ptr<ComposerController> controller_;
  ViewTasks tasks_;
  std::vector<Tile> tiles_;
  AttachmentSource tileSource_;  // the source the tiles in `tiles_` were made with
  // The tiles that went, alive until the card has the new list.
  std::vector<Tile> retired_;
  QVariantList staged_;
  bool stagedMoved_ = false;
};

}  // namespace varn::ui::conversation
