#pragma once
// The console as the UI automation channel reports it: the facet that the
// semantic state carries under "console" (open, docked, body, route, mode,
// counters, carrier, macro progress, inline input, skin, new-thread sheet,
// boot phase, and optionally the layout, scroll and performance records),
// and the receipt that a console action's result carries under "console".
//
// Plain values that their producer fills in: nothing here derives, clamps or
// checks a value, and no field depends on another (a placeholder beside a
// program body, a macro step past its total and negative counters all travel
// unchanged). JSON follows the channel's document rules (observability/
// automation/semantic_action.h): keys are the field names, absent optionals
// are left out and read back from a missing key or null, a required key
// missing or null fails the whole document, enumerations are their raw
// values and any other text fails it too, unknown keys are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/enum_names.h"
#include "support/json_fields.h"

namespace varn::observability {

// What the console's body shows.
VARN_ENUM(SemanticConsoleBody, tuiProgram, hostTerm, placeholder)
// Which placeholder it shows; the first two are "s", the digit zero, a letter.
VARN_ENUM(SemanticConsolePlaceholderKind, s0a, s0b, noCarrier)
VARN_ENUM(SemanticConsoleRoute, transcript, needs, command, sessions, projectList, macro, modelSelect)
VARN_ENUM(SemanticConsoleMode, agents, needs, command, sessions, macro)
VARN_ENUM(SemanticConsoleCarrier, connected, carrierLost, unpaired)
// An overlay on the console; "carrierLost" is also a carrier's text, but the
// two are read by their own fields only.
VARN_ENUM(SemanticConsoleOverlay, exitRow, gatingBanner, compactPreview, carrierLost)

struct SemanticConsoleLayout {
  struct Grid {
    std::int64_t cols = 0;
    std::int64_t rows = 0;
    friend bool operator==(const Grid&, const Grid&) = default;
    template <class S = Grid>
    static auto jsonFields() {
      return support::FieldTable{support::field("cols", &S::cols), support::field("rows", &S::rows)};
    }
  };
  // Row first, unlike the grid.
  struct Cursor {
    std::int64_t row = 0;
    std::int64_t col = 0;
    friend bool operator==(const Cursor&, const Cursor&) = default;
    template <class S = Cursor>
    static auto jsonFields() {
      return support::FieldTable{support::field("row", &S::row), support::field("col", &S::col)};
    }
  };
  struct Windowing {
    std::int64_t page = 0;
    std::int64_t totalPages = 0;
    friend bool operator==(const Windowing&, const Windowing&) = default;
    template <class S = Windowing>
    static auto jsonFields() {
      return support::FieldTable{support::field("page", &S::page), support::field("totalPages", &S::totalPages)};
    }
  };

  Grid grid{};
  std::optional<Cursor> cursor{};
  std::optional<Windowing> windowing{};
  std::optional<std::int64_t> selectedIndex{};
  std::optional<std::int64_t> itemCount{};
  std::optional<bool> detailActive{};
  std::vector<SemanticConsoleOverlay> overlays{};  // in the producer's order, repetitions kept

  friend bool operator==(const SemanticConsoleLayout&, const SemanticConsoleLayout&) = default;
  template <class S = SemanticConsoleLayout>
  static auto jsonFields() {
    return support::FieldTable{support::field("grid", &S::grid),
                               support::field("cursor", &S::cursor),
                               support::field("windowing", &S::windowing),
                               support::field("selectedIndex", &S::selectedIndex),
                               support::field("itemCount", &S::itemCount),
                               support::field("detailActive", &S::detailActive),
                               support::field("overlays", &S::overlays)};
  }
};

struct SemanticConsoleScroll {
  struct Transcript {
    bool pinnedToBottom = false;
    std::int64_t windowOffsetRows = 0;
    std::int64_t visibleRows = 0;
    std::int64_t bufferRows = 0;
    friend bool operator==(const Transcript&, const Transcript&) = default;
    template <class S = Transcript>
    static auto jsonFields() {
      return support::FieldTable{support::field("pinnedToBottom", &S::pinnedToBottom),
                                 support::field("windowOffsetRows", &S::windowOffsetRows),
                                 support::field("visibleRows", &S::visibleRows),
                                 support::field("bufferRows", &S::bufferRows)};
    }
  };
  struct HostTerm {
    bool atBottom = false;
    std::int64_t offsetRows = 0;
    std::int64_t scrollbackRows = 0;
    friend bool operator==(const HostTerm&, const HostTerm&) = default;
    template <class S = HostTerm>
    static auto jsonFields() {
      return support::FieldTable{support::field("atBottom", &S::atBottom),
                                 support::field("offsetRows", &S::offsetRows),
                                 support::field("scrollbackRows", &S::scrollbackRows)};
    }
  };

  std::optional<Transcript> transcript{};
  std::optional<HostTerm> hostTerm{};

  friend bool operator==(const SemanticConsoleScroll&, const SemanticConsoleScroll&) = default;
  template <class S = SemanticConsoleScroll>
  static auto jsonFields() {
    return support::FieldTable{support::field("transcript", &S::transcript), support::field("hostTerm", &S::hostTerm)};
  }
};

// Durations are whole milliseconds.
struct SemanticConsolePerf {
  struct FrameStats {
    std::optional<std::int64_t> lastMs{};
    std::optional<std::int64_t> p50Ms{};
    std::optional<std::int64_t> p95Ms{};
    std::int64_t windowSize = 0;
    friend bool operator==(const FrameStats&, const FrameStats&) = default;
    template <class S = FrameStats>
    static auto jsonFields() {
      return support::FieldTable{support::field("lastMs", &S::lastMs), support::field("p50Ms", &S::p50Ms),
                                 support::field("p95Ms", &S::p95Ms), support::field("windowSize", &S::windowSize)};
    }
  };
  struct EmissionStats {
    std::int64_t batches = 0;
    std::int64_t lines = 0;
    std::int64_t lastBatchLines = 0;
    friend bool operator==(const EmissionStats&, const EmissionStats&) = default;
    template <class S = EmissionStats>
    static auto jsonFields() {
      return support::FieldTable{support::field("batches", &S::batches), support::field("lines", &S::lines),
                                 support::field("lastBatchLines", &S::lastBatchLines)};
    }
  };

  FrameStats frameTick{};
  EmissionStats emission{};
  std::optional<std::int64_t> keyToRenderMs{};
  std::int64_t snapshotGenMs = 0;
  std::int64_t droppedTicks = 0;

  friend bool operator==(const SemanticConsolePerf&, const SemanticConsolePerf&) = default;
  template <class S = SemanticConsolePerf>
  static auto jsonFields() {
    return support::FieldTable{support::field("frameTick", &S::frameTick),
                               support::field("emission", &S::emission),
                               support::field("keyToRenderMs", &S::keyToRenderMs),
                               support::field("snapshotGenMs", &S::snapshotGenMs),
                               support::field("droppedTicks", &S::droppedTicks)};
  }
};

// The console's receipt of a console action, returned inside the action's
// result by the executor.
struct SemanticConsoleActionReceipt {
  std::optional<std::string> keyVerdict{};
  std::optional<bool> matched{};
  std::optional<std::int64_t> waitedMs{};
  std::optional<std::int64_t> matchMs{};

  friend bool operator==(const SemanticConsoleActionReceipt&, const SemanticConsoleActionReceipt&) = default;
  template <class S = SemanticConsoleActionReceipt>
  static auto jsonFields() {
    return support::FieldTable{support::field("keyVerdict", &S::keyVerdict), support::field("matched", &S::matched),
                               support::field("waitedMs", &S::waitedMs), support::field("matchMs", &S::matchMs)};
  }
};

struct SemanticConsoleFacet {
  struct MacroGating {
    std::int64_t step = 0;
    std::int64_t total = 0;
    friend bool operator==(const MacroGating&, const MacroGating&) = default;
    template <class S = MacroGating>
    static auto jsonFields() {
      return support::FieldTable{support::field("step", &S::step), support::field("total", &S::total)};
    }
  };
  struct InlineInput {
    bool present = false;
    std::int64_t charCount = 0;
    friend bool operator==(const InlineInput&, const InlineInput&) = default;
    template <class S = InlineInput>
    static auto jsonFields() {
      return support::FieldTable{support::field("present", &S::present), support::field("charCount", &S::charCount)};
    }
  };
  struct NewThreadSheet {
    bool present = false;
    std::optional<std::vector<std::string>> directories{};  // absent and empty differ
    bool submitEnabled = false;
    friend bool operator==(const NewThreadSheet&, const NewThreadSheet&) = default;
    template <class S = NewThreadSheet>
    static auto jsonFields() {
      return support::FieldTable{support::field("present", &S::present),
                                 support::field("directories", &S::directories),
                                 support::field("submitEnabled", &S::submitEnabled)};
    }
  };

  bool open = false;
  bool docked = false;
  SemanticConsoleBody bodyKind = SemanticConsoleBody::tuiProgram;
  std::optional<SemanticConsolePlaceholderKind> placeholderKind{};
  std::optional<SemanticConsoleRoute> route{};
  std::optional<SemanticConsoleMode> guiMode{};
  std::int64_t reasoningStep = 0;
  std::int64_t needsCount = 0;
  std::optional<SemanticConsoleCarrier> carrier{};
  std::optional<MacroGating> macroGating{};
  std::optional<InlineInput> inlineInput{};
  std::string skinId{};
  std::optional<NewThreadSheet> newThreadSheet{};
  std::optional<SemanticConsoleLayout> layout{};
  std::optional<SemanticConsoleScroll> scroll{};
  std::optional<SemanticConsolePerf> perf{};
  std::optional<std::string> bootPhase{};

  friend bool operator==(const SemanticConsoleFacet&, const SemanticConsoleFacet&) = default;
  template <class S = SemanticConsoleFacet>
  static auto jsonFields() {
    return support::FieldTable{support::field("open", &S::open),
                               support::field("docked", &S::docked),
                               support::field("bodyKind", &S::bodyKind),
                               support::field("placeholderKind", &S::placeholderKind),
                               support::field("route", &S::route),
                               support::field("guiMode", &S::guiMode),
                               support::field("reasoningStep", &S::reasoningStep),
                               support::field("needsCount", &S::needsCount),
                               support::field("carrier", &S::carrier),
                               support::field("macroGating", &S::macroGating),
                               support::field("inlineInput", &S::inlineInput),
                               support::field("skinId", &S::skinId),
                               support::field("newThreadSheet", &S::newThreadSheet),
                               support::field("layout", &S::layout),
                               support::field("scroll", &S::scroll),
                               support::field("perf", &S::perf),
                               support::field("bootPhase", &S::bootPhase)};
  }
};

}  // namespace varn::observability
