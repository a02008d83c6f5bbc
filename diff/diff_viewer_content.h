#pragma once
// What the diff viewer receives: the content of one file card or file
// preview, and the operations through which it reaches the agent's
// workspace. The opener of the viewer supplies both.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/task.h"
#include "support/uuid.h"

namespace varn::diff {

struct DiffViewerSheet {
  // The outcome of loading one file card (a unified diff) or one workspace
  // preview (the file's text).
  struct FileContent {
    struct Loaded {
      std::string text;
    };
    struct RecordedEdits {
      // One per recorded edit, in order, shared with whoever recorded them
      // (a turn's changes card keeps them for the sheets it opens): a
      // card's content copies none of their text. Null reads as none.
      std::shared_ptr<const std::vector<std::string>> patches;
      static RecordedEdits of(std::vector<std::string> patches);
    };
    struct Loading {};
    struct Truncated {};
    struct Unavailable {};  // could not be obtained; the user may retry
    struct Unsupported {};
    using Value = std::variant<Loaded, RecordedEdits, Loading, Truncated, Unavailable, Unsupported>;
    Value value;

    friend bool operator==(const FileContent& a, const FileContent& b);
  };

  // What one file card shows at most, its patch texts together: past either
  // bound the card says the diff is too large. The viewer makes only the
  // rows on screen, but parsing a patch and holding its rows costs a few
  // times its size.
  static constexpr std::size_t maxPatchBytes = 16'000'000;
  static constexpr std::size_t maxPatchLines = 250'000;
  static bool isTooLarge(const std::vector<std::string>& patchTexts);

  // The workspace's operations. `list` and `read` are awaited on the main
  // executor and may do their work elsewhere; `isAvailable` and
  // `connectionID` answer at once.
  struct WorkspaceFiles {
    // The workspace's file paths in display order; no value when listing
    // failed (an empty list is a workspace without files).
    std::function<support::Task<std::optional<std::vector<std::string>>>()> list;
    // A file's text (`loaded`), or `truncated`, `unsupported`, `unavailable`.
    std::function<support::Task<FileContent>(std::string path)> read;
    std::function<bool()> isAvailable;
    std::function<std::optional<support::Uuid>()> connectionID;
  };
};

}  // namespace varn::diff
