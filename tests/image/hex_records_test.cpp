#include "image/hex_records.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <random>

#include "image/recording_protocol.h"

namespace ecu {
namespace {

using test::Bytes;
using test::FileTest;
using test::ProgressRecorder;
using test::RecordingProtocol;
using test::WriteCall;

std::string HexBytes(const Bytes& bytes) {
  std::string s;
  for (uint8_t b : bytes) s += fmt::format("{:02X}", b);
  return s;
}

// An S-record of the given kind with a count and checksum that match its fields.
std::string SRecord(char kind, const Bytes& addressBytes, const Bytes& data) {
  Bytes body = {static_cast<uint8_t>(addressBytes.size() + data.size() + 1)};
  body.insert(body.end(), addressBytes.begin(), addressBytes.end());
  body.insert(body.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  return std::string("S") + kind + HexBytes(body) + fmt::format("{:02X}", uint8_t(~sum)) + "\n";
}
std::string S1(uint16_t address, const Bytes& data) {
  return SRecord('1', {uint8_t(address >> 8), uint8_t(address)}, data);
}
std::string S2(uint8_t page, uint16_t address, const Bytes& data) {
  return SRecord('2', {page, uint8_t(address >> 8), uint8_t(address)}, data);
}
std::string Intel(uint8_t type, uint16_t address, const Bytes& data) {
  Bytes body = {uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address), type};
  body.insert(body.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  return ":" + HexBytes(body) + fmt::format("{:02X}", uint8_t(-sum)) + "\n";
}

const std::string kS0 = "S00600004844521B\n";
const std::string kS9 = "S9030000FC\n";
const std::string kIntelEnd = ":00000001FF\n";

Bytes Seq(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

class HexRecordsTest : public FileTest {
 protected:
  RecordingProtocol proto{link};
  ProgressRecorder progress;
};

TEST_F(HexRecordsTest, RecordFilesAreWrittenAsTheyShould) {
  const Bytes a = Seq(16, 0x00), b = Seq(4, 0x80), c = Seq(40, 0x40);
  // An S1 record padded with ignored characters to `total` characters.
  auto padded = [&](size_t total) {
    std::string r = S1(0x0100, a);
    r.pop_back();
    return r + std::string(total - r.size(), 'F') + "\n";
  };
  std::string lower = S1(0x2000, {0xAB, 0xCD});
  for (char& ch : lower) {
    if (&ch != &lower[0]) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  std::string crlf = S1(0x0000, a);
  crlf.insert(crlf.size() - 1, "\r");

  struct Case {
    const char* name;
    std::string text;
    int32_t status;
    std::vector<WriteCall> writes;
    uint8_t maxWrite = 255;
  };
  const std::vector<Case> cases = {
      {"S0, S1 and S9: only the S1 records are written",
       kS0 + S1(0x0000, a) + S1(0x0010, b) + kS9, StatusOk, {{0, 0x0000, a}, {0, 0x0010, b}}},
      {"S2 sets the page, a later S1 keeps it",
       S2(1, 0x8000, a) + S1(0x0010, b), StatusOk, {{1, 0x8000, a}, {1, 0x0010, b}}},
      {"S1 records before any S2 go to page 0", S1(0x1234, b) + S2(2, 0, b), StatusOk,
       {{0, 0x1234, b}, {2, 0, b}}},
      {"the checksum field is not verified",
       "S1130000" + HexBytes(a) + "00\n", StatusOk, {{0, 0x0000, a}}},
      {"S3 records are skipped", "S30900001000010203DF\nS70500000000FA\n", StatusOk, {}},
      {"Intel data records up to the end record",
       Intel(0, 0x0000, a) + Intel(0, 0x0010, b) + kIntelEnd, StatusOk,
       {{0, 0x0000, a}, {0, 0x0010, b}}},
      {"lines after the Intel end record are not read",
       Intel(0, 0x0000, b) + kIntelEnd + "garbage\n\n", StatusOk, {{0, 0x0000, b}}},
      {"an empty line ends with 258, earlier records stay written",
       S1(0x0000, a) + "\n" + S1(0x0010, b), StatusBadHexRecord, {{0, 0x0000, a}}},
      {"an empty line after S9 ends with 258", S1(0x0000, a) + kS9 + "\n", StatusBadHexRecord,
       {{0, 0x0000, a}}},
      {"a line that is no record ends with 258", S1(0x0000, b) + "; comment\n" + S1(0x10, b),
       StatusBadHexRecord, {{0, 0x0000, b}}},
      {"a line of 158 characters is read whole", padded(158) + S1(0x10, b), StatusOk,
       {{0, 0x0100, a}, {0, 0x0010, b}}},
      {"the rest of a line of 159 characters ends with 258", padded(159) + S1(0x10, b),
       StatusBadHexRecord, {{0, 0x0100, a}}},
      {"data running out before the count: 258, the record not written",
       S1(0x0000, b) + "S1130000" + HexBytes(Seq(15, 0)) + "\n", StatusBadHexRecord,
       {{0, 0x0000, b}}},
      {"a count field that is not hexadecimal", "S1G30000\n", StatusBadHexRecord, {}},
      {"an address field that is too short", ":10000\n", StatusBadHexRecord, {}},
      {"lower-case digits", lower, StatusOk, {{0, 0x2000, {0xAB, 0xCD}}}},
      {"CR LF line ends and a last line without newline",
       crlf + crlf + S1(0x0020, b).substr(0, 16), StatusOk,
       {{0, 0x0000, a}, {0, 0x0000, a}, {0, 0x0020, b}}},
      // Mended faults.
      {"records without data are skipped",
       "S1030000FC\n" + S2(1, 0x0000, {}) + Intel(0, 0x0040, {}) + S1(0x0050, b), StatusOk,
       {{0, 0x0050, b}}},
      {"an S1 count of 0 cannot hold the address", "S1000000FF\n", StatusBadHexRecord, {}},
      {"Intel extended linear address sets the page",
       Intel(4, 0, {0x00, 0x00}) + Intel(0, 0x0000, b) + Intel(4, 0, {0x00, 0x03}) +
           Intel(0, 0x8000, b) + kIntelEnd,
       StatusOk, {{0, 0x0000, b}, {3, 0x8000, b}}},
      {"Intel extended segment address adds value * 16",
       Intel(2, 0, {0x10, 0x00}) + Intel(0, 0x0010, b) + Intel(2, 0, {0x00, 0x20}) +
           Intel(0, 0x0004, b) + kIntelEnd,
       StatusOk, {{1, 0x0010, b}, {0, 0x0204, b}}},
      {"an upper address beyond 24 bits is a bad record", Intel(4, 0, {0x01, 0x00}),
       StatusBadHexRecord, {}},
      {"an extended address record without its two bytes", Intel(4, 0, {0x01}),
       StatusBadHexRecord, {}},
      {"start address records are skipped",
       Intel(3, 0, {0, 0, 0x12, 0x34}) + Intel(5, 0, {0, 0, 0x12, 0x34}) + Intel(0, 0x10, b) +
           kIntelEnd,
       StatusOk, {{0, 0x0010, b}}},
      {"an Intel record of an unknown type ends the reading",
       Intel(0, 0x10, b) + Intel(6, 0, {1}) + Intel(0, 0x20, b), StatusOk, {{0, 0x0010, b}}},
      {"a record longer than one write goes as consecutive writes", S1(0x0100, c), StatusOk,
       {{0, 0x0100, Bytes(c.begin(), c.begin() + 32)}, {0, 0x0120, Bytes(c.begin() + 32, c.end())}},
       32},
      {"data running past 0xFFFF of the page: 259, not written",
       S1(0x0000, b) + S1(0xFFF8, a), StatusImageTooLarge, {{0, 0x0000, b}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    proto.writes.clear();
    proto.maxWrite = tc.maxWrite;
    const std::string file = WriteText("t.hex", tc.text);
    EXPECT_EQ(ProgramHexFile(proto, MemorySpace::Flash, file, progress.Fn()), tc.status);
    EXPECT_EQ(proto.writes, tc.writes);
  }
}

TEST_F(HexRecordsTest, ParseHexFieldsNeedEnoughHexDigitsBeforeTheEnd) {
  uint8_t byte = 0;
  uint16_t word = 0;
  EXPECT_EQ(ParseHexByte("S1a5", 2, byte), StatusOk);
  EXPECT_EQ(byte, 0xA5);
  EXPECT_EQ(ParseHexByte("S1a", 2, byte), StatusBadHexRecord);
  EXPECT_EQ(ParseHexByte("S1 5", 2, byte), StatusBadHexRecord);
  EXPECT_EQ(ParseHexByte("S1", 3, byte), StatusBadHexRecord);
  EXPECT_EQ(ParseHexWord("xFfE0", 1, word), StatusOk);
  EXPECT_EQ(word, 0xFFE0);
  EXPECT_EQ(ParseHexWord("xFfE", 1, word), StatusBadHexRecord);
  EXPECT_EQ(ParseHexWord("xFfEg", 1, word), StatusBadHexRecord);
}

TEST_F(HexRecordsTest, ProgressFollowsThePositionAndAbortStops) {
  const Bytes b = Seq(4, 0);
  const std::string line = S1(0x0000, b);  // 18 characters with the newline
  const std::string file = WriteText("p.hex", kS0 + line + line);
  ASSERT_EQ(ProgramHexFile(proto, MemorySpace::Flash, file, progress.Fn()), StatusOk);
  const int total = static_cast<int>(kS0.size() + 2 * line.size());
  EXPECT_EQ(progress.shown,
            (std::vector<int>{0, static_cast<int>((kS0.size() + line.size()) * 100 / total), 100,
                              100}));

  proto.writes.clear();
  abort.Post();
  EXPECT_EQ(ProgramHexFile(proto, MemorySpace::Flash, file, progress.Fn()), StatusAborted);
  EXPECT_EQ(proto.writes.size(), 1u);
  EXPECT_EQ(ProgramHexFile(proto, MemorySpace::Flash, (dir / "none.hex").string(), progress.Fn()), StatusFileOpenError);
}

TEST_F(HexRecordsTest, FailingWriteStopsWithItsStatus) {
  proto.failWriteAt = 2;
  proto.failStatus = StatusFlashFailure;
  const Bytes b = Seq(4, 0);
  EXPECT_EQ(ProgramHexFile(proto, MemorySpace::Flash, WriteText("f.hex", S1(0, b) + S1(4, b) + S1(8, b)), progress.Fn()),
            StatusFlashFailure);
  EXPECT_EQ(proto.writes.size(), 2u);
}

// Files written by objcopy (binutils) and srec_cat (srecord) from a random image must land in
// the target exactly as the image, and nowhere else.
class HexToolFilesTest : public HexRecordsTest {
 protected:
  void Check(const std::string& command, uint32_t base) {
    SCOPED_TRACE(command);
    const std::string out = (dir / "out.hex").string();
    const std::string full = command + " " + out;
    ASSERT_EQ(std::system(full.c_str()), 0) << full;
    std::fill(proto.memory.begin(), proto.memory.end(), 0xFF);
    std::fill(proto.written.begin(), proto.written.end(), 0);
    proto.writes.clear();
    ASSERT_EQ(ProgramHexFile(proto, MemorySpace::Flash, out, progress.Fn()), StatusOk);
    EXPECT_EQ(Bytes(proto.memory.begin() + base, proto.memory.begin() + base + image.size()),
              image);
    // Every byte of the image written once, and nothing else.
    size_t bytesWritten = 0;
    for (uint8_t n : proto.written) bytesWritten += n;
    EXPECT_EQ(bytesWritten, image.size());
    EXPECT_EQ(Bytes(proto.written.begin() + base, proto.written.begin() + base + image.size()),
              Bytes(image.size(), 1));
    for (const WriteCall& w : proto.writes) ASSERT_LE(w.data.size(), proto.maxWrite);
  }

  void SetUp() override {
    HexRecordsTest::SetUp();
    std::mt19937 random(20261215);
    image.resize(0x10000);
    for (uint8_t& b : image) b = static_cast<uint8_t>(random());
    input = WriteFile("image.bin", image);
    proto.maxWrite = 32;
  }

  Bytes image;
  std::string input;
};

TEST_F(HexToolFilesTest, ObjcopyOutput) {
  const std::string objcopy = ECUPROG_OBJCOPY;
  Check(objcopy + " -I binary -O srec " + input, 0);                                  // S1
  Check(objcopy + " -I binary -O srec --change-addresses 0x10000 " + input, 0x10000);  // S2
  Check(objcopy + " -I binary -O ihex " + input, 0);
  Check(objcopy + " -I binary -O ihex --change-addresses 0x10000 " + input, 0x10000);  // type 02
}

TEST_F(HexToolFilesTest, SrecCatOutput) {
  const std::string srecCat = ECUPROG_SREC_CAT;
  Check(srecCat + " " + input + " -binary -o - -motorola -address-length=2 -obs=64 >", 0);
  Check(srecCat + " " + input +
            " -binary -offset 0x30000 -o - -motorola -address-length=3 -obs=48 >",
        0x30000);
  Check(srecCat + " " + input + " -binary -offset 0x20000 -o - -intel -obs=32 >", 0x20000);
}

}  // namespace
}  // namespace ecu
