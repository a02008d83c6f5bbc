/*
 * Keeps attachments on disk under names made from their content, so the same bytes staged twice
 * with the same extension share one file. Staging turns a source into a checked file and an outbox
 * key; later calls take that key and find the file again through resolve. Jobs on the files queue
 * share two in-memory records: the staged keys, which removeCompleted spares, and the extensions,
 * which resolve tries first. Both start empty in a new store.
 */
#include "surfaces/outbox_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

#include "crypto/fingerprint.h"
#include "history-images/work_queue.h"
#include "support/error.h"
#include "support/path.h"
#include "support/uuid.h"
#include "surfaces/file_io.h"
#include "surfaces/media_strip.h"

namespace varn::surfaces {

namespace outbox_hash {

std::string hexPrefix16(support::ByteView bytes) { return crypto::sha256Fingerprint(bytes); }

std::string hexPrefix16(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::filesystem::filesystem_error("cannot open", file, std::error_code(errno, std::generic_category()));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<std::uint8_t> chunk(1'048'576);
  while (true) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    // A signal interrupted the read before it delivered data; nothing was hashed, so the same read
    // is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, as close may overwrite errno.
      const int error = errno;
      ::close(fd);
      throw std::filesystem::filesystem_error("cannot read", file, std::error_code(error, std::generic_category()));
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // The first 8 of the 32 digest bytes, high half first, give 16 digits: a byte 0xAF adds "af".
  for (int i = 0; i < 8; ++i) {
    key += kHex[digest[i] >> 4];
    key += kHex[digest[i] & 0xF];
  }
  return key;
}

}  // namespace outbox_hash

namespace {

bool isOutboxKey(std::string_view key) {
  return key.size() == 16 && key.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string lowercase(std::string_view text) {
  std::string lower(text);
  // Taken as unsigned char because tolower is undefined for the negative values a plain char may
  // hold.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// The extension a document is kept under: the usual one of its type.
std::string preferredExtension(std::string_view extension) {
  const std::string lower = lowercase(extension);
  if (lower == "markdown") return "md";
  return lower;
}

std::string extensionOf(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  return extension;
}

}  // namespace

// The queue runs one job at a time, so the key set and the extension map need no lock as long as
// only its jobs touch them.
OutboxStore::OutboxStore(const std::filesystem::path& baseDirectory, std::filesystem::path temporaryDirectory)
    : baseURL_(baseDirectory / "outbox"),
      temporary_(std::move(temporaryDirectory)),
      files_(std::make_unique<history_images::WorkQueue>("varn.outbox", 1)) {}

// Defined here because the header only forward-declares WorkQueue, and unique_ptr needs the full
// type to delete it.
OutboxStore::~OutboxStore() = default;

std::filesystem::path OutboxStore::defaultDirectory() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const std::string base = data && *data ? std::string(data) : support::homeDirectory() + "/.local/share";
  return std::filesystem::path(base) / "VarnTolm";
}

std::optional<std::string> OutboxStore::documentMime(std::string_view filenameExtension) {
  const std::string lower = lowercase(filenameExtension);
  if (lower == "pdf") return "application/pdf";
  if (lower == "txt") return "text/plain";
  if (lower == "md" || lower == "markdown") return "text/markdown";
  if (lower == "json") return "application/json";
  if (lower == "csv") return "text/csv";
  if (lower == "zip") return "application/zip";
  return std::nullopt;
}

// Must run on the files queue, since it reads urlStagedExtensions_. The extension this instance
// staged last is tried first; the folder scan then finds files of earlier instances, whose
// extensions are not in memory. A malformed key gives none before the disk is touched.
std::optional<std::filesystem::path> OutboxStore::resolve(const std::string& key) const {
  if (!isOutboxKey(key)) return std::nullopt;
  std::error_code error;
  if (const auto known = urlStagedExtensions_.find(key); known != urlStagedExtensions_.end()) {
    const std::filesystem::path path = baseURL_ / (key + "." + known->second);
    if (std::filesystem::exists(path, error)) return path;
  }
  for (std::filesystem::directory_iterator entry(baseURL_, error), end; !error && entry != end; entry.increment(error)) {
    // The dot ends the key. The temporary ".<key>.staging" name starts with a dot, so a half-made
    // copy is not matched.
    if (entry->path().filename().string().starts_with(key + ".")) return entry->path();
  }
  const std::filesystem::path jpeg = baseURL_ / (key + ".jpg");
  if (std::filesystem::exists(jpeg, error)) return jpeg;
  return std::nullopt;
}

support::Task<OutboxStore::Staged> OutboxStore::stage(attachment_transcode::Result transcoded) {
  co_return co_await files_->perform([&] {
    std::filesystem::create_directories(baseURL_);
    const std::string key = outbox_hash::hexPrefix16(transcoded.jpegData);
    file_io::writeAtomically(baseURL_ / (key + ".jpg"), transcoded.jpegData);
    // Entered after the write, so a failed write leaves no key for removeCompleted to spare.
    stagedKeys_.insert(key);
    return Staged{key, static_cast<std::int64_t>(transcoded.jpegData.size())};
  });
}

// Makes a working copy, checks and hashes it, then moves it into the outbox. A video is copied on
// the media queue, so other outbox operations can run meanwhile. "notes.Markdown" is copied under
// its own extension, typed text/markdown and placed as "<key>.md".
support::Task<URLStagedAttachment> OutboxStore::stage(std::filesystem::path source, domain::AttachmentKind kind) {
  if (kind == domain::AttachmentKind::image) support::raise(OutboxStageError::unsupportedKind);
  std::error_code error;
  if (!std::filesystem::exists(source, error)) support::raise(OutboxStageError::missingFile, source.filename().string());
  const bool video = kind == domain::AttachmentKind::video;
  const std::filesystem::path work =
      temporary_ / ("outbox-work-" + support::Uuid::random().text() + "." + (video ? "mov" : extensionOf(source)));
  std::optional<std::string> documentType;
  if (video) {
    try {
      co_await media_strip::stripVideoMetadata(source, work);
    } catch (const support::Error& failure) {
      // Only a failed strip is translated; errors of another kind pass unchanged.
      if (!failure.as<StripError>()) throw;
      file_io::removeQuietly(work);
      support::raise(OutboxStageError::exportFailed, failure.what());
    }
  } else {
    co_await files_->perform([&] { std::filesystem::copy_file(source, work); });
    documentType = documentMime(extensionOf(work));
    if (!documentType || !domain::isAllowedMimeType(kind, *documentType)) {
      file_io::removeQuietly(work);
      support::raise(OutboxStageError::unsupportedType, extensionOf(source));
    }
  }
  URLStagedAttachment staged;
  try {
    staged = co_await files_->perform([&] {
      std::error_code sizeError;
      // Size and hash come from the working copy, not the source: stripping can change a video's
      // length, and the source may change while this runs.
      const auto size = std::filesystem::file_size(work, sizeError);
      if (sizeError || size == 0) support::raise(OutboxStageError::missingFile, work.filename().string());
      const auto length = static_cast<std::int64_t>(size);
      // The limit itself is allowed: a document of 52,428,800 bytes passes and one of 52,428,801
      // is oversized.
      if (length > (video ? kVideoLimit : kDocumentLimit)) {
        support::raise(OutboxStageError::oversized, std::to_string(length));
      }
      std::filesystem::create_directories(baseURL_);
      const std::string extension = video ? std::string("mov") : preferredExtension(extensionOf(source));
      const std::string key = outbox_hash::hexPrefix16(work);
      const std::filesystem::path destination = baseURL_ / (key + "." + extension);
      std::error_code existsError;
      if (std::filesystem::exists(destination, existsError)) {
        file_io::removeQuietly(work);  // the same content is staged already
      } else {
        // A rename cannot cross file systems, and the temporary folder may be on another one, so
        // the error is taken as a code and leads to the copy below.
        std::filesystem::rename(work, destination, existsError);
        if (existsError) {
          // Another file system: copy, then move into place beside it.
          std::filesystem::copy_file(work, baseURL_ / ("." + key + ".staging"),
                                     std::filesystem::copy_options::overwrite_existing);
          // This rename stays within one folder, so the final name never shows a partly copied
          // file.
          std::filesystem::rename(baseURL_ / ("." + key + ".staging"), destination);
          file_io::removeQuietly(work);
        }
      }
      stagedKeys_.insert(key);
      urlStagedExtensions_[key] = extension;
      URLStagedAttachment result;
      result.outboxKey = key;
      result.byteSize = length;
      result.mimeType = video ? "video/quicktime" : documentMime(extension).value_or("application/octet-stream");
      result.fileName = source.filename().string();
      return result;
    });
  } catch (...) {
    file_io::removeQuietly(work);
    throw;
  }
  if (video) {
    // Read from the placed file, as the working copy is gone by now. An unknown duration stays
    // empty and does not fail the staging.
    const std::filesystem::path placed = baseURL_ / (staged.outboxKey + ".mov");
    staged.durationSeconds = co_await media_strip::videoDurationSeconds(placed);
  }
  co_return staged;
}

support::Task<void> OutboxStore::removeCompleted(std::set<std::string> outboxKeys) {
  co_await files_->perform([&] {
    // Unknown and malformed keys are passed over; the first file that cannot be deleted throws and
    // leaves the keys after it untouched.
    for (const std::string& key : outboxKeys) {
      if (stagedKeys_.contains(key)) continue;  // this instance's sends may still need them
      const std::optional<std::filesystem::path> path = resolve(key);
      if (!path) continue;
      std::error_code error;
      std::filesystem::remove(*path, error);
      if (error) throw std::filesystem::filesystem_error("cannot delete", *path, error);
    }
  });
}

// A malformed key, a missing file and an unreadable one all give none, without telling them apart.
support::Task<std::optional<support::Bytes>> OutboxStore::data(std::string outboxKey) {
  co_return co_await files_->perform([&]() -> std::optional<support::Bytes> {
    const std::optional<std::filesystem::path> path = resolve(outboxKey);
    if (!path) return std::nullopt;
    return file_io::read(*path);
  });
}

support::Task<support::Bytes> OutboxStore::readForPreparation(std::string outboxKey,
                                                              std::optional<domain::AttachmentKind> kind) {
  co_return co_await files_->perform([&] {
    using domain::AttachmentPreparationError;
    const std::optional<std::filesystem::path> path = resolve(outboxKey);
    if (!path) support::raise(AttachmentPreparationError::missingFile, outboxKey);
    std::optional<support::Bytes> bytes = file_io::read(*path);
    // An empty file counts as missing here, since there is nothing to send.
    if (!bytes || bytes->empty()) support::raise(AttachmentPreparationError::missingFile, outboxKey);
    if ((!kind || *kind == domain::AttachmentKind::image) && !attachment_transcode::isReadableImage(*bytes)) {
      support::raise(AttachmentPreparationError::invalidImage, outboxKey);
    }
    return std::move(*bytes);
  });
}

// Deletes the file even when this instance staged it, unlike removeCompleted. A key with no file
// is no error.
support::Task<void> OutboxStore::remove(std::string outboxKey) {
  co_await files_->perform([&] {
    const std::optional<std::filesystem::path> path = resolve(outboxKey);
    if (!path) return;
    std::error_code error;
    std::filesystem::remove(*path, error);
    if (error) throw std::filesystem::filesystem_error("cannot delete", *path, error);
  });
}

}  // namespace varn::surfaces
