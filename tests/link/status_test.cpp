#include "link/status.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "link/link.h"
#include "link/os_error.h"

namespace ecu {
namespace {

TEST(StatusTest, TitleHasAtLeastTwoUpperCaseHexDigits) {
  EXPECT_EQ(StatusTitle(6), "Error 0x06");
  EXPECT_EQ(StatusTitle(42), "Error 0x2A");
  EXPECT_EQ(StatusTitle(256), "Error 0x100");
  EXPECT_EQ(StatusTitle(258), "Error 0x102");
}

TEST(StatusTest, EveryNamedValueHasAName) {
  const int32_t values[] = {0,   6,   32,  33,  34,  37,  38,  39,  40,  41,  42,  44,  64,
                            96,  97,  98,  160, 161, 162, 192, 193, 194, 195, 196, 197, 198, 199,
                            200, 201, 202, 203, 204, 205, 206, 256, 257, 258, 259, 260, 261, 262};
  for (int32_t v : values) {
    const StatusInfo* info = FindStatus(v);
    ASSERT_NE(info, nullptr) << v;
    EXPECT_EQ(info->value, v);
    EXPECT_STRNE(info->name, "");
  }
  EXPECT_EQ(StatusName(StatusTimeout), "StatusTimeout");
  EXPECT_EQ(StatusName(StatusEraseFailed), "StatusEraseFailed");
  EXPECT_EQ(FindStatus(7), nullptr);
  EXPECT_EQ(StatusName(7), "unknown status");
}

// The operating system's reason for a failed line, as the operator reads it.
TEST(OsFailureTest, DescribeNamesTheDeviceTheReasonAndWhatToDo) {
  struct Case {
    uint32_t code;
    const char* want;
  };
  for (const Case& c :
       {Case{EACCES, "/dev/ttyUSB0: Permission denied — on Linux add your user to the dialout group"},
        Case{ENOTTY, "/dev/ttyUSB0: Inappropriate ioctl for device — the path is not a serial device"},
        Case{EIO, "/dev/ttyUSB0: Input/output error"}}) {
    OsFailure failure{c.code, "/dev/ttyUSB0", OsErrorText(c.code)};
    EXPECT_EQ(failure.Describe(), c.want);
  }
  EXPECT_EQ(OsFailure{}.Describe(), "");
}

}  // namespace
}  // namespace ecu
