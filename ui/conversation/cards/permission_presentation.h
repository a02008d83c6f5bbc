#pragma once
// Which pending permission request the panel shows: whether an arriving
// request replaces the one on screen, which requests the user dismissed, a
// text draft per request, and the pruning when the pending set changes.
// Plain values; the panel's host keeps the state.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/attention_fact.h"
#include "domain/permission_request.h"
#include "domain/value_semantics.h"

namespace varn::ui::conversation {

struct PermissionPresentation {
  struct Decision {
    enum class Kind { present, keep };
    Kind kind = Kind::keep;
    std::optional<domain::PermissionRequest> request;  // for `present`
    friend bool operator==(const Decision& a, const Decision& b);
  };

  // Present the arriving request in the foreground, unless it is the one on
  // screen or one the user dismissed; keep everything else.
  static Decision decide(const std::optional<domain::PermissionRequest>& current,
                         const std::optional<domain::PermissionRequest>& arriving, bool inForeground,
                         const domain::TextSet& previouslyDismissed);
};

class PermissionPanelState {
 public:
  // A pending request as seen through one attention source: the same
  // request through two sources is two identities.
  struct Identity {
    domain::PermissionRequest request;
    std::optional<domain::AttentionSourceReference> source;
    friend bool operator==(const Identity& a, const Identity& b);
  };
  struct IdentityHash {
    std::size_t operator()(const Identity& identity) const;
  };
  using IdentitySet = std::unordered_set<Identity, IdentityHash>;

  IdentitySet dismissed;

  // The stored draft, or the empty text; storing the empty text removes it.
  const std::string& draftFor(const Identity& identity) const;
  void setDraft(const Identity& identity, std::string draft);

  // The request to show: a kept question stays while one of its identities
  // is pending and not dismissed; otherwise the first undismissed one.
  std::optional<domain::PermissionRequest> pending(const std::vector<Identity>& identities,
                                                   const std::optional<domain::PermissionRequest>& keeping) const;

  // Forgets dismissals of requests no longer pending, and drafts of requests
  // no longer pending or finished (`isTerminal` asked once per such draft).
  void reconcile(const IdentitySet& pending, const std::function<bool(const domain::PermissionRequest&)>& isTerminal);

  std::size_t draftCount() const { return drafts_.size(); }

 private:
  std::unordered_map<Identity, std::string, IdentityHash> drafts_;  // never an empty text
};

}  // namespace varn::ui::conversation
