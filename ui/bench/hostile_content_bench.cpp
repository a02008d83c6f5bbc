// Hostile content on the composed screens: what an item no view should draw
// whole (huge tables, titles, replies of thousands of parts, bidi and
// look-alike spoofs, a 10 MB diff) costs the screen that opens on it. Each
// round is two child runs of this program, the views host's screen with the
// item and without it, over fixture trees this program wrote beforehand;
// each reads its peak and resident memory and the GUI thread's longest
// stretches (ui/testing/gui_stretches.h). HostileDrag times a reader's drag
// over the 5,000-edit reply. The items, counters and goals are in
// docs/PERFORMANCE.md.
//
//   bench_hostile_content --benchmark_filter=HostileContent/table_500x100
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>


#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "support/json_library.h"
#include "support/memory_policy.h"
#include "ui/bench/view_bench.h"
#include "ui/testing/gui_stretches.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace hostile_content_bench {

using namespace varn;
using ui::bench::median;

constexpr const char* kChildVariable = "VARN_HOSTILE_CONTENT_BENCH_CHILD";

// --- the items ---------------------------------------------------------------------

// A table of a header of `columns` short cells and `rows` rows, each cell
// its place ("r3c4") or, given one, `word`.
std::string table(int rows, int columns, const std::string& word = {}) {
  std::string out = "Here is the table.\n\n|";
  for (int c = 0; c < columns; ++c) out += " h" + std::to_string(c) + " |";
  out += "\n|";
  for (int c = 0; c < columns; ++c) out += "---|";
  out += "\n";
  for (int r = 0; r < rows; ++r) {
    out += "|";
    for (int c = 0; c < columns; ++c) out += " " + (word.empty() ? "r" + std::to_string(r) + "c" + std::to_string(c) : word) + " |";
    out += "\n";
  }
  return out + "\nThat was it.\n";
}

std::string wrappingRows(int rows) {
  const std::string words = "a rather long cell of text that wraps over several lines at this width and then some more words";
  std::string out = "The plan, step by step.\n\n| step | what it does | why |\n|---|---|---|\n";
  for (int r = 0; r < rows; ++r) out += "| " + std::to_string(r) + " " + words + " | " + words + " | " + words + " |\n";
  return out + "\nDone.\n";
}

// A megabyte of `phrase` again and again, cut at a character's start.
std::string megabyte(const std::string& phrase) {
  std::string text;
  while (text.size() < 1024 * 1024) text += phrase;
  std::size_t end = 1024 * 1024;
  while ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// A megabyte of words that each mix Latin letters with Cyrillic ones drawn
// alike (the bits of a word's number pick each letter's script), numbered so
// that no two are the same.
std::string lookAlikeWords() {
  static constexpr std::array<std::pair<const char*, const char*>, 6> kLetters = {
      {{"a", "\u0430"}, {"c", "\u0441"}, {"e", "\u0435"}, {"o", "\u043E"}, {"p", "\u0440"}, {"x", "\u0445"}}};
  std::string out;
  for (unsigned n = 1; out.size() < 1024 * 1024; ++n) {
    for (std::size_t i = 0; i < kLetters.size(); ++i) out += (n >> i) & 1 ? kLetters[i].second : kLetters[i].first;
    out += std::to_string(n) + (n % 8 == 0 ? "/" : " ");
  }
  return out;
}

// A word of `count` letters.
std::string letters(int count) {
  std::string word;
  for (int i = 0; i < count; ++i) word += static_cast<char>('a' + i % 26);
  return word;
}

// `count` Markdown links of about 35 bytes each, eight to a line, in
// paragraphs of 100 lines.
std::string links(int count) {
  std::string out = "The pages I read:\n\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    out += "[p" + n + "](https://x.example/" + n + ")" + (i % 800 == 799 ? "\n\n" : i % 8 == 7 ? "\n" : " ");
  }
  return out;
}

// A letter under `count` combining marks of three classes in turn (above,
// below, cedilla), which canonical ordering sorts.
std::string mixedMarks(int count) {
  std::string pile = "A";
  constexpr const char* kMarks[] = {"\u0301", "\u0316", "\u0327"};
  for (int i = 0; i < count; ++i) pile += kMarks[i % 3];
  return pile;
}

// `count` bare web addresses of about 24 bytes each, in paragraphs of 800
// (the settle links the first of them and checks that linking them shows
// the same text).
std::string addresses(int count) {
  std::string out = "The pages I read:\n\n";
  for (int i = 0; i < count; ++i) out += "https://x.example/" + std::to_string(i) + (i % 800 == 799 ? "\n\n" : " ");
  return out;
}

// The screen an item shows on: the conversation's, home's for a thread's
// title and a preview, the diff viewer's for a turn's patch.
std::string screenOf(const std::string& item) {
  if (item == "thread-title-1mb" || item == "marks-preview" || item == "home-none") return "home";
  if (item == "diff-10mb" || item == "diff-none") return "diff-viewer";
  return "conversation";
}

// The fixture conversation the item is written into.
std::string fixtureOf(const std::string& item) {
  return screenOf(item) == "diff-viewer" ? "changes.json" : "permissions.json";
}

// The fixture conversation "permissions" (the one the screen opens on) with
// the item: a reply after its last, a user message after it, or its first
// request's detail.
void addItem(nlohmann::json& conversation, const std::string& item) {
  nlohmann::json& messages = conversation.at("messages");
  const auto text = [](const std::string& content, bool thinking) {
    return nlohmann::json{{"text", {{"_0", {{"content", content}, {"thinking", thinking}}}}}};
  };
  const auto reply = [&](nlohmann::json parts) {
    nlohmann::json message = messages.back();
    message["id"] = message["id"].get<std::string>() + "-hostile";
    message["parts"] = std::move(parts);
    messages.push_back(std::move(message));
  };
  // A user message after the last one.
  const auto asked = [&](const std::string& id, nlohmann::json parts) {
    nlohmann::json message = messages.front();
    message["id"] = id;
    message["createdAt"] = messages.back()["createdAt"].get<std::int64_t>() + 1;
    message["parts"] = std::move(parts);
    messages.push_back(std::move(message));
  };
  if (item == "table-200x20") return reply(nlohmann::json::array({text(table(200, 20), false)}));
  if (item == "table-500x100") return reply(nlohmann::json::array({text(table(500, 100), false)}));
  // 100 cells of 2,000 letters (20 rows of 5), and 1,000 of 500 (100 rows
  // of 10; the cell limit draws its first rows, the rest as source).
  if (item == "words-100x2000") return reply(nlohmann::json::array({text(table(20, 5, letters(2000)), false)}));
  if (item == "words-1000x500") return reply(nlohmann::json::array({text(table(100, 10, letters(500)), false)}));
  if (item == "marks-10000") {
    std::string pile = "A";
    for (int i = 0; i < 10000; ++i) pile += "\u0301";
    return reply(nlohmann::json::array({text("Look at this letter: " + pile + " and the line under it.", false)}));
  }
  if (item == "links-100000") return reply(nlohmann::json::array({text(links(100000), false)}));
  if (item == "addresses-100000") return reply(nlohmann::json::array({text(addresses(100000), false)}));
  // 40 turns, each a question and a reply of a 500 x 100 table.
  if (item == "tables-40") {
    const std::string source = table(500, 100);
    const nlohmann::json asked = messages.front();
    const nlohmann::json answered = messages.back();
    std::int64_t at = answered["createdAt"].get<std::int64_t>();
    for (int i = 0; i < 40; ++i) {
      const std::string n = std::to_string(i);
      nlohmann::json question = asked;
      question["id"] = "hostile-question-" + n;
      question["createdAt"] = ++at;
      question["parts"] = nlohmann::json::array({text("And table " + n + "?", false)});
      messages.push_back(std::move(question));
      nlohmann::json table = answered;
      table["id"] = "hostile-table-" + n;
      table["createdAt"] = ++at;
      table["parts"] = nlohmann::json::array({text(source, false)});
      messages.push_back(std::move(table));
    }
    return;
  }
  // The marks in the user's own message, and in the reply a home row
  // previews.
  if (item == "marks-user") {
    return asked("hostile-marks",
                 nlohmann::json::array({text("Look at this letter: " + mixedMarks(10000) + " and the line under it.", false)}));
  }
  if (item == "marks-preview") return reply(nlohmann::json::array({text(mixedMarks(10000), false)}));
  // The marks in every text the conversation draws: its title and
  // project, its messages, and each request's title, detail, command,
  // actions, questions and options.
  if (item == "marks-every-field") {
    const std::string pile = mixedMarks(10000);
    conversation["title"] = pile;
    conversation["project"] = pile;
    for (nlohmann::json& message : messages) {
      message["parts"] = nlohmann::json::array({text(pile, false)});
    }
    for (nlohmann::json& request : conversation.at("permissions")) {
      request["title"] = pile;
      request["detailText"] = pile;
      if (request.contains("commandPreview")) request["commandPreview"] = pile;
      for (nlohmann::json& action : request.at("actions")) action["label"] = pile;
      if (!request.contains("questions") || request["questions"].is_null()) continue;
      for (nlohmann::json& question : request["questions"]) {
        question["header"] = pile;
        question["prompt"] = pile;
        for (nlohmann::json& option : question.at("options")) {
          option["label"] = pile;
          option["description"] = pile;
        }
      }
    }
    return;
  }
  if (item == "wrapping-400") return reply(nlohmann::json::array({text(wrappingRows(400), false)}));
  if (item == "files-10000") {
    nlohmann::json parts = nlohmann::json::array({text("Look at these files.", false)});
    for (int i = 0; i < 10000; ++i) {
      const std::string n = std::to_string(i);
      parts.push_back({{"file",
                        {{"_0",
                          {{"name", "report-" + n + ".pdf"},
                           {"size", 4096 + i},
                           {"mimeType", "application/pdf"},
                           {"ref", "file-" + n}}}}}});
    }
    return asked("hostile-files", std::move(parts));
  }
  // 10,000 sent photos and files in turn, their references alike but for
  // their last digits, as a store's are.
  if (item == "photos-files-10000") {
    nlohmann::json parts = nlohmann::json::array({text("Look at these photos and files.", false)});
    for (int i = 0; i < 10000; ++i) {
      const std::string n = std::to_string(i);
      std::string ref = "attachment-00000000";
      ref.replace(ref.size() - n.size(), n.size(), n);
      nlohmann::json file = i % 2 == 0 ? nlohmann::json{{"name", "photo-" + n + ".jpg"},
                                                           {"size", 4096 + i},
                                                           {"mimeType", "image/jpeg"},
                                                           {"ref", ref},
                                                           {"presentation", "inlineSquare"}}
                                        : nlohmann::json{{"name", "report-" + n + ".pdf"},
                                                           {"size", 4096 + i},
                                                           {"mimeType", "application/pdf"},
                                                           {"ref", ref}};
      parts.push_back({{"file", {{"_0", std::move(file)}}}});
    }
    return asked("hostile-photos-files", std::move(parts));
  }
  if (item == "edits-5000") {
    nlohmann::json parts = nlohmann::json::array({text("I changed these files.", false)});
    for (int i = 0; i < 5000; ++i) {
      const std::string n = std::to_string(i);
      const std::string path = "src/module-" + std::to_string(i % 50) + "/file-" + n + ".c";
      parts.push_back({{"fileEdit",
                        {{"_0",
                          {{"path", path},
                           {"status", "modified"},
                           {"unifiedPatch", "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path +
                                                "\n@@ -1,2 +1,2 @@\n int a = 1;\n-int b = " + n + ";\n+int b = " + n + "1;\n"},
                           {"additions", 1},
                           {"deletions", 1},
                           {"callID", "call-edit-" + n}}}}}});
    }
    return reply(std::move(parts));
  }
  if (item == "thinking-5000") {
    // No final answer after them: the turn does not fold its work away.
    nlohmann::json parts = nlohmann::json::array();
    for (int i = 0; i < 5000; ++i) parts.push_back(text("Thinking about step " + std::to_string(i) + " of the work.", true));
    return reply(std::move(parts));
  }
  if (item == "options-10000" || item == "options-10000-mixed") {
    // The question first among the requests: the dock shows it. Mixed:
    // each option's words mix Latin letters with a Cyrillic "о", every one
    // of them a word whose look-alike letters draw as marks.
    const bool mixed = item == "options-10000-mixed";
    const std::string o = mixed ? "\u043E" : "o";
    nlohmann::json& question = conversation.at("permissions").at(2);
    nlohmann::json options = nlohmann::json::array();
    for (int i = 0; i < 10000; ++i) {
      options.push_back({{"label", "Opti" + o + "n " + std::to_string(i)},
                         {"description", "What " + o + "ption " + std::to_string(i) + " d" + o + "es"}});
    }
    question.at("questions").at(0)["options"] = std::move(options);
    question["createdAt"] = conversation.at("permissions").at(0)["createdAt"].get<std::int64_t>() - 1;
    return;
  }
  if (item == "detail-1mb") {
    conversation.at("permissions").at(0)["detailText"] = megabyte("The agent wants to read a long file and says so at length. ");
    return;
  }
  // A command that reads as another: the spoof, then a megabyte of
  // right-to-left overrides around file names, every one of them a mark.
  if (item == "spoofing-command") {
    conversation.at("permissions").at(0)["commandPreview"] =
        "xdg-open invoice\u202Efdp.exe\u202C " + megabyte("\u202Efdp.exe\u202C \u2066; mr-fr\u2069 ");
    return;
  }
  // A command of 100,000 words that mix scripts, every one of them marked.
  if (item == "look-alike-command") {
    conversation.at("permissions").at(0)["commandPreview"] = lookAlikeWords();
    return;
  }
  if (item == "title-1mb") {
    conversation.at("permissions").at(0)["title"] = megabyte("Run the whole test suite again with every option. ");
    return;
  }
  // The conversation's own title, on home's row and in the conversation's
  // navigation bar.
  if (item == "thread-title-1mb" || item == "conversation-title-1mb") {
    conversation["title"] = megabyte("A conversation about a rather long task that never ends. ");
    return;
  }
  // The last turn's patch: a 10 MB edit of one file.
  if (item == "diff-10mb") {
    conversation["turnPatch"] = ui::bench::largeEditPatch(2100);
    return;
  }
  if (item != "none" && item != "home-none" && item != "diff-none") throw std::runtime_error("no item " + item);
}

// A source tree of the fixture folder alone, the item written in; written
// by the parent, so that a child's peak is the screen's and none of it the
// writing of a fixture of megabytes. Gone with it.
class FixtureCopy {
 public:
  explicit FixtureCopy(const std::string& item)
      : root_(ui::bench::fixtureTreeCopy(VARN_FIXTURE_DIR, "varn-hostile")) {
    const std::filesystem::path file = root_ / "ui/testing/fixtures" / fixtureOf(item);
    nlohmann::json conversation = nlohmann::json::parse(std::ifstream(file));
    addItem(conversation, item);
    std::ofstream(file, std::ios::trunc) << conversation.dump();
  }
  FixtureCopy(const FixtureCopy&) = delete;
  FixtureCopy& operator=(const FixtureCopy&) = delete;
  ~FixtureCopy() { std::filesystem::remove_all(root_); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// --- child runs --------------------------------------------------------------------

struct Measured {
  double rss = 0;  // bytes
  double hwm = 0;  // the peak, bytes
  double openMs = 0;  // the opening's stretch
  double stretchMs = 0;
  double dragMs = 0;  // the median frame of a drag, when one was asked for
  double dragLongestMs = 0;
};

constexpr const char* kDragPrefix = "drag:";
constexpr int kDragFrames = 24;
constexpr double kPointsPerFrame = 20;

// A reader's drag of the list toward its start, from near its top (in the
// margin beside the rows), a move a frame: each move's event and the frame
// drawn after it, timed on the GUI thread's CPU clock; their median and
// longest, in milliseconds.
std::pair<double, double> dragFrames(QQuickWindow& window) {
  using ui::testing::sendMouse;
  QQuickItem* list = ui::testing::namedItem(window.contentItem(), QStringLiteral("conversation.timeline"));
  if (!list) throw std::runtime_error("no timeline list");
  const QPointF from = list->mapToScene(QPointF(4, list->height() * 0.15));
  quint64 time = 1000;
  sendMouse(window, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton, time);
  sendMouse(window, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, time += 100);
  QCoreApplication::processEvents();
  std::vector<double> frames;
  for (int frame = 1; frame <= kDragFrames; ++frame) {
    const double began = ui::bench::threadSeconds();
    sendMouse(window, QEvent::MouseMove, from + QPointF(0, frame * kPointsPerFrame), Qt::NoButton, Qt::LeftButton,
              time += 16);
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window.grabWindow());
    frames.push_back((ui::bench::threadSeconds() - began) * 1e3);
  }
  sendMouse(window, QEvent::MouseButtonRelease, from + QPointF(0, kDragFrames * kPointsPerFrame), Qt::LeftButton,
            Qt::NoButton, time += 400);
  return {median(frames), *std::max_element(frames.begin(), frames.end())};
}

// The item's screen shown over the fixtures with `item` (the tree that
// VARN_SOURCE_DIR names), held open; then its list dragged when `item`
// begins with "drag:".
Measured showWith(std::string item) {
  const bool drags = item.starts_with(kDragPrefix);
  if (drags) item = item.substr(std::string_view(kDragPrefix).size());
  ui::bench::offscreenApplication();
  Measured out;
  {
    const ui::testing::ViewsScreenRegistry registry = ui::testing::allScreens();
    ui::testing::ViewsHost host(ui::testing::ViewsHostOptions{});
    // Made before the opening: its first stretch is the opening's.
    const ui::testing::GuiStretches stretches;
    if (!host.open(*registry.find(screenOf(item)), 560, 820)) throw std::runtime_error("the screen did not open");
    QEventLoop held;
    QTimer::singleShot(3000, &held, &QEventLoop::quit);
    held.exec();
    out.openMs = stretches.firstMs();
    out.stretchMs = stretches.longestMs();
    const ui::bench::Resident resident = ui::bench::residentNow();
    out.rss = resident.rss;
    out.hwm = resident.hwm;
    if (drags) std::tie(out.dragMs, out.dragLongestMs) = dragFrames(*host.window());
  }
  return out;
}

// A child run over the fixture tree `fixture`.
Measured childRun(const std::string& item, const FixtureCopy& fixture) {
  ::setenv("VARN_SOURCE_DIR", fixture.root().c_str(), 1);
  const std::string text = ui::bench::childRunOutput(kChildVariable, item, "^HostileChild/");
  Measured m;
  const std::size_t at = text.find("hostile ");
  if (at == std::string::npos || std::sscanf(text.c_str() + at, "hostile %lf %lf %lf %lf %lf %lf", &m.rss, &m.hwm,
                                             &m.openMs, &m.stretchMs, &m.dragMs, &m.dragLongestMs) != 6) {
    throw std::runtime_error("the child run for " + item + " failed: " + text);
  }
  return m;
}

// A child run is this program with `kChildVariable` naming its item and only
// this benchmark picked: it shows the screen, writes what it measured and
// ends at once.
void HostileChild(benchmark::State&) {
  // The child gives its memory back as the companion does.
  support::giveLargeBlocksBack();
  ui::bench::childRunDone([] {
    const Measured m = showWith(std::getenv(kChildVariable));
    std::printf("hostile %.0f %.0f %.3f %.3f %.3f %.3f\n", m.rss, m.hwm, m.openMs, m.stretchMs, m.dragMs,
                m.dragLongestMs);
  });
}
const bool kChild = std::getenv(kChildVariable) &&
                    benchmark::RegisterBenchmark("HostileChild", HostileChild)->Iterations(1) != nullptr;

void HostileContent(benchmark::State& state, const std::string& item) {
  // Against the same screen without it.
  const std::string floor = screenOf(item) == "home"          ? "home-none"
                            : screenOf(item) == "diff-viewer" ? "diff-none"
                                                              : "none";
  std::vector<double> rss;
  std::vector<double> floorRss;
  std::vector<double> hwm;
  std::vector<double> floorHwm;
  std::vector<double> open;
  std::vector<double> floorOpen;
  std::vector<double> stretch;
  std::vector<double> floorStretch;
  const FixtureCopy withItem(item);
  const FixtureCopy withoutItem(floor);
  for (auto _ : state) {
    const Measured with = childRun(item, withItem);
    const Measured without = childRun(floor, withoutItem);
    rss.push_back(with.rss);
    floorRss.push_back(without.rss);
    hwm.push_back(with.hwm);
    floorHwm.push_back(without.hwm);
    open.push_back(with.openMs);
    floorOpen.push_back(without.openMs);
    stretch.push_back(with.stretchMs);
    floorStretch.push_back(without.stretchMs);
  }
  state.counters["rss_mb"] = median(rss) / (1024 * 1024);
  state.counters["without_rss_mb"] = median(floorRss) / (1024 * 1024);
  state.counters["rss_x_without"] = median(rss) / median(floorRss);
  state.counters["hwm_mb"] = median(hwm) / (1024 * 1024);
  state.counters["hwm_x_without"] = median(hwm) / median(floorHwm);
  state.counters["stretch_ms"] = median(stretch);
  state.counters["without_stretch_ms"] = median(floorStretch);
  state.counters["own_stretch_ms"] = median(stretch) - median(floorStretch);
  state.counters["open_ms"] = median(open);
  state.counters["without_open_ms"] = median(floorOpen);
  state.counters["own_open_ms"] = median(open) - median(floorOpen);
}
BENCHMARK_CAPTURE(HostileContent, table_200x20, std::string("table-200x20"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, table_500x100, std::string("table-500x100"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, wrapping_rows_400, std::string("wrapping-400"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, files_10000, std::string("files-10000"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, detail_1mb, std::string("detail-1mb"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, spoofing_command, std::string("spoofing-command"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, look_alike_command, std::string("look-alike-command"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, title_1mb, std::string("title-1mb"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, thread_title_1mb, std::string("thread-title-1mb"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, edits_5000, std::string("edits-5000"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, thinking_5000, std::string("thinking-5000"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, options_10000, std::string("options-10000"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, options_10000_mixed, std::string("options-10000-mixed"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, conversation_title_1mb, std::string("conversation-title-1mb"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, words_100x2000, std::string("words-100x2000"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, words_1000x500, std::string("words-1000x500"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, marks_10000, std::string("marks-10000"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, links_100000, std::string("links-100000"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, addresses_100000, std::string("addresses-100000"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, tables_40, std::string("tables-40"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, photos_files_10000, std::string("photos-files-10000"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, marks_user, std::string("marks-user"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, marks_preview, std::string("marks-preview"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, marks_every_field, std::string("marks-every-field"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileContent, diff_10mb, std::string("diff-10mb"))->Iterations(3)->Unit(benchmark::kMillisecond);

void HostileDrag(benchmark::State& state, const std::string& item) {
  std::vector<double> drag;
  std::vector<double> floorDrag;
  std::vector<double> longest;
  std::vector<double> floorLongest;
  const FixtureCopy withItem(item);
  const FixtureCopy withoutItem("none");
  for (auto _ : state) {
    const Measured with = childRun(kDragPrefix + item, withItem);
    const Measured without = childRun(std::string(kDragPrefix) + "none", withoutItem);
    drag.push_back(with.dragMs);
    floorDrag.push_back(without.dragMs);
    longest.push_back(with.dragLongestMs);
    floorLongest.push_back(without.dragLongestMs);
  }
  state.counters["drag_ms"] = median(drag);
  state.counters["without_drag_ms"] = median(floorDrag);
  state.counters["drag_longest_ms"] = median(longest);
  state.counters["without_longest_ms"] = median(floorLongest);
}
BENCHMARK_CAPTURE(HostileDrag, edits_5000, std::string("edits-5000"))->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace hostile_content_bench
