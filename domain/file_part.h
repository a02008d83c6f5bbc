#pragma once
// Files attached to a message (`FilePart`) and edits of one file made by the
// agent (`FileEditPart`). Plain values; nothing here derives one field from
// another.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "domain/value_semantics.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"
#include "support/shared_text.h"

namespace varn::domain {

struct ImageMeta {
  std::int64_t width = 0;   // pixels
  std::int64_t height = 0;  // pixels
  std::optional<std::string> thumbhash;

  friend bool operator==(const ImageMeta& a, const ImageMeta& b);
  template <class S = ImageMeta>
  static auto jsonFields() {
    return support::FieldTable{support::field("width", &S::width), support::field("height", &S::height),
                               support::field("thumbhash", &S::thumbhash)};
  }
};

// How a file is shown; the raw value "inlineSquare" is also what the thread
// store looks for in stored parts.
VARN_ENUM(FilePresentation, inlineSquare)

struct FilePart {
  std::string name;
  std::int64_t size = 0;  // bytes
  std::optional<std::string> mimeType;
  std::optional<ImageMeta> image;
  std::string ref;  // where the host serves the file's bytes
  std::optional<FilePresentation> presentation;

  friend bool operator==(const FilePart& a, const FilePart& b);
  template <class S = FilePart>
  static auto jsonFields() {
    return support::FieldTable{support::field("name", &S::name),   support::field("size", &S::size),
                               support::field("mimeType", &S::mimeType), support::field("image", &S::image),
                               support::field("ref", &S::ref),     support::field("presentation", &S::presentation)};
  }
};

struct FileEditPart {
  enum class Status { added, modified, deleted };
  VARN_ENUM_NAMES_IN_CLASS(Status, added, modified, deleted)

  std::string path;
  std::optional<Status> status;
  // Shared: the texts can be megabytes, and a message's part is copied into
  // each view of it (display, rows, cards), so copies share one buffer.
  std::optional<support::SharedText> before;
  std::optional<support::SharedText> after;
  std::optional<support::SharedText> unifiedPatch;
  std::optional<std::int64_t> additions;
  std::optional<std::int64_t> deletions;
  std::optional<std::string> callID;  // the tool call that made the edit

  friend bool operator==(const FileEditPart& a, const FileEditPart& b);
  template <class S = FileEditPart>
  static auto jsonFields() {
    return support::FieldTable{support::field("path", &S::path),           support::field("status", &S::status),
                               support::field("before", &S::before),       support::field("after", &S::after),
                               support::field("unifiedPatch", &S::unifiedPatch), support::field("additions", &S::additions),
                               support::field("deletions", &S::deletions), support::field("callID", &S::callID)};
  }
};

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::ImageMeta)
VARN_DOMAIN_HASH(varn::domain::FilePart)
VARN_DOMAIN_HASH(varn::domain::FileEditPart)
