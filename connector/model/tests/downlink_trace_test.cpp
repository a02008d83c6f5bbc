/*
 * Runs one table of payloads through downlinkTraceFields and checks whether log fields come back
 * and, if so, which kind, byte count and request they carry. A row supplies the payload text and,
 * where needed, a git trace or a read trace; the loop turns the text into bytes, makes the call
 * and compares the fields as strings. Rows share nothing but the filler and the UUID, so they can
 * be added or reordered freely.
 */
#include "connector/model/downlink_trace.h"

#include <gtest/gtest.h>

#include <string>

namespace downlink_trace_test {

using namespace varn;
using namespace varn::connector;

// Copies the range byte by byte, so text that is not valid UTF-8, such as \xFF, arrives unchanged
// and no terminator is added.
support::Bytes bytesOf(const std::string& text) { return support::Bytes(text.begin(), text.end()); }

// A missing key becomes "<absent>", which lets a row demand that a field is not logged with the
// same comparison as for a value. std::get throws unless the field is a PublicValue, so a field
// logged in any other form also fails the test.
std::string field(const observability::LogFields& fields, const std::string& key) {
  auto it = fields.find(key);
  if (it == fields.end()) return "<absent>";
  return std::get<observability::PublicValue>(it->second).text;
}

TEST(DownlinkTraceFields, DecidesFromTracesHeadTailAndLength) {
  // At 300 bytes, one filler is longer than the 256-byte head window, so a member placed after it
  // can't be found from the head.
  const std::string filler(300, 'x');
  struct Case {
    const char* name;
    std::string plaintext;
    std::optional<GitDownlinkTrace> git;
    // A read trace logs its request only when that is a UUID, cut to the first 12 characters: uuid
    // gives "0A1B2C3D-4E5", while "r-1" gives no field.
    std::optional<DownlinkReadTrace> read;
    std::string kind;  // "" when untraced
    std::string request;
  };
  const std::string uuid = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  // The two cut rows rest on the member being 25 bytes long. After 256 - 24 = 232 spaces it ends
  // at byte 257, so just its closing quote falls outside the window and the kind still counts.
  // With 233 spaces the last letter is lost too, and nothing is traced. The large bound is
  // exclusive: downlinkLargeDataBytes itself is untraced, one byte more is "largeData".
  const Case cases[] = {
      {"plain small payload", "{\"kind\":\"other\"}", {}, {}, "", ""},
      {"kind named in the head", "{\"kind\":\"gitFactsResponse\"," + filler + "}", {}, {}, "gitFactsResponse", "<absent>"},
      {"kind named in the tail", filler + filler + "\"kind\":\"threadCatalogResponse\"}", {}, {},
       "threadCatalogResponse", "<absent>"},
      {"kind only in the middle", filler + "\"kind\":\"creationOptionsResponse\"" + filler, {}, {}, "", ""},
      {"kind without quotes", "gitFactsResponse", {}, {}, "", ""},
      // Other k's, a key cut short and a member at the first byte.
      {"kind among other k's", "{\"k\":\"kk\",\"kin\":1,\"kind\":\"gitFactsResponse\"}", {}, {},
       "gitFactsResponse", "<absent>"},
      {"kind at the first byte", "\"kind\":\"threadCatalogResponse\"", {}, {}, "threadCatalogResponse", "<absent>"},
      {"kind key cut at the end", "{\"a\":1,\"kind\":", {}, {}, "", ""},
      {"whole key at the end, no value", "{\"a\":1,\"kind\":\"", {}, {}, "", ""},
      {"payload shorter than the key", "\"kind\"", {}, {}, "", ""},
      {"key without its opening quote", "kind\":\"gitFactsResponse\"", {}, {}, "", ""},
      // A key's value quote may open the next key.
      {"keys sharing a quote", "\"kind\":\"kind\":\"gitFactsResponse\"", {}, {}, "gitFactsResponse", "<absent>"},
      // A reply kind named by another member is not the reply's kind.
      {"kind text as another member", "{\"note\":\"gitFactsResponse\",\"kind\":\"other\"}", {}, {}, "", ""},
      {"kind text in a key", "{\"threadCatalogResponse\":1}", {}, {}, "", ""},
      // The head's window may cut the member before its closing quote.
      {"kind cut at the head's end", std::string(256 - 24, ' ') + "\"kind\":\"gitFactsResponse\"" + filler + filler, {},
       {}, "gitFactsResponse", "<absent>"},
      {"kind cut one byte too early", std::string(256 - 23, ' ') + "\"kind\":\"gitFactsResponse\"" + filler + filler,
       {}, {}, "", ""},
      // The first kind of the list wins, wherever each is found.
      {"two kinds", "{\"kind\":\"threadCatalogResponse\"," + filler + filler + "\"kind\":\"creationOptionsResponse\"}",
       {}, {}, "creationOptionsResponse", "<absent>"},
      {"invalid UTF-8 beside the kind", "\xFF\xC3\"kind\":\"gitFactsResponse\"\xE2\x82", {}, {}, "gitFactsResponse",
       "<absent>"},
      {"a git trace names its kind whatever the text", "{\"kind\":\"threadCatalogResponse\"}",
       GitDownlinkTrace{"read", "repo", "q1", "1"}, {}, "gitFactsResponse", "q1"},
      {"a read trace names its kind whatever the size", std::string(downlinkLargeDataBytes + 1, 'a'), {},
       DownlinkReadTrace{"historyPage", "r"}, "historyPage", "<absent>"},
      {"large data", std::string(downlinkLargeDataBytes + 1, 'a'), {}, {}, "largeData", "<absent>"},
      {"exactly the large bound", std::string(downlinkLargeDataBytes, 'a'), {}, {}, "", ""},
      {"read trace with a UUID request", "{}", {}, DownlinkReadTrace{"threadCatalog", uuid}, "threadCatalog",
       "0A1B2C3D-4E5"},
      {"read trace with another request id", "{}", {}, DownlinkReadTrace{"threadCatalog", "r-1"}, "threadCatalog",
       "<absent>"},
      {"git trace", "{}", GitDownlinkTrace{"read", "repo", "q1", "0"}, {}, "gitFactsResponse", "q1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const support::Bytes plaintext = bytesOf(c.plaintext);
    auto fields = downlinkTraceFields(plaintext, c.git, c.read);
    if (c.kind.empty()) {
      EXPECT_FALSE(fields.has_value());
      // An untraced row has no fields to read, so its request value is not looked at.
      continue;
    }
    // Stops the test here, because the lines below dereference the optional.
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(field(*fields, "kind"), c.kind);
    // The size is that of the whole payload, also when the kind was found in its head or tail
    // alone.
    EXPECT_EQ(field(*fields, "plaintextBytes"), std::to_string(c.plaintext.size()));
    EXPECT_EQ(field(*fields, "request"), c.request);
  }
}

}  // namespace downlink_trace_test
