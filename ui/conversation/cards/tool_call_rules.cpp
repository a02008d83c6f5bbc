/*
 * Works out what a tool-call card draws from the call's model and the archived patches, in
 * functions that keep no state between calls. The detail choice, the starting expansion, the
 * opening on failure and the header go through `verb` and `usesShellDetails`, so they agree on
 * which calls are shell calls. A body is capped by `CappedBody::of`, and the shell output and the
 * body content are then built from that result. Task-list calls take their own path, which decodes
 * the argument summary. Labels leave here as keys with arguments, to be localized by the caller.
 */
#include "ui/conversation/cards/tool_call_rules.h"

#include "domain/tool_task_list.h"
#include "support/text.h"

namespace varn::ui::conversation {

namespace {

using domain::ToolCallState;
using VerbKind = diff::ToolVerb::Kind;

std::string trimmedText(std::string_view text) { return std::string(support::trimWhitespaceAndNewlines(text)); }

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

namespace ToolCallCardRules {

diff::ToolVerb verb(const renderer::ToolCardModel& model) {
  return diff::ToolVerb::classify(model.name, model.argsSummary);
}

bool usesShellDetails(const renderer::ToolCardModel& model, const diff::ToolVerb& verb) {
  if (verb.kind() != VerbKind::terminal && !model.shellCommand) return false;
  return !model.body || model.body->style == domain::ToolCallBody::Style::plain;
}

bool initiallyExpanded(const renderer::ToolCardModel& model) {
  return model.hasDetail() && model.expanded && !usesShellDetails(model, verb(model));
}

std::vector<diff::TimelineTurnDiff::FilePatch> toolFiles(const renderer::ToolCardModel& model,
                                                         const ArchivedToolFiles& archived) {
  if (model.state != ToolCallState::done) return {};
  const auto it = archived.find(model.callID);
  return it == archived.end() ? std::vector<diff::TimelineTurnDiff::FilePatch>{} : it->second;
}

std::string stateLabelKey(ToolCallState state) {
  switch (state) {
    case ToolCallState::running: return "tool_card.state.running";
    case ToolCallState::done: return "tool_card.state.done";
    case ToolCallState::failed: return "tool_card.state.failed";
    case ToolCallState::interrupted: return "turn_group.interrupted";
  }
  // Reached only by a value outside the enumerators; it then reads as a running call.
  return "tool_card.state.running";
}

// The failure is read from `newState` and the rest from `model`, whose own state is not looked at
// here.
bool opensOnFailure(const renderer::ToolCardModel& model, ToolCallState newState, bool ownsExpansion) {
  return newState == ToolCallState::failed && ownsExpansion && model.expanded &&
         !usesShellDetails(model, verb(model)) && model.hasDetail();
}

Detail detail(const renderer::ToolCardModel& model, const ArchivedToolFiles& archived) {
  // The patches are tested first, so they win over a body, and a finished call without any other
  // detail still opens to them.
  if (!toolFiles(model, archived).empty()) return Detail::archivedFiles;
  if (!model.hasDetail()) return Detail::none;
  return usesShellDetails(model, verb(model)) ? Detail::shell : Detail::body;
}

Header header(const renderer::ToolCardModel& model, const ArchivedToolFiles& archived) {
  const diff::ToolVerb v = verb(model);
  const bool shell = usesShellDetails(model, v);
  Header h;
  h.terminal = v.kind() == VerbKind::terminal;
  h.iconName = std::string(diff::ToolVerb::iconName(v));
  h.primaryTitle = diff::ToolCallLabel::primary(model.name, model.title);
  h.bareName = diff::ToolCallLabel::bare(model.name);
  const std::string summary = model.argsSummary ? trimmedText(*model.argsSummary) : std::string();
  // A summary that merely repeats the title is dropped, so the same words do not stand side by
  // side. The comparison uses the trimmed summary.
  const bool summaryHidden = summary.empty() || summary == h.primaryTitle;
  h.rowShimmers = model.state == ToolCallState::running && shell;

  bool iconFailure = false;
  switch (model.state) {
    case ToolCallState::running: break;
    case ToolCallState::done:
      // A verb without a done prefix leaves the key unset, and the finished call then takes the
      // plain title path below.
      if (auto key = v.donePrefixKey()) h.prefixKey = std::string(*key);
      break;
    case ToolCallState::failed:
      // A terminal call with an exit code did run, so it takes the prefix for that and no failure
      // colour on icon or title; the code itself is told by `resultLabel`. A failed call of
      // another verb, or one without a code, gets the failure ink.
      if (h.terminal && model.exitCode) {
        h.prefixKey = "tool.prefix.ran";
      } else {
        iconFailure = true;
      }
      break;
    case ToolCallState::interrupted: h.prefixKey = "turn_group.interrupted"; break;
  }
  h.iconInk = iconFailure                  ? Header::Ink::failure
              : h.terminal && h.prefixKey ? Header::Ink::toolHeader
                                           : Header::Ink::secondary;
  // A running call never has a prefix, so the running and shimmer flags need setting only in the
  // second branch. In the first one they keep their false defaults, and `titleFailure` does too.
  if (h.prefixKey) {
    h.subject = summary.empty() ? h.primaryTitle : summary;
  } else {
    h.subject = h.primaryTitle;
    if (!summaryHidden) h.secondary = summary;
    h.titleFailure = model.state == ToolCallState::failed;
    h.titleRunning = model.state == ToolCallState::running;
    // A running shell call already shimmers as a whole row, so its title must not shimmer as well.
    h.titleShimmers = h.titleRunning && !h.rowShimmers;
  }
  // This has to stay true for exactly the calls whose `detail` is not `none`; otherwise a card
  // could open to nothing or hide what it has.
  h.expandable = model.hasDetail() || !toolFiles(model, archived).empty();
  return h;
}

}  // namespace ToolCallCardRules

namespace ToolCallCaptions {

std::vector<LocalizedText> strings(const domain::ToolCallBody& body) {
  std::vector<LocalizedText> captions;
  if (body.startLine && body.lineLimit) {
    captions.push_back({"tool_card.body.line_window", {*body.startLine, *body.lineLimit}});
  } else if (body.startLine) {
    captions.push_back({"tool_card.body.line_start", {*body.startLine}});
  } else if (body.lineLimit) {
    captions.push_back({"tool_card.body.line_limit", {*body.lineLimit}});
  }
  // Counts are captioned for plain bodies alone, while the line captions above apply to every
  // style. A plain body with a start line, a limit and both counts gets two captions.
  if (body.style == domain::ToolCallBody::Style::plain) {
    if (body.matchCount && body.fileCount) {
      captions.push_back({"tool_card.body.matches_files", {*body.matchCount, *body.fileCount}});
    } else if (body.matchCount) {
      captions.push_back({"tool_card.body.matches", {*body.matchCount}});
    } else if (body.fileCount) {
      captions.push_back({"tool_card.body.files", {*body.fileCount}});
    }
  }
  return captions;
}

}  // namespace ToolCallCaptions

CappedBody CappedBody::of(const domain::ToolCallBody& body) {
  CappedBody capped;
  capped.main = domain::ToolCallBody::cappedLines(body.text);
  if (body.secondary) capped.extra = domain::ToolCallBody::cappedLines(*body.secondary);
  // The body may already have been cut before it came here, so its own flag counts along with the
  // two caps. `BodyBlock::content` relies on this to know whether the diff is whole.
  capped.truncated = body.truncated || (capped.main && capped.main->truncated) ||
                     (capped.extra && capped.extra->truncated);
  return capped;
}

namespace ShellBlock {

std::string output(const CappedBody& capped) {
  std::string text;
  if (capped.main) text = capped.main->text;
  if (capped.extra) {
    // The line feed goes in only between two texts that are present: "a" and "b" give "a\nb",
    // while "b" alone gets no blank line before it.
    if (capped.main) text += '\n';
    text += capped.extra->text;
  }
  return text;
}

bool isLong(std::string_view output) {
  std::size_t pieces = 1;
  // Stops as soon as the limit is reached, so a huge output is not scanned to its end. Pieces are
  // counted, not line feeds: with a limit of nine the eighth line feed settles it, and a trailing
  // line feed counts as starting one more piece.
  for (std::size_t i = 0; i < output.size() && pieces < kLongOutputLines; ++i) {
    if (output[i] == '\n') ++pieces;  // a CR LF pair ends at its line feed
  }
  return pieces >= kLongOutputLines;
}

std::optional<CommandLine> commandLine(const renderer::ToolCardModel& model) {
  // The copy button copies the command itself, so the line shows that
  // command wherever there is one: a summary the host wrote beside it could
  // read as another command than the one pasted, and a summary alone is
  // never drawn as a command.
  if (model.shellCommand && !support::isBlank(*model.shellCommand)) return CommandLine{"$ " + *model.shellCommand};
  if (!model.argsSummary || support::isBlank(*model.argsSummary)) return std::nullopt;
  return CommandLine{*model.argsSummary, true};
}

bool showsCopyCommand(const renderer::ToolCardModel& model) {
  return model.shellCommand.has_value() && model.state != ToolCallState::running;
}

LocalizedText resultLabel(const renderer::ToolCardModel& model) {
  if (model.state != ToolCallState::running && model.exitCode) {
    // A code other than zero is shown whatever the final state. Zero reads as success only for a
    // done call; a failed or interrupted call with code 0 falls through to its state label.
    if (*model.exitCode != 0) return {"tool_card.shell.exit_code", {*model.exitCode}};
    if (model.state == ToolCallState::done) return {"tool_card.shell.success", {}};
  }
  return {ToolCallCardRules::stateLabelKey(model.state), {}};
}

double longOutputHeight(double scale) { return kLongOutputHeight * scale; }
double lineSpacing(double scale) { return tokens::tool_card_shell::outputLineGap * scale; }

}  // namespace ShellBlock

namespace BodyBlock {

Tone tone(std::string_view line) {
  // The "+++" and "---" lines of a diff name its files, so they stay neutral instead of being
  // coloured as changes.
  if (line.starts_with('+') && !line.starts_with("+++")) return Tone::added;
  if (line.starts_with('-') && !line.starts_with("---")) return Tone::removed;
  return Tone::neutral;
}

Content content(const domain::ToolCallBody& body, const CappedBody& capped, ToolCallState state) {
  using Style = domain::ToolCallBody::Style;
  Content c;
  switch (body.style) {
    case Style::plain:
      if (capped.main && !capped.main->text.empty()) {
        c.kind = Content::Kind::plain;
        c.plain = capped.main->text;
      }
      return c;
    case Style::diff:
      // A cut diff can end in the middle of a hunk, so it goes straight to the line view. A whole
      // one that does not parse falls through to the same view.
      if (!capped.truncated) {
        if (auto parsed = diff::UnifiedDiffPresentation::parse(body.text)) {
          c.kind = Content::Kind::parsedDiff;
          // The metadata must be joined before the move below, which may leave `parsed` with
          // emptied contents.
          if (!parsed->metadata.empty()) c.metadata = joined(parsed->metadata);
          c.diff = std::move(parsed);
          return c;
        }
      }
      if (capped.main) {
        c.kind = Content::Kind::diffLines;
        const std::string& text = capped.main->text;
        std::size_t start = 0;
        // Splits at each line feed and runs at least once, so "a\n\nb" gives three lines and an
        // empty text gives one. The last line has no line feed after it: `end` is then `npos`,
        // which `substr` takes as the rest of the text.
        while (true) {
          const std::size_t end = text.find('\n', start);
          std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
          // Lines of a file with CR LF endings split like any other.
          if (line.ends_with('\r')) line.remove_suffix(1);
          // The tone is taken from the line itself, not from the space that stands in for an empty
          // one.
          c.lines.push_back(Line{line.empty() ? std::string(" ") : std::string(line), tone(line)});
          if (end == std::string::npos) break;
          start = end + 1;
        }
      }
      return c;
    case Style::replacement:
      // Either side may be missing: a replacement with no old text shows just the written part.
      // With both empty the kind stays `none`.
      if (capped.main && !capped.main->text.empty()) c.removed = capped.main->text;
      if (capped.extra && !capped.extra->text.empty()) c.written = capped.extra->text;
      if (c.removed || c.written) c.kind = Content::Kind::replacement;
      c.labelsWorded = state == ToolCallState::done;
      return c;
  }
  return c;
}

}  // namespace BodyBlock

namespace TaskProgress {

Summary summary(const renderer::ToolCardModel& model) {
  if (model.state != ToolCallState::done) {
    const LocalizedText state{ToolCallCardRules::stateLabelKey(model.state), {}};
    return {state, {}, state};
  }
  const auto list = domain::ToolTaskList::decode(model.argsSummary);
  // A summary that does not decode is kept apart from a list that decodes with no tasks, as each
  // has its own label. With two of five tasks completed, the counts read "2/5" and the spoken text
  // gets 2 and 5 as arguments.
  if (!list) return {{"task_list.unavailable", {}}, {}, {"task_list.unavailable", {}}};
  if (list->items.empty()) return {{"task_list.empty", {}}, {}, {"task_list.empty", {}}};
  std::int64_t done = 0;
  for (const auto& item : list->items) done += item.status == domain::ToolTaskList::Status::completed ? 1 : 0;
  const auto total = static_cast<std::int64_t>(list->items.size());
  return {{}, std::to_string(done) + "/" + std::to_string(total), {"task_list.a11y.progress", {done, total}}};
}

bool expanded(const renderer::ToolCardModel& model, bool expansion) { return expansion && model.hasDetail(); }

std::vector<domain::ToolTaskList::Item> rows(const renderer::ToolCardModel& model) {
  // An unfinished call and an undecodable summary both give no rows, which matches `summary`,
  // where neither shows counts.
  if (model.state != ToolCallState::done) return {};
  auto list = domain::ToolTaskList::decode(model.argsSummary);
  return list ? std::move(list->items) : std::vector<domain::ToolTaskList::Item>{};
}

RowStyle rowStyle(domain::ToolTaskList::Status status) {
  using St = domain::ToolTaskList::Status;
  switch (status) {
    case St::pending: return {"task_list.pending", "circle", false};
    case St::inProgress: return {"task_list.in_progress", "circle.lefthalf.filled", false};
    case St::completed: return {"tool_card.state.done", "checkmark.circle.fill", true};
    case St::unknown: return {"task_list.unknown", "questionmark.circle", false};
  }
  return {"task_list.unknown", "questionmark.circle", false};
}

bool showsBody(const renderer::ToolCardModel& model) {
  return (model.body && model.body->hasVisibleContent()) || !model.description.empty();
}

}  // namespace TaskProgress

namespace TerminalGlyph {

std::vector<PathCommand> path(double x, double y, double width) {
  using K = PathCommand::Kind;
  // With a width of 48 the unit is 2, so the square starts 6.06 right and 6.32 down and its sides
  // are 35.68. The second `move` lifts the pen between the prompt's angle and the bar beside it;
  // without it a line would join them.
  const double u = width / 24;
  return {
      {K::roundedRect, x + 3.03 * u, y + 3.16 * u, 17.84 * u, 17.84 * u, kCornerUnits * u},
      {K::move, x + 7.5 * u, y + 9.86 * u},
      {K::line, x + 9.7 * u, y + 12.08 * u},
      {K::line, x + 7.5 * u, y + 14.28 * u},
      {K::move, x + 13.1 * u, y + 14.3 * u},
      {K::line, x + 16.41 * u, y + 14.3 * u},
  };
}

}  // namespace TerminalGlyph

}  // namespace varn::ui::conversation
