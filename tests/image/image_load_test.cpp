#include "image/image_load.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "link/status.h"

namespace ecu {
namespace {

const std::filesystem::path kFixtures = ECUPROG_IMAGE_FIXTURES;

std::string Fixture(const char* name) { return (kFixtures / name).string(); }

bool Mentions(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A byte the image must hold, with the file line it came from.
struct Spot {
  uint32_t address;
  uint8_t value;
  uint32_t line;
};

struct Case {
  const char* file;
  int32_t status;
  uint32_t line;    // of the refusal
  size_t bytes;     // in the image on success
  std::vector<Spot> spots;
  std::vector<const char*> mentions;  // in the refusal message, or in one of the warnings
};

std::string WarningText(const ImageLoad& load) {
  std::string all;
  for (const ImageWarning& w : load.warnings) all += w.message + "\n";
  return all;
}

TEST(ImageLoadTest, HexFixtures) {
  const std::vector<Case> cases = {
      // S0 header, S5 count and S9 end are read and skipped; data of S1 records only.
      {"s_records.hex", StatusOk, 0, 20, {{0x0000, 0x00, 2}, {0x0013, 0x13, 3}}, {}},
      {"s1_at_page_end.hex", StatusOk, 0, 16, {{0xFFFF, 0xAF, 1}}, {}},
      {"s1_past_ffff.hex", StatusImageTooLarge, 1, 0, {}, {"0xFFF8", "0xFFFF"}},
      // 24-bit records may cross a page end; the next page starts at 16-bit address 0.
      {"s2_across_page_end.hex", StatusOk, 0, 16, {{0x01FFFF, 0x37, 1}, {0x020000, 0x38, 1}},
       {"page 0x01", "page 0x02"}},
      {"s3_s7.hex", StatusOk, 0, 8, {{0x012345, 0x40, 1}, {0x01234C, 0x47, 1}}, {"page 0x01"}},
      {"s3_ends_at_24_bits.hex", StatusOk, 0, 2, {{0xFFFFFF, 0x22, 1}}, {"page 0xFF"}},
      {"s3_beyond_24_bits.hex", StatusImageTooLarge, 1, 0, {}, {"24 address bits"}},
      {"s_record_after_s9.hex", StatusBadHexRecord, 3, 0, {}, {"end record of line 2"}},
      {"s4_unknown_kind.hex", StatusBadHexRecord, 2, 0, {}, {"\"S4\""}},
      {"s1_count_too_small.hex", StatusBadHexRecord, 2, 0, {}, {"count 0x02"}},
      {"s1_data_short.hex", StatusBadHexRecord, 2, 0, {}, {"8 of the 16"}},
      {"s1_without_data.hex", StatusOk, 0, 1, {{0x0030, 0x99, 2}}, {}},
      {"bad_checksums.hex", StatusOk, 0, 16, {{0x0004, 0x00, 2}},
       {"2 record(s) with a missing or wrong checksum (line 2, 3)", "after the checksum"}},
      {"not_a_record.hex", StatusBadHexRecord, 1, 0, {}, {"not a record"}},
      {"empty_line_between.hex", StatusBadHexRecord, 2, 0, {}, {"empty line"}},
      {"crlf_trailing_empty_lines.hex", StatusOk, 0, 4, {{0x0003, 0x03, 1}}, {}},
      {"cr_line_ends.hex", StatusOk, 0, 8, {{0x0007, 0x03, 2}}, {}},
      {"lower_case.hex", StatusOk, 0, 3, {{0x1232, 0xEF, 1}}, {}},
      {"no_data_records.hex", StatusImageEmpty, 0, 0, {}, {"no data records"}},
      {"empty.hex", StatusImageEmpty, 0, 0, {}, {"no data records"}},
      {"conflict_same_page.hex", StatusImageConflict, 2, 0, {},
       {"address 0x0103 gets 0xFF here and 0x04 at line 1"}},
      {"conflict_across_pages.hex", StatusImageConflict, 2, 0, {},
       {"address 0x8000", "0x008000 and 0x018000", "0x55 here and 0xAA at line 1"}},
      // The same value again, in the same page or another, is one byte: the first one read.
      {"overlap_equal_values.hex", StatusOk, 0, 4, {{0x0102, 0x03, 1}, {0x0101, 0x02, 1}}, {}},
      {"intel_data_eof.hex", StatusOk, 0, 32, {{0x001F, 0x1F, 2}}, {}},
      {"intel_segment.hex", StatusOk, 0, 8, {{0x010010, 0x80, 2}}, {"line 2: data for page 0x01"}},
      {"intel_linear.hex", StatusOk, 0, 16, {{0x02FFF0, 0x00, 2}, {0x02FFFF, 0x0F, 2}},
       {"page 0x02"}},
      {"intel_linear_beyond_24_bits.hex", StatusImageTooLarge, 2, 0, {}, {"0x1000000"}},
      {"intel_data_after_eof.hex", StatusBadHexRecord, 3, 0, {}, {"end record of line 2"}},
      {"intel_unknown_type.hex", StatusBadHexRecord, 1, 0, {}, {"type 0x06"}},
      {"intel_past_offset_ffff.hex", StatusImageTooLarge, 1, 0, {}, {"offset 0xFFF8"}},
      {"intel_extended_wrong_count.hex", StatusBadHexRecord, 1, 0, {}, {"2 data bytes, not 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = Fixture(c.file);
    const ImageLoad load = LoadImageFile(file, kImageFormatHex);
    EXPECT_EQ(load.status, c.status) << load.message;
    const std::string text = load.status == StatusOk ? WarningText(load) : load.message;
    for (const char* m : c.mentions) EXPECT_TRUE(Mentions(text, m)) << text;
    if (c.status != StatusOk) {
      EXPECT_TRUE(load.image.Empty());
      EXPECT_EQ(load.line, c.line);
      EXPECT_TRUE(Mentions(load.message, file)) << load.message;
      if (c.line != 0) {
        EXPECT_TRUE(Mentions(load.message, "line " + std::to_string(c.line))) << load.message;
      }
      continue;
    }
    EXPECT_EQ(load.image.Size(), c.bytes);
    if (c.mentions.empty()) {
      EXPECT_EQ(text, "");
    }
    for (const Spot& s : c.spots) {
      const ImageByte* b = load.image.Find(s.address);
      ASSERT_NE(b, nullptr) << std::hex << s.address;
      EXPECT_EQ(b->value, s.value) << std::hex << s.address;
      EXPECT_EQ(b->line, s.line) << std::hex << s.address;
    }
  }
}

TEST(ImageFormatFromNameTest, LoweredNameDecidesAndHexWins) {
  struct Case {
    const char* name;
    uint8_t format;
  };
  for (const Case& c : {Case{"C:\\FW\\PROG.HEX", kImageFormatHex}, Case{"a.bin.hex", kImageFormatHex},
                        Case{"a.hex.bin", kImageFormatHex}, Case{"old.abs.bak", kImageFormatBinary},
                        Case{"FW.Bin", kImageFormatBinary}, Case{"fw.he x", kImageFormatNone},
                        Case{"prog", kImageFormatNone}, Case{"dump.S19", kImageFormatHex},
                        Case{"dump.srec", kImageFormatHex}, Case{"dump.mot", kImageFormatHex},
                        Case{"dump.s19.bin", kImageFormatBinary}}) {
    EXPECT_EQ(ImageFormatFromName(c.name), c.format) << c.name;
  }
  // Only A-Z are lowered: other bytes, such as UTF-8 letters, stay.
  EXPECT_EQ(LowerAsciiLetters("Прошивка.HEX"), "Прошивка.hex");
}

// Record texts that the fixtures do not show: where the lines end, what is skipped, and the
// fields that are not hexadecimal.
TEST(ImageLoadTest, HexTexts) {
  const std::string s1 = "S107000001020304EE\n";  // 0x0000: 01 02 03 04
  std::string longRecord = "S1830100";            // 0x80 data bytes: a line of 266 characters
  uint32_t sum = 0x83 + 0x01;
  for (int i = 0; i < 0x80; ++i) {
    longRecord += "5A";
    sum += 0x5A;
  }
  longRecord += fmt::format("{:02X}\n", static_cast<uint8_t>(~sum));
  struct TextCase {
    const char* name;
    std::string text;
    int32_t status;
    size_t bytes;  // on success
    std::vector<Spot> spots;
  };
  const std::vector<TextCase> cases = {
      {"last line without a newline", s1 + "S1050010AABB85", StatusOk, 6, {{0x0011, 0xBB, 2}}},
      {"empty lines after the end record", s1 + "S9030000FC\n\n\n", StatusOk, 4, {}},
      {"a long record is read whole", longRecord, StatusOk, 0x80, {{0x017F, 0x5A, 1}}},
      {"an S1 record after an S2 record lands at its 16-bit address in page 0",
       "S20801001001020304DC\n" + s1, StatusOk, 8, {{0x0003, 0x04, 2}, {0x010013, 0x04, 1}}},
      {"Intel start address records carry nothing to program",
       ":0400000300001234B3\n:0400000500001234B1\n:0400100001020304E2\n:00000001FF\n", StatusOk,
       4, {{0x0013, 0x04, 3}}},
      {"Intel data records without data change nothing",
       ":00004000C0\n:0400100001020304E2\n", StatusOk, 4, {{0x0010, 0x01, 2}}},
      {"a count field that is not hexadecimal", "S1G30000\n", StatusBadHexRecord, 0, {}},
      {"an address field that is too short", ":10000\n", StatusBadHexRecord, 0, {}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageLoad load = ParseImage("t.hex", c.text, kImageFormatHex);
    ASSERT_EQ(load.status, c.status) << load.message;
    if (c.status != StatusOk) {
      EXPECT_TRUE(Mentions(load.message, "t.hex, line 1")) << load.message;
      continue;
    }
    EXPECT_EQ(load.image.Size(), c.bytes);
    for (const Spot& spot : c.spots) {
      const ImageByte* b = load.image.Find(spot.address);
      ASSERT_NE(b, nullptr) << std::hex << spot.address;
      EXPECT_EQ(b->value, spot.value);
      EXPECT_EQ(b->line, spot.line);
    }
  }
}

TEST(ImageLoadTest, EqualValuesFromAnotherPageKeepTheFirstAddress) {
  const ImageLoad load = LoadImageFile(Fixture("overlap_equal_values.hex"), kImageFormatHex);
  ASSERT_EQ(load.status, StatusOk) << load.message;
  EXPECT_EQ(load.image.Find(0x010102), nullptr);
  EXPECT_EQ(load.image.Find(0x010103), nullptr);
  // Only page-0 addresses remain, so no page warning either.
  EXPECT_TRUE(load.warnings.empty()) << WarningText(load);
}

TEST(ImageLoadTest, BinaryImages) {
  const ImageLoad small = LoadImageFile(Fixture("small.bin"), kImageFormatBinary);
  ASSERT_EQ(small.status, StatusOk) << small.message;
  ASSERT_EQ(small.image.Size(), 40u);
  EXPECT_EQ(small.image.Bytes().front().address, 0u);
  EXPECT_EQ(small.image.Bytes().back().address, 39u);
  EXPECT_EQ(small.image.Bytes().back().value, 0x60 + 39);

  const ImageLoad empty = LoadImageFile(Fixture("empty.bin"), kImageFormatBinary);
  EXPECT_EQ(empty.status, StatusImageEmpty);
  EXPECT_TRUE(Mentions(empty.message, "empty.bin")) << empty.message;

  const std::string full(0x10000, '\x5A');
  const ImageLoad whole = ParseImage("full.bin", full, kImageFormatBinary);
  ASSERT_EQ(whole.status, StatusOk);
  EXPECT_EQ(whole.image.Bytes().back().address, 0xFFFFu);

  const ImageLoad over = ParseImage("over.bin", full + "x", kImageFormatBinary);
  EXPECT_EQ(over.status, StatusImageTooLarge);
  EXPECT_TRUE(Mentions(over.message, "over.bin: 65537 bytes")) << over.message;
}

class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          (std::string("ecuprog-load-") + info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string Write(const std::string& name, const std::string& contents) const {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::filesystem::path dir;
};

TEST_F(ImageFileTest, FilesThatCannotBeRead) {
  const std::string missing = (dir / "missing.hex").string();
  ImageLoad load = LoadImageFile(missing, kImageFormatHex);
  EXPECT_EQ(load.status, StatusFileOpenError);
  EXPECT_EQ(load.message, missing + ": the file does not exist");

  load = LoadImageFile(dir.string(), kImageFormatBinary);
  EXPECT_EQ(load.status, StatusFileOpenError);
  EXPECT_TRUE(Mentions(load.message, "not a regular file")) << load.message;

  load = LoadImageFile(Fixture("small.bin"), kImageFormatNone);
  EXPECT_EQ(load.status, StatusUnknownImageFormat);
  EXPECT_TRUE(Mentions(load.message, Fixture("small.bin"))) << load.message;

  // Big files are refused before they are read into memory whole.
  const std::string big = Write("big.bin", std::string(0x10001, '\0'));
  load = LoadImageFile(big, kImageFormatBinary);
  EXPECT_EQ(load.status, StatusImageTooLarge);
  EXPECT_TRUE(Mentions(load.message, "65537 bytes")) << load.message;

  const std::string hugeHex = Write("huge.hex", std::string(kMaxHexFileBytes + 1, 'S'));
  EXPECT_EQ(LoadImageFile(hugeHex, kImageFormatHex).status, StatusImageTooLarge);
}

TEST_F(ImageFileTest, ThePageOfABinaryIsZeroAndTheFileIsReadOnce) {
  const std::string file = Write("a.bin", "\x01\x02\x03");
  const ImageLoad load = LoadImageFile(file, kImageFormatBinary);
  ASSERT_EQ(load.status, StatusOk);
  // The image is the file as it was: changing or removing it afterwards changes nothing.
  Write("a.bin", "\xFF");
  std::filesystem::remove(file);
  ASSERT_EQ(load.image.Size(), 3u);
  EXPECT_EQ(load.image.Bytes()[2].value, 0x03);
}

TEST(ImageLoadTest, BytesOutsideTheModelsRangeAreWarnedWithTheirLine) {
  const std::string text = "S1040010AA41\nS104E000BB60\nS104F000CC3F\n";
  const ImageLoad load = ParseImage("m.hex", text, kImageFormatHex, AddressRange{0x0000, 0xDFFF});
  ASSERT_EQ(load.status, StatusOk) << load.message;
  ASSERT_EQ(load.warnings.size(), 1u) << WarningText(load);
  EXPECT_EQ(load.warnings[0].line, 2u);
  EXPECT_TRUE(Mentions(load.warnings[0].message,
                       "m.hex, line 2: 2 byte(s) outside 0x0000-0xDFFF"))
      << load.warnings[0].message;
  EXPECT_TRUE(ParseImage("m.hex", text, kImageFormatHex, AddressRange{}).warnings.empty());
}

// Files written by tools nobody here wrote: S3 records from srec_cat and objcopy.
TEST_F(ImageFileTest, S3FilesFromTools) {
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 7 + 1));
  const std::string input = Write("in.bin", data);
  const std::string srec = (dir / "srec_cat.hex").string();
  const std::string objcopy = (dir / "objcopy.hex").string();
  ASSERT_EQ(std::system((std::string(ECUPROG_SREC_CAT) + " " + input +
                         " -binary -offset 0x2000 -o " + srec +
                         " -motorola -address-length=4 -obs=32")
                            .c_str()),
            0);
  ASSERT_EQ(std::system((std::string(ECUPROG_OBJCOPY) + " -I binary -O srec --srec-forceS3 " +
                         "--change-addresses 0x2000 " + input + " " + objcopy)
                            .c_str()),
            0);
  for (const std::string& file : {srec, objcopy}) {
    SCOPED_TRACE(file);
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    std::getline(in, first);
    ASSERT_EQ(first.rfind("S3", 0), 0u) << first;  // the tool did write S3 records
    const ImageLoad load = LoadImageFile(file, kImageFormatHex);
    ASSERT_EQ(load.status, StatusOk) << load.message;
    EXPECT_TRUE(load.warnings.empty()) << WarningText(load);
    ASSERT_EQ(load.image.Size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) {
      ASSERT_EQ(load.image.Bytes()[i].address, 0x2000 + i);
      ASSERT_EQ(load.image.Bytes()[i].value, static_cast<uint8_t>(data[i])) << i;
    }
  }
}

TEST(ImageAsWritesTest, AdjacentBytesMergeUpToTheMaximumAndNeverAcrossAPageEnd) {
  std::vector<ImageByte> bytes;
  const auto add = [&](uint32_t from, uint32_t count, uint32_t line) {
    for (uint32_t i = 0; i < count; ++i) {
      bytes.push_back({from + i, static_cast<uint8_t>(from + i), line});
    }
  };
  add(0x01FFF0, 40, 7);  // crosses into page 2
  add(0x0100, 70, 3);    // 70 bytes from two records
  add(0x0146, 1, 4);     // gap of 0 after 0x0100+70 = 0x0146: adjacent
  add(0x0150, 2, 5);     // gap
  const Image image(bytes);

  struct Expected {
    uint32_t address;
    size_t size;
    uint32_t line;
  };
  struct Case {
    size_t maxCount;
    std::vector<Expected> writes;
  };
  const std::vector<Case> cases = {
      {32, {{0x0100, 32, 3}, {0x0120, 32, 3}, {0x0140, 7, 3}, {0x0150, 2, 5},
            {0x01FFF0, 16, 7}, {0x020000, 24, 7}}},
      {255, {{0x0100, 71, 3}, {0x0150, 2, 5}, {0x01FFF0, 16, 7}, {0x020000, 24, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxCount);
    const std::vector<ImageWrite> writes = ImageAsWrites(image, c.maxCount);
    ASSERT_EQ(writes.size(), c.writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].address, c.writes[i].address) << i;
      EXPECT_EQ(writes[i].bytes.size(), c.writes[i].size) << i;
      EXPECT_EQ(writes[i].line, c.writes[i].line) << i;
      for (size_t k = 0; k < writes[i].bytes.size(); ++k) {
        EXPECT_EQ(writes[i].bytes[k], static_cast<uint8_t>(writes[i].address + k));
      }
    }
  }
  EXPECT_EQ(ImageAsWrites(image, 0).size(), image.Size());
  EXPECT_EQ(ImageAsWrites(image, 32)[5].Page(), 2);
  EXPECT_EQ(ImageAsWrites(image, 32)[5].Address16(), 0x0000);
}

}  // namespace
}  // namespace ecu
