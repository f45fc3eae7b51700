// Opening paths without following links, through openat2 where the system has it and through the
// component walk that stands in for it elsewhere: links refused anywhere on the way, ".." refused
// below a directory, plain paths opened; and the other helpers of the OS layer.
#include "korvel_beads/os/open_path.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvel_beads/os/error_text.hpp"
#include "korvel_beads/os/fd.hpp"
#include "korvel_beads/os/nul.hpp"
#include "korvel_beads/os/read_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace os = korvel_beads::os;

using Opener = std::expected<os::Fd, int> (*)(int, std::string_view, int, mode_t);

class OpenPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvel-open-XXXXXX").native();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    fs::create_directories(root_ / "wd" / "sub");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "wd" / "sub" / "t.txt") << "inside";
    std::ofstream(root_ / "outside" / "t.txt") << "outside";
    fs::create_directory_symlink(root_ / "outside", root_ / "wd" / "away");
    fs::create_directory_symlink("sub", root_ / "wd" / "near");
    fs::create_symlink("sub/t.txt", root_ / "wd" / "file_link");
    wd_ = os::Fd(::open((root_ / "wd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(wd_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  os::Fd wd_;
};

std::string contents(const os::Fd& fd) {
  auto text = os::read_all(fd.get());
  return text ? *text : "<error>";
}

TEST_F(OpenPathTest, EachWayOfOpeningRefusesLinksAndEscapes) {
  struct Way {
    const char* name;
    Opener open;
  };
  const Way ways[] = {{"openat2 or walk", &os::open_without_links},
                      {"walk", &os::open_without_links_by_walk}};
  struct Case {
    std::string path;
    int error;  // 0: opens and reads "inside"
  };
  const Case cases[] = {
      {"sub/t.txt", 0},           {"./sub//t.txt", 0},
      {"away/t.txt", ELOOP},  // a link leaving the directory
      {"near/t.txt", ELOOP},  // even one that stays inside: the paths given are canonical
      {"file_link", ELOOP},   // the last component too
      {"../wd/sub/t.txt", EXDEV}, {"sub/missing.txt", ENOENT},
  };
  for (const Way& way : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.path);
      auto fd = way.open(wd_.get(), c.path, O_RDONLY, 0);
      if (c.error == 0) {
        ASSERT_TRUE(fd.has_value()) << korvel_beads::os_error_text(fd.error());
        EXPECT_EQ(contents(*fd), "inside");
      } else {
        ASSERT_FALSE(fd.has_value());
        // A link met where a directory is expected may also be reported as ENOTDIR.
        if (c.error == ELOOP) {
          EXPECT_TRUE(fd.error() == ELOOP || fd.error() == ENOTDIR) << fd.error();
        } else {
          EXPECT_EQ(fd.error(), c.error);
        }
      }
    }
    // Absolute paths ignore the directory and still refuse links.
    auto absolute = way.open(-1, (root_ / "wd" / "sub" / "t.txt").native(), O_RDONLY, 0);
    ASSERT_TRUE(absolute.has_value());
    EXPECT_EQ(contents(*absolute), "inside");
    auto through_link = way.open(-1, (root_ / "wd" / "away" / "t.txt").native(), O_RDONLY, 0);
    EXPECT_FALSE(through_link.has_value());
    // The empty path and "." are the directory itself; a NUL never reaches the system.
    for (const char* self : {"", "."}) {
      auto dir = way.open(wd_.get(), self, O_RDONLY | O_DIRECTORY, 0);
      ASSERT_TRUE(dir.has_value()) << self;
      struct stat a {
      }, b{};
      ASSERT_EQ(::fstat(dir->get(), &a), 0);
      ASSERT_EQ(::fstat(wd_.get(), &b), 0);
      EXPECT_EQ(a.st_ino, b.st_ino);
    }
    auto nul = way.open(wd_.get(), std::string_view("sub/t.txt\0x", 11), O_RDONLY, 0);
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error(), EINVAL);
  }
}

TEST_F(OpenPathTest, CreatesBelowTheDirectoryCloseOnExec) {
  auto made = os::open_without_links(wd_.get(), "sub/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(fs::is_regular_file(root_ / "wd" / "sub" / "new.txt"));
  EXPECT_EQ(::fcntl(made->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  auto through_link =
      os::open_without_links(wd_.get(), "away/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_FALSE(through_link.has_value());
  EXPECT_FALSE(fs::exists(root_ / "outside" / "new.txt"));
}

TEST(OsLayer, ErrorTextNulCheckAndWholeFileRead) {
  EXPECT_EQ(korvel_beads::os_error_text(ENOENT), korvel_beads::os_error_description(ENOENT) +
                                                     " (os error " + std::to_string(ENOENT) + ")");
  EXPECT_TRUE(os::holds_nul(std::string("a\0b", 3)));
  EXPECT_FALSE(os::holds_nul(std::string("ab")));
  EXPECT_TRUE(os::holds_nul(fs::path(std::string("/a\0b", 4))));
  auto missing = os::read_file("/nonexistent/korvel/file");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
  auto nul = os::read_file(fs::path(std::string("/etc\0/passwd", 12)));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), EINVAL);
}

}  // namespace
