#include "image/image_validation.h"

#include <gtest/gtest.h>

#include "image/hex_records.h"
#include "image/recording_protocol.h"

namespace ecu {
namespace {

using test::Bytes;
using test::FileTest;
using test::RecordingProtocol;

class ImageValidationTest : public FileTest {};

bool Mentions(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& t : texts) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(ImageFormatFromNameTest, LoweredNameDecidesAndHexWins) {
  struct Case {
    const char* name;
    uint8_t format;
  };
  for (const Case& c : {Case{"C:\\FW\\PROG.HEX", kImageFormatHex}, Case{"a.bin.hex", kImageFormatHex},
                        Case{"a.hex.bin", kImageFormatHex}, Case{"old.abs.bak", kImageFormatBinary},
                        Case{"FW.Bin", kImageFormatBinary}, Case{"fw.he x", kImageFormatNone},
                        Case{"prog", kImageFormatNone}}) {
    EXPECT_EQ(ImageFormatFromName(c.name), c.format) << c.name;
  }
  // Only A-Z are lowered: other bytes, such as UTF-8 letters, stay.
  EXPECT_EQ(LowerAsciiLetters("Прошивка.HEX"), "Прошивка.hex");
}

TEST_F(ImageValidationTest, BinaryImages) {
  const std::string missing = (dir / "missing.bin").string();
  ImageCheck check = ValidateImageFile(missing, kImageFormatBinary);
  EXPECT_EQ(check.status, StatusFileOpenError);
  EXPECT_NE(check.message.find(missing), std::string::npos) << check.message;

  EXPECT_EQ(ValidateImageFile(dir.string(), kImageFormatBinary).status, StatusFileOpenError);

  check = ValidateImageFile(WriteFile("big.bin", Bytes(0x10001)), kImageFormatBinary);
  EXPECT_EQ(check.status, StatusImageTooLarge);
  EXPECT_NE(check.message.find("65537"), std::string::npos) << check.message;

  check = ValidateImageFile(WriteFile("full.bin", Bytes(0x10000)), kImageFormatBinary);
  EXPECT_EQ(check.status, StatusOk);
  EXPECT_EQ(check.dataBytes, 0x10000u);
  EXPECT_TRUE(check.warnings.empty());

  check = ValidateImageFile(WriteFile("empty.bin", {}), kImageFormatBinary);
  EXPECT_EQ(check.status, StatusOk);
  EXPECT_TRUE(Mentions(check.warnings, "empty"));
}

TEST_F(ImageValidationTest, UnknownFormatIs260) {
  const std::string file = WriteFile("fw.txt", Bytes(16));
  const ImageCheck check = ValidateImageFile(file, ImageFormatFromName(file));
  EXPECT_EQ(check.status, StatusUnknownImageFormat);
  EXPECT_NE(check.message.find(file), std::string::npos);
}

// The check stops on exactly what the programming would stop on, and changes no state.
TEST_F(ImageValidationTest, HexCheckAgreesWithProgramming) {
  const std::string s1 = "S1070000010203046E\n";
  struct Case {
    std::string text;
    int32_t status;
    const char* where;  // expected in the message
  };
  const std::vector<Case> cases = {
      {"S0030000FC\n" + s1 + s1 + "S9030000FC\n", StatusOk, "2 data records, 8 bytes"},
      {s1 + s1 + "\n" + s1, StatusBadHexRecord, "line 3: empty line"},
      {s1 + s1.substr(0, s1.size() - 1) + std::string(159 - (s1.size() - 1), 'F') + "\n",
       StatusBadHexRecord,
       "line 2: the line is longer than 158 characters"},
      {s1 + "S107000001020304\nS10700000102\n", StatusBadHexRecord, "line 3: the data end"},
      {s1 + "S113FFF8" + std::string(34, '0') + "\n", StatusImageTooLarge, "line 2"},
      {":020000040100F9\n", StatusBadHexRecord, "24 address bits"},
      {":0400000001020304F2\n:00000001FF\n", StatusOk, "1 data records, 4 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string file = WriteText("v.hex", c.text);
    const ImageCheck check = ValidateImageFile(file, kImageFormatHex);
    EXPECT_EQ(check.status, c.status);
    EXPECT_NE(check.message.find(file), std::string::npos) << check.message;
    EXPECT_NE(check.message.find(c.where), std::string::npos) << check.message;

    RecordingProtocol proto(link);
    EXPECT_EQ(ProgramHexFile(proto, MemorySpace::Flash, file), c.status);
  }
}

TEST_F(ImageValidationTest, HexWarnings) {
  // Page 1 data at 0x8000..0x800F, then page 0 data at 0x8008..0x800B: four bytes clash.
  // Two records carry a wrong checksum; an unknown record type ends the reading.
  const std::string text =
      "S2140180000102030405060708090A0B0C0D0E0F10E2\n"
      "S208008008AABBCCDD00\n"
      "S10700100102030400\n"
      ":0100000600F9\n"
      "S107002001020304CE\n";
  const ImageCheck check = ValidateImageFile(WriteText("w.hex", text), kImageFormatHex);
  EXPECT_EQ(check.status, StatusOk);
  EXPECT_EQ(check.records, 3u);
  EXPECT_EQ(check.badChecksums, 2u);
  ASSERT_EQ(check.warnings.size(), 3u) << ::testing::PrintToString(check.warnings);
  EXPECT_TRUE(Mentions(check.warnings, "line 2: data of page 0x00 fall on 16-bit addresses "
                                       "already written by page 0x01 (4 bytes, the first at "
                                       "0x8008)"));
  EXPECT_TRUE(Mentions(check.warnings, "2 record(s) carry a wrong checksum"));
  EXPECT_TRUE(Mentions(check.warnings, "line 4: a record of the unknown type 0x06"));

  const ImageCheck none = ValidateImageFile(WriteText("n.hex", "S0030000FC\n"), kImageFormatHex);
  EXPECT_EQ(none.status, StatusOk);
  EXPECT_TRUE(Mentions(none.warnings, "no data records"));
}

}  // namespace
}  // namespace ecu
