// End-to-end fixture: a virtual ECU, and the job code of the tool talking to it over a link of
// each job's own. By default the ECU runs in the test's process on emulated time (the link's
// device lets emulated time pass while the host waits), so a job takes what its emulation costs
// and no load on the machine can make the ECU late; StartEcuOnPty puts it on a pseudo-terminal
// in real time instead, for the tests that need the real port or act from another thread.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "job/job.h"
#include "link/abort.h"
#include "link/link.h"
#include "sim/virtual_ecu.h"
#include "support/bytes.h"
#include "support/emulated_ecu_device.h"
#include "support/pty_peer.h"

namespace ecu::test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
  Bytes b;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return b;
}

inline void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

class EcuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ecuprog-e2e-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }

  void TearDown() override {
    if (ecu_) ecu_->Stop();
    ecu_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The virtual ECU in this process on emulated time.
  sim::VirtualEcu& StartEcu(const sim::EcuOptions& options, const Bytes& flash = {}) {
    ecu_ = std::make_unique<sim::VirtualEcu>(options);
    if (!flash.empty()) ecu_->LoadFlash(flash);
    emulated_ = true;
    device_ = "emulated-ecu";
    return *ecu_;
  }

  // The virtual ECU on a pseudo-terminal in real time.
  sim::VirtualEcu& StartEcuOnPty(const sim::EcuOptions& options, const Bytes& flash = {}) {
    ecu_ = std::make_unique<sim::VirtualEcu>(options);
    if (!flash.empty()) ecu_->LoadFlash(flash);
    emulated_ = false;
    device_ = ecu_->Start();
    return *ecu_;
  }

  // Where a link of this test gets its port: the emulated ECU, or the native back end.
  SerialDeviceFactory Devices() {
    if (emulated_ && ecu_) return EmulatedEcuDevices(*ecu_);
    return {};
  }

  // The virtual ECU goes back into its loader once it has seen the line close, as after the
  // operator's reset button; a job started before that would find the old bootstrap running.
  void WaitForLoader() {
    for (int i = 0; i < 300 && ecu_ && !ecu_->InLoader(); ++i) {
      if (emulated_) {
        ecu_->HostWait(ecu_->EmulatedNs() + 10'000'000, false);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  // A request for the virtual ECU's line.
  JobRequest Request(EcuModel model, JobKind kind, const std::string& file,
                     uint32_t baud = 38400) const {
    JobRequest r;
    r.model = model;
    r.kind = kind;
    r.file = file;
    r.device = device_;
    r.baud = baud;
    return r;
  }

  // Runs a job as the window does, on a link of its own, once the ECU is in its loader.
  JobResult Run(const JobRequest& request) {
    WaitForLoader();
    Link link(Devices());
    JobReporter quiet;
    AbortToken abort;
    return RunJob(link, request, quiet, abort);
  }

  Status RunWindowJob(EcuModel model, JobKind kind, const std::string& file,
                      uint32_t baud = 38400) {
    return Run(Request(model, kind, file, baud)).status;
  }

  // The 64 KiB a Read ECU job sees, taken from the chip: 0x0000..0xDFFF directly and
  // 0xE000..0xFFFF through the window on the bank that P1 = 0xFF selects.
  static Bytes VisibleMemory(const Bytes& chip) {
    Bytes v(0x10000);
    const size_t bank = (0x3Fu * 0x2000u) % chip.size();
    for (size_t a = 0; a < 0xE000; ++a) v[a] = chip[a];
    for (size_t a = 0xE000; a < 0x10000; ++a) v[a] = chip[bank + a - 0xE000];
    return v;
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  std::unique_ptr<sim::VirtualEcu> ecu_;
  std::string device_;
  bool emulated_ = false;
};

}  // namespace ecu::test
