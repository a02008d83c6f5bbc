#pragma once
// The two rewrites of settled agent prose before it is rendered: bare URLs
// written as plain text become Markdown links, and annotation directives
// (":codex-annotation{index="N"}") become "varn-annotation://reference/N"
// links. Both leave fenced code, code spans and existing links alone (the
// protected ranges). Positions are byte offsets of the UTF-8 text. Pure
// functions; any thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf8.h"

namespace varn::markdown {

class CmarkTree;

namespace AgentClosedMarkdown {

// The most bare URLs one text gets linked, so that a text of thousands of
// addresses stays cheap to check.
inline constexpr std::size_t kMaxBareURLCandidates = 64;

// The destination of annotation reference n.
std::string annotationDestination(std::int64_t n);

// Whether `linkingAnnotations` may change the text: it holds a directive's
// start and `count` is positive.
bool mayLinkAnnotations(std::string_view text, std::int64_t count);
// Each directive with an index 1 to `count` outside the protected ranges
// replaced by a link labelled `label(n)`.
std::string linkingAnnotations(std::string_view text, std::int64_t count,
                               const std::function<std::string(std::int64_t)>& label);

// Bare URLs outside the protected ranges written as links, only as far as the
// text's plain rendering stays the same (so linking never changes what
// shows). Its cost is a few parses of the text, whatever the number of
// candidates.
std::string linkifyingBareURLs(std::string_view text);
// The same, handing the parse of the text it returns to `parsed` when its
// checks made one (none when it had no candidate to check, or when all of
// them failed), so that a caller that parses the result need not parse it
// again.
std::string linkifyingBareURLs(std::string_view text, std::unique_ptr<CmarkTree>& parsed);

// The check of each linking: `linked` renders to the same plain text as
// `original`. Told from the trees alone when they are alike apart from links
// (nearly always), from their renderings otherwise; `originalPlain` keeps
// the original's rendering once made, for the next check.
bool showsTheSame(const CmarkTree& original, const CmarkTree& linked, std::optional<std::string>& originalPlain);
bool showsTheSame(const CmarkTree& original, const CmarkTree& linked);

// Fenced code, then code spans outside it, then links outside both.
std::vector<support::ByteRange> protectedRanges(std::string_view text);
std::vector<support::ByteRange> fenceRanges(std::string_view text);
std::vector<support::ByteRange> inlineCodeRanges(std::string_view text, const std::vector<support::ByteRange>& skipping);
std::vector<support::ByteRange> linkRanges(std::string_view text, const std::vector<support::ByteRange>& skipping);

// At "<": the position after an autolink's ">"; at "[" or "!": after an inline
// link's ")"; none when the text there is no such link.
std::optional<std::size_t> autolinkEnd(std::string_view text, std::size_t from);
std::optional<std::size_t> inlineLinkEnd(std::string_view text, std::size_t from);
// The position of the `close` that matches the `open` at `from`.
std::optional<std::size_t> balanced(std::string_view text, std::size_t from, char open, char close);

// "[label](destination)", the destination in angle brackets when it holds
// ")", a space or "(".
std::string markdownLink(std::string_view label, std::string_view destination);

// A link the bare-URL detector found: web addresses with their scheme,
// "www." hosts (as http) and e-mail addresses (as mailto).
struct DetectedLink {
  support::ByteRange range;
  std::string url;  // absolute; bytes outside the URL alphabet percent-encoded
  friend bool operator==(const DetectedLink&, const DetectedLink&) = default;
};
std::vector<DetectedLink> detectLinks(std::string_view text);

// Where a web link goes, to be drawn beside its text, when the text reads
// as another place: a token of it (a text between blanks) that reads as a
// web address (support::writtenAuthority) or a host
// (support::readsAsHostName) names a host that is not the destination's
// (their IDNA ASCII forms differ, a leading "www." and a port aside), or
// one spelt with look-alike letters (support::LookAlikeLetters, as a
// command's words: it reads as another host than it is). The host is
// drawn in its ASCII form ("xn--80ak6aa92e.com") where its own letters are
// look-alikes, else in its Unicode form. None for a destination that is no
// web address, or a text that names no other host.
std::optional<std::string> shownDestinationHost(std::string_view text, std::string_view destination);

}  // namespace AgentClosedMarkdown

}  // namespace varn::markdown
