// The read budgets file beside the control socket: what counts as ready,
// missing and invalid, the document rules, and the trial flags.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "connector/control/read_budget_file.h"
#include "connector/control/tests/control_test_support.h"

namespace read_budget_file_test {

using namespace varn;
using namespace varn::connector;
namespace fs = std::filesystem;

// Nothing is bound at socket(): the path only tells the functions under test which folder to look
// in, and write() puts read-budgets.json there. A second write() replaces the whole text, and the
// temporary stream is closed at the end of its statement, so the bytes are on file before the next
// read.
struct Folder {
  control_test_support::TempFolder dir;
  fs::path socket() const { return dir.path() / "connector.sock"; }
  void write(const std::string& text) const {
    std::ofstream(dir.path() / "read-budgets.json", std::ios::binary) << text;
  }
};

TEST(ReadBudgetFile, ReadsOnlyASmallRegularFileThatIsNoLink) {
  Folder f;
  EXPECT_TRUE(std::holds_alternative<FixedReadBudgetFile::Missing>(FixedReadBudgetFile::read(f.socket())));
  // Blanks are no JSON document, yet they count as Ready: read() judges the kind and size of the
  // file, and the content is left to document(). The limit is inclusive, so 16384 bytes pass and
  // 16385 do not.
  f.write(std::string(16384, ' '));
  EXPECT_TRUE(std::holds_alternative<FixedReadBudgetFile::Ready>(FixedReadBudgetFile::read(f.socket())));
  f.write(std::string(16385, ' '));
  EXPECT_TRUE(std::holds_alternative<FixedReadBudgetFile::Invalid>(FixedReadBudgetFile::read(f.socket())));

  Folder linked;
  // The target is a small regular file in the same folder, so the link alone makes the result
  // Invalid. Startup then falls back to the production capacities.
  std::ofstream(linked.dir.path() / "real.json") << R"({"git":20000})";
  fs::create_symlink(linked.dir.path() / "real.json", linked.dir.path() / "read-budgets.json");
  EXPECT_TRUE(std::holds_alternative<FixedReadBudgetFile::Invalid>(FixedReadBudgetFile::read(linked.socket())));
  EXPECT_EQ(FixedReadBudgetFile::startupCapacities(linked.socket()), KivStartupCapacities::production());

  Folder folder;
  // Something that exists under the name but is no regular file is Invalid, not Missing.
  fs::create_directory(folder.dir.path() / "read-budgets.json");
  EXPECT_TRUE(std::holds_alternative<FixedReadBudgetFile::Invalid>(FixedReadBudgetFile::read(folder.socket())));
}

TEST(ReadBudgetFile, DocumentsAreValidOnlyWithinTheirRanges) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Every key may be left out, so {} is valid, but the top level must be an object. A number may
  // also come as a string of digits: "600000" passes, while a leading zero, a fraction such as
  // 600000.0, null and true are refused. Bounds are tested at their edge (creation fails at 54999
  // and passes at 55000), and an idle count of 128 may not exceed a total of 127.
  const Case cases[] = {
      {"", false},
      {"[]", false},
      {"{}", true},
      {R"({"git":10000})", false},
      {R"({"gitIdle":128,"gitTotal":127})", false},
      {R"({"catalog":"600000"})", true},
      {R"({"catalog":600000.0})", false},
      {R"({"catalog":"0600000"})", false},
      {R"({"catalog":null})", false},
      {R"({"catalog":true})", false},
      {R"({"creation":54999})", false},
      {R"({"creation":55000,"gitQueue":32})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Folder f;
    f.write(c.text);
    EXPECT_EQ(FixedReadBudgetFile::document(f.socket()).has_value(), c.valid);
  }
  Folder f;
  f.write(R"({"gitQueue":32,"modelIdle":64})");
  // Starting from production shows that a document changes just the keys it names; the other
  // capacities keep their defaults.
  KivStartupCapacities expected = KivStartupCapacities::production();
  expected.gitQueue = 32;
  expected.modelIdle = 64;
  EXPECT_EQ(FixedReadBudgetFile::startupCapacities(f.socket()), expected);
}

TEST(ReadBudgetFile, TrialFlagsApplyOnlyWellFormedValues) {
  const KivStartupCapacities production = KivStartupCapacities::production();
  struct Case {
    // Same order as the parameters of overridingForTrial; nullopt stands for a flag that was not
    // given.
    std::optional<std::string> gitQueue, modelPrefetch, gitQueries, modelQueries;
    KivStartupCapacities expected;
  };
  auto with = [&](auto change) {
    KivStartupCapacities c = production;
    change(c);
    return c;
  };
  // A refused value leaves its capacity at production instead of failing the call. A pair reads as
  // idle:total, so "0:64" gives idle 0 and total 64, while "64:32" is refused because idle exceeds
  // total. Each flag is judged alone: in the last case "0:0" is dropped and "65535:65535" still
  // applies.
  const Case cases[] = {
      {"300", std::nullopt, std::nullopt, std::nullopt, production},
      {"0", std::nullopt, std::nullopt, std::nullopt, production},
      {"-4", std::nullopt, std::nullopt, std::nullopt, production},
      {"+12", "9", std::nullopt, std::nullopt, with([](auto& c) { c.gitQueue = 12; c.modelPrefetch = 9; })},
      {std::nullopt, std::nullopt, "0:64", std::nullopt, with([](auto& c) { c.gitIdle = 0; c.gitTotal = 64; })},
      {std::nullopt, std::nullopt, "64:32", "1:2:3", production},
      {std::nullopt, std::nullopt, "64", "8:", production},
      {std::nullopt, std::nullopt, "0:0", "65535:65535",
       with([](auto& c) { c.modelIdle = 65535; c.modelTotal = 65535; })},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(production.overridingForTrial(c.gitQueue, c.modelPrefetch, c.gitQueries, c.modelQueries), c.expected);
  }
}

}  // namespace read_budget_file_test
