// Tests for the process runner: StdProcessRunner::run with small shell scripts as children, the
// runner errors, the capture bookkeeping, a read that fails, and interruption.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "korvel_beads/os/fd.hpp"
#include "korvel_beads/runner/capture.hpp"
#include "korvel_beads/runner/process_runner.hpp"
#include "korvel_beads/runner/std_process_runner.hpp"

namespace {

namespace fs = std::filesystem;
using korvel_beads::CAPTURE_LIMIT_BYTES;
using korvel_beads::CommandSpec;
using korvel_beads::is_process_output_limit_error;
using korvel_beads::process_output_limit_error;
using korvel_beads::ProcessOutput;
using korvel_beads::RunnerError;
using korvel_beads::RunnerErrorKind;
using korvel_beads::StdProcessRunner;
namespace detail = korvel_beads::detail;

// The three UTF-8 bytes of U+FFFD, the replacement character that undecodable bytes turn into in
// program text and captured output.
const std::string kReplacement = "\xEF\xBF\xBD";

// A fresh directory per test, removed afterwards.
class TempDir {
 public:
  // mkdtemp fills in the XXXXXX in place, so the pattern must be a mutable buffer. canonical then
  // resolves any symlinks, so the path matches what "pwd -P" prints in a child.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "korvel-runner-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
  }
  // Uses the error_code overload so that a failed removal cannot throw from the destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs the script through /bin/sh -c, from "/" unless a directory is given.
CommandSpec shell(const std::string& script, const fs::path& cwd = "/") {
  return CommandSpec{"/bin/sh", {"-c", script}, cwd};
}

// Counts this process's open descriptors. The directory iterator's own descriptor is counted each
// time, so before and after counts stay comparable. Returns nullopt where /proc is missing, so
// those comparisons are skipped.
std::optional<int> count_open_fds() {
#if defined(__linux__)
  if (!fs::exists("/proc/self/fd")) return std::nullopt;
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
#else
  return std::nullopt;
#endif
}

// True when this process has no child at all, running or zombie. (The test binary starts none of
// its own, so any child is one that the runner left behind.)
bool has_no_children() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Orphans of the runner's children are re-parented to this process instead of init, so that the
// runner's group wait reaps them and "dead" can be checked without waiting for init.
void adopt_orphans() {
#if defined(__linux__)
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

// kill with signal 0 sends nothing and only checks whether the pid exists; ESRCH means no such
// process.
bool process_gone(pid_t pid) {
#if defined(__linux__)
  return ::kill(pid, 0) == -1 && errno == ESRCH;
#else
  // Without a subreaper, init reaps the orphans; wait for it rather than for a fixed time.
  while (!(::kill(pid, 0) == -1 && errno == ESRCH)) ::usleep(1000);
  // Reached only after the loop has seen ESRCH.
  return true;
#endif
}

// Returns 0 when the file is missing or holds no number, which is why callers assert a positive
// pid.
pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// ---------------------------------------------------------------------------------------------
// Runner errors

TEST(RunnerError, OsErrorsDisplayDescriptionAndNumber) {
  // Each errno maps to a kind; both EACCES and EPERM map to PermissionDenied, and unlisted codes
  // such as EIO map to Other.
  struct Case {
    int code;
    RunnerErrorKind kind;
  };
  const Case cases[] = {
      {ENOENT, RunnerErrorKind::NotFound},        {EACCES, RunnerErrorKind::PermissionDenied},
      {EPERM, RunnerErrorKind::PermissionDenied}, {EINVAL, RunnerErrorKind::InvalidInput},
      {ENOTDIR, RunnerErrorKind::NotADirectory},  {EIO, RunnerErrorKind::Other},
  };
  for (const Case& c : cases) {
    const RunnerError e = RunnerError::from_os(c.code);
    EXPECT_EQ(e.kind(), c.kind) << c.code;
    EXPECT_EQ(e.os_error(), c.code);
    // The display text is strerror's text followed by " (os error N)".
    EXPECT_EQ(e.display(),
              std::string(std::strerror(c.code)) + " (os error " + std::to_string(c.code) + ")");
  }
  // Pins the full text for ENOENT, value 2 here, so a format change cannot slip past the generic
  // check above.
  EXPECT_EQ(RunnerError::from_os(ENOENT).display(), "No such file or directory (os error 2)");
}

// Errors made by the runner itself show their text unchanged and carry no OS error number.
TEST(RunnerError, RunnerMadeErrorsDisplayTheirMessageExactly) {
  const RunnerError e =
      RunnerError::custom(RunnerErrorKind::Other, "child stdout was not captured");
  EXPECT_EQ(e.display(), "child stdout was not captured");
  EXPECT_EQ(e.os_error(), std::nullopt);
  EXPECT_EQ(process_output_limit_error().display(), "korvel-beads process output limit exceeded");
  EXPECT_EQ(process_output_limit_error().kind(), RunnerErrorKind::Other);
}

// Recognition needs both kind Other and the exact text. Each near miss differs by one character or
// by kind, and an OS error never matches.
TEST(RunnerError, OnlyTheExactOutputLimitErrorIsRecognised) {
  struct Case {
    RunnerError error;
    bool expected;
    const char* why;
  };
  const Case cases[] = {
      {process_output_limit_error(), true, "the error itself"},
      {RunnerError::custom(RunnerErrorKind::Other, "korvel-beads process output limit exceeded"),
       true, "same kind and text"},
      {RunnerError::custom(RunnerErrorKind::Other, "korvel-beads process output limit exceedeD"),
       false, "one character differs"},
      {RunnerError::custom(RunnerErrorKind::Other, "korvel-beads process output limit exceeded "),
       false, "one character longer"},
      {RunnerError::custom(RunnerErrorKind::Other, "korvel-beads process output limit exceede"),
       false, "one character shorter"},
      {RunnerError::custom(RunnerErrorKind::InvalidInput,
                           "korvel-beads process output limit exceeded"),
       false, "other kind"},
      {RunnerError::from_os(EIO), false, "an OS error"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_process_output_limit_error(c.error), c.expected) << c.why;
}

// ---------------------------------------------------------------------------------------------
// CommandSpec

TEST(CommandSpec, ArgvIsProgramTextThenArguments) {
  // argv is the program followed by the arguments; the working directory does not appear in it.
  EXPECT_EQ((CommandSpec{"bd", {"cook", "x"}, "/"}.argv()),
            (std::vector<std::string>{"bd", "cook", "x"}));
  // An invalid byte in the program becomes the replacement character, while the same byte in an
  // argument stays as it is.
  EXPECT_EQ((CommandSpec{"/opt/b\xFFin/bd", {"a\xFF"}, "/"}.argv()),
            (std::vector<std::string>{"/opt/b" + kReplacement + "in/bd", "a\xFF"}))
      << "only the program is decoded; arguments are copied";
  // With no arguments, argv holds only the program.
  EXPECT_EQ((CommandSpec{"bd", {}, "/"}.argv()), (std::vector<std::string>{"bd"}));
}

// ---------------------------------------------------------------------------------------------
// CaptureTracker

detail::CaptureEvent finished_ok(detail::OutputStream s, bool truncated = false) {
  // A stream's finished event carrying captured bytes "x"; truncated marks a result that reached
  // the limit.
  return detail::Finished{s, detail::CapturedStream{"x", truncated}};
}
// A stream's finished event carrying a read failure (EIO) instead of bytes.
detail::CaptureEvent finished_error(detail::OutputStream s) {
  return detail::Finished{s, std::unexpected(RunnerError::from_os(EIO))};
}

// The cases show the rules. The state stays Running until both streams finish cleanly, then it is
// Complete. A LimitExceeded event or a truncated result makes it OverLimit, which overrides
// CaptureFailed and is not overridden by it. pending turns false once both streams have finished,
// whatever the state.
TEST(CaptureTracker, StateFollowsTheEvents) {
  using detail::CaptureState;
  using detail::LimitExceeded;
  constexpr auto Out = detail::OutputStream::Stdout;
  constexpr auto Err = detail::OutputStream::Stderr;
  struct Case {
    const char* name;
    std::vector<detail::CaptureEvent> events;
    CaptureState state;
    bool pending;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing yet", {}, CaptureState::Running, true});
  cases.push_back({"one clean stream", {finished_ok(Out)}, CaptureState::Running, true});
  cases.push_back({"both clean, either order",
                   {finished_ok(Err), finished_ok(Out)},
                   CaptureState::Complete,
                   false});
  cases.push_back({"breach reported", {LimitExceeded{}}, CaptureState::OverLimit, true});
  cases.push_back({"truncated result without the event",
                   {finished_ok(Out, true)},
                   CaptureState::OverLimit,
                   true});
  cases.push_back({"read error", {finished_error(Out)}, CaptureState::CaptureFailed, true});
  cases.push_back({"read error then clean stream is not complete",
                   {finished_error(Out), finished_ok(Err)},
                   CaptureState::CaptureFailed,
                   false});
  cases.push_back({"breach after a read error takes precedence",
                   {finished_error(Out), LimitExceeded{}, finished_ok(Err, true)},
                   CaptureState::OverLimit,
                   false});
  cases.push_back({"read error after a breach changes nothing",
                   {LimitExceeded{}, finished_ok(Out, true), finished_error(Err)},
                   CaptureState::OverLimit,
                   false});
  cases.push_back({"breach then clean other stream is not complete",
                   {finished_ok(Out, true), finished_ok(Err)},
                   CaptureState::OverLimit,
                   false});
  for (Case& c : cases) {
    detail::CaptureTracker tracker;
    // Events are moved in because a Finished event owns its captured bytes or error.
    for (auto& e : c.events) tracker.apply(std::move(e));
    EXPECT_EQ(tracker.state(), c.state) << c.name;
    EXPECT_EQ(tracker.pending(), c.pending) << c.name;
  }
}

// Results are stored by stream, not by arrival order: stderr arriving first still lands in the
// stderr slot.
TEST(CaptureTracker, KeepsEachStreamsResultInItsSlot) {
  detail::CaptureTracker tracker;
  tracker.apply(
      detail::Finished{detail::OutputStream::Stderr, detail::CapturedStream{"err", false}});
  tracker.apply(
      detail::Finished{detail::OutputStream::Stdout, detail::CapturedStream{"out", false}});
  ASSERT_FALSE(tracker.pending());
  EXPECT_EQ((*tracker.slot(detail::OutputStream::Stdout))->bytes, "out");
  EXPECT_EQ((*tracker.slot(detail::OutputStream::Stderr))->bytes, "err");
}

// ---------------------------------------------------------------------------------------------
// StdProcessRunner: output, limits, exit status

TEST(StdProcessRunner, CapturesEachStreamSeparatelyAndTheExitStatus) {
  struct Case {
    const char* script;
    std::string out;
    std::string err;
    std::optional<int> exit_status;
  };
  const Case cases[] = {
      {"printf out; printf err >&2", "out", "err", 0},
      {"printf 'a\\nb\\n'; exit 3", "a\nb\n", "", 3},
      {"exit 255", "", "", 255},
      {"printf before; kill -KILL $$", "before", "", std::nullopt},
      {"kill -TERM $$", "", "", std::nullopt},
      // Not killed for taking its time: run waits without a time limit.
      {"echo line; sleep 1; echo done", "line\ndone\n", "", 0},
      {"printf 'a\\377b'; printf '\\300\\257' >&2", "a" + kReplacement + "b",
       kReplacement + kReplacement, 0},
  };
  // One runner serves every case, so it must not carry state from one run to the next.
  StdProcessRunner runner;
  for (const Case& c : cases) {
    auto out = runner.run(shell(c.script));
    ASSERT_TRUE(out.has_value()) << c.script << ": " << out.error().display();
    EXPECT_EQ(out->stdout, c.out) << c.script;
    EXPECT_EQ(out->stderr, c.err) << c.script;
    EXPECT_EQ(out->exit_status, c.exit_status) << c.script;
    // The elapsed time of a run is always positive, even for a child that exits at once.
    EXPECT_GT(out->elapsed.count(), 0) << c.script;
  }
}

// The rows show a limit of 65536 bytes per stream. Reaching it exactly succeeds, one byte more
// fails, and two streams of 60000 (120000 in total) still succeed because each stream counts
// separately.
TEST(StdProcessRunner, KeepsUpToTheLimitPerStreamAndFailsOneByteBeyond) {
  struct Case {
    const char* name;
    std::string script;
    // Expected stdout and stderr sizes; nullopt means the run must fail with the output limit
    // error.
    std::optional<std::pair<std::size_t, std::size_t>> sizes;  // absent: the limit error
  };
  // Emits n 'a' bytes: head takes n NUL bytes and tr turns them into 'a'. The optional redirect
  // sends them to stderr.
  auto bytes = [](std::size_t n, const char* redirect = "") {
    return "head -c " + std::to_string(n) + " /dev/zero | tr '\\000' a" + redirect + ";";
  };
  const Case cases[] = {
      {"65536 on stdout", bytes(65536), std::pair<std::size_t, std::size_t>{65536, 0}},
      {"65536 on stderr", bytes(65536, " >&2"), std::pair<std::size_t, std::size_t>{0, 65536}},
      {"65537 on stdout", bytes(65537), std::nullopt},
      {"65537 on stderr, nothing on stdout", bytes(65537, " >&2"), std::nullopt},
      {"60000 on each", bytes(60000) + bytes(60000, " >&2"),
       std::pair<std::size_t, std::size_t>{60000, 60000}},
      {"a flood far beyond the limit", bytes(10 * 1024 * 1024), std::nullopt},
      {"breach even when the child exits non-zero", bytes(65537) + "exit 7", std::nullopt},
  };
  StdProcessRunner runner;
  for (const Case& c : cases) {
    auto out = runner.run(shell(c.script));
    if (c.sizes) {
      ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().display();
      EXPECT_EQ(out->stdout, std::string(c.sizes->first, 'a')) << c.name;
      EXPECT_EQ(out->stderr, std::string(c.sizes->second, 'a')) << c.name;
      EXPECT_EQ(out->exit_status, 0) << c.name;
    } else {
      ASSERT_FALSE(out.has_value()) << c.name;
      EXPECT_TRUE(is_process_output_limit_error(out.error()))
          << c.name << ": " << out.error().display();
    }
  }
  // Failed runs must still leave no child unreaped.
  EXPECT_TRUE(has_no_children());
}

TEST(StdProcessRunner, LimitAppliesToBytesBeforeDecoding) {
  // 65536 invalid bytes become 65536 replacement characters, three bytes each.
  auto out = StdProcessRunner().run(shell("head -c 65536 /dev/zero | tr '\\000' '\\377'"));
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // The limit of 65536 input bytes is met exactly, and decoding then triples the size to 196608
  // bytes without failing.
  EXPECT_EQ(out->stdout.size(), 3 * CAPTURE_LIMIT_BYTES);
  EXPECT_EQ(out->stdout.substr(0, 6), kReplacement + kReplacement);
}

TEST(StdProcessRunner, BreachKillsTheWholeGroupEvenWhenSigtermIsIgnored) {
  // With the test as subreaper, the orphaned grandchild is reparented here and can be reaped, so
  // has_no_children can pass.
  adopt_orphans();
  TempDir dir;
  // The child and its background grandchild ignore SIGTERM and would otherwise run for long;
  // the grandchild keeps the output pipes open, so run can only return once it is dead.
  const std::string script =
      "trap '' TERM; echo $$ > child.pid; sleep 1000 & echo $! > grandchild.pid; "
      "head -c 70000 /dev/zero; sleep 1000";
  // The shell writes 70000 bytes, past the limit, then sleeps; both processes ignore SIGTERM, so
  // they can only be gone if the runner's kill does not rely on it.
  auto out = StdProcessRunner().run(shell(script, dir.path()));
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(is_process_output_limit_error(out.error())) << out.error().display();
  const pid_t child = read_pid(dir.path() / "child.pid");
  const pid_t grandchild = read_pid(dir.path() / "grandchild.pid");
  // The pid files are written before the flood, so a zero here means the script never reached that
  // point.
  ASSERT_GT(child, 0);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process_gone(child));
  EXPECT_TRUE(process_gone(grandchild));
  EXPECT_TRUE(has_no_children());
}

// Perl moves the child into the test's own process group before flooding. The rows show that the
// kill on a breach reaches the child even when it is no longer in the group the runner started it
// in.
TEST(StdProcessRunner, BreachStopsAChildThatLeftItsGroup) {
  // Perl is needed to change process groups, which the shell here cannot do.
  if (!fs::exists("/usr/bin/perl")) GTEST_SKIP() << "needs perl to move a process between groups";
  adopt_orphans();
  struct Case {
    const char* name;
    std::string before_leaving;
  };
  const Case cases[] = {
      {"its group is left empty", ""},
      // The helper keeps the child's old group alive, so signalling that group alone succeeds
      // without reaching the child.
      {"a helper stays behind in its group",
       "defined(my $pid = fork()) or die; if ($pid == 0) { close STDOUT; close STDERR; sleep 1000; "
       "exit } "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The child joins this test's process group, then floods; were it not killed, it would
    // leave a mark once it wakes.
    auto out = StdProcessRunner().run(
        CommandSpec{"/usr/bin/perl",
                    {"-e", c.before_leaving +
                               "setpgrp(0, getpgrp(getppid())) or die; $| = 1; print 'x' x 70000; "
                               "sleep 3; open(my $f, '>', 'survived')"},
                    dir.path()});
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_TRUE(is_process_output_limit_error(out.error()))
        << c.name << ": " << out.error().display();
    // No "survived" file and no children mean the child died during its three-second sleep rather
    // than after it.
    EXPECT_FALSE(fs::exists(dir.path() / "survived")) << c.name;
    EXPECT_TRUE(has_no_children()) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// StdProcessRunner: starting the child

TEST(StdProcessRunner, RunsInTheGivenDirectoryAndFindsNamesOnThePath) {
  // A bare "sh" must be found through PATH, and "pwd -P" prints the physical directory, which
  // matches the canonical temp path.
  TempDir dir;
  auto out = StdProcessRunner().run(CommandSpec{"sh", {"-c", "pwd -P"}, dir.path()});
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(out->stdout, dir.path().string() + "\n");
}

// Perl prints "leader" only when its process group id equals its own pid.
TEST(StdProcessRunner, ChildLeadsItsOwnProcessGroup) {
  auto out = StdProcessRunner().run(
      CommandSpec{"/usr/bin/perl", {"-e", "print getpgrp() == $$ ? 'leader' : 'member'"}, "/"});
  // A NotFound start error means perl is missing, so the test is skipped rather than failed.
  if (!out && out.error().kind() == RunnerErrorKind::NotFound) GTEST_SKIP() << "needs perl";
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(out->stdout, "leader");
}

TEST(StdProcessRunner, ChildHasDefaultSigpipeAndNoBlockedSignals) {
  // This thread blocks SIGTERM and ignores SIGPIPE; neither must reach the child.
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // Blocks SIGTERM in this thread only; the mask and SIGPIPE disposition are put back right after
  // run, before any assertion can return early.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  struct sigaction ignore {
  }, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  // Ignoring SIGPIPE applies to the whole process, unlike the mask above.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  // With SIGPIPE ignored, `yes` would complain of a broken pipe on stderr instead of dying quietly.
  auto out =
      StdProcessRunner().run(shell("yes | head -c 1 >/dev/null; kill -TERM $$; echo survived"));
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // An empty stderr shows that yes died quietly of SIGPIPE. A missing exit status and no
  // "survived" line show that SIGTERM killed the shell.
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(out->stderr, "");
  EXPECT_EQ(out->exit_status, std::nullopt) << "SIGTERM was blocked in the child";
  EXPECT_EQ(out->stdout.find("survived"), std::string::npos);
}

TEST(StdProcessRunner, StartFailuresAreOsErrors) {
  TempDir dir;
  const fs::path not_executable = dir.path() / "plain.txt";
  // A file created without an execute bit, so starting it fails with EACCES.
  std::ofstream(not_executable) << "echo hi\n";
  struct Case {
    const char* name;
    CommandSpec command;
    RunnerErrorKind kind;
    int code;
  };
  // The missing directory also reports NotFound/ENOENT, so a bad working directory looks the same
  // as a missing program.
  const Case cases[] = {
      {"missing path",
       {dir.path() / "no-such-program", {}, "/"},
       RunnerErrorKind::NotFound,
       ENOENT},
      {"name not on the path",
       {"korvel-runner-no-such-program", {}, "/"},
       RunnerErrorKind::NotFound,
       ENOENT},
      {"missing directory",
       {"/bin/sh", {"-c", "true"}, dir.path() / "missing"},
       RunnerErrorKind::NotFound,
       ENOENT},
      {"not executable", {not_executable, {}, "/"}, RunnerErrorKind::PermissionDenied, EACCES},
  };
  for (const Case& c : cases) {
    auto out = StdProcessRunner().run(c.command);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().kind(), c.kind) << c.name << ": " << out.error().display();
    EXPECT_EQ(out.error().os_error(), c.code) << c.name;
    EXPECT_FALSE(is_process_output_limit_error(out.error())) << c.name;
  }
  // No failed start may leave a child behind.
  EXPECT_TRUE(has_no_children());
}

TEST(StdProcessRunner, NulByteStartsNothing) {
  TempDir dir;
  // The length argument keeps the embedded NUL, which a C-string constructor would cut off.
  const std::string nul("x\0y", 3);
  const std::string touch = "touch started";
  struct Case {
    const char* name;
    CommandSpec command;
  };
  // A NUL in the program, an argument, the script text or the directory must each be refused
  // before anything starts.
  const Case cases[] = {
      {"program", {"/bin/sh" + nul, {"-c", touch}, dir.path()}},
      {"argument", {"/bin/sh", {"-c", touch, nul}, dir.path()}},
      {"script argument", {"/bin/sh", {"-c", touch + nul}, dir.path()}},
      {"directory", {"/bin/sh", {"-c", touch}, dir.path().string() + nul}},
  };
  for (const Case& c : cases) {
    auto out = StdProcessRunner().run(c.command);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().kind(), RunnerErrorKind::InvalidInput) << c.name;
    // The error is reported as InvalidInput with this fixed text, and the missing "started" file
    // shows that no shell ran.
    EXPECT_EQ(out.error().display(), "nul byte found in provided data") << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "started")) << c.name;
  }
  // The same command without the NUL does start, so the check above can fail.
  ASSERT_TRUE(StdProcessRunner().run(shell(touch, dir.path())).has_value());
  EXPECT_TRUE(fs::exists(dir.path() / "started"));
}

// Puts a pipe in place of fd 0 so the child's standard input is known. Closing the write end after
// "hello\n" gives EOF, so cat ends and the run can finish.
TEST(StdProcessRunner, ChildReadsTheHostsStandardInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Saves the real standard input so it can be restored after the run.
  const int saved_stdin = ::dup(0);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(::dup2(fds[0], 0), 0);
  ::close(fds[0]);
  ASSERT_EQ(::write(fds[1], "hello\n", 6), 6);
  ::close(fds[1]);
  auto out = StdProcessRunner().run(shell("read line; echo \"got:$line\"; cat"));
  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // read takes "hello", and cat finds nothing more before EOF, so only one line is printed.
  EXPECT_EQ(out->stdout, "got:hello\n");
}

TEST(StdProcessRunner, WorksWhenTheHostsStandardStreamsAreClosed) {
  // With 0 and 1 closed, the first new pipe takes exactly those numbers; its write end must still
  // reach the child as its standard output.
  std::fflush(stdout);
  // Saves fds 0 and 1 at 10 or above, so the copies cannot take the numbers about to be freed;
  // close-on-exec keeps them out of the child.
  const int saved_in = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
  const int saved_out = ::fcntl(1, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved_in, 0);
  ASSERT_GE(saved_out, 0);
  ::close(0);
  ::close(1);
  // The run happens with 0 and 1 closed; both are restored before any assertion so the test's
  // output works again.
  auto out = StdProcessRunner().run(shell("printf out; printf err >&2"));
  ::dup2(saved_in, 0);
  ::dup2(saved_out, 1);
  ::close(saved_in);
  ::close(saved_out);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(out->stdout, "out");
  EXPECT_EQ(out->stderr, "err");
}

// ---------------------------------------------------------------------------------------------
// Many runs at once

TEST(StdProcessRunner, ConcurrentRunsEachGetTheirOwnOutputAndLeakNothing) {
  StdProcessRunner runner;
  // The first run opens any descriptors the runner keeps afterwards, so they are already counted
  // in fds_before.
  ASSERT_TRUE(runner.run(shell("true")).has_value());  // settle lazily opened descriptors
  const std::optional<int> fds_before = count_open_fds();
  ASSERT_TRUE(has_no_children());

  // Four threads with 50 runs each, 200 concurrent runs in total, sharing one runner.
  constexpr int kThreads = 4;
  constexpr int kRunsPerThread = 50;
  std::vector<std::future<int>> failures;
  for (int t = 0; t < kThreads; ++t) {
    failures.push_back(std::async(std::launch::async, [&runner, t] {
      int failed = 0;
      for (int i = 0; i < kRunsPerThread; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        // A distinct exit status for each run, kept within 0 to 255: thread 3, run 49 gives (150 +
        // 49) % 256 = 199.
        const int code = (t * kRunsPerThread + i) % 256;
        auto out = runner.run(shell("printf 'out-" + id + "'; printf 'err-" + id + "' >&2; exit " +
                                    std::to_string(code)));
        // Any mismatched stream or status is counted, not asserted, so each thread reports a plain
        // count that is checked on the main thread.
        if (!out || out->stdout != "out-" + id || out->stderr != "err-" + id ||
            out->exit_status != code) {
          ++failed;
        }
      }
      return failed;
    }));
  }
  for (auto& f : failures) EXPECT_EQ(f.get(), 0);

  // After all runs, the descriptor count must match the count before them, and no child may
  // remain.
  if (fds_before) {
    EXPECT_EQ(count_open_fds(), fds_before);
  }
  EXPECT_TRUE(has_no_children());
}

// ---------------------------------------------------------------------------------------------
// A read that fails, and interruption (through run_command)

TEST(RunCommand, FailedReadKillsTheGroupAndReturnsTheReadError) {
  // A write-only descriptor in place of one pipe: the first read fails with EBADF.
  for (auto broken : {detail::OutputStream::Stdout, detail::OutputStream::Stderr}) {
    // A hook that gets each stream with its pipe: for the broken stream it swaps the read end for
    // a write-only /dev/null descriptor, so the first read from it fails with EBADF.
    const auto unreadable = [broken](detail::OutputStream stream, korvel_beads::os::Fd& pipe) {
      if (stream == broken) pipe.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    };
    // Without the kill the child would keep the other pipe open for long.
    auto out = detail::run_command(shell("printf x; printf y >&2; sleep 1000"), {}, unreadable);
    ASSERT_FALSE(out.has_value());
    // The read failure itself is returned, not the limit error, and the group must be reaped.
    EXPECT_EQ(out.error().os_error(), EBADF) << out.error().display();
    EXPECT_FALSE(is_process_output_limit_error(out.error()));
    EXPECT_TRUE(has_no_children());
  }
}

// Interruption is tried at three points: while polling open pipes, while waiting for the child,
// and while waiting for the rest of its group. Each run must end with the interrupted error, with
// everything reaped and no descriptors left open.
TEST(RunCommand, InterruptionKillsAndReapsTheGroupWhereverTheChildIsWaitedFor) {
  adopt_orphans();
  TempDir dir;
  const fs::path pid_file = dir.path() / "background.pid";
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      // Still writing to nothing: the poll loop waits on the open pipes.
      {"pipes open", "printf x; sleep 1000"},
      // Both streams closed: the wait for the child itself.
      {"child waited for", "exec >/dev/null 2>&1; sleep 1000"},
      // The child is gone; a member of its group with its output redirected lives on.
      {"group waited for", "sleep 1000 >/dev/null 2>&1 & echo $! > '" + pid_file.string() + "'"},
  };
  const std::optional<int> fds_before = count_open_fds();
  for (const Case& c : cases) {
    std::error_code ec;
    // Removes the pid file left by an earlier case; the error_code overload ignores a file that is
    // already gone.
    fs::remove(pid_file, ec);
    int asked = 0;
    const auto start = std::chrono::steady_clock::now();
    // Says stop once the child has had time to reach its wait (its checks come every few ms).
    korvel_beads::InterruptCheck check = [&] {
      ++asked;
      // Returns true only after 300 ms, long enough for the child to reach the wait being tested.
      return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
    };
    auto out = detail::run_command(shell(c.script), check);
    ASSERT_FALSE(out.has_value()) << c.name;
    // The error must equal the runner's own interrupted error, not just share its kind.
    EXPECT_EQ(out.error(), korvel_beads::interrupted_error()) << c.name;
    EXPECT_EQ(out.error().kind(), RunnerErrorKind::Interrupted) << c.name;
    // At least two calls show the check was polled repeatedly, not only once.
    EXPECT_GE(asked, 2) << c.name;
    EXPECT_TRUE(has_no_children()) << c.name;
    // Only the group case writes a pid file; that background process must also be dead.
    if (fs::exists(pid_file)) {
      EXPECT_TRUE(process_gone(read_pid(pid_file))) << c.name;
    }
  }
  // Interrupted runs must close every descriptor they opened.
  if (fds_before) {
    EXPECT_EQ(count_open_fds(), fds_before);
  }
}

// A check that never fires must leave a normal run and the output limit exactly as they are
// without one.
TEST(RunCommand, ACheckThatNeverFiresChangesNothing) {
  int asked = 0;
  korvel_beads::InterruptCheck check = [&] {
    ++asked;
    return false;
  };
  // The 0.2 s sleep between the two writes gives the check a chance to be asked mid-run.
  auto out = detail::run_command(shell("printf out; sleep 0.2; printf err >&2; exit 4"), check);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(out->stdout, "out");
  EXPECT_EQ(out->stderr, "err");
  EXPECT_EQ(out->exit_status, 4);
  // It was asked while the child slept, not only at the end.
  EXPECT_GE(asked, 2);
  // 70000 bytes exceed the 65536-byte limit, so the limit error still wins even with a check
  // installed.
  auto flooded = detail::run_command(shell("head -c 70000 /dev/zero"), check);
  ASSERT_FALSE(flooded.has_value());
  EXPECT_TRUE(is_process_output_limit_error(flooded.error()));
  EXPECT_TRUE(has_no_children());
}

}  // namespace
