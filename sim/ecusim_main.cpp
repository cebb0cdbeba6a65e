// ecusim: the virtual ECU behind a pseudo-terminal. Prints the slave path on its first line, runs
// until SIGINT or SIGTERM, then writes the flash and EEPROM images that were asked for.

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/rom_loader.h"
#include "sim/virtual_ecu.h"

namespace {

// Exit status for a rejected command line and for an input image that cannot be read or loaded. A
// failed start or a failed output file gives 1 instead, so a calling script can tell the two
// apart.
constexpr int kBadArguments = 2;

// Throws when the file cannot be opened, which main turns into a message and exit status 2. The
// size is not checked here.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The braces select the iterator-range constructor, because stream iterators do not convert to
  // uint8_t elements. An empty file gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces an existing file. Failure is reported by the return value, not by an exception, so that
// main can still write the remaining outputs.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so an error such as a full disk may show only here; the stream
  // state has to be tested after this call. A failed open ends up as false in the same way.
  out.close();
  return static_cast<bool>(out);
}

// Accepts decimal or 0x-prefixed hexadecimal; the whole text must be a number.
std::optional<uint64_t> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // stoull throws for text without digits and for values beyond 64 bits. Both become nullopt, so
  // callers have a single failure to test.
  try {
    size_t used = 0;
    // Base 0 takes the base from the prefix: "0x20" gives 32, "20" gives 20.
    const unsigned long long v = std::stoull(text, &used, 0);
    // stoull stops at the first character that does not fit: "12k" leaves used at 2 of 3 and is
    // refused. It also accepts a minus sign and wraps, so "-1" would otherwise come out as the
    // largest 64-bit value.
    if (used != text.size() || text[0] == '-') return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Virtual ECU (Январь-5 / Микас-7) behind a pseudo-terminal"};
  std::string ecu;
  // Kept as text, like the offsets and addresses below, so that ParseNumber can take hexadecimal
  // and main can word the error itself.
  std::string chip = "0x20";
  std::string link, flashIn, flashOut, eepromIn, eepromOut;
  uint32_t baud = 38400;
  bool pace = false, noEcho = false, failErase = false, noResetOnClose = false;
  uint32_t latencyMs = 0;
  uint32_t adapterMaxBaud = 0;
  double noise = 0.0;
  uint32_t noiseSeed = 1;
  double dropoutRate = 0.0, splitRate = 0.0;
  std::string failProgramAt, unstableCell, uploadChangeAt;
  uint32_t uploadChangeTimes = 0;
  bool lateDq7 = false;
  // The C509 board.
  uint32_t oscillatorHz = 12'000'000;
  unsigned loaderSmod = 1;
  bool rateFollowsHost = false, ignoreBeforeSync = false, noOwnEcho = false, noSfrPaging = false;
  bool watchdog = true, xdataCodeRam = false, noEeprom = false;
  // Supplies the timing defaults, so the values shown in the help and those used without an option
  // both come from EcuOptions.
  sim::EcuOptions defaults;
  uint32_t eraseMs = defaults.eraseTimeMs;
  uint32_t programUs = defaults.programTimeUs;
  // The option works in whole milliseconds and is multiplied back further down, so a default in
  // EcuOptions must be a multiple of 1000 us to come through unchanged.
  uint32_t eepromWriteMs = defaults.eepromWriteTimeUs / 1000;
  // Required and limited to two names, which is why the model choice after parsing tests for
  // "mikas" alone.
  app.add_option("--ecu", ecu, "ECU model: january or mikas")->required()->check(CLI::IsMember({"january", "mikas"}));
  app.add_option("--chip", chip, "flash device code, e.g. 0x20 (polled), 0x13 (timed)");
  app.add_option("--link", link, "make PATH a symlink to the pseudo-terminal slave");
  app.add_option("--flash-in", flashIn, "flash image: whole chip, or 65536 bytes as seen at 0x0000..0xFFFF");
  app.add_option("--flash-out", flashOut, "write the whole chip here on exit");
  app.add_option("--eeprom-in", eepromIn, "EEPROM image, 2048 bytes");
  app.add_option("--eeprom-out", eepromOut, "write the EEPROM (2048 bytes) here on exit");
  app.add_option("--baud", baud, "line speed when the host's cannot be read")->check(CLI::Range(50u, 4000000u));
  app.add_flag("--pace", pace, "bytes take their wire time at the line speed");
  app.add_option("--latency-ms", latencyMs, "deliver bytes to the host in packets every N ms")
      ->check(CLI::Range(0u, 10000u));
  app.add_option("--adapter-max-baud", adapterMaxBaud,
                 "the adapter's transceiver follows rates up to N only: above it every byte is garbled")
      ->check(CLI::Range(0u, 4000000u));
  app.add_option("--noise", noise, "probability per byte of a flipped bit or a lost byte")->check(CLI::Range(0.0, 1.0));
  app.add_option("--noise-seed", noiseSeed, "seed of the noise, so that a noisy run can be repeated");
  app.add_option("--dropout-rate", dropoutRate,
                 "probability per byte of a line dropout: 0x00 with its stop bit low")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--split-rate", splitRate,
                 "probability per byte of a glitch that the receiver reads as two bytes")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--unstable-cell", unstableCell,
                 "chip offset of a flash cell whose bit 0 reads inverted every other read");
  app.add_option("--upload-change-at", uploadChangeAt,
                 "RAM address (0xF400..0xFFFF) whose uploaded block the loader takes with that byte and "
                 "its neighbour changed alike, so that the block's XOR holds");
  app.add_option("--upload-change-times", uploadChangeTimes,
                 "how many uploads of that block are changed (0: every one)");
  app.add_flag("--late-dq7", lateDq7, "the chip's status bit 7 settles one read after the other bits");
  app.add_flag("--no-echo", noEcho, "the adapter does not return the bytes the host sends");
  app.add_flag("--fail-erase", failErase, "the chip erase fails");
  app.add_option("--fail-program-at", failProgramAt, "chip offset where programming cannot clear bit 0");
  app.add_flag("--no-reset-on-close", noResetOnClose, "keep running loaded code when the host closes the line");
  app.add_option("--oscillator-hz", oscillatorHz,
                 "C509 oscillator; a machine cycle is 6 periods, timer 0 counts at oscillator/12")
      ->check(CLI::Range(1'000'000u, 40'000'000u));
  app.add_option("--loader-smod", loaderSmod, "SMOD that the ROM loader leaves (it sets S0REL for it)")
      ->check(CLI::Range(0u, 1u));
  app.add_flag("--rate-follows-host", rateFollowsHost,
               "the ECU's serial bit rate is always the host's, whatever SMOD and the baud-rate generator say");
  app.add_flag("--ignore-before-sync", ignoreBeforeSync,
               "the loader ignores bytes other than 0x00 before it is synchronised, instead of mis-measuring them");
  app.add_flag("--no-own-echo", noOwnEcho, "the ECU's receiver does not hear the ECU's own bytes");
  app.add_flag("--no-sfr-paging", noSfrPaging, "bit 4 of SFR 0xB1 does not switch to the mapped registers");
  // The "!" makes --no-watchdog a negative form of the same flag: it stores false in the variable,
  // which starts out true.
  app.add_flag("--watchdog,!--no-watchdog", watchdog,
               "SWDT (bit 6 of SFR 0xB8) starts the watchdog, which resets the chip when not refreshed (on by "
               "default; --no-watchdog: SWDT does nothing)");
  app.add_flag("--no-eeprom", noEeprom, "no serial EEPROM on the board: nothing acknowledges on its bus");
  app.add_flag("--xdata-code-ram", xdataCodeRam, "data accesses to 0xF400..0xFFFF reach the code RAM, not the flash");
  // capture_default_str copies the variable's present value into the help text, so eraseMs must be
  // set before this call.
  app.add_option("--erase-ms", eraseMs, "chip erase time in ms")->capture_default_str()->check(CLI::Range(1u, 600000u));
  app.add_option("--program-us", programUs, "byte program time in us")
      ->capture_default_str()
      ->check(CLI::Range(1u, 10000000u));
  std::string debugLog;
  app.add_option("--debug-log", debugLog,
                 "debugging: write the event log, with every byte the ECU takes in and sends and the PC, here on exit");
  app.add_option("--eeprom-write-ms", eepromWriteMs, "EEPROM write cycle in ms")
      ->capture_default_str()
      ->check(CLI::Range(0u, 10000u));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 raises --help as a ParseError too; exit prints the text and returns 0 for it. Its
    // various nonzero codes are folded into the one status for bad arguments.
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kBadArguments;
  }

  sim::EcuOptions options;
  options.model = ecu == "mikas" ? sim::EcuModel::Mikas : sim::EcuModel::January;
  const auto code = ParseNumber(chip);
  // The range is tested before the cast to 8 bits, which would otherwise turn 0x120 into 0x20
  // unnoticed.
  if (!code || *code > 0xFF) {
    fmt::print(stderr, "ecusim: --chip takes a device code 0x00..0xFF, not '{}'\n", chip);
    return kBadArguments;
  }
  options.chipCode = static_cast<uint8_t>(*code);
  options.linkPath = link;
  options.baud = baud;
  options.pace = pace;
  options.latencyMs = latencyMs;
  options.adapterMaxBaud = adapterMaxBaud;
  options.noiseRate = noise;
  options.noiseSeed = noiseSeed;
  options.dropoutRate = dropoutRate;
  options.splitRate = splitRate;
  options.lateDq7 = lateDq7;
  // Options of the "no" kind are inverted here and below, since the fields of EcuOptions state the
  // positive sense.
  options.echo = !noEcho;
  options.failErase = failErase;
  options.resetOnClose = !noResetOnClose;
  options.oscillatorHz = oscillatorHz;
  options.loaderSmod = static_cast<uint8_t>(loaderSmod);
  options.programBaud = !rateFollowsHost;
  options.loaderMeasuresSyncByte = !ignoreBeforeSync;
  options.hearOwnTransmission = !noOwnEcho;
  options.sfrPaging = !noSfrPaging;
  options.watchdog = watchdog;
  options.xdataCodeRam = xdataCodeRam;
  options.eepromPresent = !noEeprom;
  options.eraseTimeMs = eraseMs;
  options.programTimeUs = programUs;
  // The option's limit of 10000 ms gives 10,000,000 us at most, well inside 32 bits.
  options.eepromWriteTimeUs = eepromWriteMs * 1000;
  options.logSerial = !debugLog.empty();
  // Without the option the field keeps its default from EcuOptions. The same holds for the two
  // optional addresses that follow.
  if (!failProgramAt.empty()) {
    const auto at = ParseNumber(failProgramAt);
    // The limit is 0x80000, so 0x7FFFF is the last offset accepted.
    if (!at || *at >= 512u * 1024u) {
      fmt::print(stderr, "ecusim: --fail-program-at takes a chip offset below 0x80000, not '{}'\n", failProgramAt);
      return kBadArguments;
    }
    options.failProgramAt = static_cast<uint32_t>(*at);
  }
  if (!unstableCell.empty()) {
    const auto at = ParseNumber(unstableCell);
    if (!at || *at >= 512u * 1024u) {
      fmt::print(stderr, "ecusim: --unstable-cell takes a chip offset below 0x80000, not '{}'\n", unstableCell);
      return kBadArguments;
    }
    options.unstableCell = static_cast<uint32_t>(*at);
  }
  if (!uploadChangeAt.empty()) {
    const auto at = ParseNumber(uploadChangeAt);
    // The upper bound also makes the cast to 16 bits below lossless.
    if (!at || *at < sim::RomLoader::kRamStart || *at > 0xFFFF) {
      fmt::print(stderr, "ecusim: --upload-change-at takes a RAM address 0xF400..0xFFFF, not '{}'\n", uploadChangeAt);
      return kBadArguments;
    }
    options.uploadChangeAt = static_cast<uint16_t>(*at);
    // Copied only together with an address: --upload-change-times has no effect on its own.
    options.uploadChangeTimes = uploadChangeTimes;
  }

  // The machine thread inherits this mask; the signals are taken with sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must stay ahead of the VirtualEcu, since a thread gets its mask when it is created, and
  // sigwait needs the signals blocked. A signal that arrives during start-up stays pending and
  // ends the wait as soon as it begins.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  sim::VirtualEcu ecuSim(options);
  try {
    // Both images go in before Start. An exception from reading or from loading ends the program
    // with the status for bad arguments.
    if (!flashIn.empty()) ecuSim.LoadFlash(ReadFile(flashIn));
    if (!eepromIn.empty()) ecuSim.LoadEeprom(ReadFile(eepromIn));
  } catch (const std::exception& e) {
    fmt::print(stderr, "ecusim: {}\n", e.what());
    return kBadArguments;
  }
  std::string slave;
  try {
    slave = ecuSim.Start();
  } catch (const std::exception& e) {
    fmt::print(stderr, "ecusim: {}\n", e.what());
    return 1;
  }
  fmt::print("{}\n", slave);
  // Into a pipe, stdout is normally buffered in full, so a parent process waiting for the path
  // would not see it without this flush.
  std::fflush(stdout);

  int received = 0;
  // Either signal ends the run in the same way, so the number received is not looked at. Both stay
  // blocked afterwards, so a second Ctrl-C does not cut off the writing below.
  sigwait(&signals, &received);
  // Comes before the flash, EEPROM and event log are fetched, so that they are taken after the run
  // has ended.
  ecuSim.Stop();

  // Each output is tried even when an earlier one failed; one failure is enough to make the exit
  // status 1.
  int rc = 0;
  if (!flashOut.empty() && !WriteFile(flashOut, ecuSim.Flash())) {
    fmt::print(stderr, "ecusim: cannot write {}\n", flashOut);
    rc = 1;
  }
  if (!eepromOut.empty() && !WriteFile(eepromOut, ecuSim.Eeprom())) {
    fmt::print(stderr, "ecusim: cannot write {}\n", eepromOut);
    rc = 1;
  }
  if (!debugLog.empty()) {
    std::string text;
    for (const std::string& line : ecuSim.EventLog()) text += line + "\n";
    if (!WriteFile(debugLog, std::vector<uint8_t>(text.begin(), text.end()))) {
      fmt::print(stderr, "ecusim: cannot write {}\n", debugLog);
      rc = 1;
    }
  }
  return rc;
}
