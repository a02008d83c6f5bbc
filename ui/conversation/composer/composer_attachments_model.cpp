/*
 * Mirrors the controller's staged attachments into a list of maps for QML, each with a preview
 * tile that is reused while its attachment stays. `follow` first matches the tiles to the staged
 * list and then builds the maps from them, noting whether the list differs. `tell` emits the
 * signals and afterwards destroys the tiles that went. The list holds plain pointers to tiles
 * owned here, which is why a tile must outlive the list that names it.
 */
#include "ui/conversation/composer/composer_attachments_model.h"

#include <QQmlEngine>
#include <QVariantMap>

#include <algorithm>
#include <utility>

#include "ui/conversation/composer/attachment_rules.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

ComposerAttachmentsModel::ComposerAttachmentsModel(std::shared_ptr<ComposerController> controller, ViewTasks tasks,
                                                   QObject* parent)
    : QObject(parent), controller_(std::move(controller)), tasks_(std::move(tasks)) {
  // The tiles come first because `computeStaged` reads them by index. Nothing can be retired yet,
  // so the returned list is dropped.
  followTiles();
  staged_ = computeStaged();
}

ComposerAttachmentsModel::~ComposerAttachmentsModel() = default;

void ComposerAttachmentsModel::follow() {
  // The tiles that went stay alive until the card has the new list.
  std::vector<Tile> retired = followTiles();
  // Added to what is already waiting, since `follow` may run more than once before a `tell`.
  for (auto& tile : retired) retired_.push_back(std::move(tile));
  QVariantList now = computeStaged();
  // The tile pointers are compared too, so a replaced tile counts as a change even when all texts
  // are the same.
  if (now != staged_) {
    staged_ = std::move(now);
    stagedMoved_ = true;
  }
}

void ComposerAttachmentsModel::tell() {
  Q_EMIT changed();
  // The flag gathers the changes of all `follow` calls since the last `tell` and is cleared as it
  // is read.
  if (std::exchange(stagedMoved_, false)) Q_EMIT stagedChanged();
  // Must stay after the signals: until `stagedChanged` has been handled, delegates may still use
  // the old tiles.
  retired_.clear();
}

std::vector<ComposerAttachmentsModel::Tile> ComposerAttachmentsModel::followTiles() {
  std::vector<Tile> kept = std::move(tiles_);
  tiles_.clear();
  const auto& in = controller_->inputs();
  const AttachmentSource source{in.attachmentChannel, in.attachmentHostID, std::string(AttachmentStrip::kOutboxEcosystem)};
  std::vector<Tile> retired;
  // Tiles fetched through another channel or for another host start again.
  if (source.channel != tileSource_.channel || source.hostID != tileSource_.hostID) {
    tileSource_ = source;
    // With `kept` emptied, the matching below finds nothing and every tile is made anew from the
    // new source.
    retired = std::move(kept);
    kept.clear();
  }
  // The cards show only while the input has focus; a card that goes takes
  // its tile's load with it.
  if (!controller_->field().focused()) {
    for (auto& tile : kept) retired.push_back(std::move(tile));
    return retired;
  }
  for (const auto& attachment : controller_->attachments().staged()) {
    // A tile already taken has a null `strip` and is passed over, so two attachments with the same
    // id get two different tiles.
    auto found = std::find_if(kept.begin(), kept.end(),
                              [&](const Tile& tile) { return tile.strip && tile.id == attachment.id; });
    std::unique_ptr<AttachmentStripModel> strip;
    if (found != kept.end()) {
      strip = std::move(found->strip);
    } else {
      strip = std::make_unique<AttachmentStripModel>(source, AttachmentLoadState::loading, true, tasks_);
      // The `unique_ptr` is the owner; this keeps the QML engine's garbage collector from deleting
      // the strip as well.
      QQmlEngine::setObjectOwnership(strip.get(), QQmlEngine::CppOwnership);
    }
    // Reused tiles are updated too, so an attachment whose details changed under the same id is
    // shown as it is now.
    strip->update({ComposerAttachments::previewItem(attachment)});
    tiles_.push_back(Tile{attachment.id, std::move(strip)});
  }
  for (auto& tile : kept) {
    // What still has a strip was matched by no attachment: kept a, b, c with a, c staged retires
    // b.
    if (tile.strip) retired.push_back(std::move(tile));
  }
  return retired;
}

QVariantList ComposerAttachmentsModel::computeStaged() const {
  QVariantList out;
  if (!controller_->field().focused()) return out;  // the strip shows only while the input has focus
  const auto& in = controller_->inputs();
  const bool hasRetry = static_cast<bool>(in.onRetryAttachment);
  const auto staged = controller_->attachments().staged();
  for (std::size_t i = 0; i < staged.size(); ++i) {
    const auto& attachment = staged[i];
    QVariantMap map;
    map["id"] = qs(attachment.id);
    // Index `i` fits because `followTiles` makes one tile per staged attachment in the same order.
    // Should the staged list have grown since, the extra entries get a null tile.
    map["tile"] = QVariant::fromValue(i < tiles_.size() ? static_cast<QObject*>(tiles_[i].strip.get()) : nullptr);
    map["stateText"] = keyText(ComposerAttachments::stateLabelKey(attachment.state));
    map["retryOffered"] = ComposerAttachments::retryOffered(attachment, hasRetry);
    map["retryEnabled"] = ComposerAttachments::retryEnabled(in.isOffline, in.capabilities);
    const auto hint = ComposerAttachments::hintKey(attachment, hasRetry, in.isOffline, in.capabilities);
    map["hint"] = hint ? keyText(*hint) : QString();
    out.push_back(map);
  }
  return out;
}

// Counts without regard to focus, so the number stays right while the strip is hidden and
// `staged_` is empty.
int ComposerAttachmentsModel::count() const { return static_cast<int>(controller_->attachments().staged().size()); }

QString ComposerAttachmentsModel::countLabel() const {
  return qs(LocalizedText{"attachment.count", {static_cast<std::int64_t>(count())}}.resolved());
}

// These actions go straight to the attachment controller and leave `staged_` alone; it catches up
// at the next `follow`.
void ComposerAttachmentsModel::remove(const QString& id) { controller_->attachments().removeAttachment(us(id)); }
void ComposerAttachmentsModel::retry(const QString& id) { controller_->attachments().retryAttachment(us(id)); }
void ComposerAttachmentsModel::focusFromCount() { controller_->attachments().focusFromAttachmentCount(); }

}  // namespace varn::ui::conversation
