// korvel_beads::detail::ManagedChild — a started child that leads its own process group, with the
// read ends of its two output pipes: spawn() starts it, take_stdout()/take_stderr() hand the pipes
// over, kill_group() sends SIGKILL to the group, wait_group() reaps the child and then every
// other process of the group that this process may reap. Internal to the runner.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>

#include "korvel_beads/os/fd.hpp"
#include "korvel_beads/os/interrupt_check.hpp"
#include "korvel_beads/runner/command.hpp"
#include "korvel_beads/runner/runner_error.hpp"

namespace korvel_beads::detail {

class ManagedChild {
 public:
  // Starts `command` with posix_spawn (posix_spawnp for a program name without a slash): in
  // `cwd`, leading a new process group, SIGPIPE at its default action, the host's environment and
  // standard input, standard output and standard error on two fresh pipes. A NUL byte in the
  // program, an argument or `cwd` starts nothing and fails with kind InvalidInput.
  static std::expected<ManagedChild, RunnerError> spawn(const CommandSpec& command);

  ManagedChild(ManagedChild&& other) noexcept;
  ManagedChild& operator=(ManagedChild&&) = delete;
  ManagedChild(const ManagedChild&) = delete;
  ManagedChild& operator=(const ManagedChild&) = delete;
  // A child whose status was never collected (only after a failed kill or wait) is killed and
  // reaped here, so that no path leaves it running or as a zombie.
  ~ManagedChild();

  pid_t pid() const noexcept { return pid_; }

  // The pipe's read end on the first call, nothing afterwards.
  std::optional<os::Fd> take_stdout() noexcept;
  std::optional<os::Fd> take_stderr() noexcept;

  // SIGKILL to every process of the child's group, and to the child itself, which may have moved
  // to another group; returns at once, without waiting.
  std::expected<void, RunnerError> kill_group();

  // Waits for the child and records its raw wait status, then reaps the rest of the group until
  // the system reports ECHILD. Later calls return the recorded status at once. With a check, the
  // wait asks it at least every INTERRUPT_CHECK_INTERVAL and fails with interrupted_error() when
  // it says stop (the group is then still to be killed and reaped).
  std::expected<int, RunnerError> wait_group(const InterruptCheck& interrupted = {});

 private:
  // After the child's status is recorded: reaps the group's other members until ECHILD.
  std::expected<int, RunnerError> reap_rest_of_group(const InterruptCheck& interrupted);

  ManagedChild(pid_t pid, os::Fd out, os::Fd err) noexcept
      : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}

  pid_t pid_ = -1;
  std::optional<os::Fd> stdout_;
  std::optional<os::Fd> stderr_;
  std::optional<int> status_;
  // Set while the group's other members are still to be reaped after the child's status was
  // recorded (only an interrupted wait leaves it set).
  bool rest_pending_ = false;
  // Set when the child can no longer be ours to kill: its status was collected, here or (ECHILD)
  // by someone else, e.g. a host that ignores SIGCHLD. Its id may then belong to another process.
  bool gone_ = false;
};

}  // namespace korvel_beads::detail
