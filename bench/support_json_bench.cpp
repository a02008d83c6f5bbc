// JSON round trip of a record holding payload enumerations.
#include <benchmark/benchmark.h>

#include "support/json_codec.h"

// Named, so that clang does not take the records' unused equality for dead code.
namespace support_json_bench {

using namespace varn::support;

// The case without payload: it has no members and no jsonFields(), so its defaulted equality holds
// for any two values.
struct Direct {
  static constexpr std::string_view kCaseName = "direct";
  friend bool operator==(const Direct&, const Direct&) = default;
};
struct Worktree {
  static constexpr std::string_view kCaseName = "worktree";
  std::string branch;
  std::optional<std::string> base;
  friend bool operator==(const Worktree&, const Worktree&) = default;
  // The strings are the JSON keys. Renaming a member leaves the encoded text alone; changing a
  // string changes it.
  static auto jsonFields() { return FieldTable{field("branch", &Worktree::branch), field("base", &Worktree::base)}; }
};
struct Text {
  static constexpr std::string_view kCaseName = "text";
  std::string value;
  friend bool operator==(const Text&, const Text&) = default;
  static auto jsonFields() { return FieldTable{field("_0", &Text::value)}; }
};
using Part = std::variant<Direct, Worktree, Text>;

struct Message {
  std::string id;
  std::optional<std::string> title;
  Date createdAt;
  std::vector<Part> parts;
  friend bool operator==(const Message&, const Message&) = default;
  static auto jsonFields() {
    return FieldTable{field("id", &Message::id), field("title", &Message::title), field("createdAt", &Message::createdAt),
                      field("parts", &Message::parts)};
  }
};

// Eight rounds add three parts each, 24 in all, in the order text, worktree, direct, so
// neighbouring parts never hold the same case. Both benchmarks use this record, so a change here
// moves both results.
Message sample() {
  Message m{"message-1", "A title", Date{736214400.25}, {}};
  for (int i = 0; i < 8; ++i) {
    m.parts.push_back(Text{"some text of a message part " + std::to_string(i)});
    // base stays empty while title above is set, so the record holds both states of an optional
    // field.
    m.parts.push_back(Worktree{"feature/" + std::to_string(i), std::nullopt});
    m.parts.push_back(Direct{});
  }
  return m;
}

void BM_PayloadEnumEncode(benchmark::State& state) {
  // Built ahead of the loop, so only the encoding is timed.
  const Message m = sample();
  for (auto _ : state) benchmark::DoNotOptimize(encodeJsonText(m));
}
BENCHMARK(BM_PayloadEnumEncode);

void BM_PayloadEnumDecode(benchmark::State& state) {
  // The input comes from the encoder, so it follows a change to the field tables or the sample.
  const std::string text = encodeJsonText(sample());
  for (auto _ : state) benchmark::DoNotOptimize(decodeJsonText<Message>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PayloadEnumDecode);

}  // namespace support_json_bench
