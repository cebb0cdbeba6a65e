// The fast transfers against the virtual ECU on both models: streaming read and pipelined write
// over a noisy line, a stuck bit named by its address, erased runs left out, the CRC
// verification's report, and the classic commands on request.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "c509/loader_protocol.h"
#include "e2e/e2e_fixture.h"
#include "flash/flash_protocol.h"
#include "image/image_load.h"
#include "job/fast_transfer.h"
#include "link/line_trace.h"
#include "link/status.h"

namespace ecu {
namespace {

using test::Bytes;
using test::EcuTest;
using test::RandomBytes;
using test::ReadFileBytes;
using test::WriteFileBytes;

EcuModel ToolModel(sim::EcuModel m) {
  return m == sim::EcuModel::January ? EcuModel::January : EcuModel::Mikas;
}

std::string ModelName(const ::testing::TestParamInfo<sim::EcuModel>& info) {
  return info.param == sim::EcuModel::January ? "January" : "Mikas";
}

sim::EcuOptions Options(sim::EcuModel model) {
  sim::EcuOptions o;
  o.model = model;
  o.eraseTimeMs = 200;
  return o;
}

// Counts the bytes the tool sends and notes whether an identification request went out.
struct SentBytes : LineTraceSink {
  struct Batch {
    uint32_t first;
    uint32_t count;
  };
  void OnBytes(LineDirection d, const uint8_t* data, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex);
    Note(d, data, n);
    if (d != LineDirection::Sent) return;
    count += n;
    for (size_t i = 0; i < n; ++i) {
      last8 = last8 << 8 | data[i];
      const uint32_t last3 = last8 & 0xFFFFFF;
      if (last3 == 0x4656B0) identifySent = true;  // "F", N = 1, 0xB0
      if (last3 == 0x465AB1) crcSent = true;       // "F", N = 5, 0xB1
      // A pipelined write's header: "F", N = 5, 0xB3, first (lo, hi), count (lo, hi), checksum.
      auto at = [this](int k) { return static_cast<uint8_t>(last8 >> (8 * (7 - k))); };
      uint8_t sum = 0;
      for (int k = 0; k < 8; ++k) sum = static_cast<uint8_t>(sum + at(k));
      if (at(0) == 0x46 && at(1) == 0x5A && at(2) == 0xB3 && sum == 0) {
        batches.push_back({static_cast<uint32_t>(at(3) | at(4) << 8),
                           static_cast<uint32_t>(at(5) | at(6) << 8)});
      }
    }
  }
  // The line's last bytes both ways, with the milliseconds since the first: what a failed job
  // ended on.
  void Note(LineDirection d, const uint8_t* data, size_t n) {
    const auto now = std::chrono::steady_clock::now();
    if (tail.empty()) start = now;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    if (tail.empty() || d != lastDirection || ms >= lastMs + 5) {
      char head[32];
      std::snprintf(head, sizeof head, "\n%8lld %s", static_cast<long long>(ms),
                    d == LineDirection::Sent ? ">" : "<");
      tail += head;
      lastDirection = d;
      lastMs = ms;
    }
    for (size_t i = 0; i < n; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", data[i]);
      tail += hex;
    }
    if (tail.size() > 2 * kTailKept) tail.erase(0, tail.size() - kTailKept);
  }
  std::string Tail() {
    std::lock_guard<std::mutex> lock(mutex);
    return tail.size() > kTailKept ? tail.substr(tail.size() - kTailKept) : tail;
  }
  std::vector<Batch> Batches() {
    std::lock_guard<std::mutex> lock(mutex);
    return batches;
  }
  std::atomic<uint64_t> count{0};
  std::mutex mutex;
  uint64_t last8 = 0;
  std::vector<Batch> batches;
  static constexpr size_t kTailKept = 40000;
  std::string tail;
  std::chrono::steady_clock::time_point start;
  LineDirection lastDirection = LineDirection::Sent;
  long long lastMs = 0;
  std::atomic<bool> identifySent{false};
  std::atomic<bool> crcSent{false};
};

class FastTransfer : public EcuTest, public ::testing::WithParamInterface<sim::EcuModel> {
 protected:
  JobResult RunTraced(const JobRequest& request, SentBytes& sent) {
    WaitForLoader();
    Link link(Devices());
    link.SetTrace(&sent);
    JobReporter quiet;
    AbortToken abort;
    return RunJob(link, request, quiet, abort);
  }
};

INSTANTIATE_TEST_SUITE_P(Models, FastTransfer,
                         ::testing::Values(sim::EcuModel::January, sim::EcuModel::Mikas),
                         ModelName);

// Both ways at 0.0005 a byte: the write (with its CRC verification) and the read end with the
// chip and the file equal to the image. The loader stage has no retries; a job it fails is
// started again, as an operator would.
TEST_P(FastTransfer, NoisyLineWriteAndReadGiveTheImage) {
  sim::EcuOptions o = Options(GetParam());
  o.noiseRate = 0.0005;
  o.noiseSeed = GetParam() == sim::EcuModel::January ? 21 : 22;
  sim::VirtualEcu& ecu = StartEcu(o);
  const Bytes image = RandomBytes(0x10000, 31);
  WriteFileBytes(Path("image.bin"), image);
  JobRequest write = Request(ToolModel(GetParam()), JobKind::WriteFlash, Path("image.bin"));
  write.verify = true;
  JobResult result;
  result.status = StatusTimeout;
  for (int run = 0; run < 3 && result.status != StatusOk; ++run) result = Run(write);
  ASSERT_EQ(result.status, StatusOk) << StatusTitle(result.status);
  ASSERT_TRUE(result.verification);
  EXPECT_EQ(result.verification->bytesCompared, 0x10000u);
  EXPECT_EQ(result.verification->bytesDiffering, 0u);
  EXPECT_EQ(VisibleMemory(ecu.Flash()), image);

  Status read = StatusTimeout;
  for (int run = 0; run < 3 && read != StatusOk; ++run) {
    read = RunWindowJob(ToolModel(GetParam()), JobKind::ReadFlash, Path("read.bin"));
  }
  ASSERT_EQ(read, StatusOk) << StatusTitle(read);
  EXPECT_EQ(ReadFileBytes(Path("read.bin")), image);
}

TEST_P(FastTransfer, StuckBitEndsWithC0AndNamesItsAddress) {
  sim::EcuOptions o = Options(GetParam());
  o.failProgramAt = 0x1234;
  o.failProgramMask = 0x10;
  StartEcu(o);
  WriteFileBytes(Path("zeros.bin"), Bytes(0x2000, 0x00));
  const JobResult result =
      Run(Request(ToolModel(GetParam()), JobKind::WriteFlash, Path("zeros.bin")));
  EXPECT_EQ(result.status, StatusFlashFailure);
  EXPECT_EQ(result.flashState, FlashState::PartlyProgrammed);
  ASSERT_TRUE(result.writeFailure);
  EXPECT_EQ(result.writeFailure->address, 0x1234);
  EXPECT_EQ(result.writeFailure->expected, 0x00);
  EXPECT_EQ(result.writeFailure->actual, 0x10);
}

// A chip that programs more slowly than the line brings the bytes: the boot program falls
// behind within a batch, refuses its rest, and the host goes on from where it says, so the
// image still gets programmed, verified.
TEST_P(FastTransfer, ChipSlowerThanTheLineIsStillProgrammed) {
  sim::EcuOptions o = Options(GetParam());
  o.programTimeUs = 2000;  // 32 bytes take 64 ms to program, 9 ms to arrive
  sim::VirtualEcu& ecu = StartEcu(o);
  const Bytes image = RandomBytes(0x400, 71);
  WriteFileBytes(Path("image.bin"), image);
  JobRequest request = Request(ToolModel(GetParam()), JobKind::WriteFlash, Path("image.bin"));
  request.verify = true;
  const JobResult result = Run(request);
  EXPECT_EQ(result.status, StatusOk) << StatusTitle(result.status);
  EXPECT_EQ(result.flashState, FlashState::Programmed);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), ecu.Flash().begin()));
}

// 40 % of the image erased, in runs of 1 KiB and in short runs that are cheaper to send: the
// long runs are not sent, and the chip (verified) equals the image.
TEST_P(FastTransfer, ErasedRunsAreNotSentAndTheChipStillEqualsTheImage) {
  sim::VirtualEcu& ecu = StartEcu(Options(GetParam()));
  Bytes image = RandomBytes(0x10000, 41);
  for (size_t i = 0; i < image.size(); ++i) {
    if ((i / 1024) % 5 < 2) image[i] = 0xFF;
  }
  for (size_t i = 0x0C00 + 3; i < 0x0C00 + 3 + 20; ++i) image[i] = 0xFF;  // too short to skip
  WriteFileBytes(Path("image.bin"), image);
  JobRequest write = Request(ToolModel(GetParam()), JobKind::WriteFlash, Path("image.bin"));
  write.verify = true;
  SentBytes sent;
  const JobResult result = RunTraced(write, sent);
  ASSERT_EQ(result.status, StatusOk)
      << StatusTitle(result.status) << "\nthe line's end:" << sent.Tail();
  EXPECT_EQ(result.flashState, FlashState::Programmed);
  EXPECT_EQ(VisibleMemory(ecu.Flash()), image);
  // What went out at all (a batch the line garbled goes again): no batch reaches into a long
  // erased run, and the short run goes out with the data around it.
  const std::vector<SentBytes::Batch> batches = sent.Batches();
  ASSERT_FALSE(batches.empty());
  bool shortRunSent = false;
  for (const SentBytes::Batch& b : batches) {
    for (uint32_t run = 0; run < 0x10000; run += 5 * 1024) {
      EXPECT_TRUE(b.first + b.count <= run || b.first >= run + 2 * 1024)
          << std::hex << "batch 0x" << b.first << "+0x" << b.count << " run 0x" << run;
    }
    shortRunSent |= b.first <= 0x0C03 && b.first + b.count >= 0x0C03 + 20;
  }
  EXPECT_TRUE(shortRunSent);
}

// The classic commands move the data on request: no command beyond the classic set goes out,
// and both jobs still give the image.
TEST_P(FastTransfer, ClassicJobsStillWriteAndRead) {
  sim::VirtualEcu& ecu = StartEcu(Options(GetParam()));
  const Bytes image = RandomBytes(0x1800, 51);
  WriteFileBytes(Path("image.bin"), image);
  JobRequest write = Request(ToolModel(GetParam()), JobKind::WriteFlash, Path("image.bin"));
  write.classic = true;
  write.verify = true;
  SentBytes sent;
  const JobResult written = RunTraced(write, sent);
  ASSERT_EQ(written.status, StatusOk) << StatusTitle(written.status);
  EXPECT_FALSE(sent.identifySent.load());
  // 16-byte... 32-byte write frames and 16-byte reads: more than the image on the line.
  EXPECT_GT(sent.count.load(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), ecu.Flash().begin()));

  JobRequest read = Request(ToolModel(GetParam()), JobKind::ReadFlash, Path("read.bin"));
  read.classic = true;
  SentBytes readSent;
  ASSERT_EQ(RunTraced(read, readSent).status, StatusOk);
  EXPECT_FALSE(readSent.identifySent.load());
  EXPECT_FALSE(readSent.crcSent.load());
  EXPECT_EQ(ReadFileBytes(Path("read.bin")), VisibleMemory(ecu.Flash()));
}

// One bit of the chip differs from the image: the CRC verification finds it and reports it
// as reading everything back does.
TEST_P(FastTransfer, CrcVerificationNamesAFlippedBitAsReadingBackDoes) {
  Bytes image = RandomBytes(0x10000, 61);
  Bytes chip = image;
  chip[0xA5C3] ^= 0x08;
  chip[0xA5C3 + 0x3000] ^= 0x81;  // a second byte further on: counted, not the first
  sim::EcuOptions o = Options(GetParam());
  StartEcu(o, chip);
  const JobRequest request = Request(ToolModel(GetParam()), JobKind::WriteFlash, "");
  WaitForLoader();
  Link link(Devices());
  TC509Pro loader(link);
  TFlashPro flash(link);
  JobReporter quiet;
  ASSERT_EQ(StartBootstrap(loader, flash, request, quiet), StatusOk);
  flash.SetTimeout(kTransferTimeoutMs);
  const FastCommands fast = AskFastCommands(flash);
  ASSERT_TRUE(fast.rangeCrc);
  std::vector<ImageByte> bytes;
  for (uint32_t a = 0; a < image.size(); ++a) bytes.push_back({a, image[a], 0});
  const std::vector<ImageWrite> writes = ImageAsWrites(Image(std::move(bytes)), 32);

  VerifyReport byCrc;
  EXPECT_EQ(VerifyWritesByCrc(flash, fast, writes, byCrc, {}, {}), StatusFlashFailure);
  VerifyReport byReading;
  EXPECT_EQ(VerifyWrites(flash, MemorySpace::Flash, writes, byReading, {}, {}),
            StatusFlashFailure);
  for (const VerifyReport* r : {&byCrc, &byReading}) {
    EXPECT_EQ(r->bytesCompared, 0x10000u);
    EXPECT_EQ(r->bytesDiffering, 2u);
    EXPECT_EQ(r->bitsDiffering, 3u);
    EXPECT_EQ(r->firstAddress, 0xA5C3);
    EXPECT_EQ(r->expected, image[0xA5C3]);
    EXPECT_EQ(r->actual, chip[0xA5C3]);
  }
}

}  // namespace
}  // namespace ecu
