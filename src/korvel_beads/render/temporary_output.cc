// korvel_beads::TemporaryOutput — exclusive creation, write-all, full flush and rename of the
// hidden temporary file that replaces a formula file atomically.
#include "korvel_beads/render/temporary_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <utility>

#include "korvel/text/utf8.hpp"
#include "korvel_beads/os/eintr.hpp"

namespace korvel_beads {

std::atomic<std::uint64_t> TEMPORARY_OUTPUT_SEQUENCE{0};

std::expected<std::string, std::string> temporary_output_name(std::string_view output_name,
                                                              pid_t pid, WallClockReading clock,
                                                              std::uint64_t sequence) {
  if (clock.seconds < 0 || clock.nanoseconds < 0) {
    return std::unexpected(std::string("second time provided was later than self"));
  }
  // seconds * 10^9 + nanoseconds in decimal without 128-bit arithmetic: the seconds followed by
  // the nanoseconds padded to nine digits, or the bare nanoseconds within the first second.
  std::string nanos;
  if (clock.seconds == 0) {
    nanos = std::to_string(clock.nanoseconds);
  } else {
    std::string fraction = std::to_string(clock.nanoseconds);
    nanos = std::to_string(clock.seconds) + std::string(9 - fraction.size(), '0') + fraction;
  }
  std::string tail = ".korvel-";
  tail += std::to_string(pid);
  tail += '-';
  tail += nanos;
  tail += '-';
  tail += std::to_string(sequence);
  tail += ".tmp";
  // An output name near the file system's limit would push the temporary name past it; the copy
  // of the name is cut (never inside a character) so that the whole name fits. The unique tail
  // stays whole, and the leading dot keeps the file hidden.
  const std::size_t room = TEMPORARY_NAME_MAX_BYTES - 1 - tail.size();
  std::size_t keep = std::min(output_name.size(), room);
  if (keep < output_name.size()) {
    while (keep > 0 && (static_cast<unsigned char>(output_name[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string name;
  name.reserve(1 + keep + tail.size());
  name += '.';
  name += output_name.substr(0, keep);
  name += tail;
  return name;
}

std::expected<std::filesystem::path, std::string> next_temporary_output_path(
    const std::filesystem::path& output_path) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  WallClockReading clock{static_cast<std::int64_t>(now.tv_sec),
                         static_cast<std::int64_t>(now.tv_nsec)};
  // Clock first, then counter; only uniqueness of the value matters, not ordering.
  std::uint64_t sequence = TEMPORARY_OUTPUT_SEQUENCE.fetch_add(1, std::memory_order_relaxed);
  auto name = temporary_output_name(korvel::text::lossy_utf8(output_path.filename().native()),
                                    ::getpid(), clock, sequence);
  if (!name) return std::unexpected(std::move(name.error()));
  return output_path.parent_path() / *name;
}

std::expected<TemporaryOutput, std::string> TemporaryOutput::create_in(int directory,
                                                                       std::string name,
                                                                       std::filesystem::path path) {
  os::Fd file(os::retry_on_eintr([&] {
    return ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
  }));
  if (!file) return std::unexpected(os_error_text(errno));
  return TemporaryOutput(std::move(file), directory, os::Fd(), std::move(name), std::move(path));
}

std::expected<TemporaryOutput, std::string> TemporaryOutput::create(std::filesystem::path path) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  os::Fd directory(os::retry_on_eintr(
      [&] { return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!directory) return std::unexpected(os_error_text(errno));
  auto created = create_in(directory.get(), path.filename().native(), path);
  if (created) created->owned_directory_ = std::move(directory);
  return created;
}

TemporaryOutput::TemporaryOutput(TemporaryOutput&& other) noexcept
    : file_(std::move(other.file_)),
      directory_(std::exchange(other.directory_, -1)),
      owned_directory_(std::move(other.owned_directory_)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      owns_file_(std::exchange(other.owns_file_, false)) {}

TemporaryOutput& TemporaryOutput::operator=(TemporaryOutput&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    directory_ = std::exchange(other.directory_, -1);
    owned_directory_ = std::move(other.owned_directory_);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    owns_file_ = std::exchange(other.owns_file_, false);
  }
  return *this;
}

TemporaryOutput::~TemporaryOutput() { release(); }

void TemporaryOutput::release() noexcept {
  file_.reset();
  // Removed from the directory it was made in, whatever has become of the path since. An error
  // from the removal is not reported: it must never replace the failure being returned.
  if (owns_file_) ::unlinkat(directory_, name_.c_str(), 0);
  owns_file_ = false;
}

std::expected<void, std::string> TemporaryOutput::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n =
        os::retry_on_eintr([&] { return ::write(file_.get(), bytes.data(), bytes.size()); });
    if (n == -1) return std::unexpected(os_error_text(errno));
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> TemporaryOutput::sync() {
#ifdef F_FULLFSYNC
  // macOS: fsync only reaches the drive's cache; F_FULLFSYNC asks the drive to flush it too. Some
  // file systems (network, FUSE) do not support the request; they get the plain fsync, which is
  // the strongest flush they offer.
  if (os::retry_on_eintr([&] { return ::fcntl(file_.get(), F_FULLFSYNC); }) == 0) return {};
  if (errno != ENOTSUP && errno != ENOTTY && errno != EINVAL) {
    return std::unexpected(os_error_text(errno));
  }
#endif
  if (os::retry_on_eintr([&] { return ::fsync(file_.get()); }) == -1) {
    return std::unexpected(os_error_text(errno));
  }
  return {};
}

std::expected<void, std::string> TemporaryOutput::rename_to(int directory, const char* name) {
  file_.reset();
  if (::renameat(directory_, name_.c_str(), directory, name) == -1) {
    return std::unexpected(os_error_text(errno));
  }
  owns_file_ = false;
  return {};
}

std::expected<void, std::string> TemporaryOutput::commit_as(std::string_view name) {
  return rename_to(directory_, std::string(name).c_str());
}

std::expected<void, std::string> TemporaryOutput::commit(const std::filesystem::path& destination) {
  return rename_to(AT_FDCWD, destination.c_str());
}

}  // namespace korvel_beads
