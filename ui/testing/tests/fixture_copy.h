#pragma once
// The fixture files in a folder of their own for a test case, one
// conversation's file changed by the case (a hostile reply added, a
// request's text made long), removed with the folder when the case ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/json_library.h"
#include "ui/testing/fixture_conversations.h"

namespace views_host_test {

class FixtureCopy {
 public:
  // `edit` changes the conversation of the file `<conversation>.json`.
  template <class Edit>
  FixtureCopy(const std::string& conversation, Edit edit) {
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-fixtures-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    for (const auto& entry : std::filesystem::directory_iterator(varn::ui::testing::fixtureFolder())) {
      std::filesystem::copy_file(entry.path(), folder_ / entry.path().filename());
    }
    const std::filesystem::path file = folder_ / (conversation + ".json");
    nlohmann::json json = nlohmann::json::parse(std::ifstream(file));
    edit(json);
    std::ofstream(file, std::ios::trunc) << json.dump();
  }
  ~FixtureCopy() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  FixtureCopy(const FixtureCopy&) = delete;
  FixtureCopy& operator=(const FixtureCopy&) = delete;
  // Empty when it could not be made.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// A reply of `parts` after the last message of `conversation`, as the
// agent's, with the last one's fields; its row is "message-<last id>-hostile".
inline void addReply(nlohmann::json& conversation, nlohmann::json parts) {
  nlohmann::json& messages = conversation.at("messages");
  nlohmann::json message = messages.back();
  message["id"] = message["id"].get<std::string>() + "-hostile";
  message["parts"] = std::move(parts);
  messages.push_back(std::move(message));
}

}  // namespace views_host_test
