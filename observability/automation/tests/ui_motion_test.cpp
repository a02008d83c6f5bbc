/*
 * Exercises the path of motion events from a bounded recorder, through a trace and its wire JSON,
 * to files in a capture directory. The helpers event() and traces() build bare inputs, so a test
 * sets just the members it is about. Traces have two encodings, one from wireJSON() and one used
 * by the capture writer, and both are pinned as exact text. The final window takes its times as
 * plain numbers, so nothing here waits on a real clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "observability/automation/capture_json.h"
#include "observability/automation/ui_motion_capture.h"
#include "observability/automation/ui_motion_trace.h"
#include "observability/file_system.h"
#include "observability/tests/test_support.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"

namespace varn::observability {
namespace ui_motion_test {

using support::DecodeError;
using testing::TempDir;

const UIObservationSnapshot::BuildInfo kBuild{.sha = "abc", .version = "1", .configuration = "Debug"};

UIMotionTraceEvent event(std::int64_t t, std::string kind = "frame") {
  return UIMotionTraceEvent{.t = t, .kind = std::move(kind)};
}

std::vector<std::int64_t> times(const std::vector<UIMotionTraceEvent>& events) {
  std::vector<std::int64_t> out;
  for (const auto& e : events) out.push_back(e.t);
  return out;
}

TEST(UIMotionTraceRecorder, KeepsTheLastEventsOfItsCapacityInOrder) {
  UIMotionTraceRecorder recorder(3, support::Date::fromUnixSeconds(0));
  for (std::int64_t t = 1; t <= 5; ++t) recorder.record(event(t));
  EXPECT_EQ(times(recorder.events()), (std::vector<std::int64_t>{3, 4, 5}));
  EXPECT_EQ(recorder.recordedCount(), 5);
  EXPECT_EQ(recorder.evictedCount(), 2);
  recorder.record(event(6));
  EXPECT_EQ(times(recorder.events()), (std::vector<std::int64_t>{4, 5, 6}));
  const UIMotionTrace trace = recorder.trace({.page = SemanticRoutePage::thread}, kBuild, support::Date{});
  EXPECT_EQ(times(trace.events), (std::vector<std::int64_t>{4, 5, 6}));
  EXPECT_EQ(recorder.recordedCount(), 6);  // a trace changes nothing

  // A capacity of zero or below is accepted and holds nothing, yet the counts still run: 3
  // recorded less 3 evicted leaves 0 held.
  for (const std::int64_t capacity : {0, -2}) {
    UIMotionTraceRecorder none(capacity, support::Date{});
    for (std::int64_t t = 0; t < 3; ++t) none.record(event(t));
    EXPECT_TRUE(none.events().empty());
    EXPECT_EQ(none.recordedCount(), 3);
    EXPECT_EQ(none.evictedCount(), 3);
  }
}

TEST(UIMotionTraceRecorder, OriginAndElapsedRoundHalvesAwayFromZero) {
  EXPECT_EQ(UIMotionTraceRecorder(1, support::Date::fromUnixSeconds(1.2346)).originEpochMs(), 1235);
  EXPECT_EQ(UIMotionTraceRecorder(1, support::Date::fromUnixSeconds(1.2344)).originEpochMs(), 1234);
  const support::Date origin = support::Date::fromUnixSeconds(1767312000.0);
  const UIMotionTraceRecorder recorder(1, origin);
  // The offsets stay 0.1 ms clear of the half, as a double of this size cannot hold such a
  // fraction exactly: 250.6 ms gives 251 and 250.4 ms gives 250.
  EXPECT_EQ(recorder.elapsedMs(origin.addingSeconds(0.2506)), 251);
  EXPECT_EQ(recorder.elapsedMs(origin.addingSeconds(0.2504)), 250);
  EXPECT_LT(recorder.elapsedMs(origin.addingSeconds(-0.5)), 0);
  EXPECT_EQ(epochMilliseconds(support::Date::fromUnixSeconds(-0.0006)), -1);
  // Converting NaN, or a double beyond the range of int64, is undefined in C++, so these dates
  // need results of their own: 0 for NaN and the largest value for 1e300.
  EXPECT_EQ(epochMilliseconds(support::Date{std::nan("")}), 0);
  EXPECT_EQ(epochMilliseconds(support::Date{1e300}), std::numeric_limits<std::int64_t>::max());
}

TEST(UIMotionTrace, WritesEveryTopLevelKeyAndAnEventsPresentKeysOnly) {
  UIMotionTraceRecorder recorder(4, support::Date::fromUnixSeconds(1767312000.0));
  const std::string empty =
      recorder.trace({.page = SemanticRoutePage::home}, kBuild, support::Date::fromUnixSeconds(1767312000.5)).wireJSON();
  // Keys are sorted at each level, whatever the order of the struct's fields, and the slash in the
  // schema is escaped. The capture comes half a second after the origin, hence .500Z beside
  // 1767312000 * 1000 ms.
  EXPECT_EQ(empty, R"({"build":{"configuration":"Debug","sha":"abc","version":"1"},)"
                   R"("capturedAt":"2026-01-02T00:00:00.500Z","events":[],"originEpochMs":1767312000000,)"
                   R"("route":{"page":"home"},"schema":"varn.ui-motion-trace\/v1"})");
  UIMotionTrace trace = UIMotionTrace::fromWireJSON(empty);
  trace.events = {event(7, "key")};
  EXPECT_NE(trace.wireJSON().find(R"("events":[{"kind":"key","t":7}])"), std::string::npos);

  UIMotionTraceEvent full = event(9, "sheet/lift");
  full.frame = UIObservationFrame{1, 2, 3, 4};
  full.keyboardMinY = 500.25;
  full.curve = 7;
  full.reduceMotion = false;
  full.properties = std::map<std::string, double>{{"velocity", -1.5}};
  trace.events = {full, event(10)};
  const std::string text = trace.wireJSON();
  EXPECT_EQ(UIMotionTrace::fromWireJSON(text), trace);
  // Comparing the text as well catches a change in key order or number format, which equality of
  // the structs would miss.
  EXPECT_EQ(UIMotionTrace::fromWireJSON(text).wireJSON(), text);
}

TEST(UIMotionTrace, RefusesFractionsInIntegersMissingMembersAndNonFiniteNumbers) {
  const std::string head = R"({"build":{"configuration":"D","sha":"s","version":"v"},"capturedAt":"2026-01-02T00:00:00.500Z",)"
                           R"("originEpochMs":0,"route":{"page":"home"},"schema":"other","events":)";
  // An empty list decodes, which proves the head itself valid, so the throws in the loop come from
  // the events. The schema string is kept as read and not checked.
  EXPECT_EQ(UIMotionTrace::fromWireJSON(head + "[]}").schema, "other");
  for (const char* events : {R"([{"t":1.5,"kind":"k"}])", R"([{"t":1,"kind":"k","curve":0.5}])",
                                    R"([{"kind":"k"}])", R"([{"t":1,"kind":null}])",
                                    R"([{"t":1,"kind":"k","settled":"yes"}])",
                                    R"([{"t":1,"kind":"k","properties":{"a":"1"}}])"}) {
    EXPECT_THROW(UIMotionTrace::fromWireJSON(head + events + "}"), DecodeError) << events;
  }
  EXPECT_THROW(UIMotionTrace::fromWireJSON(R"({"build":{"configuration":"D","sha":"s","version":"v"},)"
                                           R"("capturedAt":"2026-01-02T00:00:00.500Z","originEpochMs":0,)"
                                           R"("schema":"s","events":[]})"),
               DecodeError);  // no route

  for (const double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    UIMotionTrace trace;
    UIMotionTraceEvent lifted = event(1);
    lifted.lift = bad;
    trace.events = {lifted};
    EXPECT_RAISES(support::JsonWriteError::invalidValue, trace.wireJSON()) << bad;
  }
}

TEST(UIMotionFinalWindow, ClosesExactlyItsLengthAfterTheLastAction) {
  UIMotionFinalWindow window(300);
  EXPECT_EQ(window.snapshot(1e9, 1), std::nullopt);  // no action noted
  window.noteAction(1000);
  // The window is 300 long and the action was at 1000: still open at 1299.9, closed at 1300
  // itself, so the bound is inclusive.
  EXPECT_EQ(window.snapshot(1299.9, 1), std::nullopt);
  EXPECT_EQ(window.snapshot(1300, 1), (UIMotionFinalWindow::Snapshot{1, 1}));
}

TEST(UIMotionFinalWindow, ASnapshotIsCompleteOnlyWhileNothingHasMoved) {
  UIMotionFinalWindow window(300);
  window.noteAction(0);
  window.noteAction(10);
  const auto snapshot = window.snapshot(400, 7);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->action, 2u);
  // This call meets the conditions; the three after it change a single argument apiece, and that
  // is enough to be refused.
  EXPECT_TRUE(window.completed(*snapshot, 7, true, false));
  EXPECT_FALSE(window.completed(*snapshot, 8, true, false));
  EXPECT_FALSE(window.completed(*snapshot, 7, false, false));
  EXPECT_FALSE(window.completed(*snapshot, 7, true, true));
  // A third action makes the snapshot taken after the second one stale, though the arguments match
  // those accepted above.
  window.noteAction(500);
  EXPECT_FALSE(window.completed(*snapshot, 7, true, false));
}

std::map<std::string, UIMotionTrace> traces(const std::vector<std::string>& names) {
  std::map<std::string, UIMotionTrace> documents;
  for (const std::string& name : names) documents[name] = UIMotionTrace{};
  return documents;
}

TEST(UIMotionCaptureWriter, WritesOnlyNewerGenerations) {
  TempDir temp;
  const std::string directory = temp / "captures/run-1";  // made with its parents
  UIMotionCaptureWriter writer;
  // A new writer stands at generation 0 and takes only greater ones, so 1 is the first that can be
  // written. The refusal is a false return, not an exception, and it comes before the directory is
  // made.
  EXPECT_FALSE(writer.write(traces({"a.json"}), directory, 0));
  EXPECT_FALSE(std::filesystem::exists(directory));
  EXPECT_TRUE(writer.write(traces({"a.json"}), directory, 1));
  EXPECT_EQ(writer.latestGeneration(), 1u);
  EXPECT_FALSE(writer.write(traces({"b.json"}), directory, 1));
  EXPECT_FALSE(std::filesystem::exists(temp / "captures/run-1/b.json"));
  // A stale generation is not checked at all, bad names and all.
  EXPECT_FALSE(writer.write(traces({"../x"}), directory, 1));
  EXPECT_EQ(testing::permissionBits(directory), 0700u);
}

TEST(UIMotionCaptureWriter, RefusesNamesThatAreNotOneFileInTheDirectory) {
  TempDir temp;
  const std::string directory = temp / "captures";
  // The last name passes its length because a constructor given just the literal would stop at the
  // NUL and yield "a", an ordinary name. A backslash is refused like a slash, even where the
  // platform allows it in file names.
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b.json"),
                                 std::string("..\\up.json"), std::string("a\0b", 3)}) {
    UIMotionCaptureWriter writer;
    EXPECT_RAISES(UIMotionCaptureError::fileWriteInvalidFileName, {
      writer.write(traces({"good.json", bad}), directory, 1);
    }) << "accepted " << bad;
    EXPECT_EQ(writer.latestGeneration(), 0u);
  }
  UIMotionCaptureWriter writer;
  EXPECT_THROW(writer.write(std::map<std::string, UIMotionTrace>{}, directory, 1), support::Error);
  EXPECT_FALSE(std::filesystem::exists(directory));  // nothing made for a refused capture
}

TEST(UIMotionCaptureWriter, WritesInNameOrderAndStopsAtTheFirstDocumentThatFails) {
  TempDir temp;
  UIMotionTrace broken;
  broken.events = {event(1)};
  broken.events[0].lift = std::numeric_limits<double>::infinity();
  // The map iterates by name, so the order of this list does not matter: a.json is written, b.json
  // fails on its infinity, and c.json is not reached.
  std::map<std::string, UIMotionTrace> documents = {{"c.json", UIMotionTrace{}}, {"b.json", broken},
                                                    {"a.json", UIMotionTrace{}}};
  UIMotionCaptureWriter writer;
  EXPECT_THROW(writer.write(documents, temp.path(), 3), support::Error);
  // There is no rollback: a file written before the failure stays on disk.
  EXPECT_TRUE(std::filesystem::exists(temp / "a.json"));
  EXPECT_FALSE(std::filesystem::exists(temp / "b.json"));
  EXPECT_FALSE(std::filesystem::exists(temp / "c.json"));
  // The generation moves forward once the whole set has succeeded, which is why the retry with 3
  // below is accepted.
  EXPECT_EQ(writer.latestGeneration(), 0u);
  documents["b.json"] = UIMotionTrace{};
  EXPECT_TRUE(writer.write(documents, temp.path(), 3));  // the same generation again
  EXPECT_EQ(testing::directoryNames(temp.path()), (std::vector<std::string>{"a.json", "b.json", "c.json"}));
}

TEST(UIMotionCaptureWriter, WritesItsOwnCodingKeysInFieldOrderAndDatesAsSecondsSince2001) {
  TempDir temp;
  UIMotionTrace trace;
  // The braces take raw seconds since 2001, unlike fromUnixSeconds, and the number reaches the
  // file unchanged.
  trace.capturedAt = support::Date{800000000.25};
  trace.originEpochMs = 5;
  trace.build = kBuild;
  trace.route = {.page = SemanticRoutePage::console};
  UIMotionTraceEvent moved = event(3, "a/b");
  moved.settled = true;
  moved.frame = UIObservationFrame{1, 2, 3, 4};
  trace.events = {moved};
  UIMotionCaptureWriter writer;
  ASSERT_TRUE(writer.write(std::map<std::string, UIMotionTrace>{{"trace.json", trace}}, temp.path(), 1));
  // Here the keys follow the fields, not the alphabet, and the slash stays unescaped, unlike in
  // wireJSON(). The frame precedes settled although it was set later. The whole file is compared,
  // so even a trailing newline would fail.
  EXPECT_EQ(testing::readAll(temp / "trace.json"),
            R"({"schema":"varn.ui-motion-trace/v1","capturedAt":800000000.25,"originEpochMs":5,)"
            R"("build":{"sha":"abc","version":"1","configuration":"Debug"},"route":{"page":"console"},)"
            R"("events":[{"t":3,"kind":"a/b","frame":{"x":1,"y":2,"width":3,"height":4},"settled":true}]})");
}

// A record of the caller's own, holding documents of this library.
struct HostCapture {
  std::uint64_t generation = 0;
  std::optional<std::string> note;
  support::Date takenAt;
  UIObservationFrame frame;
  std::vector<UIMotionTraceEvent> events;
  template <class S = HostCapture>
  static auto jsonFields() {
    // This table gives the keys and their order in the file; a member added to the struct is not
    // written until it has an entry here.
    return support::FieldTable{support::field("generation", &S::generation), support::field("note", &S::note),
                               support::field("takenAt", &S::takenAt), support::field("frame", &S::frame),
                               support::field("events", &S::events)};
  }
};

TEST(UIMotionCaptureWriter, WritesAnyRecordInTheCaptureCoding) {
  TempDir temp;
  HostCapture capture{7, std::nullopt, support::Date{1.5}, UIObservationFrame{0, 0, 10, 20}, {event(2, "tap")}};
  UIMotionCaptureWriter writer;
  ASSERT_TRUE(writer.write(std::map<std::string, HostCapture>{{"capture.json", capture}}, temp.path(), 1));
  EXPECT_EQ(testing::readAll(temp / "capture.json"),
            R"({"generation":7,"takenAt":1.5,"frame":{"x":0,"y":0,"width":10,"height":20},)"
            R"("events":[{"t":2,"kind":"tap"}]})");
  // A NaN inside a nested record fails the write too, and generation 2 is then not taken.
  capture.frame.width = std::nan("");
  EXPECT_THROW(writer.write(std::map<std::string, HostCapture>{{"capture.json", capture}}, temp.path(), 2),
               support::Error);
  EXPECT_EQ(writer.latestGeneration(), 1u);
}

}  // namespace ui_motion_test
}  // namespace varn::observability
