// korvel_beads::TemporaryOutput — the hidden temporary file through which a formula file is
// replaced atomically: a uniquely named sibling of the output, created exclusively, written whole,
// flushed to stable storage and renamed over the output. Until that rename succeeds the object owns
// the file and removes it when it goes out of scope, so a failure never leaves it behind.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "korvel_beads/os/error_text.hpp"
#include "korvel_beads/os/fd.hpp"

namespace korvel_beads {

// Counts the temporary names made by this process; with the process id and the wall clock in
// nanoseconds it keeps names unique across threads and processes. The only state that outlives a
// request.
extern std::atomic<std::uint64_t> TEMPORARY_OUTPUT_SEQUENCE;

// A wall-clock reading as whole seconds and nanoseconds since 1970-01-01 00:00:00 UTC.
struct WallClockReading {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;  // 0 to 999999999
};

// The longest file name that the supported file systems take (NAME_MAX on Linux and macOS).
inline constexpr std::size_t TEMPORARY_NAME_MAX_BYTES = 255;

// ".{name}.korvel-{pid}-{nanoseconds since the epoch}-{sequence}.tmp", where `output_name` is
// the output's final file name as text, cut at a character boundary when the whole name would
// otherwise exceed TEMPORARY_NAME_MAX_BYTES. Fails with "second time provided was later than self"
// for a reading before the epoch.
std::expected<std::string, std::string> temporary_output_name(std::string_view output_name,
                                                              pid_t pid, WallClockReading clock,
                                                              std::uint64_t sequence);

// The temporary path for `output_path` in the same directory, from the current process id, the
// wall clock and the next value of TEMPORARY_OUTPUT_SEQUENCE (read in that order). The caller has
// checked that the path has a parent and a file name.
std::expected<std::filesystem::path, std::string> next_temporary_output_path(
    const std::filesystem::path& output_path);

class TemporaryOutput {
 public:
  // Creates the file `name` in the directory `directory` (held by the caller for the life of this
  // object) exclusively, write-only, mode 0666 before the umask, close-on-exec, never through a
  // symbolic link. `path` is its path, for display. On failure nothing of this call exists there.
  // Errors are display texts.
  static std::expected<TemporaryOutput, std::string> create_in(int directory, std::string name,
                                                               std::filesystem::path path);
  // The same for a file given by path; the object holds its parent directory itself.
  static std::expected<TemporaryOutput, std::string> create(std::filesystem::path path);

  TemporaryOutput(TemporaryOutput&& other) noexcept;
  TemporaryOutput& operator=(TemporaryOutput&& other) noexcept;
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  ~TemporaryOutput();

  const std::filesystem::path& path() const noexcept { return path_; }

  // Writes every byte, resuming after partial and interrupted writes.
  std::expected<void, std::string> write_all(std::string_view bytes);

  // Flushes data and metadata with the strongest request the system offers (F_FULLFSYNC where it
  // exists, fsync elsewhere).
  std::expected<void, std::string> sync();

  // Closes the file and renames it onto `name` in the same directory, replacing what is there in
  // one step. After success the file belongs to `name`; after failure the destructor still
  // removes it.
  std::expected<void, std::string> commit_as(std::string_view name);
  // The same onto a destination given by path.
  std::expected<void, std::string> commit(const std::filesystem::path& destination);

 private:
  TemporaryOutput(os::Fd file, int directory, os::Fd owned_directory, std::string name,
                  std::filesystem::path path) noexcept
      : file_(std::move(file)),
        directory_(directory),
        owned_directory_(std::move(owned_directory)),
        name_(std::move(name)),
        path_(std::move(path)) {}
  std::expected<void, std::string> rename_to(int directory, const char* name);
  void release() noexcept;

  os::Fd file_;
  int directory_ = -1;      // where the file lives: the caller's or owned_directory_
  os::Fd owned_directory_;  // set only by create(path)
  std::string name_;
  std::filesystem::path path_;
  bool owns_file_ = true;
};

}  // namespace korvel_beads
