#include "image/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ecu {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          (std::string("ecuprog-atomic-") + info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }

  std::string Path(const std::string& name) const { return (dir / name).string(); }
  static void Put(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir;
};

TEST_F(AtomicFileTest, TheTargetAppearsOnlyWhenCommitted) {
  const std::string target = Path("read.bin");
  AtomicFile file(target);
  ASSERT_TRUE(file.Open()) << file.Error();
  EXPECT_EQ(file.PartialName(), target + ".partial");
  ASSERT_TRUE(file.Write("abc", 3));
  ASSERT_TRUE(file.Write("de", 2));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(Get(file.PartialName()), "abcde");
  ASSERT_TRUE(file.Commit()) << file.Error();
  EXPECT_EQ(Get(target), "abcde");
  EXPECT_FALSE(fs::exists(target + ".partial"));
}

TEST_F(AtomicFileTest, AnExistingTargetSurvivesAnUncommittedFileAndIsReplacedByACommit) {
  const std::string target = Path("backup.bin");
  const std::string backup(0x10000, '\xA5');
  Put(target, backup);
  {
    AtomicFile failed(target);
    ASSERT_TRUE(failed.Open()) << failed.Error();
    ASSERT_TRUE(failed.Write(std::string(7 * 1024, '\x11').data(), 7 * 1024));
  }  // the job failed: no commit
  EXPECT_EQ(Get(target), backup);
  EXPECT_EQ(Get(target + ".partial"), std::string(7 * 1024, '\x11'));

  // A second try never overwrites the partial data of the first one.
  AtomicFile retry(target);
  ASSERT_TRUE(retry.Open()) << retry.Error();
  EXPECT_EQ(retry.PartialName(), target + ".partial.1");
  ASSERT_TRUE(retry.Write("new", 3));
  ASSERT_TRUE(retry.Commit()) << retry.Error();
  EXPECT_EQ(Get(target), "new");
  EXPECT_EQ(fs::file_size(target + ".partial"), 7u * 1024);
}

TEST_F(AtomicFileTest, APartialFileWithoutDataIsRemoved) {
  const std::string target = Path("x.bin");
  Put(target, "old");
  {
    AtomicFile file(target);
    ASSERT_TRUE(file.Open());
  }
  EXPECT_EQ(Get(target), "old");
  EXPECT_FALSE(fs::exists(target + ".partial"));
}

TEST_F(AtomicFileTest, PlacesThatCannotTakeTheFileGiveTheReason) {
  struct Case {
    std::string target;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {Path("missing/x.bin"), "No such file or directory"},
      // Not writable even for root.
      {"/proc/ecuprog-atomic-test.bin", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    AtomicFile file(c.target);
    EXPECT_FALSE(file.Open());
    EXPECT_NE(file.ErrorCode(), 0);
    EXPECT_NE(file.Error().find("cannot create " + c.target + ".partial: "), std::string::npos)
        << file.Error();
    EXPECT_NE(file.Error().find(c.reason), std::string::npos) << file.Error();
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.Commit());
    EXPECT_FALSE(fs::exists(c.target));
  }
}

TEST_F(AtomicFileTest, ADirectoryWithoutWritePermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  const std::string target = Path("ro/x.bin");
  fs::create_directories(dir / "ro");
  Put(target, "old");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  AtomicFile file(target);
  EXPECT_FALSE(file.Open());
  EXPECT_NE(file.Error().find("Permission denied"), std::string::npos) << file.Error();
  fs::permissions(dir / "ro", fs::perms::owner_all);
  EXPECT_EQ(Get(target), "old");
}

TEST_F(AtomicFileTest, AFailedRenameLeavesTheTargetAndKeepsThePartialData) {
  // A directory stands where the file should go: the rename cannot replace it.
  const std::string target = Path("taken");
  fs::create_directories(dir / "taken");
  Put(Path("taken/inside"), "keep");
  AtomicFile file(target);
  ASSERT_TRUE(file.Open()) << file.Error();
  ASSERT_TRUE(file.Write("data", 4));
  EXPECT_FALSE(file.Commit());
  EXPECT_FALSE(file.Committed());
  EXPECT_NE(file.Error().find("cannot replace " + target), std::string::npos) << file.Error();
  EXPECT_EQ(Get(Path("taken/inside")), "keep");
  EXPECT_EQ(Get(target + ".partial"), "data");
}

// Writes 8 KiB in pieces of 1 KiB with the file size limited to 4 KiB; ends the process with
// 3 and the error when a write fails.
[[noreturn]] void WriteEightKiBUnderAFourKiBLimit(const std::string& target) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{4096, 4096};
  setrlimit(RLIMIT_FSIZE, &limit);
  AtomicFile file(target);
  if (!file.Open()) std::_Exit(2);
  const std::string kib(1024, 'k');
  for (int i = 0; i < 8; ++i) {
    if (!file.Write(kib.data(), kib.size())) {
      std::fprintf(stderr, "%d: %s\n", i, file.Error().c_str());
      std::_Exit(3);
    }
  }
  std::_Exit(file.Commit() ? 0 : 4);
}

TEST_F(AtomicFileTest, AWriteThatFailsMidWay) {
  const std::string target = Path("big.bin");
  Put(target, "the user's file");
  // In a child process the file size limit makes the fifth KiB fail to be written.
  EXPECT_EXIT(WriteEightKiBUnderAFourKiBLimit(target),
      ::testing::ExitedWithCode(3), "4: cannot write .*big.bin.partial: File too large");
  EXPECT_EQ(Get(target), "the user's file");
  EXPECT_EQ(fs::file_size(target + ".partial"), 4096u);
}

}  // namespace
}  // namespace ecu
