#pragma once
// A host's skill placed inside composer text.
//
// A skill lives in the text as a self-describing token: "〚skill:" (U+301A,
// then "skill:"), the standard Base64 of a small JSON payload (name, path,
// host id, body hash), and "〛" (U+301B). The composer draws each token as
// one object character (U+FFFC), looks skills up after a "$" (or "＄"), puts
// tokens in and takes them out, and, before a send, replaces each token with
// a plain instruction to the agent.
//
// Every position, length and range here counts UTF-16 code units (`TextRange`),
// as the composer's platform string does; they are converted to byte offsets
// at this boundary. Text that comes back from the composer is checked: a token
// that does not decode is skipped, and a range that does not fit the text is
// treated as described at each function. Nothing here throws.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/skill_manifest.h"
#include "domain/text_range.h"
#include "domain/value_semantics.h"

namespace varn::domain {

struct ComposerInlineSkill {
  std::string name;
  std::string path;  // where the skill lives on the host
  std::optional<std::string> hostID;
  std::optional<std::string> bodyHash;

  static ComposerInlineSkill fromEntry(const HostSkillEntry& entry);

  // The token that stands for this skill in composer text, made fresh each
  // time; empty when the payload cannot be encoded.
  std::string token() const;

  // `Use the "<name>" skill (<path>)`.
  std::string instruction() const;

  // One token found in a text; identified by its range's location.
  struct Match;

  // The tokens of a text, in order; tokens whose body is not Base64 of a
  // payload with a non-empty name and path are skipped. Tokens do not nest.
  static std::vector<Match> matches(std::string_view text);

  // Every token replaced by its instruction; everything else unchanged.
  static std::string expandedText(std::string_view text);

  // The text may be sent to `hostID`: every token decodes, names that host,
  // carries a body hash, and matches a mirrored skill entry of that host.
  static bool isValidForHost(std::string_view text, std::string_view hostID, const std::vector<HostSkillEntry>& entries);

  // The tokens of a text decoded once, for callers that check one text
  // against a catalogue again and again (the composer, on every keystroke).
  struct TokenScan;
  static TokenScan scan(std::string_view text);

  // The mirrored entries of a catalogue, found by host, name, path and body
  // hash (canonical text equality) without a walk over the catalogue.
  class MirroredSkills;

  // `isValidForHost` over a scan and an index each made once.
  static bool isValidForHost(const TokenScan& scan, std::string_view hostID, const MirroredSkills& skills);

  struct SearchStart;

  // Opens a skill search: the selection (or, when absent or out of the text,
  // the end) is replaced by "$" and the caret put after it.
  static SearchStart startingSearch(std::string_view text, const std::optional<TextRange>& selection);

  struct Query;

  // The skill query that ends at the caret: the letters, numbers, "-" and "_"
  // before it, after a "$" or "＄" that starts the text or follows white space
  // (or that is the trigger the menu was opened with, `menuTriggerOffset`).
  static std::optional<Query> searchQuery(std::string_view text, const std::optional<TextRange>& selection,
                                          std::optional<std::int64_t> menuTriggerOffset);

  struct Edit;

  // The skill's token in place of the selection (or at the end, when the
  // selection is absent or does not fit), with a blank on each side where the
  // neighbouring character is not white space; the caret goes after it.
  static Edit inserting(const ComposerInlineSkill& skill, std::string_view text,
                        const std::optional<TextRange>& selection);

  // The match's token taken out, or no result when the text no longer holds
  // that token at that place.
  static std::optional<Edit> removing(const Match& match, std::string_view text);

  // How a raw text is shown: each token as one U+FFFC, with offsets mapped both
  // ways.
  struct Projection;

  friend bool operator==(const ComposerInlineSkill& a, const ComposerInlineSkill& b);
  template <class S = ComposerInlineSkill>
  static auto valueFields() {
    return support::FieldTable{support::field("name", &S::name), support::field("path", &S::path),
                               support::field("hostID", &S::hostID), support::field("bodyHash", &S::bodyHash)};
  }
};

struct ComposerInlineSkill::Match {
  ComposerInlineSkill skill;
  TextRange range;    // the whole token
  std::string token;  // the token's text exactly as the text holds it

  friend bool operator==(const Match& a, const Match& b);
  template <class Self = Match>
  static auto valueFields() {
    return support::FieldTable{support::field("skill", &Self::skill), support::field("range", &Self::range),
                               support::field("token", &Self::token)};
  }
};

struct ComposerInlineSkill::TokenScan {
  std::vector<Match> matches;
  // Some "〚skill:" is left once the tokens are expanded: a token that does
  // not decode, or one whose instruction holds the prefix.
  bool strayPrefix = false;
};

class ComposerInlineSkill::MirroredSkills {
 public:
  MirroredSkills();
  explicit MirroredSkills(const std::vector<HostSkillEntry>& entries);
  ~MirroredSkills();
  MirroredSkills(const MirroredSkills&);
  MirroredSkills& operator=(const MirroredSkills&);

  // An entry of `hostID` in the state `mirrored` has the skill's name, path
  // and body hash (the skill's own host id is not looked at).
  bool serves(const ComposerInlineSkill& skill, std::string_view hostID) const;

 private:
  struct Index;
  std::shared_ptr<const Index> index_;
};

struct ComposerInlineSkill::SearchStart {
  std::string text;
  TextRange selection;
  std::int64_t triggerOffset = 0;
  friend bool operator==(const SearchStart& a, const SearchStart& b);
  template <class Self = SearchStart>
  static auto valueFields() {
    return support::FieldTable{support::field("text", &Self::text), support::field("selection", &Self::selection),
                               support::field("triggerOffset", &Self::triggerOffset)};
  }
};

struct ComposerInlineSkill::Query {
  std::string prefix;
  TextRange range;  // from the trigger to the end of the query
  friend bool operator==(const Query& a, const Query& b);
  template <class Self = Query>
  static auto valueFields() {
    return support::FieldTable{support::field("prefix", &Self::prefix), support::field("range", &Self::range)};
  }
};

struct ComposerInlineSkill::Edit {
  std::string text;
  TextRange selection;
  friend bool operator==(const Edit& a, const Edit& b);
  template <class Self = Edit>
  static auto valueFields() {
    return support::FieldTable{support::field("text", &Self::text), support::field("selection", &Self::selection)};
  }
};

struct ComposerInlineSkill::Projection {
  std::vector<Match> matches;
  std::string displayedText;

  explicit Projection(std::string_view text);

  std::int64_t displayOffset(std::int64_t rawOffset, bool end) const;
  std::int64_t rawOffset(std::int64_t displayOffset) const;
  TextRange displayRange(TextRange rawRange) const;
  TextRange rawRange(TextRange displayRange) const;
};

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::ComposerInlineSkill)
