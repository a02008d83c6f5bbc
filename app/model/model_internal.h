/*
 * Gives the model's log calls their severities as plain ints, converted once here, and turns an
 * ecosystem into a string of its own, made from its raw value.
 */
#pragma once
// Helpers the model's source files share.

#include <string>

#include "connector/model/ecosystem.h"
#include "observability/log_record.h"

namespace varn::app::model_detail {

inline constexpr int kInfo = static_cast<int>(observability::LogLevel::info);
inline constexpr int kWarning = static_cast<int>(observability::LogLevel::warning);
inline constexpr int kError = static_cast<int>(observability::LogLevel::error);

inline std::string ecoText(connector::Ecosystem eco) { return std::string(support::rawValue(eco)); }

}  // namespace varn::app::model_detail
