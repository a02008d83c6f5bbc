/*
 * Pins the short correlation text made from a request id: a UUID in either letter case gives its
 * first twelve characters in upper case, while another text gives eight lowercase hex digits.
 */
#include "connector/model/git_request_correlation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace git_request_correlation_test {

using varn::connector::gitRequestCorrelation;

TEST(GitRequestCorrelation, OfRequestIDs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "ba7816bf"},
      {"0a1b2c3d-4e5f-6789-abcd-ef0123456789", "0A1B2C3D-4E5"},
      {"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", "0A1B2C3D-4E5"},
      {"", "e3b0c442"},
  };
  for (const auto& [id, correlation] : cases) EXPECT_EQ(gitRequestCorrelation(id), correlation) << id;
}

}  // namespace git_request_correlation_test
