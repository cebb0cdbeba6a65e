// Jobs against the slowest parts the boards may carry, at their datasheet maxima: Write ECU,
// Read ECU and the EEPROM write on both models.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cstdio>
#include <string>

#include "e2e_fixture.h"
#include "link/status.h"

namespace ecu::test {
namespace {

struct SlowPartCase {
  const char* name;
  sim::EcuModel model;
  uint8_t chip;
  uint32_t eraseMs;
  uint32_t programUs;
};

class SlowParts : public EcuTest, public ::testing::WithParamInterface<SlowPartCase> {};

// An Intel hex file of `data` at `address`, 16 bytes a record.
std::string HexFile(uint16_t address, const Bytes& data) {
  std::string text;
  for (size_t i = 0; i < data.size(); i += 16) {
    const size_t n = std::min<size_t>(16, data.size() - i);
    const auto a = static_cast<uint16_t>(address + i);
    uint8_t sum = static_cast<uint8_t>(n + (a >> 8) + (a & 0xFF));
    text += fmt::format(":{:02X}{:04X}00", n, a);
    for (size_t k = 0; k < n; ++k) {
      text += fmt::format("{:02X}", data[i + k]);
      sum = static_cast<uint8_t>(sum + data[i + k]);
    }
    text += fmt::format("{:02X}\n", static_cast<uint8_t>(0 - sum));
  }
  return text + ":00000001FF\n";
}

TEST_P(SlowParts, WriteReadAndEepromWriteSucceed) {
  const SlowPartCase& c = GetParam();
  sim::EcuOptions o;
  o.model = c.model;
  o.chipCode = c.chip;
  o.eraseTimeMs = c.eraseMs;
  o.programTimeUs = c.programUs;
  o.eepromWriteTimeUs = 10000;  // 24C16-class write cycle maximum
  sim::VirtualEcu& ecu = StartEcu(o, RandomBytes(c.chip == 0x0B ? 0x40000 : 0x80000, 3));
  const EcuModel model = c.model == sim::EcuModel::January ? EcuModel::January : EcuModel::Mikas;

  // Write ECU: the chip is erased, then the records are programmed.
  const Bytes data = RandomBytes(0x400, 4);
  {
    FILE* f = std::fopen(Path("image.hex").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(HexFile(0x1000, data).c_str(), f);
    std::fclose(f);
  }
  ASSERT_EQ(RunWindowJob(model, JobKind::WriteFlash, Path("image.hex")), StatusOk);
  Bytes expected(0x10000, 0xFF);
  std::copy(data.begin(), data.end(), expected.begin() + 0x1000);
  EXPECT_EQ(VisibleMemory(ecu.Flash()), expected);

  // Read ECU gives the same 64 KiB.
  ASSERT_EQ(RunWindowJob(model, JobKind::ReadFlash, Path("read.bin")), StatusOk);
  EXPECT_EQ(ReadFileBytes(Path("read.bin")), expected);

  // The EEPROM write: every request of 16 bytes waits for 16 write cycles.
  const Bytes eeprom = RandomBytes(512, 5);
  WriteFileBytes(Path("eeprom.bin"), eeprom);
  ASSERT_EQ(RunWindowJob(model, JobKind::WriteEeprom, Path("eeprom.bin")), StatusOk);
  const Bytes written = ecu.Eeprom();
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 512), eeprom);
}

// Maxima: AT49F040 (timed, 0x13) erase 10 s and 50 us a byte; Am29LV040B-class polled parts
// 300 us a byte and an erase of 15 s (its largest single erase figure).
INSTANTIATE_TEST_SUITE_P(
    Maxima, SlowParts,
    ::testing::Values(SlowPartCase{"JanuaryTimed", sim::EcuModel::January, 0x13, 10000, 50},
                      SlowPartCase{"MikasPolled", sim::EcuModel::Mikas, 0x20, 15000, 300}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ecu::test
