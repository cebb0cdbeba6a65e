#include "cli/cli_app.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/console_platform.h"
#include "cli/flash_state_text.h"
#include "cli/probe_command.h"
#include "cli/quiet_output.h"
#include "cli/terminal_display.h"
#include "job/ecu_models.h"
#include "job/job.h"
#include "link/abort.h"
#include "link/com_port_name.h"
#include "link/link.h"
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
  std::string verify = "crc";  // "crc", "read", or "false" for --no-verify
  bool classic = false;
};

// COM1..COM4 select a port number; anything else is a device path. On Windows COM5..COM256
// are devices too, and any other "COM" followed by digits is refused.
bool ResolvePort(const std::string& port, JobRequest& request) {
  if (port.empty()) return false;
  const std::optional<int> com = ComPortNumber(port);
  if (com && *com <= 4) {
    request.comPort = *com;
    return true;
  }
#ifdef _WIN32
  if (!com && HasComPortForm(port)) return false;
  request.device = ComPortDevicePath(port);
#else
  request.device = port;
#endif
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
  Say(stderr, "{}\n", StatusTitle(status));
  Say(stderr, "{}: {}\n", StatusName(status), StatusExplanation(status));
  if (status == StatusAborted) return;  // stopped on purpose: nothing on the line to check
  if (!result.osReason.empty()) Say(stderr, "{}\n", result.osReason);
  Say(stderr, "{}\n", kCommunicationErrorText);
  const std::string hint = StatusHint(status);
  if (!hint.empty()) Say(stderr, "Check: {}\n", hint);
}

int RunCommand(const Options& o) {
  JobRequest request;
  if (!ResolvePort(o.port, request)) {
    Say(stderr, "ecuprog: --port needs {} or a device path, got \"{}\"\n", kPortNames, o.port);
    return kExitUsage;
  }
  const EcuModelInfo* model = FindModelByCliName(o.ecu);
  if (!model) {
    Say(stderr, "ecuprog: --ecu needs a model name, got \"{}\"\n", o.ecu);
    return kExitUsage;
  }
  request.model = model->model;
  request.kind = KindOf(o.command);
  request.file = o.file;
  request.baud = o.baud;
  request.verify = o.verify != "false" && o.command == Command::Write;
  request.verifyMethod = o.verify == "read" ? VerifyMethod::ReadBack : VerifyMethod::Crc;
  request.classic = o.classic;
  if (o.command == Command::WriteChecksum && !ParseAddress(o.address, request.checksumAddress)) {
    Say(stderr, "ecuprog: --addr needs an address from 0x0000 to 0xFFFF, got \"{}\"\n",
        o.address);
    return kExitUsage;
  }
  if ((o.command == Command::FlashTest || o.command == Command::WriteChecksum) &&
      !model->flashMaintenance) {
    Say(stderr,
        "ecuprog: the \"{}\" loader program has no flash test and no checksum command; nothing "
        "was sent\n",
        model->displayName);
    return kExitUsage;
  }

  const bool interactive = StderrIsInteractive();
  TerminalDisplay display(stderr, interactive);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(nullptr, &std::fclose);
  if (!o.trace.empty()) {
    trace.reset(std::fopen(o.trace.c_str(), "w"));
    if (!trace) {
      Say(stderr, "ecuprog: cannot create the trace file \"{}\": {}\n", o.trace,
          std::strerror(errno));
      return kExitUsage;
    }
    display.SetTrace(trace.get());
  }
  AbortToken abort;
  InstallInterruptHandler(abort);
  if (o.command == Command::FlashTest) {
    Say(stderr, "The flash test erases the flash and leaves a test pattern in it.\n");
  }

  JobResult result;
  {
    Link link;
    link.SetTrace(&display);
    result = RunJob(link, request, display, abort);
  }
  display.Finish();
  RemoveInterruptHandler();
  const VerifyReport* report = result.verification ? &*result.verification : nullptr;
  // A failure on the line that Ctrl+C caused (a read it cut short, a time-out it interrupted)
  // is the abort; a refused file and a verification that found differences stay what they are.
  const bool verifyFoundDifferences = report && report->bytesDiffering > 0;
  if (InterruptReceived() && result.status != StatusOk && result.fileProblem.empty() &&
      !verifyFoundDifferences) {
    result.status = StatusAborted;
  }

  if (!result.fileProblem.empty()) Say(stderr, "{}\n", result.fileProblem);
  if (verifyFoundDifferences) {
    Say(stderr,
        "Verification failed at 0x{:04X}: expected 0x{:02X}, read 0x{:02X} ({} of {} bytes "
        "differ, {} bits; was the flash erased?)\n",
        report->firstAddress, report->expected, report->actual, report->bytesDiffering,
        report->bytesCompared, report->bitsDiffering);
  }
  if (result.status != StatusOk) {
    PrintFailure(result);
    if (WritesFlash(o.command)) Say(stderr, "{}\n", FlashStateText(result.flashState));
    return kExitFailed;
  }
  if (report) Say(stdout, "Verified {} bytes.\n", report->bytesCompared);
  Say(stdout, "{}\n", kJobSucceededText);
  Flush(stdout);
  return kExitOk;
}

}  // namespace

int RunCli(int argc, char** argv) {
  PrepareConsole();
  CLI::App app{"ecuprog: reads and programs the flash of \"Январь-5\" and \"Микас-7\" ECUs"};
  app.require_subcommand(1);
  Options o;

  auto addCommon = [&](CLI::App* sub, bool withFile, bool ecuRequired) {
    sub->add_option("--port", o.port,
                    std::string(kPortNames) + " or a device path (e.g. " + kPortExample + ")")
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
  write->add_flag("--verify{crc},!--no-verify", o.verify,
                  "check the programmed bytes (the default): by the ECU's CRC of each range, or "
                  "--verify=read to read them all back; --no-verify skips it")
      ->check(CLI::IsMember({"crc", "read", "false"}));
  for (CLI::App* sub : {read, write}) {
    sub->add_flag("--classic", o.classic,
                  "move the data with the classic commands only (no streaming read, pipelined "
                  "write or CRC verification)");
  }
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
