#pragma once
// What the composer shows of a conversation's model: its name, the share of
// the context window in use, and a model change that is pending, unknown or
// reported as another model. One value record (`ModelContextConfig`) feeds
// the capsule, its details sheet and the feedback lines in the composer's
// card; the functions below are their rules. Texts are localisation keys.
// Pure; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/chat_turn.h"
#include "support/enum_names.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

VARN_ENUM(ModelChangePending, requested, unknown)

struct ModelMismatch {
  std::string requested;  // the model id asked for
  std::string reported;   // the model id the host reports
  friend bool operator==(const ModelMismatch&, const ModelMismatch&) = default;
};

struct ModelContextConfig {
  std::optional<std::string> modelName;  // trimmed, never empty
  std::optional<std::int64_t> usedTokens;
  std::optional<std::int64_t> contextWindow;
  std::optional<domain::UsageSample> usage;
  bool hasModelCatalog = false;
  bool hasThinkingLevels = false;
  std::optional<ModelChangePending> modelChangePending;
  std::vector<domain::ModelDescriptor> modelOptions;
  std::optional<std::string> pendingRequestedModelID;
  std::optional<ModelMismatch> reportedMismatch;
  std::optional<std::string> modelSelectDisabledReason;

  // The record from its parts: the name trimmed (blank becomes none), the
  // used tokens from the usage sample when not given (input + output, cache
  // reads unless the input already counts them, cache writes), the window
  // from the sample when not given.
  static ModelContextConfig make(std::optional<std::string> modelName, std::optional<std::int64_t> usedTokens,
                                 std::optional<std::int64_t> contextWindow, std::optional<domain::UsageSample> usage,
                                 bool inputIncludesCachedReads, bool hasModelCatalog, bool hasThinkingLevels,
                                 std::optional<ModelChangePending> modelChangePending,
                                 std::vector<domain::ModelDescriptor> modelOptions,
                                 std::optional<std::string> pendingRequestedModelID,
                                 std::optional<ModelMismatch> reportedMismatch,
                                 std::optional<std::string> modelSelectDisabledReason);

  friend bool operator==(const ModelContextConfig&, const ModelContextConfig&);
};

namespace ModelContextCapsule {

// used / window capped at 1, or none without both or with a window below 1.
std::optional<double> ctxRatio(std::optional<std::int64_t> used, std::optional<std::int64_t> window);
// 0.85 or more warns.
bool isWarning(double ratio);
// The ratio in percent, halves rounded away from zero.
std::int64_t percentage(double ratio);
// "999", "1.5k", "2.3M", "4.0B": one decimal, the point as separator in every
// locale. A count that rounds up to a thousand of its unit shows in the next
// one ("1.0M" for 999,999, not "1000.0k"; "1.0B" for 999,950,000). Negative
// counts print as plain integers.
std::string compactTokens(std::int64_t count);
// A name, a catalog, thinking levels or a window: a pending change, a
// requested id, a mismatch or used tokens alone do not make the pill show.
bool visible(const ModelContextConfig& config);
// The capsule's accessibility text: the title, the name and the use, joined
// by the full-width comma.
std::string accessibilityText(const ModelContextConfig& config);

// The palette token of the gauge: "waiting" when warning, else "primaryAction".
const char* gaugeColorToken(double ratio);

// The sections of the details sheet.
bool showsModelSection(const ModelContextConfig& config);
bool showsModelPicker(const ModelContextConfig& config, bool hasSelectAction);
bool showsContextSection(const ModelContextConfig& config);

// One row of the context section: a label key and a compact count, with a
// bar's value when the window is known.
struct UsageRow {
  std::string key;
  std::int64_t tokens = 0;
  std::optional<double> barValue;
  friend bool operator==(const UsageRow&, const UsageRow&) = default;
};
// Input, output, and the cache reads and writes together when either is known.
std::vector<UsageRow> usageRows(const ModelContextConfig& config);

// The feedback lines, in the order shown: requested model, mismatch, pending change.
struct FeedbackLine {
  LocalizedText text;
  std::string symbol;
  friend bool operator==(const FeedbackLine&, const FeedbackLine&) = default;
};
std::vector<FeedbackLine> feedbackLines(const ModelContextConfig& config);

}  // namespace ModelContextCapsule

}  // namespace varn::ui::conversation
