#pragma once
// Holds a ListView's cache buffer at nothing while rows arrive, as the QML
// type `DeferredCacheBuffer` of module "Varn.Conversation": the frame after
// rows come in (a card opened, its content answered, a hunk unfolded) makes
// only the rows in sight, and the view asks for the rows of its buffer
// beyond the window once that frame's layout is done, which the engine's
// incubator makes between the frames after it. Left alone, a view makes
// the rows of its buffer in the same frame as those in sight, and a long
// hunk's rows there are half as many again, none of them shown. Before rows
// leave, the incubator finishes the row it is making: a view whose requested
// row is removed unmade never asks for its buffer's rows again.
//
//   ListView { id: list; DeferredCacheBuffer { view: list; model: list.model } }
//
// The buffer given back is the view's own (its cacheBuffer as first seen).
// Main thread only.

#include <QAbstractItemModel>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

#include <vector>

class QQuickWindow;

namespace varn::ui::conversation {

class DeferredCacheBuffer : public QObject {
  Q_OBJECT
  Q_PROPERTY(QQuickItem* view READ view WRITE setView NOTIFY viewChanged)
  Q_PROPERTY(QAbstractItemModel* model READ model WRITE setModel NOTIFY modelChanged)

 public:
  explicit DeferredCacheBuffer(QObject* parent = nullptr);
  ~DeferredCacheBuffer() override;

  QQuickItem* view() const { return view_; }
  void setView(QQuickItem* view);
  QAbstractItemModel* model() const { return model_; }
  void setModel(QAbstractItemModel* model);

 Q_SIGNALS:
  void viewChanged();
  void modelChanged();

 private:
  // The buffer held at nothing until the next frame's layout is done.
  void hold();
  void release();
  void frameDone();
  void finishBuffer();
  void watchWindow();

  QPointer<QQuickItem> view_;
  QPointer<QAbstractItemModel> model_;
  QPointer<QQuickWindow> window_;
  QMetaObject::Connection windowChange_;
  QMetaObject::Connection frame_;
  std::vector<QMetaObject::Connection> modelConnections_;
  bool holding_ = false;
  int buffer_ = -1;  // the view's own, once seen
};

}  // namespace varn::ui::conversation
