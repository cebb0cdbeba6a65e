#include "cli/cli_app.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/probe_command.h"
#include "cli/terminal_display.h"
#include "job/ecu_models.h"
#include "job/job.h"
#include "link/abort.h"
#include "link/link.h"
#include "link/status.h"

namespace ecu::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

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

// What the Ctrl+C handler needs: the running job's abort token and whether it writes the flash.
AbortToken* g_abortToken = nullptr;
volatile sig_atomic_t g_writesFlash = 0;

void OnInterrupt(int) {
  if (g_abortToken) g_abortToken->Post();
  static const char kWrite[] =
      "\nAborting... the flash is left partly programmed: program it again before driving.\n";
  static const char kOther[] = "\nAborting...\n";
  if (g_writesFlash) {
    (void)!write(STDERR_FILENO, kWrite, sizeof kWrite - 1);
  } else {
    (void)!write(STDERR_FILENO, kOther, sizeof kOther - 1);
  }
}

void InstallInterruptHandler(AbortToken& token, bool writesFlash) {
  g_abortToken = &token;
  g_writesFlash = writesFlash ? 1 : 0;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends the program at once
  sigaction(SIGINT, &sa, nullptr);
}

// COM1..COM4 select a port number; anything else is a device path.
bool ResolvePort(const std::string& port, JobRequest& request) {
  if (port.empty()) return false;
  if (port.size() == 4 && (port[0] == 'C' || port[0] == 'c') && (port[1] == 'O' || port[1] == 'o') &&
      (port[2] == 'M' || port[2] == 'm') && port[3] >= '1' && port[3] <= '4') {
    request.comPort = port[3] - '0';
    return true;
  }
  request.device = port;
  return true;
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

JobKind KindOf(Command c) {
  switch (c) {
    case Command::Read: return JobKind::ReadFlash;
    case Command::Write: return JobKind::WriteFlash;
    case Command::EepromRead: return JobKind::ReadEeprom;
    case Command::EepromWrite: return JobKind::WriteEeprom;
    case Command::FlashTest: return JobKind::FlashTest;
    case Command::WriteChecksum: return JobKind::WriteChecksum;
  }
  return JobKind::ReadFlash;
}

void PrintFailure(const JobResult& result) {
  const Status status = result.status;
  fmt::print(stderr, "{}\n", StatusTitle(status));
  fmt::print(stderr, "{}: {}\n", StatusName(status), StatusExplanation(status));
  if (!result.osReason.empty()) fmt::print(stderr, "{}\n", result.osReason);
  fmt::print(stderr, "{}\n", kCommunicationErrorText);
  const std::string hint = StatusHint(status);
  if (!hint.empty()) fmt::print(stderr, "Check: {}\n", hint);
}

int RunCommand(const Options& o) {
  JobRequest request;
  if (!ResolvePort(o.port, request)) {
    fmt::print(stderr, "ecuprog: --port needs COM1..COM4 or a device path\n");
    return kExitUsage;
  }
  const EcuModelInfo* model = FindModelByCliName(o.ecu);
  if (!model) {
    fmt::print(stderr, "ecuprog: --ecu needs a model name, got \"{}\"\n", o.ecu);
    return kExitUsage;
  }
  request.model = model->model;
  request.kind = KindOf(o.command);
  request.file = o.file;
  request.baud = o.baud;
  request.verify = o.verify && o.command == Command::Write;
  if (o.command == Command::WriteChecksum && !ParseAddress(o.address, request.checksumAddress)) {
    fmt::print(stderr, "ecuprog: --addr needs an address from 0x0000 to 0xFFFF, got \"{}\"\n",
               o.address);
    return kExitUsage;
  }
  if ((o.command == Command::FlashTest || o.command == Command::WriteChecksum) &&
      !model->flashMaintenance) {
    fmt::print(stderr,
               "ecuprog: the \"{}\" loader program has no flash test and no checksum "
               "command; nothing was sent\n",
               model->displayName);
    return kExitUsage;
  }

  const bool interactive = isatty(STDERR_FILENO) != 0;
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
  AbortToken abort;
  InstallInterruptHandler(abort, WritesFlash(o.command));
  if (o.command == Command::FlashTest) {
    fmt::print(stderr, "The flash test erases the flash and leaves a test pattern in it.\n");
  }

  JobResult result;
  {
    Link link;
    link.SetTrace(&display);
    result = RunJob(link, request, display, abort);
  }
  display.Finish();
  signal(SIGINT, SIG_DFL);
  g_abortToken = nullptr;

  if (!result.fileProblem.empty()) fmt::print(stderr, "{}\n", result.fileProblem);
  const VerifyReport* report = result.verification ? &*result.verification : nullptr;
  if (report && report->bytesDiffering > 0) {
    fmt::print(stderr,
               "Verification failed at 0x{:04X}: expected 0x{:02X}, read 0x{:02X} ({} of {} bytes "
               "differ, {} bits; was the flash erased?)\n",
               report->firstAddress, report->expected, report->actual, report->bytesDiffering,
               report->bytesCompared, report->bitsDiffering);
  }
  if (result.status != StatusOk) {
    PrintFailure(result);
    return kExitFailed;
  }
  if (report) fmt::print("Verified {} bytes.\n", report->bytesCompared);
  fmt::print("{}\n", kJobSucceededText);
  return kExitOk;
}

}  // namespace

int RunCli(int argc, char** argv) {
  CLI::App app{"ecuprog: reads and programs the flash of \"Январь-5\" and \"Микас-7\" ECUs"};
  app.require_subcommand(1);
  Options o;

  auto addCommon = [&](CLI::App* sub, bool withFile, bool ecuRequired) {
    sub->add_option("--port", o.port, "COM1..COM4 or a device path (e.g. /dev/ttyUSB0)")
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

  ProbeCommand probe(app);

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

  if (probe.Chosen()) return probe.Run();
  if (read->parsed()) o.command = Command::Read;
  if (write->parsed()) o.command = Command::Write;
  if (eread->parsed()) o.command = Command::EepromRead;
  if (ewrite->parsed()) o.command = Command::EepromWrite;
  if (test->parsed()) o.command = Command::FlashTest;
  if (checksum->parsed()) o.command = Command::WriteChecksum;
  return RunCommand(o);
}

}  // namespace ecu::cli
