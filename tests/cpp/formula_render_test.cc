// Formula rendering on real files: the escape mode chosen from the template's name, the destination
// check, atomic replacement through the hidden temporary file, and that no temporary file survives
// any outcome.
#include "korvel_beads/render/formula_render.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "korvel_beads/os/fd.hpp"
#include "korvel_beads/render/temporary_output.hpp"

namespace {

namespace fs = std::filesystem;
using korvel::EscapeMode;
using korvel_beads::render_formula;
using korvel_beads::TEMPORARY_OUTPUT_SEQUENCE;
using korvel_beads::TemporaryOutput;

// The temporary stream is destroyed at the end of the statement, so the content is flushed and the
// file closed before the caller reads it back.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file in binary mode, so the tests compare exact bytes with no newline
  // translation.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Directory order is unspecified, so the names are sorted before the tests compare them with
// literal lists to show that no temporary file is left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class RenderTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place inside pattern's buffer. The path is then canonicalised
  // so that comparisons with resolved paths, such as the /proc/self/fd link targets, match even
  // when the temp directory sits behind a symlink.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvel-render-XXXXXX").native();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = fs::canonical(pattern);
  }
  // Tests remove permissions from the directory or its entries (the locked directory is 0555), so
  // owner rights are added back first; otherwise remove_all could not delete what they contain.
  // The error_code keeps a failing permission change from throwing.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir_);
  }

  // Writes the template into the test directory, overwriting any earlier file of that name, and
  // returns its full path for render_formula.
  fs::path template_file(const std::string& name, const std::string& source) {
    write_file(dir_ / name, source);
    return dir_ / name;
  }

  fs::path dir_;
};

// --- escape mode ------------------------------------------------------------------------------

TEST(FormulaEscapeMode, ChosenFromTheLast16BytesCaseSensitively) {
  struct Case {
    const char* path;
    EscapeMode mode;
  };
  // Only a trailing ".formula.json.j2" or ".formula.toml.j2" of exactly 16 bytes chooses a special
  // mode. The match is case-sensitive and needs the leading dot, so the 15-byte "formula.json.j2"
  // falls back to Standard, as does the empty path.
  const Case cases[] = {
      {"/w/build.formula.json.j2", EscapeMode::LegacyJson},
      {".formula.json.j2", EscapeMode::LegacyJson},  // exactly 16 bytes
      {"/w/build.formula.toml.j2", EscapeMode::Toml},
      {"/w/build.formula.yaml.j2", EscapeMode::Standard},
      {"/w/build.json.j2", EscapeMode::Standard},
      {"/w/build.FORMULA.JSON.J2", EscapeMode::Standard},
      {"/w/build.formula.json", EscapeMode::Standard},
      {"formula.json.j2", EscapeMode::Standard},  // 15 bytes
      {"", EscapeMode::Standard},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(korvel_beads::formula_escape_mode(c.path), c.mode) << c.path;
  }
}

// The chosen mode reaches the renderer: one printed value shows all three modes apart.
TEST_F(RenderTest, TheTemplateNameDecidesTheEscaping) {
  struct Case {
    const char* template_name;
    const char* output;
  };
  // Every template renders "v={{{ v }}}" with v set to a"b. The expected outputs differ only in
  // whether the quote is backslash-escaped and whether the value gets surrounding quotes.
  const Case cases[] = {
      {"a.formula.toml.j2", "v=a\\\"b"},  // Toml: the korvel-toml format
      {"b.toml.j2", "v=a\"b"},            // Standard: TOML names are not escaped
      {"c.formula.json.j2", "v=a\\\"b"},  // LegacyJson: escaped, no quotes
      {"d.json.j2", "v=\"a\\\"b\""},      // Standard: the engine's JSON escaping
  };
  const korvel::json::Object vars{{"v", korvel::json::Value("a\"b")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.template_name);
    const fs::path out = dir_ / "x.formula.toml";
    // Every case renders to the same output, so each render replaces the previous one and the read
    // shows only this case's result.
    auto result = render_formula(template_file(c.template_name, "v={{{ v }}}"), out, vars);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(read_file(out), c.output);
  }
}

// --- temporary names ---------------------------------------------------------------------------

TEST(TemporaryOutputName, HiddenSiblingWithPidNanosecondsAndSequence) {
  using korvel_beads::WallClockReading;
  struct Case {
    const char* output_name;
    pid_t pid;
    WallClockReading clock;
    std::uint64_t sequence;
    const char* name;
  };
  // The middle number is seconds times 10^9 plus nanoseconds, written in decimal. For example {1,
  // 5} gives 1000000005 and {1765400000, 999999999} gives 1765400000999999999. The sequence is
  // written as is, up to the largest std::uint64_t.
  const Case cases[] = {
      {"build.formula.json", 77, {0, 123}, 0, ".build.formula.json.korvel-77-123-0.tmp"},
      {"a.formula.toml", 1, {0, 0}, 9, ".a.formula.toml.korvel-1-0-9.tmp"},
      {"a.formula.toml", 1, {1, 5}, 1, ".a.formula.toml.korvel-1-1000000005-1.tmp"},
      {"a.formula.toml",
       42,
       {1765400000, 999999999},
       18446744073709551615u,
       ".a.formula.toml.korvel-42-1765400000999999999-18446744073709551615.tmp"},
      // Beyond 2^64 nanoseconds (the year 2554) the decimal keeps growing.
      {"a.formula.toml",
       2,
       {20000000000, 7},
       3,
       ".a.formula.toml.korvel-2-20000000000000000007-3.tmp"},
  };
  for (const auto& c : cases) {
    auto name = korvel_beads::temporary_output_name(c.output_name, c.pid, c.clock, c.sequence);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, c.name);
  }
  // A negative seconds value is refused with an error string rather than producing a name.
  auto before_epoch = korvel_beads::temporary_output_name("a.formula.toml", 1, {-1, 0}, 0);
  ASSERT_FALSE(before_epoch.has_value());
  EXPECT_EQ(before_epoch.error(), "second time provided was later than self");
}

TEST(TemporaryOutputName, LongOutputNamesAreCutToFitTheNameLimit) {
  using korvel_beads::TEMPORARY_NAME_MAX_BYTES;
  // The widest pid, clock and sequence values used here make the tail as long as it gets in these
  // cases. Counted by hand, the tail is 60 bytes.
  const korvel_beads::WallClockReading late{1765400000, 999999999};
  const std::string tail = ".korvel-4194304-1765400000999999999-18446744073709551615.tmp";
  const std::string two_byte = "\xC3\xA9";  // é
  struct Case {
    std::string output_name;
    std::string kept;  // the copy of the name inside the temporary name
  };
  // The room left for the copied output name is the limit, minus one byte for the leading dot,
  // minus the 60-byte tail.
  const std::size_t room = TEMPORARY_NAME_MAX_BYTES - 1 - tail.size();
  const std::string fits(room, 'a');
  // A 255-byte name must be cut down to room bytes.
  const std::string longest(255, 'b');
  // A two-byte character that would straddle the cut is left out whole.
  const std::string straddling = std::string(room - 1, 'c') + two_byte + "d";
  // These cases are: exactly room bytes kept whole; one byte over cut back to room; 255 bytes cut
  // to room; and a two-byte character whose second byte would land past the cut, which drops to
  // room-1 bytes so that no half character remains.
  const Case cases[] = {
      {fits, fits},
      {fits + "x", fits},
      {longest, longest.substr(0, room)},
      {straddling, straddling.substr(0, room - 1)},
  };
  for (const Case& c : cases) {
    auto name =
        korvel_beads::temporary_output_name(c.output_name, 4194304, late, 18446744073709551615u);
    ASSERT_TRUE(name.has_value());
    // However the name is cut, the whole temporary name never exceeds the limit.
    EXPECT_LE(name->size(), TEMPORARY_NAME_MAX_BYTES);
    EXPECT_EQ(*name, "." + c.kept + tail) << c.output_name.size();
  }
}

// Uses the real pid and clock, so only the pid prefix, the .tmp suffix and the sequence step can
// be checked; the nanoseconds field varies between calls.
TEST(TemporaryOutputName, ConsecutiveNamesCarryConsecutiveSequenceValues) {
  const fs::path output = "/w/flows/build.formula.json";
  auto first = korvel_beads::next_temporary_output_path(output);
  auto second = korvel_beads::next_temporary_output_path(output);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->parent_path(), "/w/flows");
  const std::string prefix = ".build.formula.json.korvel-" + std::to_string(::getpid()) + "-";
  const std::string a = first->filename(), b = second->filename();
  ASSERT_TRUE(a.starts_with(prefix) && b.starts_with(prefix)) << a << " " << b;
  ASSERT_TRUE(a.ends_with(".tmp") && b.ends_with(".tmp"));
  // Takes the number after the last '-' once ".tmp" (4 bytes) is removed. For example
  // ".x.korvel-77-123-0.tmp" gives stem ".x.korvel-77-123-0" and sequence 0.
  auto sequence_of = [](const std::string& name) {
    const std::string stem = name.substr(0, name.size() - 4);
    return std::stoull(stem.substr(stem.rfind('-') + 1));
  };
  EXPECT_EQ(sequence_of(b), sequence_of(a) + 1);
  EXPECT_NE(a, b);
}

// --- the temporary file ------------------------------------------------------------------------

TEST_F(RenderTest, TemporaryFileIsRemovedUnlessCommitted) {
  // A TemporaryOutput destroyed without commit removes its file; after commit the temporary name
  // is gone because the file has been moved to the destination.
  const fs::path tmp = dir_ / ".x.tmp";
  {
    auto file = TemporaryOutput::create(tmp);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->write_all("partial").has_value());
    EXPECT_TRUE(fs::exists(tmp));
  }
  EXPECT_FALSE(fs::exists(tmp));

  {
    auto file = TemporaryOutput::create(tmp);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write_all("whole").has_value());
    ASSERT_TRUE(file->sync().has_value());
    ASSERT_TRUE(file->commit(dir_ / "out.formula.toml").has_value());
  }
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(read_file(dir_ / "out.formula.toml"), "whole");
}

TEST_F(RenderTest, TemporaryFileCreationIsExclusive) {
  const fs::path tmp = dir_ / ".taken.tmp";
  write_file(tmp, "someone else's");
  auto file = TemporaryOutput::create(tmp);
  ASSERT_FALSE(file.has_value());
  // Creation does not open an existing file; it fails with the system's text for EEXIST.
  EXPECT_EQ(file.error(), korvel_beads::os_error_text(EEXIST));
  // A failed creation owns nothing and removes nothing.
  EXPECT_EQ(read_file(tmp), "someone else's");
}

// bd children must never inherit the descriptor. Found through /proc, so Linux only.
TEST_F(RenderTest, TemporaryFileIsClosedOnExec) {
  // The descriptor is found by scanning /proc/self/fd for a link whose target equals tmp; this
  // depends on dir_ being canonical.
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd";
  const fs::path tmp = dir_ / ".cloexec.tmp";
  auto file = TemporaryOutput::create(tmp);
  ASSERT_TRUE(file.has_value());
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != tmp) continue;
    const int fd = std::stoi(entry.path().filename());
    ++found;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // Besides close-on-exec, the descriptor is opened write-only.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
  }
  EXPECT_EQ(found, 1);
}

TEST_F(RenderTest, TemporaryFileWritesLargeContentWhole) {
  // 5 MiB plus 3 bytes, with a different letter every 4099 bytes, so a dropped, repeated or
  // shifted chunk shows up as a mismatch rather than passing as a run of 'q'.
  std::string big(5 * 1024 * 1024 + 3, 'q');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  auto file = TemporaryOutput::create(dir_ / ".big.tmp");
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write_all(big).has_value());
  ASSERT_TRUE(file->commit(dir_ / "big.formula.toml").has_value());
  EXPECT_EQ(read_file(dir_ / "big.formula.toml"), big);
}

TEST(OsErrorText, DescriptionThenNumber) {
  const std::string text = korvel_beads::os_error_text(ENOENT);
  EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(ENOENT) + ")")) << text;
  EXPECT_EQ(text.substr(0, text.find(" (os error")), std::string(std::strerror(ENOENT)));
}

// --- render_formula ----------------------------------------------------------------------------

TEST_F(RenderTest, ReplacesAnExistingFileWithFreshPermissions) {
  const fs::path out = dir_ / "flow.formula.toml";
  write_file(out, "old formula, much longer than the new one\n");
  ::chmod(out.c_str(), 0600);
  // The umask is process-wide, so it is set only around the render and restored at once. A new
  // file made under umask 027 gets 0666 & ~0027 = 0640; seeing 0640 instead of the old 0600 shows
  // that the output was replaced by a fresh file, not rewritten in place.
  const mode_t old_mask = ::umask(027);
  auto result = render_formula(template_file("flow.formula.toml.j2", "name = \"é\""), out, {});
  ::umask(old_mask);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(read_file(out), "name = \"é\"");  // byte for byte, no newline added
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(names_in(dir_),
            (std::vector<std::string>{"flow.formula.toml", "flow.formula.toml.j2"}));
}

// The template holds only a comment, so the rendering is empty, yet the missing output is still
// created as a zero-length regular file.
TEST_F(RenderTest, CreatesAMissingOutputAndEmptyRenderingsGiveEmptyFiles) {
  const fs::path out = dir_ / "empty.formula.json";
  auto result = render_formula(template_file("e.j2", "{# nothing #}"), out, {});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_TRUE(fs::is_regular_file(out));
  EXPECT_EQ(fs::file_size(out), 0u);
}

TEST_F(RenderTest, EachRenderTakesExactlyOneSequenceValue) {
  const fs::path tpl = template_file("t.j2", "x");
  // The counter is process-global and other tests take values from it, so only the difference over
  // two renders is checked.
  const auto before = TEMPORARY_OUTPUT_SEQUENCE.load();
  ASSERT_TRUE(render_formula(tpl, dir_ / "a.formula.toml", {}).has_value());
  ASSERT_TRUE(render_formula(tpl, dir_ / "a.formula.toml", {}).has_value());
  EXPECT_EQ(TEMPORARY_OUTPUT_SEQUENCE.load(), before + 2);
}

// Threads rendering to one output at once each use their own temporary file; the output ends as
// one complete rendering and nothing else is left behind.
TEST_F(RenderTest, ConcurrentRendersToOneOutputLeaveOneCompleteFormula) {
  // A 64 KiB body keeps each write long enough for renders to overlap. The same name at both ends
  // would differ if two renderings were mixed in one file.
  const fs::path tpl =
      template_file("t.j2", "{{{ who }}}:" + std::string(64 * 1024, '.') + ":{{{ who }}}");
  const fs::path out = dir_ / "shared.formula.toml";
  constexpr int kThreads = 4;
  constexpr int kRenders = 10;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread increments only its own slot in failures, so the threads share no counter.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRenders; ++i) {
        const std::string who = std::to_string(t) + "-" + std::to_string(i);
        korvel::json::Object vars{{"who", korvel::json::Value(who)}};
        if (!render_formula(tpl, out, vars).has_value()) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  const std::string text = read_file(out);
  // The name at the start must match the one at the end and the body must be whole, which shows
  // that one complete rendering won.
  const std::string who = text.substr(0, text.find(':'));
  EXPECT_EQ(text, who + ":" + std::string(64 * 1024, '.') + ":" + who);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"shared.formula.toml", "t.j2"}));
}

TEST_F(RenderTest, ARunawayTemplateStopsWhenTheCheckSaysSoAndWritesNothing) {
  // Each level calls the macro twice: 2^60 calls, far beyond any patience.
  const fs::path tpl = template_file(
      "runaway.formula.toml.j2",
      "{% macro f(n) %}{% if n > 0 %}{{{ f(n - 1) }}}{{{ f(n - 1) }}}{% endif %}{% endmacro %}"
      "{{{ f(60) }}}");
  write_file(dir_ / "out.formula.toml", "old");
  // The directory is opened once and its descriptor serves both the template and the output; each
  // of the two is given as that descriptor, its name within the directory and its full path.
  korvel_beads::os::Fd directory(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory);
  const korvel_beads::HeldFormulaPaths held{
      directory.get(), "runaway.formula.toml.j2", tpl,
      directory.get(), "out.formula.toml",        dir_ / "out.formula.toml"};
  int asked = 0;
  const auto sequence_before = TEMPORARY_OUTPUT_SEQUENCE.load();
  // The check returns true on its third call. The render stops there, so asked stays at 3, and no
  // sequence value is taken, so no temporary file was ever named.
  auto rendered = korvel_beads::render_formula_at(held, {}, false, [&] { return ++asked == 3; });
  ASSERT_FALSE(rendered.has_value());
  EXPECT_EQ(rendered.error().code(), "BEADS_RENDER_FAILED");
  EXPECT_NE(rendered.error().message().find("rendering interrupted"), std::string::npos)
      << rendered.error().message();
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(TEMPORARY_OUTPUT_SEQUENCE.load(), sequence_before);
  EXPECT_EQ(read_file(dir_ / "out.formula.toml"), "old");
  EXPECT_EQ(names_in(dir_),
            (std::vector<std::string>{"out.formula.toml", "runaway.formula.toml.j2"}));
  // A check that never fires changes nothing.
  write_file(dir_ / "small.formula.toml.j2", "n = {{{ 7 }}}");
  const korvel_beads::HeldFormulaPaths small{
      directory.get(), "small.formula.toml.j2", dir_ / "small.formula.toml.j2",
      directory.get(), "out.formula.toml",      dir_ / "out.formula.toml"};
  // The same held-paths form renders normally when the check always returns false.
  ASSERT_TRUE(korvel_beads::render_formula_at(small, {}, false, [] { return false; }).has_value());
  EXPECT_EQ(read_file(dir_ / "out.formula.toml"), "n = 7");
}

// Failures before the temporary file exists: the output is untouched and no name was taken.
TEST_F(RenderTest, RenderingFailuresLeaveTheOutputUntouched) {
  const fs::path out = dir_ / "keep.formula.toml";
  struct Case {
    const char* name;
    std::string template_name;
    std::string source;
    // Where message is empty, the expected text is computed below from the renderer itself, so the
    // test does not copy the renderer's wording.
    std::string message;  // empty: the renderer's own message for this template
  };
  const Case cases[] = {
      {"syntax error", "s.j2", "{% if %}", ""},
      {"filter on a missing variable", "f.formula.toml.j2", "{{{ missing | yaml_safe }}}", ""},
      {"template not UTF-8", "u.j2", "a\xff",
       "formula rendering failed: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(out, "old");
    const auto before = TEMPORARY_OUTPUT_SEQUENCE.load();
    auto result = render_formula(template_file(c.template_name, c.source), out, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "BEADS_RENDER_FAILED");
    EXPECT_EQ(result.error().stage_name(), "render");
    std::string expected = c.message;
    // The renderer is built with the same delimiters and the mode chosen from the template's full
    // path, rendering under that path as its name. render_formula must return that message
    // unchanged behind its "formula rendering failed: " prefix, and the message must mention the
    // path.
    if (expected.empty()) {
      // The renderer's message for the same template under its path as name, passed through.
      const std::string name = (dir_ / c.template_name).native();
      auto renderer = korvel::Renderer::with_delimiters_and_escape_mode(
          "{{{", "}}}", korvel_beads::formula_escape_mode(name));
      ASSERT_TRUE(renderer.has_value());
      auto direct = renderer->render_named(name, c.source, {});
      ASSERT_FALSE(direct.has_value());
      EXPECT_NE(direct.error().message().find(name), std::string::npos);
      expected = "formula rendering failed: " + direct.error().message();
    }
    EXPECT_EQ(result.error().message(), expected);
    EXPECT_EQ(read_file(out), "old");
    EXPECT_EQ(TEMPORARY_OUTPUT_SEQUENCE.load(), before);
  }
  // A missing template fails with the system's ENOENT text under the same prefix.
  auto missing = render_formula(dir_ / "absent.j2", out, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "formula rendering failed: " + korvel_beads::os_error_text(ENOENT));
}

TEST_F(RenderTest, DestinationIsCheckedAgainBeforeWriting) {
  const fs::path tpl = template_file("t.j2", "new");
  write_file(dir_ / "target", "target");
  fs::create_symlink(dir_ / "target", dir_ / "link.formula.toml");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.formula.toml");
  write_file(dir_ / "plain", "file");
  struct Case {
    fs::path output;
    const char* code;
  };
  // A symlink is refused whether or not its target exists; a parent that is a regular file and a
  // bare name without a parent are both invalid paths.
  const Case cases[] = {
      {dir_ / "link.formula.toml", "BEADS_OUTPUT_PATH_SYMLINK"},
      {dir_ / "dangling.formula.toml", "BEADS_OUTPUT_PATH_SYMLINK"},
      {dir_ / "plain" / "x.formula.toml", "BEADS_TEMPLATE_PATH_INVALID"},
      {"x.formula.toml", "BEADS_TEMPLATE_PATH_INVALID"},  // no parent
  };
  const auto before = names_in(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.native());
    auto checked = korvel_beads::validate_output_destination(c.output);
    // The standalone check runs first and render_formula after it, for the same output, so their
    // errors can be compared.
    auto rendered = render_formula(tpl, c.output, {});
    ASSERT_FALSE(rendered.has_value());
    EXPECT_EQ(rendered.error().code(), c.code);
    EXPECT_EQ(rendered.error().path(), c.output);
    // A bare name has no parent to check, so for it only render_formula's error is compared.
    if (c.output.has_parent_path()) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), rendered.error());
    }
  }
  EXPECT_EQ(names_in(dir_), before);
  EXPECT_EQ(read_file(dir_ / "target"), "target");
  // The dangling link was not followed: its target was never created.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// Refusal goes by file identity, not only by path, so a hard link to the template is caught too.
// Both the standalone check and render_formula give the same error, and the template is left
// unchanged.
TEST_F(RenderTest, AnOutputThatIsTheTemplateIsRefusedBeforeAnythingIsWritten) {
  const fs::path tpl = template_file("x.formula.toml", "rendered {{{ 1 + 1 }}}");
  fs::create_hard_link(tpl, dir_ / "hard.formula.toml");
  struct Case {
    const char* name;
    fs::path output;
  };
  const Case cases[] = {
      {"same path", tpl},
      {"hard link", dir_ / "hard.formula.toml"},
  };
  const auto before = names_in(dir_);
  for (const Case& c : cases) {
    auto checked = korvel_beads::validate_output_is_not_template(tpl, c.output);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().code(), "BEADS_TEMPLATE_PATH_INVALID") << c.name;
    EXPECT_EQ(checked.error().path(), c.output) << c.name;
    auto rendered = render_formula(tpl, c.output, {});
    ASSERT_FALSE(rendered.has_value()) << c.name;
    EXPECT_EQ(rendered.error(), checked.error()) << c.name;
  }
  EXPECT_EQ(names_in(dir_), before);
  EXPECT_EQ(read_file(tpl), "rendered {{{ 1 + 1 }}}");
  // A distinct file, existing or not, passes.
  write_file(dir_ / "other.formula.toml", "old");
  EXPECT_TRUE(korvel_beads::validate_output_is_not_template(tpl, dir_ / "other.formula.toml"));
  EXPECT_TRUE(korvel_beads::validate_output_is_not_template(tpl, dir_ / "new.formula.toml"));
}

TEST_F(RenderTest, OutputNamesUpToTheSystemLimitRender) {
  const fs::path tpl = template_file("t.j2", "body");
  // Names up to 255 bytes still render, because the temporary name cuts its copy of the output
  // name to fit within the limit.
  for (std::size_t length : {200u, 215u, 240u, 254u, 255u}) {
    const std::string suffix = ".formula.toml";
    const std::string name = std::string(length - suffix.size(), 'n') + suffix;
    auto rendered = render_formula(tpl, dir_ / name, {});
    ASSERT_TRUE(rendered.has_value()) << length << ": " << rendered.error().message();
    EXPECT_EQ(read_file(dir_ / name), "body") << length;
    fs::remove(dir_ / name);
  }
  // One byte more is a name the system refuses: the destination check fails, nothing is written.
  const std::string too_long = std::string(256 - 13, 'n') + ".formula.toml";
  auto rendered = render_formula(tpl, dir_ / too_long, {});
  ASSERT_FALSE(rendered.has_value());
  EXPECT_EQ(rendered.error().code(), "BEADS_TEMPLATE_PATH_INVALID");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"t.j2"});
}

// Directories pass the destination check; a directory output fails later, at the rename, as the
// next test shows.
TEST_F(RenderTest, DestinationCheckPassesFilesDirectoriesAndNothing) {
  write_file(dir_ / "file.formula.toml", "x");
  fs::create_directory(dir_ / "dir.formula.toml");
  for (const char* name : {"file.formula.toml", "dir.formula.toml", "absent.formula.toml"}) {
    EXPECT_TRUE(korvel_beads::validate_output_destination(dir_ / name).has_value()) << name;
  }
}

// The rename error comes from the system: its text ends with the ")" of the " (os error N)" form
// checked above. The directory's contents stay and no temporary file remains.
TEST_F(RenderTest, RenameOntoADirectoryFailsAndRemovesTheTemporaryFile) {
  const fs::path out = dir_ / "dir.formula.toml";
  fs::create_directory(out);
  write_file(out / "inside", "kept");
  auto result = render_formula(template_file("t.j2", "new"), out, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "BEADS_RENDER_FAILED");
  EXPECT_TRUE(result.error().message().starts_with("formula rendering failed: "));
  EXPECT_TRUE(result.error().message().ends_with(")")) << result.error().message();
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"dir.formula.toml", "t.j2"}));
  EXPECT_EQ(read_file(out / "inside"), "kept");
}

// A write that fails half-way (the file-size limit stands in for a full disk): the error is the
// system's, the temporary file is gone and the old formula stays.
TEST_F(RenderTest, WriteFailureRemovesTheTemporaryFile) {
  // A 1 MiB template against a 4096-byte file-size limit. SIGXFSZ is ignored so that the oversized
  // write returns EFBIG instead of killing the process.
  const fs::path out = dir_ / "big.formula.toml";
  write_file(out, "old");
  const fs::path tpl = template_file("big.j2", std::string(1 << 20, 'z'));
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal action are restored before any assertion, so a failing assertion
  // cannot leave the process limited.
  auto result = render_formula(tpl, out, {});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "formula rendering failed: " + korvel_beads::os_error_text(EFBIG));
  EXPECT_EQ(read_file(out), "old");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"big.formula.toml", "big.j2"}));
}

// Creation in a directory the caller may not write to fails with the system's permission text and
// leaves nothing. Root ignores directory permissions, so as root the render runs in a child that
// has given up its privileges.
TEST_F(RenderTest, UnwritableDirectoryFailsAtCreation) {
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  const fs::path tpl = template_file("t.j2", "new");
  ::chmod(tpl.c_str(), 0644);
  ::chmod(dir_.c_str(), 0755);
  ::chmod(locked.c_str(), 0555);
  const std::string expected = "formula rendering failed: " + korvel_beads::os_error_text(EACCES);

  // A non-root caller gets EACCES directly; root ignores directory permissions, so the render runs
  // in a forked child.
  if (::geteuid() != 0) {
    auto result = render_formula(tpl, locked / "x.formula.toml", {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), expected);
  } else {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::close(report[0]);
      // The group is set before the user, because setgid is no longer permitted once the user has
      // given up root. Exit code 2 tells the parent that dropping privileges failed.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      auto result = render_formula(tpl, locked / "x.formula.toml", {});
      // The child writes its result through the pipe and leaves with _exit, so the forked copy of
      // the test process runs no gtest teardown or exit handlers.
      const std::string message = result.has_value() ? "succeeded" : result.error().message();
      (void)!::write(report[1], message.data(), message.size());
      ::_exit(0);
    }
    ::close(report[1]);
    std::string message;
    char buffer[512];
    // The parent has closed its write end, so read returns 0 once the child exits and the loop
    // ends.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not drop privileges";
    EXPECT_EQ(message, expected);
  }
  // Whichever path ran, nothing was created inside the locked directory.
  EXPECT_TRUE(fs::is_empty(locked));
}

}  // namespace
