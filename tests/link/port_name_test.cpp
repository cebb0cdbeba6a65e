#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/com_port_name.h"
#include "link/port_list.h"

namespace ecu {
namespace {

TEST(ComPortName, AcceptsComOneToTwoHundredFiftySixInAnyCase) {
  struct Case {
    const char* name;
    int number;  // 0: not a COM port name
  };
  const Case cases[] = {
      {"COM1", 1},    {"com4", 4},     {"Com9", 9},   {"COM10", 10}, {"COM256", 256},
      {"COM0", 0},    {"COM257", 0},   {"COM05", 0},  {"COM", 0},    {"COM1000", 0},
      {"COM1 ", 0},   {"COM-1", 0},    {"CON1", 0},   {"", 0},       {"\\\\.\\COM12", 0},
      {"/dev/ttyUSB0", 0},
  };
  for (const Case& c : cases) {
    const auto n = ComPortNumber(c.name);
    if (c.number == 0) {
      EXPECT_FALSE(n.has_value()) << c.name;
    } else {
      EXPECT_EQ(n.value_or(-1), c.number) << c.name;
    }
  }
}

TEST(ComPortName, OnlyNamesFromComTenOnGetTheDevicePrefix) {
  EXPECT_EQ(ComPortDevicePath("COM1"), "COM1");
  EXPECT_EQ(ComPortDevicePath("com9"), "COM9");
  EXPECT_EQ(ComPortDevicePath("COM10"), "\\\\.\\COM10");
  EXPECT_EQ(ComPortDevicePath("com256"), "\\\\.\\COM256");
  // Anything else is passed on as the user wrote it.
  EXPECT_EQ(ComPortDevicePath("\\\\.\\COM12"), "\\\\.\\COM12");
  EXPECT_EQ(ComPortDevicePath("COM257"), "COM257");
  EXPECT_EQ(ComPortDevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

TEST(ComPortName, ComFormIsComFollowedByDigitsOnly) {
  EXPECT_TRUE(HasComPortForm("COM0"));
  EXPECT_TRUE(HasComPortForm("com0999"));
  EXPECT_FALSE(HasComPortForm("COM"));
  EXPECT_FALSE(HasComPortForm("COMX"));
  EXPECT_FALSE(HasComPortForm("COM1a"));
  EXPECT_FALSE(HasComPortForm("\\\\.\\COM3"));
}

TEST(PortList, SortsByNumberAndDropsRepeats) {
  std::vector<std::string> names = {"COM10", "COM2", "COM1", "COM2", "COM256", "COM3"};
  SortPortNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM10", "COM256"}));

  std::vector<std::string> paths = {"/dev/ttyUSB10", "/dev/ttyS1", "/dev/ttyUSB2", "/dev/ttyACM0"};
  SortPortNames(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB2",
                                             "/dev/ttyUSB10"}));
}

}  // namespace
}  // namespace ecu
