// Read ECU and Write ECU with the line-rate switch, end to end on the virtual ECU in this process
// on emulated time: the rate that holds, the step down when the adapter or the port cannot follow,
// no switch for a clock that gives no listed rate, and a lost request or confirmation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flash/rate_switch.h"
#include "job/job.h"
#include "link/abort.h"
#include "link/link.h"
#include "support/bytes.h"
#include "sim/virtual_ecu.h"
#include "support/emulated_ecu_device.h"

namespace ecu::test {
namespace {

using sim::EcuModel;

bool IsSwitchRequest(const uint8_t* d, uint32_t n) { return n > 4 && d[0] == 0x46 && d[1] == 0x57 && d[2] == 0xB5 && d[3] != 0; }
bool IsConfirm(const uint8_t* d, uint32_t n) { return n == 4 && d[0] == 0x46 && d[1] == 0x56 && d[2] == 0xB5; }

enum class Loss { None, SwitchRequest, Confirmation, ConfirmationReplies };

struct Case {
  const char* name;
  EcuModel model;
  uint32_t oscillatorHz;
  uint32_t adapterMaxBaud;  // 0: any
  uint32_t portMaxRate;     // 0: any
  Loss loss;
  std::vector<std::pair<uint32_t, RateResult>> tried;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class RateSwitchJob : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = std::filesystem::temp_directory_path() / ("ecuprog-rate-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  JobResult Run(JobKind kind, const std::string& file, std::unique_ptr<sim::VirtualEcu>& ecu) {
    const Case& c = GetParam();
    sim::EcuOptions o;
    o.model = c.model;
    o.oscillatorHz = c.oscillatorHz;
    o.adapterMaxBaud = c.adapterMaxBaud;
    o.pace = true;
    o.eraseTimeMs = 200;
    ecu = std::make_unique<sim::VirtualEcu>(o);
    ecu->LoadFlash(RandomBytes(ecu->Flash().size(), 7));
    int switches = 0, confirms = 0;
    EmulatedPortOptions port;
    port.maxRate = c.portMaxRate;
    port.beforeWrite = [&c, &switches, &confirms, &board = *ecu](const uint8_t* d, uint32_t n) {
      bool toEcu = false, fromEcu = false;
      if (IsSwitchRequest(d, n) && ++switches == 1) toEcu = c.loss == Loss::SwitchRequest;
      if (IsConfirm(d, n)) {
        ++confirms;
        if (confirms == 1) toEcu = c.loss == Loss::Confirmation;
        if (confirms <= 2) fromEcu = c.loss == Loss::ConfirmationReplies;
      }
      board.HostLose(toEcu, fromEcu);
    };
    Link link(EmulatedEcuDevices(*ecu, std::move(port)));
    JobRequest request;
    request.model = c.model == EcuModel::January ? ecu::EcuModel::January : ecu::EcuModel::Mikas;
    request.kind = kind;
    request.file = file;
    request.device = "emulated-ecu";
    request.verify = true;
    request.lineRate = kLineRateAuto;
    JobReporter reporter;
    AbortToken abort;
    return RunJob(link, request, reporter, abort);
  }

  std::filesystem::path dir_;
};

TEST_P(RateSwitchJob, ReadAndWriteHoldTheRateThatBothEndsCarry) {
  const Case& c = GetParam();
  std::unique_ptr<sim::VirtualEcu> ecu;
  const std::string dump = (dir_ / "dump.bin").string();
  const JobResult read = Run(JobKind::ReadFlash, dump, ecu);
  ASSERT_EQ(read.status, StatusOk);
  ASSERT_TRUE(read.lineRate.has_value());
  std::vector<std::pair<uint32_t, RateResult>> tried;
  for (const RateAttempt& a : read.lineRate->tried) tried.emplace_back(a.rate, a.result);
  EXPECT_EQ(tried, c.tried);
  const uint32_t expected = c.tried.empty() || c.tried.back().second != RateResult::Held ? 38400 : c.tried.back().first;
  EXPECT_NEAR(read.lineRate->rateInUse, expected, expected * 0.01);
  std::ifstream in(dump, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Bytes chip = ecu->Flash();
  ASSERT_EQ(file.size(), 0x10000u);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 0xE000, chip.begin()));

  // Write ECU with the verification, at the rate that holds on a fresh board.
  const Bytes image = RandomBytes(0x10000, 11);
  const std::string source = (dir_ / "image.bin").string();
  std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  const JobResult written = Run(JobKind::WriteFlash, source, ecu);
  ASSERT_EQ(written.status, StatusOk);
  EXPECT_EQ(written.flashState, FlashState::Programmed);
  ASSERT_TRUE(written.lineRate.has_value());
  // Programming keeps to a rate at which the boot program's pipelined write keeps up.
  const uint32_t inUse = written.lineRate->rateInUse;
  if (expected == 38400) {
    EXPECT_EQ(inUse, 38400u);
  } else {
    EXPECT_GT(inUse, 38400u);
    EXPECT_LE(inUse, PipelinedWriteRateLimit(c.oscillatorHz / 12.0) * 1.01);
  }
  ASSERT_TRUE(written.verification.has_value());
  EXPECT_EQ(written.verification->bytesDiffering, 0u);
  const Bytes programmed = ecu->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0xE000, programmed.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RateSwitchJob,
    ::testing::Values(
        Case{"January12MHz", EcuModel::January, 12'000'000, 0, 0, Loss::None, {{187500, RateResult::Held}}},
        Case{"Mikas16MHz", EcuModel::Mikas, 16'000'000, 0, 0, Loss::None, {{250000, RateResult::Held}}},
        Case{"AdapterBelowFirstChoice", EcuModel::Mikas, 12'000'000, 150000, 0, Loss::None,
             {{187500, RateResult::NotConfirmed}, {125000, RateResult::Held}}},
        Case{"PortRefusesFastRates", EcuModel::January, 12'000'000, 0, 100000, Loss::None,
             {{187500, RateResult::PortRefused}, {125000, RateResult::PortRefused}, {93750, RateResult::Held}}},
        Case{"ClockWithoutAListedRate", EcuModel::January, 11'059'200, 0, 0, Loss::None, {}},
        Case{"SwitchRequestLost", EcuModel::Mikas, 12'000'000, 0, 0, Loss::SwitchRequest,
             {{187500, RateResult::NoSwitch}, {125000, RateResult::Held}}},
        Case{"ConfirmationLost", EcuModel::January, 12'000'000, 0, 0, Loss::Confirmation,
             {{187500, RateResult::NotConfirmed}, {125000, RateResult::Held}}},
        Case{"ConfirmationRepliesLost", EcuModel::Mikas, 12'000'000, 0, 0, Loss::ConfirmationReplies,
             {{187500, RateResult::Held}}}),
    CaseName);

}  // namespace
}  // namespace ecu::test
