/*
 * Parses each line held by the capture's memory sink and keeps the matching records in the sink's
 * order; the message filter works on the result of the category filter.
 */
#include "net/tests/net_test_support.h"
#include "support/json_library.h"

namespace varn::net::testing {

std::vector<support::Json> LogCapture::records(const std::string& category) const {
  std::vector<support::Json> out;
  for (const auto& line : sink_->snapshot()) {
    auto record = support::parseJson(line);
    if (record.at("category") == category) out.push_back(std::move(record));
  }
  return out;
}

std::vector<support::Json> LogCapture::records(const std::string& category, const std::string& message) const {
  std::vector<support::Json> out;
  // Binding by reference is fine here: the temporary vector lives until the loop ends.
  for (auto& record : records(category)) {
    if (record.at("message") == message) out.push_back(std::move(record));
  }
  return out;
}

}  // namespace varn::net::testing
