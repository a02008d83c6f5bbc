#include "ui/conversation/composer/model_context_capsule.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "support/text.h"

namespace varn::ui::conversation {

ModelContextConfig ModelContextConfig::make(std::optional<std::string> modelName, std::optional<std::int64_t> usedTokens,
                                            std::optional<std::int64_t> contextWindow,
                                            std::optional<domain::UsageSample> usage, bool inputIncludesCachedReads,
                                            bool hasModelCatalog, bool hasThinkingLevels,
                                            std::optional<ModelChangePending> modelChangePending,
                                            std::vector<domain::ModelDescriptor> modelOptions,
                                            std::optional<std::string> pendingRequestedModelID,
                                            std::optional<ModelMismatch> reportedMismatch,
                                            std::optional<std::string> modelSelectDisabledReason) {
  ModelContextConfig config;
  if (modelName) {
    const std::string_view trimmed = support::trimWhitespaceAndNewlines(*modelName);
    if (!trimmed.empty()) config.modelName = std::string(trimmed);
  }
  if (usedTokens) {
    config.usedTokens = usedTokens;
  } else if (usage) {
    std::int64_t used = usage->inputTokens + usage->outputTokens;
    if (usage->cacheReadTokens && !inputIncludesCachedReads) used += *usage->cacheReadTokens;
    if (usage->cacheWriteTokens) used += *usage->cacheWriteTokens;
    config.usedTokens = used;
  }
  config.contextWindow = contextWindow ? contextWindow : (usage ? usage->contextWindow : std::nullopt);
  config.usage = std::move(usage);
  config.hasModelCatalog = hasModelCatalog;
  config.hasThinkingLevels = hasThinkingLevels;
  config.modelChangePending = modelChangePending;
  config.modelOptions = std::move(modelOptions);
  config.pendingRequestedModelID = std::move(pendingRequestedModelID);
  config.reportedMismatch = std::move(reportedMismatch);
  config.modelSelectDisabledReason = std::move(modelSelectDisabledReason);
  return config;
}

bool operator==(const ModelContextConfig& a, const ModelContextConfig& b) {
  return a.modelName == b.modelName && a.usedTokens == b.usedTokens && a.contextWindow == b.contextWindow &&
         a.usage == b.usage && a.hasModelCatalog == b.hasModelCatalog && a.hasThinkingLevels == b.hasThinkingLevels &&
         a.modelChangePending == b.modelChangePending && a.modelOptions == b.modelOptions &&
         a.pendingRequestedModelID == b.pendingRequestedModelID && a.reportedMismatch == b.reportedMismatch &&
         a.modelSelectDisabledReason == b.modelSelectDisabledReason;
}

namespace ModelContextCapsule {

std::optional<double> ctxRatio(std::optional<std::int64_t> used, std::optional<std::int64_t> window) {
  if (!used || !window || *window < 1) return std::nullopt;
  return std::min(static_cast<double>(*used) / static_cast<double>(*window), 1.0);
}

bool isWarning(double ratio) { return ratio >= 0.85; }

std::int64_t percentage(double ratio) { return static_cast<std::int64_t>(std::round(ratio * 100)); }

namespace {

// `value` with one decimal, the point as separator whatever the locale.
std::string oneDecimal(double value) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace

std::string compactTokens(std::int64_t count) {
  if (count < 1000) return std::to_string(count);
  struct Unit {
    double size;
    char suffix;
  };
  constexpr Unit units[] = {{1e3, 'k'}, {1e6, 'M'}, {1e9, 'B'}};
  std::size_t unit = 0;
  while (unit + 1 < std::size(units) && static_cast<double>(count) >= units[unit + 1].size) ++unit;
  std::string shown = oneDecimal(static_cast<double>(count) / units[unit].size);
  if (unit + 1 < std::size(units) && shown.size() >= 6) {  // "1000.0": the next unit
    ++unit;
    shown = oneDecimal(static_cast<double>(count) / units[unit].size);
  }
  return shown + units[unit].suffix;
}

bool visible(const ModelContextConfig& config) {
  return config.modelName || config.hasModelCatalog || config.hasThinkingLevels || config.contextWindow;
}

std::string accessibilityText(const ModelContextConfig& config) {
  static constexpr std::string_view kSeparator = "\xEF\xBC\x8C";  // "，" U+FF0C
  std::string text = LocalizedText{"composer.model_context", {}}.resolved();
  if (config.modelName) {
    text += kSeparator;
    text += *config.modelName;
  }
  if (const auto ratio = ctxRatio(config.usedTokens, config.contextWindow)) {
    text += kSeparator;
    text += LocalizedText{"usage.used", {percentage(*ratio)}}.resolved();
  }
  return text;
}

const char* gaugeColorToken(double ratio) { return isWarning(ratio) ? "waiting" : "primaryAction"; }

bool showsModelSection(const ModelContextConfig& config) {
  return config.hasModelCatalog || config.modelName || config.pendingRequestedModelID || !config.modelOptions.empty() ||
         config.reportedMismatch || config.modelChangePending;
}

bool showsModelPicker(const ModelContextConfig& config, bool hasSelectAction) {
  return !config.modelOptions.empty() && hasSelectAction;
}

bool showsContextSection(const ModelContextConfig& config) {
  return config.usage || config.usedTokens || config.contextWindow;
}

std::vector<UsageRow> usageRows(const ModelContextConfig& config) {
  std::vector<UsageRow> rows;
  if (!config.usage) return rows;
  const auto bar = [&](std::int64_t tokens) -> std::optional<double> {
    if (!config.contextWindow || *config.contextWindow < 1) return std::nullopt;
    return std::min(static_cast<double>(tokens) / static_cast<double>(*config.contextWindow), 1.0);
  };
  const auto add = [&](const char* key, std::int64_t tokens) { rows.push_back(UsageRow{key, tokens, bar(tokens)}); };
  add("common.input", config.usage->inputTokens);
  add("common.output", config.usage->outputTokens);
  if (config.usage->cacheReadTokens || config.usage->cacheWriteTokens) {
    add("usage.cache", config.usage->cacheReadTokens.value_or(0) + config.usage->cacheWriteTokens.value_or(0));
  }
  return rows;
}

std::vector<FeedbackLine> feedbackLines(const ModelContextConfig& config) {
  std::vector<FeedbackLine> lines;
  if (config.pendingRequestedModelID) {
    lines.push_back({LocalizedText{"composer.model_requested", {*config.pendingRequestedModelID}}, "arrow.up.circle"});
  }
  if (config.reportedMismatch) {
    lines.push_back({LocalizedText{"composer.model_mismatch",
                                   {config.reportedMismatch->requested, config.reportedMismatch->reported}},
                     "clock.badge.exclamationmark"});
  }
  if (config.modelChangePending) {
    if (*config.modelChangePending == ModelChangePending::requested) {
      lines.push_back({LocalizedText{"composer.model_switching", {}}, "arrow.triangle.2.circlepath"});
    } else {
      lines.push_back({LocalizedText{"composer.model_change_unknown", {}}, "clock.badge.exclamationmark"});
    }
  }
  return lines;
}

}  // namespace ModelContextCapsule

}  // namespace varn::ui::conversation
