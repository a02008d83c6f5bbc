#include "bridges/herdr/bridge/fuzz/herdr_line_fuzz.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "bridges/herdr/bridge/herdr_client.h"
#include "bridges/herdr/bridge/herdr_line_reader.h"

namespace varn::herdr::fuzzing {

namespace {

struct Read {
  std::vector<std::string> messages;
  bool refused = false;
};

Read readAll(std::string_view bytes, std::size_t cut) {
  Read read;
  HerdrLineReader reader(4096);
  try {
    const auto onMessage = [&](support::Json&& message) { read.messages.push_back(support::writeJson(message)); };
    reader.feed(bytes.substr(0, cut), {}, onMessage);
    reader.feed(bytes.substr(cut), {}, onMessage);
  } catch (const support::Error&) {
    read.refused = true;  // a line past the bound
  }
  return read;
}

}  // namespace

void checkHerdrLines(support::ByteView data) {
  if (data.empty()) return;
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
  const Read whole = readAll(bytes, bytes.size());
  const Read cut = readAll(bytes, std::min<std::size_t>(data[0], bytes.size()));
  if (whole.refused != cut.refused || (!whole.refused && whole.messages != cut.messages)) {
    throw std::logic_error("a cut changed what was read");
  }
  for (const auto& text : whole.messages) {
    const support::Json message = support::parseJson(text);
    try {
      HerdrClient::agentsOf(message);
    } catch (const HerdrError& error) {
      if (error.kind() != HerdrErrorCode::malformed) throw;
    }
    try {
      HerdrClient::paneTextOf(message);
    } catch (const HerdrError& error) {
      if (error.kind() != HerdrErrorCode::malformed) throw;
    }
  }
}

}  // namespace varn::herdr::fuzzing
