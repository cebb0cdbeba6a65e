#include "cli/cli_app.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/job.h"
#include "app/maintenance_jobs.h"
#include "app/verify.h"
#include "c509/loader_protocol.h"
#include "cli/console_platform.h"
#include "cli/terminal_display.h"
#include "flash/flash_protocol.h"
#include "link/abort.h"
#include "link/com_port_name.h"
#include "link/port_table.h"
#include "link/process_state.h"
#include "link/status.h"

namespace ecu::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

#ifdef _WIN32
constexpr char kPortNames[] = "COM1..COM256";
constexpr char kPortExample[] = "\\\\.\\COM12";
#else
constexpr char kPortNames[] = "COM1..COM4";
constexpr char kPortExample[] = "/dev/ttyUSB0";
#endif

enum class Command { Read, Write, EepromRead, EepromWrite, FlashTest, WriteChecksum };

struct Options {
  Command command = Command::Read;
  std::string port;
  uint32_t baud = 38400;
  std::string ecu = "january";
  std::string file;
  std::string trace;
  std::string address;
  bool verify = false;
};

// COM1..COM4 select a port index; anything else is a device of its own on index 1. On Windows
// COM5..COM256 are such devices too, and any other "COM" followed by digits is refused.
bool ResolvePort(const std::string& port, int32_t& index) {
  if (port.empty()) return false;
  const std::optional<int> com = ComPortNumber(port);
  if (com && *com <= 4) {
    index = *com;
    return true;
  }
  index = 1;
#ifdef _WIN32
  if (!com && HasComPortForm(port)) return false;
  return SetPortDeviceName(1, ComPortDevicePath(port));
#else
  return SetPortDeviceName(1, port);
#endif
}

bool ParseAddress(const std::string& text, uint16_t& address) {
  if (text.empty()) return false;
  size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used, 0);
  } catch (const std::exception&) {
    return false;
  }
  if (used != text.size() || value > 0xFFFF) return false;
  address = static_cast<uint16_t>(value);
  return true;
}

bool WritesFlash(Command c) {
  return c == Command::Write || c == Command::FlashTest || c == Command::WriteChecksum;
}

void PrintFailure(int32_t status) {
  fmt::print(stderr, "{}\n", StatusTitle(status));
  fmt::print(stderr, "{}: {}\n", StatusName(status), StatusExplanation(status));
  fmt::print(stderr, "{}\n", kCommunicationErrorText);
  const std::string hint = StatusHint(status);
  if (!hint.empty()) fmt::print(stderr, "Check: {}\n", hint);
}

int RunCommand(const Options& o) {
  int32_t portIndex = 0;
  if (!ResolvePort(o.port, portIndex)) {
    fmt::print(stderr, "ecuprog: --port needs {} or a device path, got \"{}\"\n", kPortNames,
               o.port);
    return kExitUsage;
  }
  const bool mikas = o.ecu == "mikas";
  const bool write = o.command == Command::Write || o.command == Command::EepromWrite;
  uint16_t checksumAddress = 0;
  if (o.command == Command::WriteChecksum && !ParseAddress(o.address, checksumAddress)) {
    fmt::print(stderr, "ecuprog: --addr needs an address from 0x0000 to 0xFFFF, got \"{}\"\n",
               o.address);
    return kExitUsage;
  }
  if ((o.command == Command::FlashTest || o.command == Command::WriteChecksum) && mikas) {
    fmt::print(stderr,
               "ecuprog: the \"Микас-7\" loader program has no flash test and no checksum "
               "command; nothing was sent\n");
    return kExitUsage;
  }

  TJobSettings& settings = JobSettings();
  settings.FileName = o.file;
  settings.Port = portIndex;
  settings.Baud = static_cast<int32_t>(o.baud);
  settings.Mode = static_cast<uint8_t>(mikas ? (write ? JobWriteMikas : JobReadMikas)
                                             : (write ? JobWriteJanuary : JobReadJanuary));

  const bool interactive = StderrIsInteractive();
  TerminalDisplay display(stderr, interactive);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(nullptr, &std::fclose);
  if (!o.trace.empty()) {
    trace.reset(std::fopen(o.trace.c_str(), "w"));
    if (!trace) {
      fmt::print(stderr, "ecuprog: cannot create the trace file \"{}\"\n", o.trace);
      return kExitUsage;
    }
    display.SetTrace(trace.get());
  }
  InstallConsoleSink(&display);
  SetLineTraceSink(&display);
  InstallInterruptHandler(CurrentThreadAbortTarget(), WritesFlash(o.command));
  if (o.command == Command::FlashTest) {
    fmt::print(stderr, "The flash test erases the flash and leaves a test pattern in it.\n");
  }

  VerifyReport report;
  bool verified = false;
  int32_t status = StatusNotProvided;
  {
    TC509Pro loader;
    TFlashPro flash;
    switch (o.command) {
      case Command::Read:
      case Command::Write: {
        JobHooks hooks;
        hooks.fileChecked = [&](const std::string& problem, const std::vector<std::string>& warnings) {
          display.Finish();
          if (!problem.empty()) fmt::print(stderr, "{}\n", problem);
          for (const auto& w : warnings) fmt::print(stderr, "warning: {}\n", w);
        };
        if (o.verify && write) {
          hooks.afterMainStep = [&](TFlashPro& f) {
            verified = true;
            return VerifyProgrammedImage(f, settings.FileName, Process().ImageFormat, report);
          };
        }
        status = RunJob(loader, flash, hooks);
        break;
      }
      case Command::EepromRead: status = RunEepromRead(loader, flash, settings); break;
      case Command::EepromWrite: status = RunEepromWrite(loader, flash, settings); break;
      case Command::FlashTest: status = RunFlashTest(loader, flash, settings); break;
      case Command::WriteChecksum:
        status = RunWriteChecksum(loader, flash, settings, checksumAddress);
        break;
    }
  }
  display.Finish();
  InstallConsoleSink(nullptr);
  SetLineTraceSink(nullptr);
  RemoveInterruptHandler();

  if (verified && report.bytesDiffering > 0) {
    fmt::print(stderr,
               "Verification failed at 0x{:04X}: expected 0x{:02X}, read 0x{:02X} ({} of {} bytes "
               "differ, {} bits; was the flash erased?)\n",
               report.firstAddress, report.expected, report.actual, report.bytesDiffering,
               report.bytesCompared, report.bitsDiffering);
  }
  if (status != StatusOk) {
    PrintFailure(status);
    return kExitFailed;
  }
  if (verified) fmt::print("Verified {} bytes.\n", report.bytesCompared);
  fmt::print("{}\n", kJobSucceededText);
  return kExitOk;
}

}  // namespace

int RunCli(int argc, char** argv) {
  PrepareConsole();
  CLI::App app{"ecuprog: reads and programs the flash of \"Январь-5\" and \"Микас-7\" ECUs"};
  app.require_subcommand(1);
  Options o;

  auto addCommon = [&](CLI::App* sub, bool withFile, bool ecuRequired) {
    sub->add_option("--port", o.port, std::string(kPortNames) + " or a device path (e.g. " +
                                          kPortExample + ")")
        ->required();
    sub->add_option("--baud", o.baud, "line speed")->check(CLI::IsMember({38400, 19200}));
    auto* ecu = sub->add_option("--ecu", o.ecu, "ECU model")
                    ->check(CLI::IsMember({"january", "mikas"}));
    if (ecuRequired) ecu->required();
    sub->add_option("--trace", o.trace, "write a timestamped hex trace of the line to FILE");
    if (withFile) sub->add_option("FILE", o.file, "image file")->required();
  };

  auto* read = app.add_subcommand("read", "read 64 KiB of ECU memory into a binary file");
  addCommon(read, true, true);
  auto* write = app.add_subcommand("write", "erase the flash and program a .abs/.bin/.hex file");
  addCommon(write, true, true);
  write->add_flag("--verify", o.verify, "read the programmed bytes back and compare");
  auto* eread = app.add_subcommand("eeprom-read", "read the 2 KiB serial EEPROM into a file");
  addCommon(eread, true, true);
  auto* ewrite = app.add_subcommand("eeprom-write", "write a binary file into the serial EEPROM");
  addCommon(ewrite, true, true);
  auto* test = app.add_subcommand("flash-test", "erase the flash and test every byte (Январь-5)");
  addCommon(test, false, false);
  auto* checksum = app.add_subcommand(
      "write-checksum", "program the byte that makes the flash sum 0 (Январь-5)");
  addCommon(checksum, false, false);
  checksum->add_option("--addr", o.address, "address of the balancing byte, 0x0000..0xFFFF")
      ->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  if (read->parsed()) o.command = Command::Read;
  if (write->parsed()) o.command = Command::Write;
  if (eread->parsed()) o.command = Command::EepromRead;
  if (ewrite->parsed()) o.command = Command::EepromWrite;
  if (test->parsed()) o.command = Command::FlashTest;
  if (checksum->parsed()) o.command = Command::WriteChecksum;
  return RunCommand(o);
}

}  // namespace ecu::cli
