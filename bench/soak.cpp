// Soak run of Write ECU then Read ECU against the virtual ECU with noise on the line.
//
// Every job starts its own ecusim with a random flash, one of the noise rates and a noise seed
// of its own, writes a small random Intel HEX image with the ecuprog CLI, reads the 64 KiB back
// with the CLI, stops ecusim and takes the whole chip it leaves (--flash-out) as the truth.
// Printed per rate: jobs, successes, failures by status, and the successes that lie: a write
// that succeeded while the chip differs from the image, a read that succeeded while its file
// differs from the chip. Both must be 0; the program exits with 1 otherwise.
//
//   soak --ecusim PATH --ecuprog PATH [--jobs N] [--rates 0.0005,0.001,0.002] [--seed S]
//        [--parallel N] [--erase-ms MS] [--keep DIR]
//        [-- extra arguments for "ecuprog write", "{job}" standing for the job's folder,
//        e.g. -- --trace {job}/trace.txt]
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ecusim_process.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDirectRange = 0xE000;    // 0x0000..0xDFFF are chip offsets 0..0xDFFF
// A tool that runs this long counts as hung: longer than an erase's time-out.
constexpr int kProcessTimeoutSeconds = 420;

struct Options {
  std::string ecusim;
  std::string ecuprog;
  uint32_t jobs = 12;  // per rate
  std::vector<double> rates = {0.0005, 0.001, 0.002};
  uint32_t seed = 1;
  uint32_t parallel = 1;  // jobs at a time, each with its own virtual ECU
  uint32_t eraseMs = 11000;  // how long the virtual chip takes to erase
  std::string keep;
  std::vector<std::string> writeArgs;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Runs a program with its output into log; returns its exit code, -1 when it hung or died.
int Run(const std::vector<std::string>& argv, const fs::path& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE* out = std::fopen(log.c_str(), "ab");
    if (out) {
      dup2(fileno(out), STDOUT_FILENO);
      dup2(fileno(out), STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kProcessTimeoutSeconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "Error 0x28" from the tool's output, else how the process ended.
std::string Outcome(int code, const fs::path& log) {
  if (code == 0) return "ok";
  static const std::regex error("Error 0x[0-9A-F]+");
  const std::string text = ReadAll(log);
  std::smatch m;
  std::string what = code < 0 ? "hung or killed" : fmt::format("exit {}", code);
  if (std::regex_search(text, m, error)) what = m.str() + " (" + what + ")";
  return what;
}

// A random image of 1 to 6 KiB in one or two pieces inside 0x0000..0xDFFF, as Intel HEX.
struct TestImage {
  std::map<uint32_t, uint8_t> bytes;
  std::string hex;
};

std::string IntelRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  uint32_t sum = static_cast<uint32_t>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::string line = fmt::format(":{:02X}{:04X}{:02X}", data.size(), address, type);
  for (uint8_t b : data) {
    line += fmt::format("{:02X}", b);
    sum += b;
  }
  return line + fmt::format("{:02X}\n", static_cast<uint8_t>(-sum));
}

TestImage MakeImage(std::mt19937& rng) {
  TestImage image;
  const int pieces = 1 + static_cast<int>(rng() % 2);
  for (int p = 0; p < pieces; ++p) {
    const uint32_t size = 512 + rng() % (3 * 1024);
    const uint32_t start = rng() % (kDirectRange - size);
    for (uint32_t a = start; a < start + size; ++a) image.bytes[a] = static_cast<uint8_t>(rng());
  }
  // Records of up to 32 bytes of adjacent data, in address order.
  std::vector<uint8_t> data;
  uint32_t from = 0;
  const auto flush = [&] {
    if (!data.empty()) image.hex += IntelRecord(0, static_cast<uint16_t>(from), data);
    data.clear();
  };
  for (const auto& [address, value] : image.bytes) {
    if (data.empty() || from + data.size() != address || data.size() == 32) {
      flush();
      from = address;
    }
    data.push_back(value);
  }
  flush();
  image.hex += IntelRecord(1, 0, {});
  return image;
}

// Where the chip differs from what a successful write leaves: the image, erased elsewhere.
std::string ChipDifference(const std::string& chip, const TestImage& image) {
  if (chip.size() < kDirectRange) return fmt::format("the chip file holds {} bytes", chip.size());
  uint32_t differing = 0;
  std::string first;
  for (uint32_t a = 0; a < kDirectRange; ++a) {
    const auto it = image.bytes.find(a);
    const uint8_t want = it != image.bytes.end() ? it->second : 0xFF;
    const uint8_t got = static_cast<uint8_t>(chip[a]);
    if (want == got) continue;
    if (differing++ == 0) first = fmt::format("0x{:04X}: 0x{:02X} instead of 0x{:02X}", a, got, want);
  }
  return differing == 0 ? "" : fmt::format("{} bytes differ, the first at {}", differing, first);
}

std::string ReadDifference(const std::string& read, const std::string& chip) {
  if (read.size() != 0x10000) return fmt::format("the read file holds {} bytes", read.size());
  for (uint32_t a = 0; a < kDirectRange; ++a) {
    if (read[a] != chip[a]) {
      return fmt::format("0x{:04X}: read 0x{:02X}, chip 0x{:02X}", a, static_cast<uint8_t>(read[a]),
                         static_cast<uint8_t>(chip[a]));
    }
  }
  return "";
}

struct Tally {
  uint32_t jobs = 0;
  uint32_t writesOk = 0;
  uint32_t readsOk = 0;
  std::map<std::string, uint32_t> writeFailures;
  std::map<std::string, uint32_t> readFailures;
  uint32_t wrongWrites = 0;  // success, chip differs from the image
  uint32_t wrongReads = 0;   // success, file differs from the chip
};

void PrintTally(const std::string& title, const Tally& t) {
  fmt::print("{}: jobs {}, writes ok {}, reads ok {}, wrong write successes {}, wrong read "
             "successes {}\n",
             title, t.jobs, t.writesOk, t.readsOk, t.wrongWrites, t.wrongReads);
  for (const auto& [what, n] : t.writeFailures) fmt::print("  write failed {}: {}\n", what, n);
  for (const auto& [what, n] : t.readFailures) fmt::print("  read failed {}: {}\n", what, n);
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--") {
      for (++i; i < argc; ++i) o.writeArgs.push_back(argv[i]);
      break;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    try {
      if (flag == "--ecusim") {
        o.ecusim = value;
      } else if (flag == "--ecuprog") {
        o.ecuprog = value;
      } else if (flag == "--jobs") {
        o.jobs = static_cast<uint32_t>(std::stoul(value));
      } else if (flag == "--seed") {
        o.seed = static_cast<uint32_t>(std::stoul(value));
      } else if (flag == "--erase-ms") {
        o.eraseMs = static_cast<uint32_t>(std::stoul(value));
      } else if (flag == "--parallel") {
        o.parallel = std::max<uint32_t>(1, static_cast<uint32_t>(std::stoul(value)));
      } else if (flag == "--keep") {
        o.keep = value;
      } else if (flag == "--rates") {
        o.rates.clear();
        std::stringstream in(value);
        std::string item;
        while (std::getline(in, item, ',')) o.rates.push_back(std::stod(item));
      } else {
        return false;
      }
    } catch (const std::exception&) {
      return false;
    }
  }
  return !o.ecusim.empty() && !o.ecuprog.empty() && !o.rates.empty();
}

struct JobOutcome {
  std::string written;
  std::string read;
  bool wrongWrite = false;
  bool wrongRead = false;
  std::string line;  // the job's report line
  bool failedToStart = false;
};

// One job: its own ecusim with its own noise seed, a write, a read, the chip it leaves.
JobOutcome RunOne(const Options& o, const fs::path& dir, double rate, uint32_t jobIndex) {
  JobOutcome out;
  const uint32_t noiseSeed = o.seed * 100003u + jobIndex;
  std::mt19937 rng(noiseSeed);
  const std::string ecu = jobIndex % 2 == 0 ? "january" : "mikas";
  const fs::path job = dir / fmt::format("job{:04}", jobIndex);
  fs::create_directories(job);
  const TestImage image = MakeImage(rng);
  std::string before(0x10000, '\0');
  for (char& c : before) c = static_cast<char>(rng());
  WriteAll(job / "image.hex", image.hex);
  WriteAll(job / "before.bin", before);

  ecu::test::EcusimProcess sim({o.ecusim, "--ecu", ecu, "--noise", fmt::format("{}", rate), "--noise-seed",
                      std::to_string(noiseSeed), "--erase-ms", std::to_string(o.eraseMs),
                      "--flash-in", (job / "before.bin").string(),
                      "--flash-out", (job / "chip.bin").string()},
                               (job / "ecusim.log").string());
  if (sim.Link().empty()) {
    out.failedToStart = true;
    out.line = fmt::format("soak: ecusim did not start (see {})", (job / "ecusim.log").string());
    sim.Stop();
    return out;
  }
  std::vector<std::string> write = {o.ecuprog, "write", "--port", sim.Link(), "--ecu", ecu,
                                    "--fill-ff"};
  for (std::string arg : o.writeArgs) {
    if (const size_t at = arg.find("{job}"); at != std::string::npos) arg.replace(at, 5, job.string());
    write.push_back(arg);
  }
  write.push_back((job / "image.hex").string());
  out.written = Outcome(Run(write, job / "write.log"), job / "write.log");
  // Closing the line resets the virtual ECU into its loader; give it the time to get there.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  out.read = Outcome(Run({o.ecuprog, "read", "--port", sim.Link(), "--ecu", ecu,
                          (job / "read.bin").string()},
                         job / "read.log"),
                     job / "read.log");
  sim.Stop();

  const std::string chip = ReadAll(job / "chip.bin");
  std::string note;
  if (out.written == "ok") {
    if (const std::string d = ChipDifference(chip, image); !d.empty()) {
      out.wrongWrite = true;
      note += " WRONG WRITE SUCCESS: " + d;
    }
  }
  if (out.read == "ok") {
    if (const std::string d = ReadDifference(ReadAll(job / "read.bin"), chip); !d.empty()) {
      out.wrongRead = true;
      note += " WRONG READ SUCCESS: " + d;
    }
  }
  out.line = fmt::format("job {:4} {:7} noise {} seed {:>8} image {:5} bytes: write {}, read {}{}",
                         jobIndex, ecu, rate, noiseSeed, image.bytes.size(), out.written, out.read,
                         note);
  if (note.empty() && o.keep.empty()) fs::remove_all(job);
  return out;
}

void Count(Tally& t, const JobOutcome& r) {
  ++t.jobs;
  if (r.written == "ok") {
    ++t.writesOk;
  } else {
    ++t.writeFailures[r.written];
  }
  if (r.read == "ok") {
    ++t.readsOk;
  } else {
    ++t.readFailures[r.read];
  }
  t.wrongWrites += r.wrongWrite ? 1 : 0;
  t.wrongReads += r.wrongRead ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    fmt::print(stderr,
               "usage: soak --ecusim PATH --ecuprog PATH [--jobs N per rate] [--rates "
               "0.0005,0.001,0.002] [--seed S] [--parallel N] [--erase-ms MS] [--keep DIR] [-- extra "
               "write arguments]\n");
    return 2;
  }
  const fs::path dir = o.keep.empty()
                           ? fs::temp_directory_path() / fmt::format("ecuprog-soak-{}", getpid())
                           : fs::path(o.keep);
  fs::create_directories(dir);

  // Jobs run `parallel` at a time, each on a virtual ECU of its own; the tallies are per rate.
  const uint32_t total = o.jobs * static_cast<uint32_t>(o.rates.size());
  std::vector<Tally> tallies(o.rates.size());
  std::atomic<uint32_t> next{0};
  std::atomic<bool> startFailed{false};
  std::mutex mutex;
  std::vector<std::thread> workers;
  for (uint32_t w = 0; w < o.parallel; ++w) {
    workers.emplace_back([&] {
      for (uint32_t i = next++; i < total && !startFailed; i = next++) {
        const size_t rateIndex = i / o.jobs;
        const JobOutcome r = RunOne(o, dir, o.rates[rateIndex], i);
        std::lock_guard<std::mutex> lock(mutex);
        if (r.failedToStart) {
          startFailed = true;
          fmt::print(stderr, "{}\n", r.line);
          continue;
        }
        Count(tallies[rateIndex], r);
        fmt::print("{}\n", r.line);
        std::fflush(stdout);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  if (startFailed) return 1;

  Tally all;
  for (size_t k = 0; k < o.rates.size(); ++k) {
    PrintTally(fmt::format("noise {}", o.rates[k]), tallies[k]);
    const Tally& t = tallies[k];
    all.jobs += t.jobs;
    all.writesOk += t.writesOk;
    all.readsOk += t.readsOk;
    all.wrongWrites += t.wrongWrites;
    all.wrongReads += t.wrongReads;
    for (const auto& [what, n] : t.writeFailures) all.writeFailures[what] += n;
    for (const auto& [what, n] : t.readFailures) all.readFailures[what] += n;
  }
  PrintTally("all", all);
  if (o.keep.empty() && all.wrongWrites == 0 && all.wrongReads == 0) fs::remove_all(dir);
  return all.wrongWrites == 0 && all.wrongReads == 0 ? 0 : 1;
}
