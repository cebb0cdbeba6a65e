// Runs Read ECU, Write ECU (a random image, and an image that is 40 % 0xFF in runs of 1 KiB) and
// the verification, against the ecusim program with paced bytes and USB-adapter latency, on the
// classic path (classic commands, verification by reading back) and on the fast one (streaming
// read, pipelined write, CRC verification) side by side. For each it prints the time of the
// transfer itself (reading, programming or verifying, from the job's stage reports; the chip
// erase is not in it), the payload limit (image bytes x 10 bits / baud), the ratio
// limit / transfer time, the job's wall time and status, whether the fast path meets its goal,
// and the peak memory of the tool and the simulator. The verification is timed inside the
// write job of the random image, which verifies. The ratio is left out ("—") for a job that
// failed. `--classic no` leaves the classic path out (it takes most of the run's time).
// `--slow-chip N` prints instead the slow-part rows: a write of N KiB of random data on a chip
// that takes 300 us a byte, on 6 and 12 MHz boards of both models, classic write against the
// pipelined one (programming time and bytes a second; the pipelined write must not be slower).
//
// `--line-rate auto|N` has the fast path switch the line once the boot program runs; its rows
// then give the rate in use in place of the loader's and take the limit at that rate.
// `--oscillator-hz N` sets the virtual board's clock.
//
//   job_bench ECUSIM [--kib N] [--bauds 38400,19200] [--latencies 1,16] [--classic yes|no]
//             [--line-rate auto|N] [--oscillator-hz N]
//             [--slow-chip N]
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "job/job.h"
#include "link/abort.h"
#include "link/line_trace.h"
#include "link/link.h"
#include "link/status.h"
#include "support/bytes.h"
#include "support/ecusim_process.h"
#include "text/catalogue.h"

namespace {

struct ByteCounter : ecu::LineTraceSink {
  void OnBytes(ecu::LineDirection d, const uint8_t*, size_t n) override {
    (d == ecu::LineDirection::Sent ? sent : received) += n;
  }
  std::atomic<uint64_t> sent{0};
  std::atomic<uint64_t> received{0};
};

// Notes when each stage of the job began.
struct StageClock : ecu::JobReporter {
  void Stage(ecu::JobStage stage, uint32_t) override {
    const std::string text = ecu::Catalogue(ecu::Language::Russian).StageName(stage);
    std::lock_guard<std::mutex> lock(mutex);
    started[text] = std::chrono::steady_clock::now();
  }
  // Seconds from the start of `stage` to `end`; negative when the stage never began.
  double Since(const std::string& stage, std::chrono::steady_clock::time_point end) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = started.find(stage);
    if (it == started.end()) return -1;
    return std::chrono::duration<double>(end - it->second).count();
  }
  double Between(const std::string& from, const std::string& to) {
    std::chrono::steady_clock::time_point end;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const auto it = started.find(to);
      if (it == started.end()) return -1;
      end = it->second;
    }
    return Since(from, end);
  }
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> started;
};

bool WriteImage(const std::string& path, uint32_t size, bool blankRuns) {
  ecu::test::Bytes image = ecu::test::RandomBytes(size, 1);
  // 2 of every 5 KiB erased: 40 % 0xFF in runs, as unused flash is.
  for (uint32_t i = 0; blankRuns && i < size; ++i) {
    if ((i / 1024) % 5 < 2) image[i] = 0xFF;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  return std::fclose(f) == 0 && written;
}

std::vector<uint32_t> ParseList(const std::string& text) {
  std::vector<uint32_t> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(static_cast<uint32_t>(std::stoul(item)));
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr,
               "usage: job_bench ECUSIM [--kib N] [--bauds 38400,19200] [--latencies 1,16] "
               "[--classic yes|no]\n");
    return 2;
  }
  const std::string ecusim = argv[1];
  uint32_t kib = 64;
  std::vector<uint32_t> bauds = {38400, 19200};
  std::vector<uint32_t> latencies = {1, 16};
  bool classicToo = true;
  uint32_t lineRate = 0;
  uint32_t oscillatorHz = 12'000'000;
  uint32_t slowChipKib = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--kib") kib = static_cast<uint32_t>(std::stoul(argv[i + 1]));
    if (flag == "--bauds") bauds = ParseList(argv[i + 1]);
    if (flag == "--latencies") latencies = ParseList(argv[i + 1]);
    if (flag == "--classic") classicToo = std::string(argv[i + 1]) != "no";
    if (flag == "--line-rate") {
      lineRate = std::string(argv[i + 1]) == "auto" ? ecu::kLineRateAuto
                                                    : static_cast<uint32_t>(std::stoul(argv[i + 1]));
    }
    if (flag == "--oscillator-hz") oscillatorHz = static_cast<uint32_t>(std::stoul(argv[i + 1]));
    if (flag == "--slow-chip") slowChipKib = static_cast<uint32_t>(std::stoul(argv[i + 1]));
  }
  if (slowChipKib > 0) kib = slowChipKib;

  const auto dir = std::filesystem::temp_directory_path() / ("ecuprog-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string randomImage = (dir / "random.bin").string();
  const std::string blankImage = (dir / "blank40.bin").string();
  if (!WriteImage(randomImage, kib * 1024, false) || !WriteImage(blankImage, kib * 1024, true)) {
    fmt::print(stderr, "job_bench: cannot write the images in {}\n", dir.string());
    return 1;
  }

  struct Run {
    const char* name;
    ecu::JobKind kind;
    const std::string* image;
    bool verify;
  };
  const Run runs[] = {
      {"read", ecu::JobKind::ReadFlash, nullptr, false},
      {"write", ecu::JobKind::WriteFlash, &randomImage, true},  // also times "verify"
      {"write40ff", ecu::JobKind::WriteFlash, &blankImage, false},
  };

  // One path's figures of one job.
  struct Figures {
    double wall = -1;
    double transfer = -1;
    double verify = -1;
    uint64_t lineBytes = 0;
    uint32_t rate = 0;  // the line rate in use at the end
    long simKib = 0;
    std::string status = "—";
  };
  ByteCounter counter;
  auto runJob = [&](const Run& run, uint32_t baud, uint32_t latency, bool classic,
                    const std::string& board = "--ecu january") {
    Figures f;
    ecu::test::EcusimProcess sim(ecu::test::EcusimProcess::ShellCommand(
        ecusim, fmt::format("{} --pace --baud {} --latency-ms {}{}", board, baud, latency,
                            board.find("--oscillator-hz") == std::string::npos
                                ? fmt::format(" --oscillator-hz {}", oscillatorHz)
                                : std::string())));
    if (sim.Link().empty()) {
      f.status = "ecusim did not start";
      return f;
    }
    ecu::JobRequest request;
    request.model = board.find("mikas") != std::string::npos ? ecu::EcuModel::Mikas : request.model;
    request.file = run.image ? *run.image : (dir / "read.bin").string();
    request.device = sim.Link();
    request.baud = baud;
    request.kind = run.kind;
    request.verify = run.verify;
    request.classic = classic;
    request.lineRate = classic ? 0 : lineRate;
    // The classic path verifies by reading back, the fast one by the boot program's CRC.
    request.verifyMethod = classic ? ecu::VerifyMethod::ReadBack : ecu::VerifyMethod::Crc;
    counter.sent = 0;
    counter.received = 0;
    StageClock stages;
    const auto start = std::chrono::steady_clock::now();
    ecu::Status status;
    {
      ecu::Link link;
      link.SetTrace(&counter);
      ecu::AbortToken abort;
      const ecu::JobResult result = ecu::RunJob(link, request, stages, abort);
      status = result.status;
      f.rate = result.lineRate ? result.lineRate->rateInUse : baud;
    }
    const auto end = std::chrono::steady_clock::now();
    f.wall = std::chrono::duration<double>(end - start).count();
    sim.Stop(&f.simKib);
    f.lineBytes = counter.received;
    f.status = status == 0 ? std::string("ok") : ecu::StatusTitle(status);
    if (run.kind == ecu::JobKind::ReadFlash) {
      f.transfer = stages.Since("Чтение...", end);
    } else if (run.verify) {
      f.transfer = stages.Between("Загрузка...", "Проверка...");
      f.verify = stages.Since("Проверка...", end);
    } else {
      f.transfer = stages.Since("Загрузка...", end);
    }
    return f;
  };

  if (slowChipKib > 0) {
    // The programming time of each path on a chip at its datasheet maximum.
    fmt::print("{:<7} {:>9} {:>6} | {:>10} {:>8} {:>10} | {:>10} {:>8} {:>10} | {:>6}\n", "model",
               "board", "KiB", "classic(s)", "B/s", "status", "fast(s)", "B/s", "status",
               "fast/classic");
    const Run write = {"write", ecu::JobKind::WriteFlash, &randomImage, false};
    const double bytes = static_cast<double>(kib) * 1024.0;
    for (const char* model : {"january", "mikas"}) {
      for (uint32_t mhz : {6u, 12u}) {
        const std::string board =
            fmt::format("--ecu {} --oscillator-hz {} --program-us 300", model, mhz * 1'000'000u);
        const Figures c = runJob(write, 38400, 1, true, board);
        const Figures f = runJob(write, 38400, 1, false, board);
        auto rate = [&](const Figures& x) {
          return x.status == "ok" && x.transfer > 0 ? fmt::format("{:.0f}", bytes / x.transfer)
                                                    : std::string("—");
        };
        const std::string ratio = c.status == "ok" && f.status == "ok" && f.transfer > 0
                                      ? fmt::format("{:.2f}", c.transfer / f.transfer)
                                      : std::string("—");
        fmt::print("{:<7} {:>6} MHz {:>6} | {:>10.1f} {:>8} {:>10} | {:>10.1f} {:>8} {:>10} | {:>6}\n",
                   model, mhz, kib, c.transfer, rate(c), c.status, f.transfer, rate(f), f.status,
                   ratio);
        std::fflush(stdout);
      }
    }
    std::filesystem::remove_all(dir);
    return 0;
  }

  // limit: the image's bytes at 10 bits a byte; ratio: limit / transfer time. goal: the
  // issue's target for the fast path — read >= 0.85 of the limit, write >= 0.80 of the bytes
  // at 11 bits (8N2, as the host sends them), verification <= 3 s.
  fmt::print("{:<9} {:>6} {:>7} {:>8} | {:>10} {:>7} {:>8} {:>10} | {:>10} {:>7} {:>8} {:>10} "
             "{:>6} | {:>9} {:>9}\n",
             "job", "baud", "lat(ms)", "limit(s)", "classic(s)", "ratio", "wall(s)", "status",
             "fast(s)", "ratio", "wall(s)", "status", "goal", "tool(KiB)", "sim(KiB)");
  const double bytes = static_cast<double>(kib) * 1024.0;
  auto cell = [](double v, const char* format = "{:.1f}") {
    return v >= 0 ? fmt::format(fmt::runtime(format), v) : std::string("—");
  };
  auto row = [&](const char* job, uint32_t baud, uint32_t latency, double classicTime,
                 const Figures& c, double fastTime, const Figures& f, bool isVerify) {
    if (f.rate != 0) baud = f.rate;
    const double limit = bytes * 10.0 / baud;
    auto ratio = [&](double t, const Figures& x) {
      return t > 0 && x.status == "ok" && !isVerify ? fmt::format("{:.2f}", limit / t)
                                                    : std::string("—");
    };
    std::string goal = "—";
    if (f.status == "ok" && fastTime > 0) {
      bool met = false;
      if (isVerify) {
        met = fastTime <= 3.0;
      } else if (std::string(job) == "read") {
        met = limit / fastTime >= 0.85;
      } else {
        met = bytes * 11.0 / baud / fastTime >= 0.80;
      }
      goal = met ? "met" : "missed";
    }
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    fmt::print("{:<9} {:>6} {:>7} {:>8.1f} | {:>10} {:>7} {:>8} {:>10} | {:>10} {:>7} {:>8} "
               "{:>10} {:>6} | {:>9} {:>9}\n",
               job, baud, latency, limit, cell(classicTime), ratio(classicTime, c), cell(c.wall),
               c.status, cell(fastTime), ratio(fastTime, f), cell(f.wall), f.status, goal,
               self.ru_maxrss, std::max(c.simKib, f.simKib));
    std::fflush(stdout);
  };
  for (uint32_t baud : bauds) {
    for (uint32_t latency : latencies) {
      for (const Run& run : runs) {
        const Figures c = classicToo ? runJob(run, baud, latency, true) : Figures{};
        const Figures f = runJob(run, baud, latency, false);
        row(run.name, baud, latency, c.transfer, c, f.transfer, f, false);
        if (run.verify) row("verify", baud, latency, c.verify, c, f.verify, f, true);
      }
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
