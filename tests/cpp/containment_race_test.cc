// Containment while the tree changes: another thread swaps a directory inside the working
// directory with a symbolic link to an outside directory (renameat2 with RENAME_EXCHANGE, one
// atomic step) as fast as it can, while renders run through the pipeline — once with the template
// in the swapped directory and once with the output there. Whatever each render's result, nothing
// may be read from or written to the outside directory, and no temporary file may be left.
// KORVEL_RACE_RENDERS sets the number of renders per case (default 800).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "korvel_beads/execute/execute.hpp"

namespace {

namespace fs = std::filesystem;
using korvel_beads::BeadComposeRequest;
using korvel_beads::BeadOperation;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

int renders_per_case() {
  const char* text = std::getenv("KORVEL_RACE_RENDERS");
  return text != nullptr ? std::atoi(text) : 800;
}

TEST(ContainmentRace, NothingLeavesTheWorkingDirectoryWhileADirectoryIsSwappedForALink) {
#if !defined(__linux__)
  GTEST_SKIP() << "renameat2 with RENAME_EXCHANGE is Linux's";
#else
  std::string pattern = (fs::temp_directory_path() / "korvel-race-XXXXXX").native();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = fs::canonical(pattern);
  const fs::path wd = root / "wd";
  const fs::path outside = root / "outside";
  fs::create_directories(wd / "sub");
  fs::create_directories(wd / "out");
  fs::create_directories(outside);
  // The same names on both sides: a render that followed the link would read the outside template
  // or write beside it.
  std::ofstream(wd / "sub" / "t.formula.toml.j2") << "inside = {{{ n }}}";
  std::ofstream(wd / "out" / "t.formula.toml.j2") << "inside = {{{ n }}}";
  std::ofstream(outside / "t.formula.toml.j2") << "OUTSIDE";
  std::ofstream(outside / "r.formula.toml") << "untouched";
  fs::create_directory_symlink(outside, wd / "swap");
  const std::set<std::string> outside_before = names_in(outside);

  struct Case {
    const char* name;
    fs::path template_path;
    fs::path rendered;
  };
  const Case cases[] = {
      {"template in the swapped directory", wd / "sub" / "t.formula.toml.j2",
       wd / "out" / "r.formula.toml"},
      {"output in the swapped directory", wd / "out" / "t.formula.toml.j2",
       wd / "sub" / "r.formula.toml"},
  };
  const int renders = renders_per_case();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    // The directory stays in place most of the time, so that most requests pass their checks,
    // and is swapped for the link for short moments of varying length: renders meet the change
    // between their check and their reads and writes.
    const auto exchange = [&] {
      if (::renameat2(AT_FDCWD, (wd / "sub").c_str(), AT_FDCWD, (wd / "swap").c_str(),
                      RENAME_EXCHANGE) == 0) {
        swaps.fetch_add(1, std::memory_order_relaxed);
      }
    };
    std::thread swapper([&] {
      unsigned random = 1;
      while (!stop.load(std::memory_order_relaxed)) {
        random = random * 1103515245u + 12345u;
        ::usleep((random >> 16) % 300);
        exchange();
        random = random * 1103515245u + 12345u;
        for (unsigned spin = (random >> 16) % 20000; spin > 0; --spin) {
          std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        exchange();
      }
    });
    int succeeded = 0;
    for (int i = 0; i < renders; ++i) {
      BeadComposeRequest request;
      request.working_directory = wd;
      request.template_path = c.template_path;
      request.rendered_formula = c.rendered;
      request.compose_variables = {{"n", korvel::json::Value(std::int64_t{i})}};
      request.operation = BeadOperation::Render;
      auto result = korvel_beads::execute_bead_request(request);
      if (result && result->outcome == korvel_beads::BeadOutcome::succeeded()) {
        ++succeeded;
        // Read before the next render can replace it; the output's directory is not swapped in
        // the template case.
        if (c.rendered.parent_path() == wd / "out") {
          EXPECT_EQ(read_file(c.rendered), "inside = " + std::to_string(i));
        }
      }
      if (std::getenv("KORVEL_RACE_VERBOSE")) {
        std::cout << (result ? std::string(result->outcome.code().value_or("ok"))
                             : std::string(result.error().code()))
                  << "\n";
      }
    }
    stop = true;
    swapper.join();
    // Put the directory back under its own name.
    if (fs::is_symlink(wd / "sub")) {
      ASSERT_EQ(::renameat2(AT_FDCWD, (wd / "sub").c_str(), AT_FDCWD, (wd / "swap").c_str(),
                            RENAME_EXCHANGE),
                0);
    }
    std::cout << "[ race     ] " << c.name << ": " << renders << " renders, " << succeeded
              << " succeeded, " << swaps.load() << " swaps\n";
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(names_in(outside), outside_before);
    EXPECT_EQ(read_file(outside / "r.formula.toml"), "untouched");
    EXPECT_EQ(read_file(outside / "t.formula.toml.j2"), "OUTSIDE");
    for (const fs::path& dir : {wd / "sub", wd / "out"}) {
      for (const std::string& name : names_in(dir)) {
        EXPECT_EQ(name.find(".korvel-"), std::string::npos) << "left behind: " << dir / name;
      }
    }
    if (fs::exists(c.rendered)) {
      EXPECT_TRUE(read_file(c.rendered).starts_with("inside = ")) << read_file(c.rendered);
    }
    fs::remove(c.rendered);
  }
  fs::remove_all(root);
#endif
}

}  // namespace
