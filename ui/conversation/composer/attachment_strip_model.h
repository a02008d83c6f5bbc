#pragma once
// The attachments of a message (or a draft, or a queued input) as a grid of
// cells: one or two columns, one label for the grid from two items on. A
// cell of an image type (or of no type) loads the attachment's bytes through
// the channel, once, when it comes on screen and may load; it shows a
// loading card until then, the image when the bytes decode, and otherwise a
// placeholder with a symbol for the file's kind. A cell of another type is a
// placeholder and never loads. A tap on a loaded image opens the viewer.
//
// The bytes are decoded off the interface thread (`decodeImageForDisplay`):
// the cell stays loading until the picture is ready. A cell the strip no
// longer shows writes nothing. Main thread only.

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/enum_names.h"
#include "support/task_handle.h"
#include "ui/conversation/composer/attachment_rules.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/conversation/view_tasks.h"

namespace varn::surfaces {
class AttachmentResourceChannel;
}

namespace varn::ui::conversation {

class ImageViewerModel;

// Where a strip's cells fetch from.
struct AttachmentSource {
  std::shared_ptr<surfaces::AttachmentResourceChannel> channel;  // none: nothing loads
  std::string hostID;
  std::string ecosystem;
};

VARN_ENUM(AttachmentLoadState, loading, loaded, failed)

class AttachmentCellModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString ref READ ref CONSTANT)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QList<int> nameMarks READ nameMarks NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)
  // "image", "loading" or "placeholder".
  Q_PROPERTY(QString content READ content NOTIFY changed)
  // The same as finished values: which of the three the cell shows.
  Q_PROPERTY(bool showsImage READ showsImage NOTIFY changed)
  Q_PROPERTY(bool showsLoading READ showsLoading NOTIFY changed)
  Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY changed)
  Q_PROPERTY(QString placeholderGlyph READ placeholderGlyph NOTIFY changed)
  Q_PROPERTY(QImage image READ image NOTIFY changed)
  Q_PROPERTY(bool showViewer READ showViewer NOTIFY changed)
  // The open viewer's model; null while closed.
  Q_PROPERTY(QObject* viewer READ viewer NOTIFY changed)

 public:
  AttachmentCellModel(AttachmentStripItem item, AttachmentSource source, AttachmentLoadState initial,
                      bool loadsAutomatically, const ViewTasks& tasks, QObject* parent = nullptr);
  ~AttachmentCellModel() override;

  const AttachmentStripItem& item() const { return item_; }
  // The same attachment told again (its name, size or status line moved):
  // the cell keeps what it loaded.
  void setItem(AttachmentStripItem item);
  QString ref() const { return qs(item_.ref); }
  // The file's name as drawn: its invisible controls as marks.
  QString name() const { return qs(ShownTextRules::markedName(item_.name)); }
  QList<int> nameMarks() const;
  QString statusText() const { return qs(item_.statusText.value_or(std::string())); }
  QString accessibilityLabel() const;
  QString content() const;
  bool showsImage() const { return shown() == Content::image; }
  bool showsLoading() const { return shown() == Content::loading; }
  bool showsPlaceholder() const { return shown() == Content::placeholder; }
  QString placeholderGlyph() const;
  QImage image() const { return image_.value_or(QImage()); }
  bool showViewer() const { return showViewer_; }
  QObject* viewer() const;
  AttachmentLoadState loadState() const { return state_; }

  // The loading card came on screen: loads when it may.
  Q_INVOKABLE void appeared();
  // A tap on the image; nothing for a cell without one.
  Q_INVOKABLE void openViewer();
  Q_INVOKABLE void dismissViewer();

 Q_SIGNALS:
  void changed();

 private:
  enum class Content { image, loading, placeholder };
  Content shown() const;

  AttachmentStripItem item_;
  AttachmentSource source_;
  AttachmentLoadState state_;
  bool loadsAutomatically_;
  ViewTasks tasks_;
  std::optional<QImage> image_;  // the loaded bytes, decoded; none when they are no image
  bool showViewer_ = false;
  bool loadStarted_ = false;
  std::unique_ptr<ImageViewerModel> viewer_;
  support::ScopedTask<void> load_;
};

class AttachmentStripModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int columns READ columns NOTIFY changed)
  // The grid's one label from two items on; empty otherwise.
  Q_PROPERTY(QString groupLabel READ groupLabel NOTIFY changed)
  // The cells drawn (the first ones, AttachmentStrip::kShownStep more at
  // each `showMore`), and how many are not. Only the cells drawn have a
  // model; the others are kept as their items until "+N more" reaches them.
  Q_PROPERTY(QVariantList shownCells READ shownCells NOTIFY changed)
  Q_PROPERTY(int moreCount READ moreCount NOTIFY changed)

 public:
  AttachmentStripModel(AttachmentSource source, AttachmentLoadState initial, bool loadsAutomatically,
                       const ViewTasks& tasks, QObject* parent = nullptr);
  ~AttachmentStripModel() override;

  // Cells keep their state (their loaded bytes) while their reference and
  // the type they are asked for stay; a cell's other fields follow.
  void update(std::vector<AttachmentStripItem> items);

  int columns() const { return AttachmentStrip::columns(items_.size()); }
  QString groupLabel() const;
  QVariantList shownCells() const;
  int moreCount() const;
  // The "+N more" cell's tap.
  Q_INVOKABLE void showMore();
  // The cells drawn, made as they are shown.
  const std::vector<std::unique_ptr<AttachmentCellModel>>& cellModels() const { return cells_; }
  // Every item, drawn or not.
  std::size_t itemCount() const { return items_.size(); }
  const AttachmentStripItem& item(std::size_t i) const;

 Q_SIGNALS:
  void changed();

 private:
  void makeCells(std::vector<std::unique_ptr<AttachmentCellModel>> previous, bool& same);
  AttachmentSource source_;
  AttachmentLoadState initial_;
  bool loadsAutomatically_;
  ViewTasks tasks_;
  // The items past the cells drawn; cells_[i] holds item i.
  std::vector<AttachmentStripItem> items_;
  std::vector<std::unique_ptr<AttachmentCellModel>> cells_;
  std::size_t shown_ = AttachmentStrip::kShownStep;
};

}  // namespace varn::ui::conversation
