#pragma once
// The user's bridging switches, one per ecosystem, and where they are kept.
//
// `BridgingPreferencesStoring` is what the engine is given: the stored
// switches (an ecosystem never switched has no entry) and a setter. Two
// stores implement it, both keeping one dictionary under the key
// "varn-tolm.connector.bridging" whose keys are ecosystem raw values and whose
// values are booleans (other keys are ignored on reading):
//   - `UserDefaultsBridgingStore` over the user defaults, a property-list file
//     under $XDG_CONFIG_HOME/VarnTolm/ (default ~/.config/VarnTolm/);
//   - `InstancePreferences` over an instance directory's "preferences.plist",
//     which also holds the application's own string settings.
//
// The files are XML property lists (libplist). Reading never fails: a file
// that is missing, unreadable, larger than `maximumFileBytes`, not a property
// list, or whose root is not a dictionary reads as an empty dictionary (and
// the next write replaces it). Writing is atomic: a 0600 temporary file beside
// the target, fsync, rename, fsync of the folder (created 0700 when missing).
// A write that fails leaves the old file, is logged ("preferencesSaveFailed",
// category "connector.preferences") and is reported to the caller as false.
//
// One store per path: every object over the same file (of either kind) shares
// one `PreferencesFile`, whose mutex serialises each read-modify-write, so two
// objects over one file never lose each other's updates. Other processes are
// not coordinated; the atomic replacement keeps them from reading a torn file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connector/model/ecosystem.h"

namespace varn::connector {

inline constexpr std::string_view bridgingPreferencesKey = "varn-tolm.connector.bridging";

class BridgingPreferencesStoring {
 public:
  virtual ~BridgingPreferencesStoring() = default;
  // The stored switches.
  virtual std::map<Ecosystem, bool> bridgingEnabled() = 0;
  // Stores one switch; false when it could not be saved (logged).
  virtual bool setBridging(Ecosystem eco, bool enabled) = 0;
};

// The one object of a property-list file (internal).
class PreferencesFile;

// A user-defaults database kept as a property-list file.
class UserDefaults {
 public:
  static constexpr std::string_view fileName = "defaults.plist";

  // The database of `path`; every call for the same file shares its lock.
  static std::shared_ptr<UserDefaults> open(const std::filesystem::path& path);
  // $XDG_CONFIG_HOME/VarnTolm/defaults.plist (XDG_CONFIG_HOME defaults to ~/.config).
  static std::filesystem::path standardPath();
  static std::shared_ptr<UserDefaults> standard();

  const std::filesystem::path& path() const;

  // The dictionary under `key` when present and every value a boolean.
  std::optional<std::map<std::string, bool>> boolDictionary(std::string_view key) const;
  // Replaces the value under `key`; false when the file could not be saved.
  bool setBoolDictionary(std::string_view key, const std::map<std::string, bool>& value);
  // One read-modify-write of the dictionary under `key` (read as empty when
  // absent or not all booleans); false when the file could not be saved.
  bool updateBoolDictionary(std::string_view key, const std::function<void(std::map<std::string, bool>&)>& change);
  std::optional<std::string> string(std::string_view key) const;
  bool setString(std::string_view key, std::string_view value);
  // Removes the value under `key` (none there changes nothing); false when
  // the file could not be saved.
  bool remove(std::string_view key);

  explicit UserDefaults(std::shared_ptr<PreferencesFile> file);

 private:
  std::shared_ptr<PreferencesFile> file_;
};

class UserDefaultsBridgingStore final : public BridgingPreferencesStoring {
 public:
  explicit UserDefaultsBridgingStore(std::shared_ptr<UserDefaults> defaults);

  // A bridging dictionary with any non-boolean value reads as no switches.
  std::map<Ecosystem, bool> bridgingEnabled() override;
  // Keeps the other entries of the stored dictionary (unknown keys included);
  // one holding a non-boolean value gives way to one with just this switch.
  bool setBridging(Ecosystem eco, bool enabled) override;

 private:
  std::shared_ptr<UserDefaults> defaults_;
};

class InstancePreferences final : public BridgingPreferencesStoring {
 public:
  static constexpr std::string_view fileName = "preferences.plist";
  // The largest file read; a larger one reads as empty.
  static constexpr std::size_t maximumFileBytes = 4 * 1024 * 1024;

  // The preferences of `fileURL`; nothing is read or created yet.
  static std::shared_ptr<InstancePreferences> open(const std::filesystem::path& fileURL);

  const std::filesystem::path& fileURL() const;

  // Booleans as they are; numbers true unless zero; other values and keys
  // that are no ecosystem raw value are skipped.
  std::map<Ecosystem, bool> bridgingEnabled() override;
  // Rewrites the bridging dictionary from the switches read (dropping other
  // keys and values) with this switch set; every other root key stays.
  bool setBridging(Ecosystem eco, bool enabled) override;
  // The string under `key`, when it is a string.
  std::optional<std::string> string(std::string_view key);
  bool setString(std::string_view value, std::string_view key);

  explicit InstancePreferences(std::shared_ptr<PreferencesFile> file);

 private:
  std::shared_ptr<PreferencesFile> file_;
};

// What the stores read from a file's bytes (for the fuzz target and its
// corpus): the instance switches, the user-defaults dictionary (none unless
// present and all booleans) and every string setting. Never throws.
struct PreferencesContents {
  std::map<Ecosystem, bool> instanceBridging;
  std::optional<std::map<std::string, bool>> defaultsBridging;
  std::map<std::string, std::string> strings;
};
PreferencesContents decodePreferences(std::string_view bytes);

}  // namespace varn::connector
