/*
 * Feeds the input's lines to one PaseoCreationLifecycle and compares the status it holds before
 * and after each record. A line that does not parse is passed over, a typed refusal must leave the
 * status untouched, and an accepted record must answer exactly what is stored.
 */
#include "bridges/paseo/sync/fuzz/creation_records.h"
#include "support/json_library.h"

#include <boost/asio/io_context.hpp>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "bridges/paseo/sync/paseo_creation_lifecycle.h"
#include "support/error.h"

namespace varn::paseo::fuzzing {

void readCreationRecords(support::ByteView input) {
  using Phase = domain::ThreadCreationStatus::Phase;
  boost::asio::io_context ioc;
  const auto lifecycle = std::make_shared<PaseoCreationLifecycle>(ioc.get_executor());
  std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  while (!text.empty()) {
    // With no newline left, find gives npos and the minimum falls back to the size, so "a\nb"
    // yields "a", then "b", and then an empty text ends the loop.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    support::Json record;
    try {
      record = support::parseJson(line);
    } catch (const support::DecodeError&) {
      continue;
    }
    const std::optional<domain::ThreadCreationStatus> before = lifecycle->status("op");
    try {
      const domain::ThreadCreationStatus answered = lifecycle->record(record, "op", "h1");
      if (lifecycle->status("op") != answered) throw std::logic_error("the answer is not the stored status");
    } catch (const support::Error&) {
      if (lifecycle->status("op") != before) throw std::logic_error("a refused record changed the status");
      continue;
    }
    const std::optional<domain::ThreadCreationStatus> after = lifecycle->status("op");
    if (before && (before->phase == Phase::completed || before->phase == Phase::failed) && after != before) {
      throw std::logic_error("a terminal status changed");
    }
    // `after` holds a value here, because the check above found it equal to the answer. Revisions
    // compare only when both statuses carry one, and an equal revision passes.
    if (before && before->revision && after->revision && *after->revision < *before->revision) {
      throw std::logic_error("the stored revision went back");
    }
  }
}

}  // namespace varn::paseo::fuzzing
