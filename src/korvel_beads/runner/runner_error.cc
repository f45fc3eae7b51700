// RunnerError: errno → kind, display texts, and the output-limit error.
#include "korvel_beads/runner/runner_error.hpp"

#include <cerrno>

#include "korvel_beads/os/error_text.hpp"

namespace korvel_beads {
// The trailing return covers a value outside the named enumerators, such as one cast from an
// integer; each named kind returns inside the switch.
std::string_view runner_error_kind_name(RunnerErrorKind kind) noexcept {
  switch (kind) {
    case RunnerErrorKind::NotFound:
      return "not_found";
    case RunnerErrorKind::PermissionDenied:
      return "permission_denied";
    case RunnerErrorKind::AlreadyExists:
      return "already_exists";
    case RunnerErrorKind::InvalidInput:
      return "invalid_input";
    case RunnerErrorKind::Interrupted:
      return "interrupted";
    case RunnerErrorKind::WouldBlock:
      return "would_block";
    case RunnerErrorKind::BrokenPipe:
      return "broken_pipe";
    case RunnerErrorKind::TimedOut:
      return "timed_out";
    case RunnerErrorKind::OutOfMemory:
      return "out_of_memory";
    case RunnerErrorKind::NotADirectory:
      return "not_a_directory";
    case RunnerErrorKind::IsADirectory:
      return "is_a_directory";
    case RunnerErrorKind::ExecutableFileBusy:
      return "executable_file_busy";
    case RunnerErrorKind::ArgumentListTooLong:
      return "argument_list_too_long";
    case RunnerErrorKind::ResourceBusy:
      return "resource_busy";
    case RunnerErrorKind::Unsupported:
      return "unsupported";
    case RunnerErrorKind::Other:
      return "other";
  }
  return "other";
}

// EACCES and EPERM both count as PermissionDenied, and any code not listed becomes Other.
RunnerErrorKind runner_error_kind_from_errno(int code) noexcept {
  switch (code) {
    case ENOENT:
      return RunnerErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return RunnerErrorKind::PermissionDenied;
    case EEXIST:
      return RunnerErrorKind::AlreadyExists;
    case EINVAL:
      return RunnerErrorKind::InvalidInput;
    case EINTR:
      return RunnerErrorKind::Interrupted;
    case EAGAIN:
      return RunnerErrorKind::WouldBlock;
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
      return RunnerErrorKind::WouldBlock;
#endif
    case EPIPE:
      return RunnerErrorKind::BrokenPipe;
    case ETIMEDOUT:
      return RunnerErrorKind::TimedOut;
    case ENOMEM:
      return RunnerErrorKind::OutOfMemory;
    case ENOTDIR:
      return RunnerErrorKind::NotADirectory;
    case EISDIR:
      return RunnerErrorKind::IsADirectory;
    case ETXTBSY:
      return RunnerErrorKind::ExecutableFileBusy;
    case E2BIG:
      return RunnerErrorKind::ArgumentListTooLong;
    case EBUSY:
      return RunnerErrorKind::ResourceBusy;
    case ENOSYS:
      return RunnerErrorKind::Unsupported;
    default:
      return RunnerErrorKind::Other;
  }
}

// Keeps the raw code and an empty message, so display() shows the system's text for it.
RunnerError RunnerError::from_os(int code) {
  return RunnerError(runner_error_kind_from_errno(code), code, std::string());
}

// Carries no OS code, so display() shows `message` as given.
RunnerError RunnerError::custom(RunnerErrorKind kind, std::string message) {
  return RunnerError(kind, std::nullopt, std::move(message));
}

// An OS code, when present, takes precedence over any message.
std::string RunnerError::display() const {
  if (!os_error_) return message_;
  return os_error_text(*os_error_);
}

// Unlike an error from EINTR, which carries an OS code, this one has kind Interrupted and only a
// message.
RunnerError interrupted_error() {
  return RunnerError::custom(RunnerErrorKind::Interrupted, "interrupted");
}

RunnerError process_output_limit_error() {
  return RunnerError::custom(RunnerErrorKind::Other, std::string(PROCESS_OUTPUT_LIMIT_MESSAGE));
}

// Recognized by all three parts together: kind Other, no OS code and the exact limit message. Any
// custom error built with the same kind and message also matches.
bool is_process_output_limit_error(const RunnerError& error) noexcept {
  return error.kind_ == RunnerErrorKind::Other && !error.os_error_ &&
         error.message_ == PROCESS_OUTPUT_LIMIT_MESSAGE;
}

}  // namespace korvel_beads
