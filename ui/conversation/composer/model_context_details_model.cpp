#include "ui/conversation/composer/model_context_details_model.h"

#include <QLocale>
#include <QVariantMap>

#include <algorithm>

#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

ModelContextDetailsModel::ModelContextDetailsModel(Select select, std::function<void()> discard, QObject* parent)
    : QObject(parent), select_(std::move(select)), discard_(std::move(discard)) {}

void ModelContextDetailsModel::setConfig(ModelContextConfig config) {
  if (config == config_) return;
  config_ = std::move(config);
  Q_EMIT changed();
}

void ModelContextDetailsModel::setSelectOffered(bool offered) {
  if (offered == selectOffered_) return;
  selectOffered_ = offered;
  Q_EMIT changed();
}

QString ModelContextDetailsModel::title() const { return keyText("composer.model_context"); }

bool ModelContextDetailsModel::modelSectionShown() const { return ModelContextCapsule::showsModelSection(config_); }

QString ModelContextDetailsModel::modelName() const {
  return config_.modelName ? qs(*config_.modelName) : QString();
}

bool ModelContextDetailsModel::pickerShown() const {
  return ModelContextCapsule::showsModelPicker(config_, select_ && selectOffered_);
}

bool ModelContextDetailsModel::pickerEnabled() const {
  return pickerShown() && !config_.modelSelectDisabledReason;
}

QVariantList ModelContextDetailsModel::pickerOptions() const {
  QVariantList out;
  if (!pickerShown()) return out;
  for (const auto& option : config_.modelOptions) {
    QVariantMap map;
    map["id"] = qs(option.id);
    map["title"] = qs(option.displayName);
    map["selected"] = false;  // the picker marks no model as current
    out.push_back(map);
  }
  return out;
}

QString ModelContextDetailsModel::disabledReason() const {
  return pickerShown() && config_.modelSelectDisabledReason ? qs(*config_.modelSelectDisabledReason)
                                                            : QString();
}

QVariantList ModelContextDetailsModel::feedbackLines() const {
  QVariantList out;
  for (const auto& line : ModelContextCapsule::feedbackLines(config_)) {
    QVariantMap map;
    map["text"] = qs(line.text.resolved());
    map["glyph"] = qs(line.symbol);
    out.push_back(map);
  }
  return out;
}

bool ModelContextDetailsModel::discardShown() const {
  return config_.modelChangePending.has_value() && static_cast<bool>(discard_);
}

bool ModelContextDetailsModel::contextSectionShown() const {
  return ModelContextCapsule::showsContextSection(config_);
}

QString ModelContextDetailsModel::usedText() const {
  return config_.usedTokens ? qs(ModelContextCapsule::compactTokens(*config_.usedTokens)) : QString();
}

double ModelContextDetailsModel::usedRatio() const {
  if (!config_.usedTokens) return -1;
  return ModelContextCapsule::ctxRatio(config_.usedTokens, config_.contextWindow).value_or(-1);
}

QString ModelContextDetailsModel::gaugeToken() const {
  const auto ratio = ModelContextCapsule::ctxRatio(config_.usedTokens, config_.contextWindow);
  return QString::fromLatin1(ModelContextCapsule::gaugeColorToken(ratio.value_or(0)));
}

QVariantList ModelContextDetailsModel::usageRows() const {
  QVariantList out;
  for (const auto& row : ModelContextCapsule::usageRows(config_)) {
    QVariantMap map;
    map["label"] = keyText(row.key);
    map["value"] = qs(ModelContextCapsule::compactTokens(row.tokens));
    map["bar"] = row.barValue.value_or(-1);
    out.push_back(map);
  }
  return out;
}

QString ModelContextDetailsModel::windowText() const {
  if (config_.usedTokens || !config_.contextWindow) return {};
  return qs(
      LocalizedText{"usage.context_window", {ModelContextCapsule::compactTokens(*config_.contextWindow)}}.resolved());
}

bool ModelContextDetailsModel::effortSectionShown() const { return config_.hasThinkingLevels; }

bool ModelContextDetailsModel::capsuleShown() const { return ModelContextCapsule::visible(config_); }

QString ModelContextDetailsModel::capsuleName() const {
  if (config_.modelName) return qs(*config_.modelName);
  if (ModelContextCapsule::ctxRatio(config_.usedTokens, config_.contextWindow)) return {};
  return keyText("model_context.title");
}

bool ModelContextDetailsModel::pendingShown() const {
  return config_.modelChangePending.has_value() || config_.pendingRequestedModelID.has_value();
}

QString ModelContextDetailsModel::pendingLabel() const { return keyText("composer.model_switching"); }

double ModelContextDetailsModel::capsuleRatio() const {
  return ModelContextCapsule::ctxRatio(config_.usedTokens, config_.contextWindow).value_or(-1);
}

QString ModelContextDetailsModel::percentText() const {
  const auto ratio = ModelContextCapsule::ctxRatio(config_.usedTokens, config_.contextWindow);
  if (!ratio) return {};
  return QLocale().toString(static_cast<qlonglong>(ModelContextCapsule::percentage(*ratio))) + QLatin1Char('%');
}

bool ModelContextDetailsModel::warning() const {
  const auto ratio = ModelContextCapsule::ctxRatio(config_.usedTokens, config_.contextWindow);
  return ratio && ModelContextCapsule::isWarning(*ratio);
}

QString ModelContextDetailsModel::accessibilityText() const {
  return qs(ModelContextCapsule::accessibilityText(config_));
}

bool ModelContextDetailsModel::selectModel(const QString& modelID) {
  if (!pickerEnabled()) return false;
  const QByteArray bytes = modelID.toUtf8();
  const std::string id(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  const auto& options = config_.modelOptions;
  if (std::none_of(options.begin(), options.end(), [&](const auto& option) { return option.id == id; })) return false;
  // A copy: the owner may hand a new record from inside its action.
  const auto select = select_;
  select(id);
  return true;
}

void ModelContextDetailsModel::discardChange() {
  if (!discardShown()) return;
  const auto discard = discard_;
  discard();
}

}  // namespace varn::ui::conversation
