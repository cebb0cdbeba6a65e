// Soak run of Write ECU then Read ECU against the virtual ECU with faults on the line.
//
// Every job starts its own ecusim (bytes at their wire time) with a random flash, one of the
// noise rates, one of four fault mixes (noise alone, with line dropouts, with split bytes, with
// both, each extra fault at half the noise rate) and seeds of its own, writes a random image
// with the ecuprog CLI (mostly small Intel HEX images, one in --whole-every a whole 64 KiB
// binary), reads the 64 KiB back with the CLI (in one job of --read-every), stops ecusim and takes the whole chip it leaves
// (--flash-out) as the truth. Printed per rate and per rate and mix: jobs, successes, failures
// by status, the successes that lie (a write that succeeded while the chip differs from the
// image, a read that succeeded while its file differs from the chip) and the tool runs that
// outlived --hang-seconds (killed). Lies and hangs must be 0; the program exits with 1 otherwise.
//
//   soak --ecusim PATH --ecuprog PATH [--jobs N] [--rates 0.0005,0.001,0.002] [--seed S]
//        [--parallel N] [--erase-ms MS] [--whole-every N] [--read-every N] [--hang-seconds S]
//        [--minutes M (no job starts after M minutes)] [--keep DIR]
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
constexpr uint32_t kWindowBank = 0x3F;       // the bank 0xE000..0xFFFF shows with P1 = 0xFF

// The fault mixes; each extra fault runs at half the job's noise rate.
struct FaultMix {
  const char* name;
  bool dropouts;
  bool splits;
};
constexpr FaultMix kMixes[] = {
    {"noise", false, false},
    {"noise+dropouts", true, false},
    {"noise+splits", false, true},
    {"noise+dropouts+splits", true, true},
};
constexpr size_t kMixCount = std::size(kMixes);

struct Options {
  std::string ecusim;
  std::string ecuprog;
  uint32_t jobs = 12;  // per rate
  std::vector<double> rates = {0.0005, 0.001, 0.002};
  uint32_t seed = 1;
  uint32_t parallel = 1;  // jobs at a time, each with its own virtual ECU
  uint32_t eraseMs = 2000;  // how long the virtual chip takes to erase
  uint32_t wholeEvery = 10;  // one job in this many writes a whole 64 KiB image
  uint32_t readEvery = 1;    // one job in this many reads the 64 KiB back after its write
  // A tool run this long counts as hung and is killed: beyond the longest step's documented
  // bound (the classic erase, 21 min 1 s).
  uint32_t hangSeconds = 1300;
  uint32_t minutes = 0;  // when not 0, no job starts after this long: the run ends with its tallies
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

struct RunResult {
  int code = 0;  // exit code, -1 when it died or was killed
  bool hung = false;
  double seconds = 0;
};

// Runs a program with its output into log, killed after hangSeconds.
RunResult Run(const std::vector<std::string>& argv, const fs::path& log, uint32_t hangSeconds) {
  const auto started = std::chrono::steady_clock::now();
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
  RunResult result;
  const auto deadline = started + std::chrono::seconds(hangSeconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.code = !result.hung && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// "Error 0x28" from the tool's output, else how the process ended.
std::string Outcome(const RunResult& run, const fs::path& log) {
  if (run.code == 0) return "ok";
  static const std::regex error("Error 0x[0-9A-F]+");
  const std::string text = ReadAll(log);
  std::smatch m;
  std::string what = run.hung ? "hung, killed" : run.code < 0 ? "died" : fmt::format("exit {}", run.code);
  if (std::regex_search(text, m, error)) what = m.str() + " (" + what + ")";
  return what;
}

// A random image: 1 to 6 KiB in one or two pieces inside 0x0000..0xDFFF as Intel HEX, or a
// whole 64 KiB binary.
struct TestImage {
  std::map<uint32_t, uint8_t> bytes;
  std::string hex;
  std::string binary;  // the whole 64 KiB when not empty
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

TestImage MakeWholeImage(std::mt19937& rng) {
  TestImage image;
  image.binary.resize(0x10000);
  for (uint32_t a = 0; a < 0x10000; ++a) {
    image.binary[a] = static_cast<char>(rng());
    image.bytes[a] = static_cast<uint8_t>(image.binary[a]);
  }
  return image;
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

// The 64 KiB the bus shows with P1 = 0xFF, from the whole chip; empty when the chip file is too
// short.
std::string BusView(const std::string& chip) {
  if (chip.size() < 0x10000) return {};
  std::string view = chip.substr(0, kDirectRange);
  for (uint32_t a = kDirectRange; a < 0x10000; ++a) {
    view.push_back(chip[(kWindowBank * 0x2000u + (a - kDirectRange)) % chip.size()]);
  }
  return view;
}

// Where the chip differs from what a successful write leaves: the image, erased elsewhere (the
// window 0xE000..0xFFFF is looked at for whole images only, small ones never reach it).
std::string ChipDifference(const std::string& view, const TestImage& image) {
  if (view.size() != 0x10000) return "the chip file is too short";
  const uint32_t end = image.binary.empty() ? kDirectRange : 0x10000;
  uint32_t differing = 0;
  std::string first;
  for (uint32_t a = 0; a < end; ++a) {
    const auto it = image.bytes.find(a);
    const uint8_t want = it != image.bytes.end() ? it->second : 0xFF;
    const uint8_t got = static_cast<uint8_t>(view[a]);
    if (want == got) continue;
    if (differing++ == 0) first = fmt::format("0x{:04X}: 0x{:02X} instead of 0x{:02X}", a, got, want);
  }
  return differing == 0 ? "" : fmt::format("{} bytes differ, the first at {}", differing, first);
}

std::string ReadDifference(const std::string& read, const std::string& view) {
  if (read.size() != 0x10000) return fmt::format("the read file holds {} bytes", read.size());
  if (view.size() != 0x10000) return "the chip file is too short";
  for (uint32_t a = 0; a < 0x10000; ++a) {
    if (read[a] != view[a]) {
      return fmt::format("0x{:04X}: read 0x{:02X}, chip 0x{:02X}", a, static_cast<uint8_t>(read[a]),
                         static_cast<uint8_t>(view[a]));
    }
  }
  return "";
}

struct Tally {
  uint32_t jobs = 0;
  uint32_t writesOk = 0;
  uint32_t reads = 0;
  uint32_t readsOk = 0;
  std::map<std::string, uint32_t> writeFailures;
  std::map<std::string, uint32_t> readFailures;
  uint32_t wrongWrites = 0;  // success, chip differs from the image
  uint32_t wrongReads = 0;   // success, file differs from the chip
  uint32_t hung = 0;         // tool runs killed after hangSeconds
  uint32_t wholeJobs = 0;
  uint32_t wholeWritesOk = 0;
  double longestWrite = 0, longestRead = 0;  // seconds

  void Add(const Tally& t) {
    jobs += t.jobs;
    writesOk += t.writesOk;
    reads += t.reads;
    readsOk += t.readsOk;
    wrongWrites += t.wrongWrites;
    wrongReads += t.wrongReads;
    hung += t.hung;
    wholeJobs += t.wholeJobs;
    wholeWritesOk += t.wholeWritesOk;
    longestWrite = std::max(longestWrite, t.longestWrite);
    longestRead = std::max(longestRead, t.longestRead);
    for (const auto& [what, n] : t.writeFailures) writeFailures[what] += n;
    for (const auto& [what, n] : t.readFailures) readFailures[what] += n;
  }
};

double Percent(uint32_t part, uint32_t whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; }

void PrintTally(const std::string& title, const Tally& t) {
  fmt::print("{}: writes {}, ok {} ({:.1f} %); reads {}, ok {} ({:.1f} %); whole-image writes ok "
             "{} of {}, wrong write successes {}, wrong read successes {}, hung {}, longest write "
             "{:.0f} s, longest read {:.0f} s\n",
             title, t.jobs, t.writesOk, Percent(t.writesOk, t.jobs), t.reads, t.readsOk,
             Percent(t.readsOk, t.reads), t.wholeWritesOk, t.wholeJobs, t.wrongWrites, t.wrongReads,
             t.hung, t.longestWrite, t.longestRead);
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
      } else if (flag == "--read-every") {
        o.readEvery = std::max<uint32_t>(1, static_cast<uint32_t>(std::stoul(value)));
      } else if (flag == "--whole-every") {
        o.wholeEvery = static_cast<uint32_t>(std::stoul(value));
      } else if (flag == "--minutes") {
        o.minutes = static_cast<uint32_t>(std::stoul(value));
      } else if (flag == "--hang-seconds") {
        o.hangSeconds = std::max<uint32_t>(1, static_cast<uint32_t>(std::stoul(value)));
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
  bool whole = false;
  bool reads = false;  // the job reads back after its write
  RunResult writeRun, readRun;
  std::string line;  // the job's report line
  bool failedToStart = false;
};

// One job: its own ecusim with its own noise seed, a write, a read, the chip it leaves.
JobOutcome RunOne(const Options& o, const fs::path& dir, double rate, const FaultMix& mix,
                  uint32_t jobIndex) {
  JobOutcome out;
  const uint32_t noiseSeed = o.seed * 100003u + jobIndex;
  std::mt19937 rng(noiseSeed);
  const std::string ecu = jobIndex % 2 == 0 ? "january" : "mikas";
  const fs::path job = dir / fmt::format("job{:04}", jobIndex);
  fs::create_directories(job);
  out.whole = o.wholeEvery > 0 && rng() % o.wholeEvery == 0;
  const TestImage image = out.whole ? MakeWholeImage(rng) : MakeImage(rng);
  std::string before(0x10000, '\0');
  for (char& c : before) c = static_cast<char>(rng());
  const fs::path imageFile = job / (out.whole ? "image.bin" : "image.hex");
  WriteAll(imageFile, out.whole ? image.binary : image.hex);
  WriteAll(job / "before.bin", before);

  std::vector<std::string> simArgs = {o.ecusim, "--ecu", ecu, "--pace", "--noise", fmt::format("{}", rate),
                                      "--noise-seed", std::to_string(noiseSeed), "--erase-ms",
                                      std::to_string(o.eraseMs), "--flash-in", (job / "before.bin").string(),
                                      "--flash-out", (job / "chip.bin").string()};
  if (mix.dropouts) simArgs.insert(simArgs.end(), {"--dropout-rate", fmt::format("{}", rate / 2)});
  if (mix.splits) simArgs.insert(simArgs.end(), {"--split-rate", fmt::format("{}", rate / 2)});
  ecu::test::EcusimProcess sim(simArgs, (job / "ecusim.log").string());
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
  write.push_back(imageFile.string());
  out.writeRun = Run(write, job / "write.log", o.hangSeconds);
  out.written = Outcome(out.writeRun, job / "write.log");
  out.reads = jobIndex % o.readEvery == 0;
  if (out.reads) {
    // Closing the line resets the virtual ECU into its loader; give it the time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    out.readRun = Run({o.ecuprog, "read", "--port", sim.Link(), "--ecu", ecu, (job / "read.bin").string()},
                      job / "read.log", o.hangSeconds);
    out.read = Outcome(out.readRun, job / "read.log");
  }
  sim.Stop();

  const std::string chip = BusView(ReadAll(job / "chip.bin"));
  std::string note;
  if (out.writeRun.hung || out.readRun.hung) note += " HUNG";
  if (out.written == "ok") {
    if (const std::string d = ChipDifference(chip, image); !d.empty()) {
      out.wrongWrite = true;
      note += " WRONG WRITE SUCCESS: " + d;
    }
  }
  if (out.reads && out.read == "ok") {
    if (const std::string d = ReadDifference(ReadAll(job / "read.bin"), chip); !d.empty()) {
      out.wrongRead = true;
      note += " WRONG READ SUCCESS: " + d;
    }
  }
  out.line = fmt::format("job {:4} {:7} noise {} {:21} seed {:>8} image {:5} bytes: write {} ({:.0f} s), "
                         "read {}{}",
                         jobIndex, ecu, rate, mix.name, noiseSeed, image.bytes.size(), out.written,
                         out.writeRun.seconds,
                         out.reads ? fmt::format("{} ({:.0f} s)", out.read, out.readRun.seconds) : "-",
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
  t.reads += r.reads ? 1 : 0;
  if (!r.reads) {
  } else if (r.read == "ok") {
    ++t.readsOk;
  } else {
    ++t.readFailures[r.read];
  }
  t.wrongWrites += r.wrongWrite ? 1 : 0;
  t.wrongReads += r.wrongRead ? 1 : 0;
  t.hung += (r.writeRun.hung ? 1 : 0) + (r.readRun.hung ? 1 : 0);
  t.wholeJobs += r.whole ? 1 : 0;
  t.wholeWritesOk += r.whole && r.written == "ok" ? 1 : 0;
  t.longestWrite = std::max(t.longestWrite, r.writeRun.seconds);
  t.longestRead = std::max(t.longestRead, r.readRun.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    fmt::print(stderr,
               "usage: soak --ecusim PATH --ecuprog PATH [--jobs N per rate] [--rates "
               "0.0005,0.001,0.002] [--seed S] [--parallel N] [--erase-ms MS] [--whole-every N] "
               "[--read-every N] [--hang-seconds S] [--minutes M] [--keep DIR] [-- extra write arguments]\n");
    return 2;
  }
  const fs::path dir = o.keep.empty()
                           ? fs::temp_directory_path() / fmt::format("ecuprog-soak-{}", getpid())
                           : fs::path(o.keep);
  fs::create_directories(dir);

  // Jobs run `parallel` at a time, each on a virtual ECU of its own; the tallies are per rate
  // and mix. The models alternate, the mixes go round in pairs of jobs, the rates in runs of
  // eight.
  const uint32_t total = o.jobs * static_cast<uint32_t>(o.rates.size());
  std::vector<Tally> tallies(o.rates.size() * kMixCount);
  std::atomic<uint32_t> next{0};
  std::atomic<bool> startFailed{false};
  std::mutex mutex;
  std::vector<std::thread> workers;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(o.minutes);
  const auto timeLeft = [&] { return o.minutes == 0 || std::chrono::steady_clock::now() < until; };
  for (uint32_t w = 0; w < o.parallel; ++w) {
    workers.emplace_back([&] {
      for (uint32_t i = next++; i < total && !startFailed && timeLeft(); i = next++) {
        // Rates go round in runs of eight jobs (both models, every mix), so that a run cut
        // short has figures for every rate.
        const size_t rateIndex = (i / 8) % o.rates.size();
        const size_t mixIndex = (i / 2) % kMixCount;
        const JobOutcome r = RunOne(o, dir, o.rates[rateIndex], kMixes[mixIndex], i);
        std::lock_guard<std::mutex> lock(mutex);
        if (r.failedToStart) {
          startFailed = true;
          fmt::print(stderr, "{}\n", r.line);
          continue;
        }
        Count(tallies[rateIndex * kMixCount + mixIndex], r);
        fmt::print("{}\n", r.line);
        std::fflush(stdout);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  if (startFailed) return 1;

  Tally all;
  for (size_t k = 0; k < o.rates.size(); ++k) {
    Tally rate;
    for (size_t m = 0; m < kMixCount; ++m) {
      PrintTally(fmt::format("noise {} {}", o.rates[k], kMixes[m].name), tallies[k * kMixCount + m]);
      rate.Add(tallies[k * kMixCount + m]);
    }
    PrintTally(fmt::format("noise {} all mixes", o.rates[k]), rate);
    all.Add(rate);
  }
  PrintTally("all", all);
  const bool sound = all.wrongWrites == 0 && all.wrongReads == 0 && all.hung == 0;
  if (o.keep.empty() && sound) fs::remove_all(dir);
  return sound ? 0 : 1;
}
