// The byte formats of the relay client: timeline fragments and event-stream
// blocks, presence blocks, terminal reply parts, operation event batches and
// upload manifests, snapshot compression and stream chunks.

#include <gtest/gtest.h>

#include <functional>

#include "crypto/key_agreement.h"
#include "lzfse/lzfse.h"
#include "relay/relay_operation_wire.h"
#include "relay/relay_presence_frame.h"
#include "relay/relay_snapshot_compression.h"
#include "relay/relay_terminal_replies.h"
#include "relay/relay_timeline_frames.h"
#include "relay/relay_transport_error.h"
#include "relay/tests/relay_test_support.h"
#include "support/base64.h"
#include "support/random.h"

namespace varn::relay {
namespace relay_codecs_test {

using support::Bytes;

using testing::failureOf;

const RelayError invalidResponse(RelayTransportError::invalidResponse);

// The seed fixes the bytes, so a failure repeats on the next run; callers that need differing
// contents pass differing seeds.
Bytes randomBytes(std::size_t n, std::uint64_t seed = 1) {
  Bytes out(n);
  support::SeededRandom random(seed);
  random.fill(out);
  return out;
}

// The size given is the payload's; the part is one byte longer because of the leading flag.
Bytes part(std::uint8_t flag, std::size_t payload) {
  Bytes out(payload + 1, 0xAB);
  out[0] = flag;
  return out;
}

// --- flagged parts: terminal replies and timeline fragments share them ---

TEST(FlaggedParts, SplitAtTheChunkSizeWithTheFinalFlagOnTheLast) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> partSizes;
  };
  // Part sizes include the flag byte, so a full part has 65,537. One byte more than a chunk gives
  // a second part of 2 bytes, while 131,072 bytes fill two parts exactly, with no empty part after
  // them.
  for (const Case& c : {Case{1, {2}}, Case{65'536, {65'537}}, Case{65'537, {65'537, 2}},
                        Case{131'072, {65'537, 65'537}}, Case{1'048'576, std::vector<std::size_t>(16, 65'537)}}) {
    const Bytes payload = randomBytes(c.size);
    // Both splitters must give the same parts, as the same expected sizes and flags are checked
    // for each.
    for (const auto& parts : {terminalReplyParts(payload), RelayTimelineAssembler::fragments(payload)}) {
      ASSERT_EQ(parts.size(), c.partSizes.size()) << c.size;
      RelayTerminalReplyAssembler assembler;
      // Starting from 4, the assembler takes 5 as its next sequence number, hence the `5 + i`
      // below.
      RelayTimelineAssembler timeline(4);
      for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].size(), c.partSizes[i]);
        // Only the last part carries flag 1; all earlier ones carry 0, which tells the receiver to
        // keep collecting.
        EXPECT_EQ(parts[i][0], i + 1 == parts.size() ? 1 : 0);
        const auto whole = assembler.append(parts[i]);
        const auto joined = timeline.append(parts[i], 5 + i);
        EXPECT_EQ(whole.has_value(), i + 1 == parts.size());
        if (whole) {
          EXPECT_EQ(*whole, payload);
        }
        if (joined) {
          EXPECT_EQ(*joined, payload);
        }
      }
    }
  }
  // An empty payload has no part that could carry the final flag, and 1,048,577 is one byte over
  // sixteen full chunks.
  for (const std::size_t bad : {0u, 1'048'577u}) {
    EXPECT_EQ(failureOf([&] { terminalReplyParts(Bytes(bad)); }), invalidResponse);
    EXPECT_EQ(failureOf([&] { RelayTimelineAssembler::fragments(Bytes(bad)); }), invalidResponse);
  }
}

TEST(FlaggedParts, MisshapenPartsAreRefusedWithoutChange) {
  // In turn: a flag without payload, a non-final part one byte short of full, an unknown flag, a
  // payload one byte over the chunk size, and no bytes at all. Only a final part may be shorter
  // than a chunk.
  for (const Bytes& bad : {Bytes{1}, part(0, 65'535), part(2, 10), part(1, 65'537), Bytes{}}) {
    RelayTerminalReplyAssembler assembler;
    EXPECT_EQ(failureOf([&] { assembler.append(bad); }), invalidResponse) << bad.size();
    EXPECT_EQ(assembler.append(part(1, 3)), Bytes(3, 0xAB));                       // the failure changed nothing
    EXPECT_EQ(failureOf([&] { assembler.append(part(1, 3)); }), invalidResponse);  // completed
  }
  // Sixteen full parts fill the reply; any further part is refused.
  RelayTerminalReplyAssembler full;
  RelayTimelineAssembler timeline;
  // All sixteen parts are marked as not final, so 1,048,576 bytes are held and the message is
  // still open when the next part arrives.
  for (std::uint64_t i = 0; i < 16; ++i) {
    full.append(part(0, 65'536));
    timeline.append(part(0, 65'536), i + 1);
  }
  EXPECT_EQ(failureOf([&] { full.append(part(1, 1)); }), invalidResponse);
  EXPECT_EQ(failureOf([&] { timeline.append(part(0, 65'536), 17); }), invalidResponse);
  // The refused part must not advance the sequence, which stays at the last part taken.
  EXPECT_EQ(timeline.sequence(), 16u);
}

TEST(RelayTimelineAssembler, TakesOnlyTheNextSequenceNumber) {
  RelayTimelineAssembler assembler(4);
  // After 4 only 5 is next: 4 repeats, 6 leaves a gap and 0 goes back. The refusals must leave the
  // assembler able to take 5 afterwards.
  for (const std::uint64_t wrong : {4u, 6u, 0u}) {
    EXPECT_EQ(failureOf([&] { assembler.append(part(1, 1), wrong); }), invalidResponse);
  }
  EXPECT_TRUE(assembler.append(part(1, 1), 5));
  // Nothing follows the largest number. Adding one would wrap to 0, so an unchecked sum would
  // accept this part.
  RelayTimelineAssembler last(UINT64_MAX);
  EXPECT_EQ(failureOf([&] { last.append(part(1, 1), 0); }), invalidResponse);
}

// --- the timeline's event stream ---

std::string block(std::uint64_t sequence, const Bytes& sealed) {
  return "id: " + std::to_string(sequence) + "\ndata: " + support::base64Encode(sealed) + "\n\n";
}

TEST(TimelineEventFrame, YieldsARecordOnlyWithItsLastByte) {
  TimelineEventFrame frame;
  const Bytes sealed = randomBytes(100);
  const std::string text = block(7, sealed);
  // The loop stops before the last byte, the second line feed of the empty line, which alone
  // completes the record.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) EXPECT_FALSE(frame.append(text[i]));
  EXPECT_EQ(frame.append(text.back()), (TimelineEventRecord{7, sealed}));
  EXPECT_EQ(frame.bufferedBytes(), 0u);

  // Comments, even with record lines before their empty line, pass whole.
  EXPECT_TRUE(frame.append(support::asBytes(": keepalive\n\n")).empty());
  EXPECT_TRUE(frame.append(support::asBytes(":x\nid: 1\ndata: AAAA\n\n")).empty());
  EXPECT_EQ(frame.bufferedBytes(), 0u);
}

// Fed in chunks or a byte at a time, a feed gives the same records.
TEST(TimelineEventFrame, ChunksAndSingleBytesGiveTheSameRecords) {
  std::string feed = ": hello\n\n";
  // Sealed sizes run from 37 to 740 bytes, and a comment block follows every third record, so
  // chunk borders can fall inside records, comments and the breaks between them.
  for (std::uint64_t i = 1; i <= 20; ++i) feed += block(i, randomBytes(i * 37, i)) + (i % 3 ? "" : ": c\n\n");
  std::vector<TimelineEventRecord> single;
  TimelineEventFrame bytewise;
  for (const char c : feed) {
    if (auto record = bytewise.append(static_cast<std::uint8_t>(c))) single.push_back(std::move(*record));
  }
  ASSERT_EQ(single.size(), 20u);
  support::SeededRandom random(9);
  for (int round = 0; round < 20; ++round) {
    TimelineEventFrame chunked;
    std::vector<TimelineEventRecord> records;
    std::size_t offset = 0;
    while (offset < feed.size()) {
      // The added 1 keeps every step above zero, so the loop ends. The larger blocks, about 1,000
      // bytes once encoded, span several chunks, while one chunk can hold several of the small
      // ones.
      const std::size_t length = std::min<std::size_t>(feed.size() - offset, 1 + random.uniform(700));
      auto more = chunked.append(support::asBytes(std::string_view(feed).substr(offset, length)));
      records.insert(records.end(), more.begin(), more.end());
      offset += length;
    }
    EXPECT_EQ(records, single);
  }
}

TEST(TimelineEventFrame, RefusesMalformedBlocksAndReportsTheReset) {
  // Valid base64, so that cases using it are refused for their other fault and not for their data.
  const std::string good = support::base64Encode(Bytes{1, 2, 3});
  // The cases cover sequence 0, an extra line, CR LF endings, an empty block, an id that is no
  // number, one past the 64-bit range, bad and empty base64, swapped lines, a reset with a further
  // line, and a signed number.
  for (const std::string& bad : std::vector<std::string>{
           "id: 0\ndata: " + good + "\n\n", "id: 1\ndata: " + good + "\nextra\n\n", "id: 1\r\ndata: " + good + "\r\n\n",
           std::string("\n\n"), "id: x\ndata: " + good + "\n\n", "id: 18446744073709551616\ndata: " + good + "\n\n",
           "id: 1\ndata: AA=\n\n", "id: 1\ndata: \n\n", "data: " + good + "\nid: 1\n\n", "event: reset\nid: 1\n\n",
           "id: +1\ndata: " + good + "\n\n"}) {
    TimelineEventFrame frame;
    EXPECT_EQ(failureOf([&] { frame.append(support::asBytes(bad)); }), invalidResponse) << bad;
  }
  TimelineEventFrame frame;
  // A reset is an event with a meaning of its own, reported as status 409 instead of a malformed
  // block. The frame stays usable, as the next append on it shows.
  EXPECT_EQ(failureOf([&] { frame.append(support::asBytes("event: reset\n\n")); }), RelayError::status(409));
  EXPECT_EQ(frame.append(support::asBytes(block(UINT64_MAX, Bytes{9}))).at(0).sequence, UINT64_MAX);
  // The largest record fits; a block that reaches 184,321 bytes does not.
  EXPECT_EQ(frame.append(support::asBytes(block(1, Bytes(131'072, 1)))).size(), 1u);
  // 131,072 and 131,073 bytes both encode to 174,764 base64 characters, so the two blocks are
  // equally long. The second is refused for the size of its decoded record, not for the length of
  // its block.
  EXPECT_EQ(failureOf([&] { frame.append(support::asBytes(block(1, Bytes(131'073, 1)))); }), invalidResponse);
  TimelineEventFrame flood;
  // There is no line end here, so the bound must apply to bytes still being collected; otherwise a
  // peer could make the buffer grow without end.
  EXPECT_EQ(failureOf([&] { flood.append(Bytes(184'321, 'a')); }), invalidResponse);
}

// --- presence blocks ---

std::vector<std::string> presencePayloads(std::string_view feed) {
  PresenceFrame frame;
  std::vector<std::string> out;
  for (const char c : feed) {
    if (auto payload = frame.append(static_cast<std::uint8_t>(c))) out.push_back(support::toString(*payload));
  }
  return out;
}

TEST(PresenceFrame, TheFirstDataLineOfABlockIsItsEvent) {
  EXPECT_EQ(presencePayloads("data: {\"connector\":\"c1\",\"online\":true}\n\n"),
            std::vector<std::string>{"{\"connector\":\"c1\",\"online\":true}"});
  // The space after "data:" is required; without it the line is not taken as data and the block
  // gives no event.
  EXPECT_TRUE(presencePayloads("data:{}\n\n").empty());
  EXPECT_TRUE(presencePayloads(": comment\n\n").empty());
  EXPECT_EQ(presencePayloads("id: 3\nevent: x\ndata: first\ndata: second\n\n"), std::vector<std::string>{"first"});
  // A data line with nothing after the space still gives an event, with an empty payload.
  EXPECT_EQ(presencePayloads("data: \n\n"), std::vector<std::string>{""});
  EXPECT_TRUE(presencePayloads("data: a\r\n\r\n").empty());  // CR LF CR LF ends no block
}

TEST(PresenceFrame, ABlockHoldsAtMost2048Bytes) {
  // The 8 bytes taken off are the six of "data: " and the two line feeds, so the bound counts the
  // whole block and not just its payload.
  const std::string largest = "data: " + std::string(2048 - 8, 'x') + "\n\n";
  ASSERT_EQ(largest.size(), 2048u);
  EXPECT_EQ(presencePayloads(largest).size(), 1u);
  const std::string tooLarge = "data: " + std::string(2049 - 8, 'x') + "\n\n";
  EXPECT_EQ(failureOf([&] { presencePayloads(tooLarge); }), invalidResponse);
}

// --- operation event batches and upload manifests ---

RelayOperationEvent event(std::uint32_t sequence, bool terminal = false, std::size_t size = 3) {
  // Each payload is filled with the low byte of its sequence number, so events decoded in the
  // wrong order would not compare equal.
  return RelayOperationEvent{sequence, terminal, Bytes(size, static_cast<std::uint8_t>(sequence))};
}

TEST(OperationEventBatch, EncodesOnlyWhatTheRulesAllow) {
  std::vector<RelayOperationEvent> eight;
  // The fullest batch allowed: eight events ending at 127, the highest sequence number, with the
  // terminal event last.
  for (std::uint32_t s = 120; s <= 127; ++s) eight.push_back(event(s, s == 127));
  const Bytes body = encodeOperationEvents(eight);
  EXPECT_EQ(decodeOperationEvents(body, 120, 127), eight);

  // A bad batch on the encoding side is the caller's mistake and gives invalidConfiguration,
  // whereas decoding bad bytes gives invalidResponse.
  const RelayError invalid(RelayTransportError::invalidConfiguration);
  std::vector<RelayOperationEvent> nine = eight;
  // Putting 119 in front keeps the numbers consecutive, so only the count of nine is wrong.
  nine.insert(nine.begin(), event(119));
  // The other cases are an empty batch, a number above 127, a gap, an event after the terminal
  // one, an empty payload and a payload one byte over 32,768.
  for (const auto& bad : std::vector<std::vector<RelayOperationEvent>>{{},
                                                                       nine,
                                                                       {event(127), event(128)},
                                                                       {event(3), event(5)},
                                                                       {event(3, true), event(4)},
                                                                       {event(1, false, 0)},
                                                                       {event(1, false, 32'769)},
                                                                       {event(128)}}) {
    EXPECT_EQ(failureOf([&] { encodeOperationEvents(bad); }), invalid) << bad.size();
  }
  EXPECT_NO_THROW(encodeOperationEvents({event(0, false, 32'768)}));
}

TEST(OperationEventBatch, DecodesExactlyTheNumberedRecords) {
  // A record is a four-byte big-endian word and its payload. The top bit marks the terminal event
  // and the rest is the length, here 1. The sequence number is not in the bytes; it comes from the
  // range passed in.
  const Bytes one = {0x80, 0, 0, 1, 0x55};
  EXPECT_EQ(decodeOperationEvents(one, 5, 5), (std::vector<RelayOperationEvent>{{5, true, {0x55}}}));
  Bytes trailing = one;
  trailing.push_back(0);
  // The range must match the records exactly: one record cannot answer for 5 to 6, and no byte may
  // follow it. Next come a cut header, a zero length, a length past the end, a reversed range,
  // nine numbers and a number above 127. The last body is one byte over 8 × (4 + 32,768) =
  // 262,176.
  for (const auto& [data, first, last] :
       std::vector<std::tuple<Bytes, std::uint32_t, std::uint32_t>>{{one, 5, 6},
                                                                    {trailing, 5, 5},
                                                                    {Bytes{0, 0, 0}, 0, 0},
                                                                    {Bytes{0, 0, 0, 0}, 0, 0},
                                                                    {Bytes{0, 0, 0, 2, 1}, 0, 0},
                                                                    {one, 6, 5},
                                                                    {one, 0, 8},
                                                                    {one, 128, 128},
                                                                    {Bytes(262'177, 0), 0, 7}}) {
    // The bindings are captured through initialisers because capturing structured bindings
    // directly is not accepted by every compiler.
    EXPECT_EQ(failureOf([&data = data, first = first, last = last] { decodeOperationEvents(data, first, last); }),
              invalidResponse);
  }
}

TEST(OperationUpload, DescribesPartsAndChecksTheJoinedRequest) {
  // Parts hold 262,144 bytes, so one byte more needs a second part, and the largest request of
  // 33,554,432 bytes makes exactly 128.
  for (const auto& [size, parts] :
       std::vector<std::pair<std::size_t, std::int64_t>>{{262'144, 1}, {262'145, 2}, {33'554'432, 128}}) {
    const Bytes payload(size, 7);
    const auto upload = RelayOperationUpload::describe(payload);
    EXPECT_EQ(upload.partCount(), parts);
    // Parts are numbered from 0 and the last holds the remainder: for 262,145 bytes, part 1 has a
    // single byte.
    EXPECT_EQ(RelayOperationUpload::part(parts - 1, payload).size(), size - (parts - 1) * 262'144);
    EXPECT_EQ(RelayOperationUpload::decode(upload.encode()), upload);
    EXPECT_TRUE(upload.matches(payload));
  }
  for (const std::size_t bad : {0u, 33'554'433u}) {
    EXPECT_EQ(failureOf([&] { RelayOperationUpload::describe(Bytes(bad)); }),
              RelayError(RelayTransportError::invalidConfiguration));
  }
  const auto upload = RelayOperationUpload::describe(Bytes(10, 1));
  // A payload of the same length with other content must fail as well, so comparing sizes is not
  // enough.
  EXPECT_FALSE(upload.matches(Bytes(10, 2)));
  EXPECT_FALSE(upload.matches(Bytes(11, 1)));
  Bytes encoded = upload.encode();
  // Four bytes of big-endian length, then 32 more bytes.
  EXPECT_EQ(encoded.size(), 36u);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), (Bytes{0, 0, 0, 10}));
  encoded[0] = 0x02;  // 33,554,442 bytes
  EXPECT_EQ(failureOf([&] { RelayOperationUpload::decode(encoded); }), invalidResponse);
  EXPECT_EQ(failureOf([&] { RelayOperationUpload::decode(Bytes(35, 0)); }), invalidResponse);
  // The length is right at 36 bytes, but the manifest declares an empty request, which describe
  // refuses too.
  Bytes zero(36, 0);
  EXPECT_EQ(failureOf([&] { RelayOperationUpload::decode(zero); }), invalidResponse);
}

// --- snapshot compression and stream chunks ---

TEST(RelaySnapshotCompression, CompressesOnlyWhenItHelpsAndIsAllowed) {
  // The frame header alone takes 8 bytes, so inputs this short cannot gain from it and stay as
  // they are.
  EXPECT_EQ(RelaySnapshotCompression::encode(Bytes(8, 'a'), RelayReadLane::catalog), Bytes(8, 'a'));
  EXPECT_EQ(RelaySnapshotCompression::encode(Bytes(9, 'a'), RelayReadLane::catalog), Bytes(9, 'a'));
  const Bytes run(600, 'r');
  const Bytes framed = RelaySnapshotCompression::encode(run, RelayReadLane::catalog);
  ASSERT_LT(framed.size(), run.size());
  // The header is three marker bytes, the version 1 and the original size in big-endian order: 600
  // = 2 × 256 + 0x58.
  EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 8), (Bytes{'V', 'T', 'Z', 1, 0, 0, 2, 0x58}));
  EXPECT_EQ(RelaySnapshotCompression::decodeIfPresent(framed, RelayReadLane::catalog), run);
  EXPECT_LT(RelaySnapshotCompression::encode(run, RelayReadLane::pairing).size(), run.size());
  // This run would compress well, but 1,000 bytes exceed the pairing lane's limit of 996, so it is
  // left plain.
  EXPECT_EQ(RelaySnapshotCompression::encode(Bytes(1000, 'r'), RelayReadLane::pairing), Bytes(1000, 'r'));
  const Bytes noise = randomBytes(5000);
  EXPECT_EQ(RelaySnapshotCompression::encode(noise, RelayReadLane::catalog), noise);
  // Bodies without the full marker and version 1 pass through unchanged, including an empty one, a
  // cut marker and version 2.
  for (const Bytes& plain : {Bytes{}, Bytes{'V', 'T', 'Z'}, Bytes{'V', 'T', 'Z', 2, 0, 0, 0, 0, 1}, noise}) {
    EXPECT_EQ(RelaySnapshotCompression::decodeIfPresent(plain, RelayReadLane::catalog), plain);
  }
}

TEST(RelaySnapshotCompression, RefusesFramedBodiesThatDoNotMatchTheirHeader) {
  // Builds a frame with any declared size, so the header can be made to disagree with the stream.
  const auto frame = [](std::uint32_t declared, const Bytes& stream) {
    Bytes out{'V', 'T', 'Z', 1};
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(declared >> shift));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
  };
  const Bytes large(70'000, 'q');
  const Bytes compressed = RelaySnapshotCompression::encode(large, RelayReadLane::catalog);
  // The frame itself is well formed; it is refused because the declared 70,000 bytes exceed the
  // provider lane's limit of 65,508.
  EXPECT_EQ(failureOf([&] { RelaySnapshotCompression::decodeIfPresent(compressed, RelayReadLane::provider); }),
            invalidResponse);
  const Bytes stream = lzfse::compress(Bytes(100, 'z'));
  // The stream expands to 100 bytes, so declaring 99 or 101 must fail. The others are a broken
  // stream, a header with nothing after it, a declared size no larger than the frame itself, and
  // bytes that are no compressed stream.
  for (const Bytes& bad :
       {frame(99, stream), frame(101, stream), frame(5, Bytes{1}), Bytes{'V', 'T', 'Z', 1, 0, 0, 0, 9},
        frame(static_cast<std::uint32_t>(stream.size() + 8), stream), frame(100, Bytes(20, 0xFF))}) {
    EXPECT_EQ(failureOf([&] { RelaySnapshotCompression::decodeIfPresent(bad, RelayReadLane::catalog); }),
              invalidResponse);
  }
  // The same stream with its true size opens, which shows that the first two refusals came from
  // the declared size.
  EXPECT_EQ(RelaySnapshotCompression::decodeIfPresent(frame(100, stream), RelayReadLane::catalog), Bytes(100, 'z'));
}

TEST(RelayStreamChunk, DecodesTheIndexAndBoundsThePayload) {
  // The first four bytes are a big-endian index, 1 × 256 + 2 = 258, and the rest is the payload.
  EXPECT_EQ(RelayStreamChunk::decode(Bytes{0, 0, 1, 2, 0x78}), (RelayStreamChunk{258, {0x78}}));
  // 16,388 bytes are the four of the index and the largest payload of 16,384.
  EXPECT_EQ(RelayStreamChunk::decode(Bytes(16'388, 0)).payload.size(), 16'384u);
  const auto code = [](const Bytes& frame) -> std::optional<RelayStreamChunk::DecodeError> {
    try {
      RelayStreamChunk::decode(frame);
    } catch (const support::Error& e) {
      return e.as<RelayStreamChunk::DecodeError>();
    }
    return std::nullopt;
  };
  // An index alone is not a chunk, so at least one payload byte must follow it.
  EXPECT_EQ(code(Bytes(4, 0)), RelayStreamChunk::DecodeError::missingPayload);
  EXPECT_EQ(code(Bytes(16'389, 0)), RelayStreamChunk::DecodeError::payloadTooLarge);
}

}  // namespace relay_codecs_test
}  // namespace varn::relay
