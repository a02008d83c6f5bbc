/*
 * Holds the JSON hooks of the archive page request and the cutting and joining of git facts
 * results. Splitting takes the branches out of the parsed result, writes the remainder as the head
 * part and packs the branches into further parts. Joining checks the parts and puts the branches
 * back into the head. Results of another case than "git" travel as a single part with their bytes
 * unchanged.
 */
#include "pairing/archive_read_wire.h"

#include <set>

#include "pairing/wire_json.h"
#include "support/json_codec.h"

namespace varn::pairing {

support::Json varnToJson(const ArchiveReadWire& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}

// Accepting the version and kind is a separate step: isValid has to be called on the decoded
// value.
void varnFromJson(const support::Json& json, ArchiveReadWire& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}

namespace GitOperationResultWire {
namespace {

[[noreturn]] void fail(InvalidResult code) { support::raise(code); }

// A view into the caller's bytes, valid only as long as they are.
std::string_view textOf(support::ByteView bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The parsed object of a git facts result; malformed when it is not one.
// Invalid JSON passes the reader's error on.
support::Json parseResult(support::ByteView bytes) {
  support::Json result = support::parseJson(textOf(bytes));
  if (!result.is_object()) fail(InvalidResult::malformed);
  const auto kind = result.find("kind");
  const auto facts = result.find("facts");
  if (kind == result.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "gitFactsResponse" ||
      facts == result.end() || !facts->is_object()) {
    fail(InvalidResult::malformed);
  }
  return result;
}

// Expects an object that passed parseResult, because at() throws when "facts" is missing. A
// missing or non-string "case" counts as not git.
bool isGitCase(const support::Json& result) {
  const auto* facts = &result.at("facts");
  const std::string* caseName = wire::stringMember(*facts, "case");
  return caseName != nullptr && *caseName == "git";
}

}  // namespace

std::vector<support::Bytes> split(support::ByteView input) {
  if (input.size() > maximumInputBytes) fail(InvalidResult::tooLarge);
  support::Json result = parseResult(input);
  // Without branches to cut there is no way to make the result smaller, so it has to fit one part
  // as it is.
  if (!isGitCase(result)) {
    if (input.size() > maximumPartBytes) fail(InvalidResult::tooLarge);
    return {support::Bytes(input.begin(), input.end())};
  }
  support::Json& facts = result["facts"];
  const auto branches = facts.find("branches");
  if (branches == facts.end() || !branches->is_array()) fail(InvalidResult::malformed);
  for (const auto& branch : *branches) {
    if (!branch.is_object()) fail(InvalidResult::malformed);
  }
  // The branches are moved out and replaced by an empty array before the head is written. That
  // empty array is also what join demands of a head.
  support::Json branchList = std::move(*branches);
  facts["branches"] = support::Json::array();

  std::vector<support::Bytes> parts;
  const std::string head = support::writeJson(result);
  if (head.size() > maximumPartBytes) fail(InvalidResult::tooLarge);
  parts.push_back(support::toBytes(head));
  std::size_t total = head.size();

  std::string current(branchPartPrefix);
  bool holdsBranch = false;
  auto closeCurrent = [&] {
    current += branchPartSuffix;
    total += current.size();
    parts.push_back(support::toBytes(current));
    current = std::string(branchPartPrefix);
    holdsBranch = false;
  };
  for (const auto& branch : branchList) {
    const std::string text = support::writeJson(branch);
    // A branch cannot be cut, so it must fit a part alone: with 13 + 2 bytes of wrapping, its text
    // may have at most 20,465 bytes. This also means that closeCurrent below is not reached while
    // the current part is empty.
    if (branchPartPrefix.size() + text.size() + branchPartSuffix.size() > maximumPartBytes) {
      fail(InvalidResult::tooLarge);
    }
    const std::size_t comma = holdsBranch ? 1 : 0;
    // Counts the comma and the suffix still to come. With 15,000 bytes collected and a branch of
    // 6,000, 15,000 + 1 + 6,000 + 2 = 21,003 is over 20,480, so the part is closed first.
    if (current.size() + comma + text.size() + branchPartSuffix.size() > maximumPartBytes) closeCurrent();
    // Tests holdsBranch again instead of using `comma`, because closing the part has just reset
    // it.
    if (holdsBranch) current += ',';
    current += text;
    holdsBranch = true;
  }
  // Closes the last part. A result with no branches leaves nothing open and consists of the head
  // alone.
  if (holdsBranch) closeCurrent();
  // An input within its own limit can still fail here, since each branch part adds 15 bytes of
  // wrapping.
  if (total > maximumTotalBytes) fail(InvalidResult::tooLarge);
  return parts;
}

support::Bytes join(const std::vector<support::Bytes>& parts) {
  if (parts.empty()) fail(InvalidResult::malformed);
  std::size_t total = 0;
  for (const auto& part : parts) {
    if (part.size() > maximumPartBytes) fail(InvalidResult::tooLarge);
    total += part.size();
  }
  if (total > maximumTotalBytes) fail(InvalidResult::tooLarge);

  support::Json result = parseResult(parts.front());
  if (!isGitCase(result)) {
    if (parts.size() != 1) fail(InvalidResult::malformed);
    return parts.front();
  }
  support::Json& facts = result["facts"];
  const auto headBranches = facts.find("branches");
  // Branches in the head would be overwritten by the collected ones below, so a head that carries
  // some is refused.
  if (headBranches == facts.end() || !headBranches->is_array() || !headBranches->empty()) {
    fail(InvalidResult::malformed);
  }

  support::Json collected = support::Json::array();
  // Shared by all parts, so a branch part that arrives twice is refused at its first repeated
  // name.
  std::set<std::string> names;
  // Branches are collected in the order of the parts given; the parts carry no number that could
  // be checked here.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const support::Json part = support::parseJson(textOf(parts[i]));
    // "branches" has to be the one member of a part, and an empty list is refused because split
    // makes no such part.
    if (!part.is_object() || part.size() != 1) fail(InvalidResult::malformed);
    const auto branches = part.find("branches");
    if (branches == part.end() || !branches->is_array() || branches->empty()) fail(InvalidResult::malformed);
    for (const auto& branch : *branches) {
      if (!branch.is_object()) fail(InvalidResult::malformed);
      const std::string* fullName = wire::stringMember(branch, "fullName");
      if (fullName == nullptr || fullName->empty() || !names.insert(*fullName).second) fail(InvalidResult::malformed);
      collected.push_back(branch);
    }
  }
  facts["branches"] = std::move(collected);
  // The result is written anew from the parsed form, so its bytes need not match the input of
  // split.
  return support::toBytes(support::writeJson(result));
}

}  // namespace GitOperationResultWire
}  // namespace varn::pairing
