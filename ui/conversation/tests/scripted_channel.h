/*
 * Tests fill the public maps and sets, hand the channel to a model, then read back what the model
 * asked for and reported. Both fetch calls log a request and share one lookup, so the scripted
 * outcome depends on the ref alone, not on host, type or preview size. Reports of applied images
 * go to a separate log and change no later answer.
 */
#pragma once
// A channel of attachment bytes scripted by a test, standing in for a host.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/clock.h"
#include "surfaces/resource_channel.h"

namespace varn::ui::conversation::testing {

// A host's images as a channel answers for them: each answer a second after
// its request on the test's clock, or at once without a clock.
struct ScriptedChannel : surfaces::AttachmentResourceChannel {
  struct Request {
    std::string hostID, ref, mimeType, ecosystem;
    // Empty for a full image and for everything logged by bytes(); an 80-point square at display
    // scale 2 logs 160.
    std::optional<std::int64_t> previewPixels;
    support::Uuid attempt;
  };
  struct Applied {
    std::string ref;
    support::Uuid attempt;
    bool isPreview;
    support::Duration elapsed;
  };

  explicit ScriptedChannel(support::Clock* clock = nullptr) : clock(clock) {}

  support::Task<std::optional<support::Bytes>> answer(const std::string& ref) {
    if (clock) co_await clock->sleep(std::chrono::seconds(1));
    // Checked before the images, so a ref in both sets throws.
    if (failing.contains(ref)) throw std::runtime_error("the host is unreachable");
    const auto found = images.find(ref);
    if (found == images.end()) co_return std::nullopt;
    co_return found->second;
  }
  support::Task<std::optional<support::Bytes>> bytes(std::string hostID, std::string ref, std::string mimeType,
                                                     std::string ecosystem) override {
    // Logged in the call itself, before the answer is awaited, so failed and cancelled fetches
    // count too.
    requests.push_back({hostID, ref, mimeType, ecosystem, std::nullopt, support::Uuid()});
    return answer(ref);
  }
  support::Task<std::optional<support::Bytes>> historyImage(std::string hostID, std::string ref, std::string mimeType,
                                                            std::optional<std::int64_t> previewPixels,
                                                            support::Uuid attempt) override {
    requests.push_back({hostID, ref, mimeType, "", previewPixels, attempt});
    return answer(ref);
  }
  std::optional<std::int64_t> historyImageByteCount(const std::string& ref) override {
    const auto found = byteCounts.find(ref);
    // An unscripted ref gives no count rather than zero.
    return found == byteCounts.end() ? std::nullopt : std::optional(found->second);
  }
  void historyImageApplied(const std::string& ref, support::Uuid attempt, bool isPreview,
                           support::Duration elapsed) override {
    applied.push_back({ref, attempt, isPreview, elapsed});
  }

  // Not owned: it must outlive the channel and its pending answers.
  support::Clock* clock;
  std::map<std::string, support::Bytes> images;
  std::set<std::string> failing;
  std::map<std::string, std::int64_t> byteCounts;
  std::vector<Request> requests;
  std::vector<Applied> applied;
};

}  // namespace varn::ui::conversation::testing
