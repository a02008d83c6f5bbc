#pragma once
// The one-line chip of a set of file changes: how many files, lines added and
// lines removed. The chip itself is drawn by DiffChip.qml from these rules.

#include <cstdint>
#include <optional>
#include <string>

#include "ui/conversation/composer_overlay.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

struct DiffChip {
  struct Config {
    std::int64_t totalAdditions = 0;
    std::int64_t totalDeletions = 0;
    std::int64_t fileCount = 0;
    friend bool operator==(const Config&, const Config&) = default;
  };

  static LocalizedText fileCountText(std::int64_t count) { return {"composer.file_chip.files", {count}}; }

  // Shown above the composer only with a summary, and only while the
  // composer shows no overlay or the approval panel.
  static bool showsAboveComposer(bool hasSummary, ComposerOverlay overlay) {
    return hasSummary && (overlay == ComposerOverlay::none || overlay == ComposerOverlay::approval);
  }

  // The spoken label: the owner's summary, else one built from the counts.
  static std::string accessibilityLabel(const Config& config, const std::optional<std::string>& summary) {
    if (summary) return *summary;
    return LocalizedText{"diffchip.a11y", {config.totalAdditions, config.totalDeletions, config.fileCount}}.resolved();
  }
};

}  // namespace varn::ui::conversation
