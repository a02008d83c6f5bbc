// The composer's accessories on screens of their own: the image viewer
// showing a picture, the viewer with nothing to show (its missing state),
// and the annotation sheet over a draft's two annotations, on its list and
// on one annotation's comment. The picture is handed over decoded, as a caller that holds the
// bitmap does, so that every grab shows it whatever the decoder's pace;
// decoding bytes off the interface thread is the view model's own test's.
#include <QImage>
#include <QPainter>

#include <memory>
#include <optional>
#include <string>

#include "ui/conversation/composer/annotation_sheet_model.h"
#include "ui/conversation/composer/image_viewer_model.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using namespace varn::ui::conversation;

// A picture of the fixture: sky, a hill and a sun.
QImage picture() {
  QImage image(640, 400, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(image.rect(), QColor(0x6f, 0xa8, 0xdc));
  painter.setBrush(QColor(0x4c, 0x8c, 0x4a));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QRectF(-160, 240, 960, 420));
  painter.setBrush(QColor(0xf6, 0xc9, 0x4a));
  painter.drawEllipse(QRectF(460, 60, 96, 96));
  painter.end();
  return image;
}

ViewsScreenModels viewerModels(ViewsHost& host, QImage prepared, QString name) {
  ViewsScreenModels models;
  ImageViewerModel* viewer = models.expose(
      "imageViewerModel",
      std::make_unique<ImageViewerModel>(std::move(name), std::nullopt, 1, false, false, host.tasks()));
  if (!prepared.isNull()) viewer->setPreparedImage(std::move(prepared));
  return models;
}

// The draft's editing session keeps its saves in memory: the sheet's saves
// reach it and go no further.
ViewsScreenModels annotationSheetModels(ViewsHost& host, bool editing) {
  ViewsScreenModels models;
  auto editor = ComposerEditingSession::make(
      domain::ConversationKey{"host-1", "agent-prose"}, [](session::ComposerDraft) -> support::Task<void> { co_return; },
      host.tasks().main, std::shared_ptr<support::Clock>(host.tasks().clock, [](support::Clock*) {}));
  const domain::ConversationAnnotation first{support::Uuid::random(), "m2",
                                             "the timeline jumps when an older page loads",
                                             "Does this also happen while a reply streams?"};
  const domain::ConversationAnnotation second{support::Uuid::random(), "m2", "I'll do this in four steps", ""};
  editor->setAnnotations({first, second});
  models.expose("annotationSheetModel", std::make_unique<ComposerAnnotationSheetModel>(
                                            editor, editing ? std::optional(first) : std::nullopt, host.tasks()));
  return models;
}

}  // namespace

void registerAccessoryScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{"image-viewer", "the image viewer showing a picture", 560, 520,
                           "ImageViewerScreen.qml",
                           [](ViewsHost& host) { return viewerModels(host, picture(), "hillside.png"); }});
  registry.add(ViewsScreen{"image-viewer-missing", "the image viewer with no image to show", 560, 520,
                           "ImageViewerScreen.qml",
                           [](ViewsHost& host) { return viewerModels(host, QImage(), "notes.png"); }});
  registry.add(ViewsScreen{"annotation-sheet", "the annotation sheet over a draft's two annotations", 520, 560,
                           "AnnotationSheetScreen.qml",
                           [](ViewsHost& host) { return annotationSheetModels(host, false); }});
  registry.add(ViewsScreen{"annotation-sheet-editing", "the annotation sheet on one annotation's comment", 520, 560,
                           "AnnotationSheetScreen.qml",
                           [](ViewsHost& host) { return annotationSheetModels(host, true); }});
}

}  // namespace varn::ui::testing
