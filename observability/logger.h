#pragma once
// The logging front every subsystem calls.
//
//   const Logger log{"host.connection"};
//   log.info("connected", hostId, {{"host", public_(name)}, {"token", private_(token)}});
//
// Each call reads the process default `LogStore`, stamps a record with that
// store's current time and writes it there; the store drops records below its
// minimum level, at the cost of one atomic load and before any record is
// built. Nothing is returned and nothing fails. A `Logger` is a plain value and
// may be used from any thread at once; threads logging together take no lock
// on the way to the store's sinks.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "observability/log_record.h"

namespace varn::observability {

struct Logger {
  std::string category;

  // Fields written as a braced list at the call become the record's fields
  // only once its level is kept: a record the store drops costs no block.
  using FieldList = std::initializer_list<LogFields::value_type>;

  void debug(std::string_view message, std::optional<std::string> corr = std::nullopt, LogFields fields = {}) const {
    log(LogLevel::debug, message, std::move(corr), std::move(fields));
  }
  void debug(std::string_view message, std::optional<std::string> corr, FieldList fields) const {
    log(LogLevel::debug, message, std::move(corr), fields);
  }
  void info(std::string_view message, std::optional<std::string> corr = std::nullopt, LogFields fields = {}) const {
    log(LogLevel::info, message, std::move(corr), std::move(fields));
  }
  void info(std::string_view message, std::optional<std::string> corr, FieldList fields) const {
    log(LogLevel::info, message, std::move(corr), fields);
  }
  void warning(std::string_view message, std::optional<std::string> corr = std::nullopt, LogFields fields = {}) const {
    log(LogLevel::warning, message, std::move(corr), std::move(fields));
  }
  void warning(std::string_view message, std::optional<std::string> corr, FieldList fields) const {
    log(LogLevel::warning, message, std::move(corr), fields);
  }
  void error(std::string_view message, std::optional<std::string> corr = std::nullopt, LogFields fields = {}) const {
    log(LogLevel::error, message, std::move(corr), std::move(fields));
  }
  void error(std::string_view message, std::optional<std::string> corr, FieldList fields) const {
    log(LogLevel::error, message, std::move(corr), fields);
  }
  void fault(std::string_view message, std::optional<std::string> corr = std::nullopt, LogFields fields = {}) const {
    log(LogLevel::fault, message, std::move(corr), std::move(fields));
  }
  void fault(std::string_view message, std::optional<std::string> corr, FieldList fields) const {
    log(LogLevel::fault, message, std::move(corr), fields);
  }

  // The body the five levels share.
  void log(LogLevel level, std::string_view message, std::optional<std::string> corr, LogFields fields) const;
  void log(LogLevel level, std::string_view message, std::optional<std::string> corr, FieldList fields) const;

  friend bool operator==(const Logger&, const Logger&) = default;
};

}  // namespace varn::observability
