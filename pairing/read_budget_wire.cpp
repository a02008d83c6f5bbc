/*
 * Writes and reads a revisioned snapshot of read limits, whose numbers travel as decimal texts,
 * and reads a production document of timeouts and capacities, which may also hold JSON integers.
 * Input over the size limit is refused before it is parsed, and one bad value among the members
 * read fails the whole document. The startup reading applies ranges and fallbacks, while
 * assembling applies neither. Both find their members by position in one range table, so its order
 * matters to each of them.
 */
#include "pairing/read_budget_wire.h"

#include "pairing/wire_json.h"

namespace varn::pairing::ReadBudgetWire {
namespace {

using support::Json;

// Takes digits only, with no sign or space. Leading zeros pass here; callers that need a canonical
// text refuse them first.
std::optional<std::uint64_t> parseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because the product could wrap unnoticed. With value
    // 1844674407370955161, digit 5 gives a bound of 1844674407370955161 and passes, making
    // UINT64_MAX; digit 6 lowers the bound by one and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<Json> parseObject(support::ByteView bytes, std::size_t limit) {
  if (bytes.size() > limit) return std::nullopt;
  return wire::parseJsonObject(bytes);
}

// A present member of the production document: a positive JSON integer (not
// a boolean, not written with a fraction or exponent) or a canonical
// millisecond text. The outer optional is empty when the value is bad.
std::optional<std::optional<std::uint64_t>> productionMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  // Absent isn't bad: the outer optional is set and the inner one empty, so each caller decides
  // what absence means.
  if (it == object.end()) return std::optional<std::uint64_t>{};
  const Json& value = *it;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v == 0) return std::nullopt;
    return std::optional<std::uint64_t>{v};
  }
  if (value.is_number_integer()) return std::nullopt;  // zero or negative: the parser keeps positives unsigned
  if (value.is_string()) {
    const auto v = parseCanonicalMilliseconds(value.get_ref<const std::string&>());
    if (!v) return std::nullopt;
    return std::optional<std::uint64_t>{v};
  }
  return std::nullopt;
}

// Both bounds are inclusive. A member without a fallback stays empty when absent, which in the
// table below is true of creation alone.
struct Range {
  const char* key;
  std::uint64_t low;
  std::uint64_t high;
  std::optional<std::uint64_t> fallback;
};

// The ten members in document order: four timeouts, six capacities.
constexpr Range kRanges[] = {
    {"catalog", 11500, 600000, 600000},  {"git", 11000, 600000, 600000},    {"agentModel", 11750, 600000, 600000},
    {"creation", 55000, 60000, std::nullopt}, {"gitQueue", 8, 32, 16},      {"modelPrefetch", 8, 16, 8},
    {"gitIdle", 64, 128, 128},           {"gitTotal", 128, 256, 256},       {"modelIdle", 64, 128, 128},
    {"modelTotal", 128, 256, 256},
};

}  // namespace

// Accepts one spelling per number and no zero: "500" gives 500, while "0500" and "0" are refused.
std::optional<std::uint64_t> parseCanonicalMilliseconds(std::string_view text) {
  if (text.empty() || text.front() == '0') return std::nullopt;
  return parseDigits(text);
}

// A revision may be zero, unlike a time: "0" passes, "00" and "07" don't.
std::optional<std::uint64_t> parseCanonicalRevision(std::string_view text) {
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  return parseDigits(text);
}

// Absent limits are left out. Limits that are present must be at least 1 for decode to read them
// back, since it refuses the text "0".
std::optional<support::Bytes> encode(std::uint64_t revision, const ReadBudgetSnapshot& snapshot,
                                     const std::optional<support::Uuid>& agentModelHelloID,
                                     const std::vector<std::string>& businessOperations) {
  Json document = Json::object();
  document["kind"] = kind;
  document["v"] = 1;
  document["revision"] = std::to_string(revision);
  if (snapshot.catalog) document["catalog"] = std::to_string(*snapshot.catalog);
  if (snapshot.git) document["git"] = std::to_string(*snapshot.git);
  if (snapshot.agentModel) document["agentModel"] = std::to_string(*snapshot.agentModel);
  if (snapshot.creation) document["creation"] = std::to_string(*snapshot.creation);
  if (agentModelHelloID) document["agentModelHelloID"] = agentModelHelloID->text();
  if (!businessOperations.empty()) document["businessOperations"] = businessOperations;
  try {
    return support::toBytes(support::writeJson(document));
  } catch (const support::Error&) {
    return std::nullopt;
  }
}

// Gives back only the revision and the four limits; the hello id and business operations that
// encode may add are passed over, like unknown members.
std::optional<std::pair<std::uint64_t, ReadBudgetSnapshot>> decode(support::ByteView bytes) {
  const auto document = parseObject(bytes, maximumDocumentBytes);
  if (!document) return std::nullopt;
  const auto kindIt = document->find("kind");
  if (kindIt == document->end() || !kindIt->is_string() || kindIt->get_ref<const std::string&>() != kind) {
    return std::nullopt;
  }
  const auto v = document->find("v");
  if (v == document->end() || wire::integerToken(*v) != 1) return std::nullopt;
  const auto revisionIt = document->find("revision");
  if (revisionIt == document->end() || !revisionIt->is_string()) return std::nullopt;
  const auto revision = parseCanonicalRevision(revisionIt->get_ref<const std::string&>());
  if (!revision) return std::nullopt;

  ReadBudgetSnapshot snapshot;
  const std::pair<const char*, std::optional<std::uint64_t>*> fields[] = {
      {"catalog", &snapshot.catalog},
      {"git", &snapshot.git},
      {"agentModel", &snapshot.agentModel},
      {"creation", &snapshot.creation},
  };
  for (const auto& [key, field] : fields) {
    const auto it = document->find(key);
    if (it == document->end()) continue;
    // Numbers must be texts here, unlike in the production document: "11500" passes and a bare
    // 11500 fails the whole document.
    if (!it->is_string()) return std::nullopt;
    *field = parseCanonicalMilliseconds(it->get_ref<const std::string&>());
    if (!*field) return std::nullopt;
  }
  return std::pair{*revision, snapshot};
}

std::optional<ReadBudgetProductionDocument> productionStartup(support::ByteView bytes) {
  const auto document = parseObject(bytes, maximumProductionDocumentBytes);
  if (!document) return std::nullopt;
  std::optional<std::uint64_t> values[std::size(kRanges)];
  for (std::size_t i = 0; i < std::size(kRanges); ++i) {
    const Range& range = kRanges[i];
    const auto member = productionMember(*document, range.key);
    if (!member) return std::nullopt;
    // Only a member that is present is tested: git 11000 passes, 10999 refuses the document.
    if (*member && (**member < range.low || **member > range.high)) return std::nullopt;
    // An empty JSON object therefore gives gitQueue 16 and leaves creation empty.
    values[i] = *member ? *member : range.fallback;
  }
  // Valid only for positions 4 to 9, whose entries all have fallbacks; creation, at 3, may be
  // empty. The cast can't overflow, as the highest capacity bound is 256.
  const auto count = [&](std::size_t i) { return static_cast<std::int64_t>(*values[i]); };
  ReadBudgetProductionDocument result;
  // Positions follow the range table. Reordering it without changing these two lines would put
  // values into the wrong fields, and it would still compile.
  result.timeouts = ReadBudgetSnapshot{values[0], values[1], values[2], values[3]};
  result.capacities = ReadBudgetCapacities{count(4), count(5), count(6), count(7), count(8), count(9)};
  return result;
}

// Runs the whole startup reading, so a capacity out of range also costs the caller the timeouts.
std::optional<ReadBudgetSnapshot> productionTimeouts(support::ByteView document) {
  const auto parsed = productionStartup(document);
  if (!parsed) return std::nullopt;
  return parsed->timeouts;
}

// Reads just the four timeouts as written: a git of 5 comes back as 5 although the startup reading
// refuses it, and an absent one stays empty.
std::optional<ReadBudgetSnapshot> assembling(const std::optional<support::Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  const auto document = parseObject(*bytes, maximumProductionDocumentBytes);
  if (!document) return std::nullopt;
  ReadBudgetSnapshot snapshot;
  std::optional<std::uint64_t>* fields[] = {&snapshot.catalog, &snapshot.git, &snapshot.agentModel,
                                            &snapshot.creation};
  // Relies on the first four table entries being the timeouts, in the same order as the pointers
  // above.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto member = productionMember(*document, kRanges[i].key);
    if (!member) return std::nullopt;
    *fields[i] = *member;
  }
  return snapshot;
}

}  // namespace varn::pairing::ReadBudgetWire
