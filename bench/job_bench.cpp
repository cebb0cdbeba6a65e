// Runs Read ECU and Write ECU (a binary image) against the ecusim program with paced bytes and
// USB-adapter latency, and prints for each run the wall time, the wire-time lower bound of the
// bytes the job exchanged, their ratio and the peak memory of the tool and of the simulator.
//
//   job_bench ECUSIM [--kib N] [--bauds 38400,19200] [--latencies 1,16]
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
#include <sstream>
#include <string>
#include <vector>

#include "job/job.h"
#include "link/abort.h"
#include "link/line_trace.h"
#include "link/link.h"
#include "link/status.h"

namespace {

struct ByteCounter : ecu::LineTraceSink {
  void OnBytes(ecu::LineDirection d, const uint8_t*, size_t n) override {
    (d == ecu::LineDirection::Sent ? sent : received) += n;
  }
  std::atomic<uint64_t> sent{0};
  std::atomic<uint64_t> received{0};
};

struct Sim {
  pid_t pid = -1;
  std::string link;
};

Sim StartSim(const std::string& ecusim, const std::string& args) {
  Sim s;
  int fds[2];
  if (pipe(fds) != 0) return s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const std::string command = "exec " + ecusim + " " + args;
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  char line[512] = {};
  if (out && fgets(line, sizeof line, out)) {
    s.link = line;
    while (!s.link.empty() && (s.link.back() == '\n')) s.link.pop_back();
  }
  if (out) fclose(out);
  return s;
}

long StopSim(Sim& s) {
  kill(s.pid, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(s.pid, &status, 0, &usage);
  return usage.ru_maxrss;  // KiB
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
    fmt::print(stderr, "usage: job_bench ECUSIM [--kib N] [--bauds 38400,19200] [--latencies 1,16]\n");
    return 2;
  }
  const std::string ecusim = argv[1];
  uint32_t kib = 64;
  std::vector<uint32_t> bauds = {38400, 19200};
  std::vector<uint32_t> latencies = {1, 16};
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--kib") kib = static_cast<uint32_t>(std::stoul(argv[i + 1]));
    if (flag == "--bauds") bauds = ParseList(argv[i + 1]);
    if (flag == "--latencies") latencies = ParseList(argv[i + 1]);
  }

  const auto dir = std::filesystem::temp_directory_path() / ("ecuprog-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "image.bin").string();
  {
    std::mt19937 rng(1);
    FILE* f = std::fopen(image.c_str(), "wb");
    for (uint32_t i = 0; i < kib * 1024; ++i) std::fputc(static_cast<int>(rng() & 0xFF), f);
    std::fclose(f);
  }

  ByteCounter counter;
  fmt::print("{:<6} {:>6} {:>8} {:>10} {:>12} {:>12} {:>7} {:>10} {:>10} {}\n", "job", "baud",
             "lat(ms)", "wall(s)", "wire-min(s)", "bytes(line)", "ratio", "tool(KiB)",
             "sim(KiB)", "status");
  for (uint32_t baud : bauds) {
    for (uint32_t latency : latencies) {
      for (bool write : {false, true}) {
        Sim sim = StartSim(ecusim, fmt::format("--ecu january --pace --baud {} --latency-ms {}",
                                               baud, latency));
        if (sim.link.empty()) {
          fmt::print(stderr, "job_bench: ecusim did not start\n");
          return 1;
        }
        ecu::JobRequest request;
        request.file = write ? image : (dir / "read.bin").string();
        request.device = sim.link;
        request.baud = baud;
        request.kind = write ? ecu::JobKind::WriteFlash : ecu::JobKind::ReadFlash;
        counter.sent = 0;
        counter.received = 0;
        const auto start = std::chrono::steady_clock::now();
        ecu::Status status;
        {
          ecu::Link link;
          link.SetTrace(&counter);
          ecu::JobReporter quiet;
          ecu::AbortToken abort;
          status = ecu::RunJob(link, request, quiet, abort).status;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long simKib = StopSim(sim);
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        // Every byte on the one-wire line passes the receiver once (the echo of each byte sent
        // and each reply byte); a character is 11 bits (start, 8 data, 2 stop).
        const uint64_t lineBytes = counter.received;
        const double wire = static_cast<double>(lineBytes) * 11.0 / baud;
        fmt::print("{:<6} {:>6} {:>8} {:>10.2f} {:>12.2f} {:>12} {:>7.2f} {:>10} {:>10} {}\n",
                   write ? "write" : "read", baud, latency, wall, wire, lineBytes,
                   wire > 0 ? wall / wire : 0.0, self.ru_maxrss, simKib,
                   status == 0 ? "ok" : ecu::StatusTitle(status));
        std::fflush(stdout);
      }
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
