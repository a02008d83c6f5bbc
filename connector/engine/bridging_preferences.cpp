#include "connector/engine/bridging_preferences.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include "observability/log_store.h"
#include "support/path.h"
#include "support/planted_files.h"

namespace varn::connector {

namespace {

struct PlistFree {
  void operator()(void* node) const {
    if (node) plist_free(node);
  }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

bool isDictionary(plist_t node) { return node && plist_get_node_type(node) == PLIST_DICT; }

void logSaveFailure(const std::filesystem::path& path, const std::string& reason) {
  observability::LogRecord record;
  auto store = observability::LogStore::current();
  record.ts = store->now();
  record.level = observability::LogLevel::warning;
  record.category = "connector.preferences";
  record.message = "preferences could not be saved";
  record.event = "preferencesSaveFailed";
  record.fields = {{"file", observability::public_(path.string())}, {"error", observability::public_(reason)}};
  store->write(record);
}

std::string errnoText(std::string_view step, int error) {
  return std::string(step) + ": " + std::strerror(error);
}

// Creates the folders of `dir` that are missing, each 0700.
bool makeFolders(const std::filesystem::path& dir, std::string& failure) {
  if (dir.empty()) return true;
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    failure = "not a folder: " + dir.string();
    return false;
  }
  if (!makeFolders(dir.parent_path(), failure)) return false;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    failure = errnoText("mkdir", errno);
    return false;
  }
  return true;
}

// Through the tree's one atomic write (support/planted_files.h): a locked
// temporary (0600), fsync, rename over the target, fsync of the folder.
bool replaceAtomically(const std::filesystem::path& target, const char* data, std::size_t size, std::string& failure) {
  const std::filesystem::path dir = target.parent_path();
  if (!makeFolders(dir, failure)) return false;
  const int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    failure = errnoText("open the folder", errno);
    return false;
  }
  bool ok = true;
  try {
    support::writeFileAtomically(dirFd, target.filename().string(), std::string_view(data, size), 0600);
  } catch (const std::system_error& error) {
    failure = error.what();
    ok = false;
  }
  ::close(dirFd);
  return ok;
}

// Reads a regular file of at most `limit` bytes; a link, a FIFO or a device
// in its place is never followed or waited on.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit) {
  return support::readRegularFile(AT_FDCWD, path.string(), limit).contents;
}

// The temporaries of `replaceAtomically` for the file `name`, and those
// earlier builds wrote: "." + name + ".tmp-" and mkstemp's six letters or
// digits.
bool isTemporaryOf(std::string_view entry, std::string_view name) {
  if (support::isAtomicWriteTemporary(entry, name)) return true;
  constexpr std::string_view marker = ".tmp-";
  constexpr std::size_t randomChars = 6;
  if (entry.size() != 1 + name.size() + marker.size() + randomChars || entry.front() != '.' ||
      entry.substr(1, name.size()) != name || entry.substr(1 + name.size(), marker.size()) != marker) {
    return false;
  }
  for (const char c : entry.substr(1 + name.size() + marker.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Removes the temporaries that killed saves of `target` left in its folder.
void sweepTemporaries(const std::filesystem::path& target) {
  const std::filesystem::path dir = target.parent_path();
  const int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;  // no folder yet: nothing to sweep
  const std::string name = target.filename().string();
  support::sweepAbandonedTemporaries(dirFd, [&](std::string_view entry) { return isTemporaryOf(entry, name); });
  ::close(dirFd);
}

std::uint64_t bigEndian(std::string_view data, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

// Whether a binary property list holds a string or key with a NUL character.
// libplist keeps such a string's full length but hands it out as a C string,
// and asserts that the two agree (aborting the process) when a string or key
// is read; such a file is taken as corrupt before libplist sees it. Looks
// only at the string objects the offset table names, each within bounds;
// anything else malformed is left to libplist's own refusal.
bool binaryStringHoldsNul(std::string_view data) {
  constexpr std::size_t trailerBytes = 32;
  if (data.size() < 8 + trailerBytes || data.substr(0, 6) != "bplist") return false;
  const std::size_t trailer = data.size() - trailerBytes;
  const std::size_t offsetWidth = static_cast<unsigned char>(data[trailer + 6]);
  const std::uint64_t objects = bigEndian(data, trailer + 8, 8);
  const std::uint64_t table = bigEndian(data, trailer + 24, 8);
  if (offsetWidth == 0 || offsetWidth > 8 || table > trailer || objects > (trailer - table) / offsetWidth) return false;
  std::size_t scanned = 0;
  for (std::uint64_t i = 0; i < objects; ++i) {
    const std::uint64_t at = bigEndian(data, static_cast<std::size_t>(table + i * offsetWidth), offsetWidth);
    if (at >= trailer) continue;
    const auto marker = static_cast<unsigned char>(data[at]);
    const unsigned kind = marker >> 4;
    if (kind != 0x5 && kind != 0x6) continue;  // ASCII, UTF-16
    std::uint64_t count = marker & 0x0F;
    std::size_t start = static_cast<std::size_t>(at) + 1;
    if (count == 0x0F) {
      if (start >= trailer) continue;
      const auto sizeMarker = static_cast<unsigned char>(data[start]);
      const std::size_t width = std::size_t{1} << (sizeMarker & 0x0F);
      if ((sizeMarker >> 4) != 0x1 || width > 8 || width > trailer - start - 1) continue;
      count = bigEndian(data, start + 1, width);
      start += 1 + width;
    }
    const std::size_t unit = kind == 0x6 ? 2 : 1;
    if (count > (trailer - start) / unit) continue;
    // The objects of a sound file do not overlap, so their strings hold at
    // most the file's bytes; offsets that name overlapping strings over and
    // over would make this scan quadratic, and mark a corrupt file.
    if (count * unit > data.size() - scanned) return true;
    scanned += count * unit;
    for (std::size_t c = 0; c < count; ++c) {
      bool zero = true;
      for (std::size_t b = 0; b < unit; ++b) zero = zero && data[start + c * unit + b] == '\0';
      if (zero) return true;
    }
  }
  return false;
}

// The root dictionary of a file's bytes; an empty one for anything else.
PlistPtr parseRoot(std::string_view data) {
  if (!data.empty() && data.size() <= InstancePreferences::maximumFileBytes && !binaryStringHoldsNul(data)) {
    plist_t parsed = nullptr;
    plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &parsed);
    PlistPtr owned(parsed);
    if (isDictionary(owned.get())) return owned;
  }
  return PlistPtr(plist_new_dict());
}

}  // namespace

// --- the one object of a file -------------------------------------------------------------

class PreferencesFile {
 public:
  explicit PreferencesFile(std::filesystem::path path) : path_(std::move(path)) {}

  static std::shared_ptr<PreferencesFile> forPath(const std::filesystem::path& path) {
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<PreferencesFile>> registry;
    std::error_code error;
    std::filesystem::path key = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    if (error) key = std::filesystem::absolute(path, error).lexically_normal();
    std::lock_guard lock(registryMutex);
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = registry[key.string()];
    if (auto existing = slot.lock()) return existing;
    auto made = std::make_shared<PreferencesFile>(path);
    slot = made;
    return made;
  }

  const std::filesystem::path& path() const { return path_; }

  // Runs `body` on the loaded root dictionary.
  template <class F>
  auto read(F&& body) {
    std::lock_guard lock(mutex_);
    PlistPtr root = load();
    return std::forward<F>(body)(static_cast<plist_t>(root.get()));
  }

  // Runs `body` on the loaded root and saves the root; false when the save failed.
  bool update(const std::function<void(plist_t root)>& body) {
    std::lock_guard lock(mutex_);
    PlistPtr root = load();
    body(root.get());
    return save(root.get());
  }

 private:
  PlistPtr load() {
    // The first load also removes what saves that were killed left behind.
    if (!std::exchange(swept_, true)) sweepTemporaries(path_);
    const std::optional<std::string> data = readSmallFile(path_, InstancePreferences::maximumFileBytes);
    return parseRoot(data ? std::string_view(*data) : std::string_view());
  }

  bool save(plist_t root) const {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    if (!xml) {
      logSaveFailure(path_, "the property list could not be serialised");
      return false;
    }
    std::string failure;
    const bool saved = replaceAtomically(path_, xml, length, failure);
    plist_to_xml_free(xml);
    if (!saved) logSaveFailure(path_, failure);
    return saved;
  }

  const std::filesystem::path path_;
  std::mutex mutex_;    // serialises every read-modify-write of the file by this process
  bool swept_ = false;  // guarded by mutex_
};

namespace {

std::optional<std::string> stringValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  // Read with its length: plist_get_string_val asserts that a string holds
  // no NUL.
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (!text) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(length));
}

// Visits every entry of a dictionary node.
void forEachEntry(plist_t dict, const std::function<void(const std::string& key, plist_t value)>& visit) {
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dict, &iter);
  if (!iter) return;
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, iter, &key, &value);
    if (!key) break;
    std::string name(key);
    std::free(key);
    visit(name, value);
  }
  std::free(iter);
}

plist_t boolDictionaryNode(const std::map<std::string, bool>& values) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : values) plist_dict_set_item(dict, key.c_str(), plist_new_bool(value ? 1 : 0));
  return dict;
}

// Every value a boolean: the dictionary; anything else: none.
std::optional<std::map<std::string, bool>> allBooleans(plist_t node) {
  if (!isDictionary(node)) return std::nullopt;
  std::map<std::string, bool> out;
  bool valid = true;
  forEachEntry(node, [&](const std::string& key, plist_t value) {
    if (plist_get_node_type(value) != PLIST_BOOLEAN) {
      valid = false;
      return;
    }
    std::uint8_t flag = 0;
    plist_get_bool_val(value, &flag);
    out[key] = flag != 0;
  });
  if (!valid) return std::nullopt;
  return out;
}

std::map<Ecosystem, bool> ecosystemsOf(const std::map<std::string, bool>& raw) {
  std::map<Ecosystem, bool> out;
  for (const auto& [key, value] : raw) {
    if (auto eco = ecosystemFromRaw(key)) out[*eco] = value;
  }
  return out;
}

// The instance file's reading: booleans, numbers (true unless zero).
std::map<Ecosystem, bool> readBridging(plist_t root) {
  std::map<Ecosystem, bool> out;
  plist_t bridging = plist_dict_get_item(root, std::string(bridgingPreferencesKey).c_str());
  if (!isDictionary(bridging)) return out;
  forEachEntry(bridging, [&](const std::string& key, plist_t value) {
    const auto eco = ecosystemFromRaw(key);
    if (!eco) return;
    switch (plist_get_node_type(value)) {
      case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(value, &flag);
        out[*eco] = flag != 0;
        break;
      }
      case PLIST_UINT: {
        std::uint64_t number = 0;
        plist_get_uint_val(value, &number);
        out[*eco] = number != 0;
        break;
      }
      case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(value, &number);
        out[*eco] = number != 0;
        break;
      }
      default:
        break;
    }
  });
  return out;
}

}  // namespace

// --- user defaults ----------------------------------------------------------------------------

UserDefaults::UserDefaults(std::shared_ptr<PreferencesFile> file) : file_(std::move(file)) {}

std::shared_ptr<UserDefaults> UserDefaults::open(const std::filesystem::path& path) {
  return std::make_shared<UserDefaults>(PreferencesFile::forPath(path));
}

std::filesystem::path UserDefaults::standardPath() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    base = config;
  } else {
    base = std::filesystem::path(support::homeDirectory()) / ".config";
  }
  return base / "VarnTolm" / fileName;
}

std::shared_ptr<UserDefaults> UserDefaults::standard() { return open(standardPath()); }

const std::filesystem::path& UserDefaults::path() const { return file_->path(); }

std::optional<std::map<std::string, bool>> UserDefaults::boolDictionary(std::string_view key) const {
  return file_->read([&](plist_t root) { return allBooleans(plist_dict_get_item(root, std::string(key).c_str())); });
}

bool UserDefaults::setBoolDictionary(std::string_view key, const std::map<std::string, bool>& value) {
  return file_->update(
      [&](plist_t root) { plist_dict_set_item(root, std::string(key).c_str(), boolDictionaryNode(value)); });
}

bool UserDefaults::updateBoolDictionary(std::string_view key,
                                        const std::function<void(std::map<std::string, bool>&)>& change) {
  const std::string name(key);
  return file_->update([&](plist_t root) {
    std::map<std::string, bool> stored =
        allBooleans(plist_dict_get_item(root, name.c_str())).value_or(std::map<std::string, bool>{});
    change(stored);
    plist_dict_set_item(root, name.c_str(), boolDictionaryNode(stored));
  });
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  return file_->read([&](plist_t root) { return stringValue(plist_dict_get_item(root, std::string(key).c_str())); });
}

bool UserDefaults::setString(std::string_view key, std::string_view value) {
  return file_->update([&](plist_t root) {
    plist_dict_set_item(root, std::string(key).c_str(), plist_new_string(std::string(value).c_str()));
  });
}

bool UserDefaults::remove(std::string_view key) {
  return file_->update([&](plist_t root) { plist_dict_remove_item(root, std::string(key).c_str()); });
}

UserDefaultsBridgingStore::UserDefaultsBridgingStore(std::shared_ptr<UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

std::map<Ecosystem, bool> UserDefaultsBridgingStore::bridgingEnabled() {
  return ecosystemsOf(defaults_->boolDictionary(bridgingPreferencesKey).value_or(std::map<std::string, bool>{}));
}

bool UserDefaultsBridgingStore::setBridging(Ecosystem eco, bool enabled) {
  // One read-modify-write under the file's lock.
  const std::string key(bridgingPreferencesKey);
  return defaults_->updateBoolDictionary(key, [&](std::map<std::string, bool>& stored) {
    stored[std::string(support::rawValue(eco))] = enabled;
  });
}

// --- instance preferences -------------------------------------------------------------------

InstancePreferences::InstancePreferences(std::shared_ptr<PreferencesFile> file) : file_(std::move(file)) {}

std::shared_ptr<InstancePreferences> InstancePreferences::open(const std::filesystem::path& fileURL) {
  return std::make_shared<InstancePreferences>(PreferencesFile::forPath(fileURL));
}

const std::filesystem::path& InstancePreferences::fileURL() const { return file_->path(); }

std::map<Ecosystem, bool> InstancePreferences::bridgingEnabled() {
  return file_->read([](plist_t root) { return readBridging(root); });
}

bool InstancePreferences::setBridging(Ecosystem eco, bool enabled) {
  return file_->update([&](plist_t root) {
    std::map<std::string, bool> switches;
    for (const auto& [e, value] : readBridging(root)) switches[std::string(support::rawValue(e))] = value;
    switches[std::string(support::rawValue(eco))] = enabled;
    plist_dict_set_item(root, std::string(bridgingPreferencesKey).c_str(), boolDictionaryNode(switches));
  });
}

std::optional<std::string> InstancePreferences::string(std::string_view key) {
  return file_->read([&](plist_t root) { return stringValue(plist_dict_get_item(root, std::string(key).c_str())); });
}

bool InstancePreferences::setString(std::string_view value, std::string_view key) {
  return file_->update([&](plist_t root) {
    plist_dict_set_item(root, std::string(key).c_str(), plist_new_string(std::string(value).c_str()));
  });
}

// --- reading bytes ---------------------------------------------------------------------------

PreferencesContents decodePreferences(std::string_view bytes) {
  const PlistPtr root = parseRoot(bytes);
  PreferencesContents out;
  out.instanceBridging = readBridging(root.get());
  out.defaultsBridging =
      allBooleans(plist_dict_get_item(root.get(), std::string(bridgingPreferencesKey).c_str()));
  forEachEntry(root.get(), [&](const std::string& key, plist_t value) {
    if (auto text = stringValue(value)) out.strings.emplace(key, std::move(*text));
  });
  return out;
}

}  // namespace varn::connector
