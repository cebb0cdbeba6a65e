#include "image/record_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "image/image_load.h"
#include "support/bytes.h"

namespace ecu {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using ecu::test::RandomBytes;

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ecuprog-records-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(SaveFormat, ComesFromTheNameAsAWriteTakesItOrTheWord) {
  const std::pair<const char*, SaveFormat> names[] = {
      {"dump.hex", SaveFormat::IntelHex},  {"DUMP.HEX", SaveFormat::IntelHex},
      {"dump.s19", SaveFormat::SRecord},   {"dump.srec", SaveFormat::SRecord},
      {"dump.MOT", SaveFormat::SRecord},   {"dump.bin", SaveFormat::Binary},
      {"dump.hex.bin", SaveFormat::IntelHex}, {"dump", SaveFormat::Binary},
      {"hex", SaveFormat::Binary},         {"dump.hex.bak", SaveFormat::IntelHex},
      {"dump.s28", SaveFormat::SRecord},   {"old.abs.bak", SaveFormat::Binary},
  };
  for (const auto& [name, format] : names) EXPECT_EQ(SaveFormatFromName(name), format) << name;
  // What a read saves under a name, a write of that name takes back as the same kind of file.
  for (const auto& [name, format] : names) {
    const uint8_t written = ImageFormatFromName(name);
    if (written == kImageFormatNone) continue;
    EXPECT_EQ(written == kImageFormatBinary, format == SaveFormat::Binary) << name;
  }
  EXPECT_EQ(SaveFormatFromWord("bin"), SaveFormat::Binary);
  EXPECT_EQ(SaveFormatFromWord("hex"), SaveFormat::IntelHex);
  EXPECT_EQ(SaveFormatFromWord("srec"), SaveFormat::SRecord);
  EXPECT_FALSE(SaveFormatFromWord("ihex").has_value());
  EXPECT_FALSE(SaveFormatFromWord("").has_value());
}

// Our own loader takes back what the writer wrote, every record's checksum right: a saved read
// can be verified or written again.
TEST(RecordText, OurLoaderReadsBackEveryByte) {
  for (size_t size : {size_t{0x10000}, size_t{2049}, size_t{1}}) {
    const Bytes data = RandomBytes(size, static_cast<uint32_t>(size));
    for (const std::string& text : {IntelHexText(data.data(), size), SRecordText(data.data(), size)}) {
      const ImageLoad load = ParseImage("x.hex", text, kImageFormatHex);
      ASSERT_EQ(load.status, 0) << load.message;
      EXPECT_EQ(load.badChecksums, 0u);
      ASSERT_EQ(load.image.Size(), size);
      for (size_t i = 0; i < size; ++i) {
        ASSERT_EQ(load.image.Bytes()[i].address, i);
        ASSERT_EQ(load.image.Bytes()[i].value, data[i]) << i;
      }
    }
  }
}

// srec_cat (an independent reader) gives back the bytes, also where the addresses pass 0xFFFF
// (Intel extended linear address records, S2 records).
TEST_F(RecordFile, SrecCatReadsBackTheBytes) {
  struct Case {
    uint32_t base;
    size_t size;
  };
  for (const Case c : {Case{0, 0x10000}, Case{0, 2048}, Case{0xFFF8, 40}}) {
    const Bytes data = RandomBytes(c.size, c.base + static_cast<uint32_t>(c.size));
    const std::pair<std::string, const char*> files[] = {
        {IntelHexText(data.data(), c.size, c.base), "-intel"},
        {SRecordText(data.data(), c.size, c.base), "-motorola"},
    };
    for (const auto& [text, kind] : files) {
      std::ofstream(dir_ / "in.txt", std::ios::binary) << text;
      const std::string command = std::string(ECUPROG_SREC_CAT) + " " + (dir_ / "in.txt").string() +
                                  " " + kind + " -o " +
                                  (dir_ / "out.bin").string() + " -binary";
      ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << text.substr(0, 400);
      // The binary output starts at address 0.
      const Bytes out = ReadBytes(dir_ / "out.bin");
      ASSERT_EQ(out.size(), c.base + c.size) << kind;
      EXPECT_EQ(Bytes(out.begin() + c.base, out.end()), data) << kind << " base " << c.base;
    }
  }
}

TEST_F(RecordFile, SavingReplacesTheTargetOnlyWhenComplete) {
  const Bytes data = RandomBytes(256, 5);
  const fs::path target = dir_ / "dump.hex";
  std::ofstream(target) << "older";
  FileFinding error;
  ASSERT_TRUE(SaveMemoryFile(target.string(), SaveFormat::IntelHex, data.data(), data.size(), error));
  const Bytes saved = ReadBytes(target);
  EXPECT_EQ(std::string(saved.begin(), saved.end()), IntelHexText(data.data(), data.size()));
  EXPECT_FALSE(fs::exists(dir_ / "dump.hex.partial"));

  const fs::path missingDir = dir_ / "missing" / "dump.s19";
  EXPECT_FALSE(SaveMemoryFile(missingDir.string(), SaveFormat::SRecord, data.data(), data.size(), error));
  EXPECT_EQ(error.issue, FileIssue::CannotCreate);
  EXPECT_NE(error.file.find("dump.s19.partial"), std::string::npos) << error.file;

  ASSERT_TRUE(SaveMemoryFile((dir_ / "d.bin").string(), SaveFormat::Binary, data.data(), data.size(), error));
  EXPECT_EQ(ReadBytes(dir_ / "d.bin"), data);
}

}  // namespace
}  // namespace ecu
