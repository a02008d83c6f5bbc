#pragma once
// Internal to engine/: the log and clock part of a face the engine fills over
// its core (the ingress's and the lane's), forwarded to the core.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "connector/engine/engine_core.h"

namespace varn::connector {

template <class Face>
class LoggingOverCore : public Face {
 public:
  support::Clock& clock() const override { return core_.clock(); }
  support::Date now() const override { return core_.now(); }
  void log(observability::LogLevel level, std::string_view category, std::string message,
           std::optional<std::string> event, observability::LogFields fields, std::optional<std::string> corr,
           std::optional<std::int64_t> durationMs) const override {
    core_.log(level, category, std::move(message), std::move(event), std::move(fields), std::move(corr), durationMs);
  }
  void logCaught(std::string_view where, const std::exception_ptr& error) const override {
    core_.logCaught(where, error);
  }

 protected:
  explicit LoggingOverCore(EngineCore& core) : core_(core) {}

  EngineCore& core_;
};

}  // namespace varn::connector
