/*
 * Fetches, decodes and holds the pictures sent with a message, one model per square. An active
 * scene starts the preview and an open viewer starts the full image; both run through `load` and
 * land in `apply` on success or failure, while a cancelled fetch lands nowhere. Each kind has its
 * own scoped task, so restarting one leaves the other alone. The viewer's model is fed through
 * `viewerChanged`, and the strip moves matching squares across updates so that their pictures
 * survive.
 */
#include "ui/conversation/message/sent_image_models.h"

#include <QPointer>
#include <QQmlEngine>

#include "support/clock.h"
#include "support/uuid.h"
#include "surfaces/resource_channel.h"
#include "ui/conversation/composer/image_viewer_model.h"
#include "ui/conversation/decoded_image.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

// --- one square ----------------------------------------------------------------------

SentImageSquareModel::SentImageSquareModel(MessageRowRules::SentImageSquare square, double side, double radius,
                                           std::shared_ptr<surfaces::AttachmentResourceChannel> channel,
                                           std::string hostID, const ViewTasks& tasks, QObject* parent)
    : QObject(parent),
      square_(std::move(square)),
      side_(side),
      radius_(radius),
      channel_(std::move(channel)),
      hostID_(std::move(hostID)),
      tasks_(tasks) {}

SentImageSquareModel::~SentImageSquareModel() = default;

QString SentImageSquareModel::accessibilityLabel() const {
  return qs(LocalizedText{"surface.artifact", {square_.name}}.resolved());
}

QString SentImageSquareModel::identifier() const {
  if (!channel_) return {};
  return qs(MessageRowRules::sentImageIdentifier(channel_->historyImageByteCount(square_.ref), hasPreview())
                .value_or(std::string()));
}

// The scale is read when a preview request is made; setting it starts no request by itself.
void SentImageSquareModel::setDisplayScale(double scale) {
  if (scale == displayScale_) return;
  displayScale_ = scale;
  Q_EMIT displayScaleChanged();
}

// The flag is stored before the restarts because both read it. Going inactive takes the same path:
// each restart drops its task and then stops at its guard. `detailLoading_` stays set meanwhile,
// so an open viewer keeps the preview until the scene returns and the fetch starts again.
void SentImageSquareModel::setSceneActive(bool active) {
  if (active == sceneActive_) return;
  sceneActive_ = active;
  Q_EMIT sceneActiveChanged();
  restartPreview();
  if (showViewer_) restartDetail();
}

// The preview stands in only while the full image loads; once loading has ended without a picture,
// the result is a null image even if a preview is held.
QImage SentImageSquareModel::viewerImage() const {
  if (preparedDetail_) return *preparedDetail_;
  if (detailLoading_ && preparedPreview_) return *preparedPreview_;
  return {};
}

QObject* SentImageSquareModel::viewer() const { return viewer_.get(); }

void SentImageSquareModel::updateViewer() {
  if (!viewer_) return;
  viewer_->setPreparedImage(viewerImage());
  viewer_->setLoading(detailLoading_);
  viewer_->setShowingPreview(viewerShowingPreview());
}

void SentImageSquareModel::openViewer() {
  if (showViewer_) return;
  // Set before `restartDetail`, which returns at once while the viewer counts as closed.
  showViewer_ = true;
  viewer_ = std::make_unique<ImageViewerModel>(name(), std::nullopt, 1, false, false, tasks_);
  QQmlEngine::setObjectOwnership(viewer_.get(), QQmlEngine::CppOwnership);
  // The viewer is the connection's context, so the connection ends when the viewer is destroyed.
  connect(this, &SentImageSquareModel::viewerChanged, viewer_.get(), [this] { updateViewer(); });
  restartDetail();
  // Needed even after `restartDetail`, which emits nothing when it stops at its guard, for example
  // in an inactive scene.
  updateViewer();
  Q_EMIT viewerChanged();
}

void SentImageSquareModel::dismissViewer() {
  if (!showViewer_) return;
  // The fetch is dropped before the state is cleared, so no full image lands in a closed viewer.
  detailTask_ = {};
  showViewer_ = false;
  detail_.reset();
  preparedDetail_.reset();
  detailLoading_ = false;
  // The viewer's view goes with the change; the viewer outlives it, so that
  // nothing the view still draws from reads a gone model.
  std::unique_ptr<ImageViewerModel> gone = std::move(viewer_);
  Q_EMIT viewerChanged();
  if (gone) gone.release()->deleteLater();
}

void SentImageSquareModel::restartPreview() {
  previewTask_ = {};  // a scene change cancels the running fetch
  // Held bytes mean the preview has arrived and is not requested again. A failed fetch leaves them
  // empty, so the next activation tries once more.
  if (!sceneActive_ || !channel_ || bytes_) return;
  // A side of 50 at scale 1.25 is 62.5 pixels, which is requested as 63.
  const auto pixels = MessageRowRules::previewPixels(side_, displayScale_);
  if (!pixels) return;  // no size a request can carry: the placeholder stays
  previewTask_ = support::ScopedTask<void>(load(pixels));
}

void SentImageSquareModel::restartDetail() {
  detailTask_ = {};
  if (!showViewer_ || !sceneActive_ || !channel_ || detail_) return;
  if (!detailLoading_) {
    detailLoading_ = true;
    Q_EMIT viewerChanged();
  }
  detailTask_ = support::ScopedTask<void>(load(std::nullopt));
}

// Runs one fetch, of the preview when a pixel size is given and of the full image otherwise. The
// coroutine works on captured copies and reaches the square only through the guard, because the
// square may be destroyed during any wait.
support::TaskHandle<void> SentImageSquareModel::load(std::optional<std::int64_t> previewPixels) {
  return support::spawn(
      tasks_.main, [guard = QPointer<SentImageSquareModel>(this), channel = channel_, hostID = hostID_,
                    square = square_, previewPixels, clock = tasks_.clock,
                    background = tasks_.background]() -> support::Task<void> {
        const bool preview = previewPixels.has_value();
        const support::Uuid attempt = support::Uuid::random();
        const support::Instant started = clock->monotonicNow();
        std::optional<support::Bytes> bytes;
        bool failed = false;
        try {
          bytes = co_await channel->historyImage(hostID, square.ref, square.mimeType, previewPixels, attempt);
        } catch (const std::exception& error) {
          // Rethrown so that a cancelled fetch is not taken for a failed one, which would go on to
          // `apply`.
          if (support::isCancellation(error)) throw;
          failed = true;  // nothing is reported: the placeholder stays
        }
        if (support::isCancelled(co_await support::cancellationState) || !guard) co_return;
        if (failed || !bytes) {
          // An empty result still has to be applied: for the full image it ends the loading state.
          guard->apply(preview, {});
          co_return;
        }
        std::optional<QImage> image = co_await decodeImageForDisplay(*bytes, background);
        // Asked again because decoding is a second wait, during which the scene may hide or the
        // square may go.
        if (support::isCancelled(co_await support::cancellationState) || !guard) co_return;
        guard->apply(preview, Fetched{std::move(bytes), std::move(image)});
        channel->historyImageApplied(square.ref, attempt, preview, clock->monotonicNow() - started);
      });
}

void SentImageSquareModel::apply(bool preview, Fetched fetched) {
  if (preview) {
    bytes_ = std::move(fetched.bytes);
    preparedPreview_ = std::move(fetched.image);
    Q_EMIT previewChanged();
    // The viewer may be showing the preview in place of the full image, so it must hear of this
    // one too.
    if (detailLoading_) Q_EMIT viewerChanged();
    return;
  }
  detail_ = std::move(fetched.bytes);
  preparedDetail_ = std::move(fetched.image);
  detailLoading_ = false;
  Q_EMIT viewerChanged();
}

// --- the strip ------------------------------------------------------------------------

SentImageStripModel::SentImageStripModel(std::shared_ptr<surfaces::AttachmentResourceChannel> channel,
                                         std::string hostID, const ViewTasks& tasks, QObject* parent)
    : QObject(parent), channel_(std::move(channel)), hostID_(std::move(hostID)), tasks_(tasks) {}

SentImageStripModel::~SentImageStripModel() = default;

void SentImageStripModel::update(const renderer::UserSentImageLayout& layout,
                                 const std::vector<renderer::FileThumbModel>& thumbs) {
  auto inputs = MessageRowRules::sentImageSquares(layout, thumbs);
  if (inputs == inputs_ && layout.side == side_ && layout.gap == gap_) return;
  // Models that find no match die with this vector on return, after `changed` has been emitted.
  std::vector<std::unique_ptr<SentImageSquareModel>> previous = std::move(squares_);
  squares_.clear();
  for (const auto& square : inputs) {
    // A square keeps its fetched preview while it shows the same image.
    auto kept = std::find_if(previous.begin(), previous.end(), [&](const auto& model) {
      // Models already taken are null here, so two equal squares get two different models.
      return model && model->input() == square && model->side() == layout.side && model->radius() == layout.radius;
    });
    if (kept != previous.end()) {
      squares_.push_back(std::move(*kept));
      continue;
    }
    auto model = std::make_unique<SentImageSquareModel>(square, layout.side, layout.radius, channel_, hostID_, tasks_);
    QQmlEngine::setObjectOwnership(model.get(), QQmlEngine::CppOwnership);
    squares_.push_back(std::move(model));
  }
  inputs_ = std::move(inputs);
  side_ = layout.side;
  gap_ = layout.gap;
  Q_EMIT changed();
}

QVariantList SentImageStripModel::squares() const {
  QVariantList list;
  for (const auto& square : squares_) list.push_back(QVariant::fromValue(static_cast<QObject*>(square.get())));
  return list;
}

}  // namespace varn::ui::conversation
