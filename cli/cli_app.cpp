#include "cli/cli_app.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/confirmation.h"
#include "cli/console_platform.h"
#include "cli/history_command.h"
#include "cli/job_outcome.h"
#include "cli/messages.h"
#include "cli/probe_command.h"
#include "cli/quiet_output.h"
#include "cli/read_conversion.h"
#include "cli/terminal_display.h"
#include "image/record_file.h"
#include "job/ecu_models.h"
#include "job/job.h"
#include "link/abort.h"
#include "link/com_port_name.h"
#include "link/link.h"
#include "link/port_list.h"
#include "link/status.h"

#ifndef ECUPROG_VERSION
#define ECUPROG_VERSION "unknown"
#endif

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

enum class Command {
  Read,
  Write,
  EepromRead,
  EepromWrite,
  FlashTest,
  WriteChecksum,
  Verify,
  Info,
};

struct Options {
  Command command = Command::Read;
  std::string port;
  uint32_t baud = LineRates().front();
  std::string ecu = ModelCliNames().front();
  std::string file;
  std::string trace;
  std::string address;
  std::string format;
  std::string verify = "crc";  // "crc", "read", or "false" for --no-verify
  bool classic = false;
  bool quiet = false;
  std::string rate = "auto";  // read and write: "auto" or a rate in baud
  bool merge = false;
  bool fillFf = false;
  bool force = false;
  bool yes = false;
};

// "auto", or a rate from 9600 to 4000000 baud; nothing for anything else.
std::optional<uint32_t> ParseLineRate(const std::string& text) {
  if (text == "auto") return kLineRateAuto;
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const uint32_t rate = static_cast<uint32_t>(std::stoul(text));
  if (rate < 9600 || rate > 4'000'000) return std::nullopt;
  return rate;
}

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

// Hexadecimal, with or without "0x": "8000", "0x8000", "7ffe".
bool ParseAddress(const std::string& text, uint16_t& address) {
  const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = prefixed ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 4 ||
      digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  address = static_cast<uint16_t>(std::stoul(digits, nullptr, 16));
  return true;
}

bool SavesFile(Command c) { return c == Command::Read || c == Command::EepromRead; }

JobKind KindOf(Command c) {
  switch (c) {
    case Command::Read: return JobKind::ReadFlash;
    case Command::Write: return JobKind::WriteFlash;
    case Command::EepromRead: return JobKind::ReadEeprom;
    case Command::EepromWrite: return JobKind::WriteEeprom;
    case Command::FlashTest: return JobKind::FlashTest;
    case Command::WriteChecksum: return JobKind::WriteChecksum;
    case Command::Verify: return JobKind::VerifyFlash;
    case Command::Info: return JobKind::Identify;
  }
  return JobKind::ReadFlash;
}

// The title, then the catalogue's paragraphs of the failure, one a line.
void PrintFailure(const JobResult& result, JobKind kind) {
  Say(stderr, "{}\n", StatusTitle(result.status));
  for (const std::string& p : Texts().FailureParagraphs(result, kind)) Say(stderr, "{}\n", p);
}

void PrintDifference(const VerifyReport& report) {
  Say(stderr, "{}\n",
      Tr(Msg::VerifyDiffers, report.firstAddress, report.expected, report.actual,
         report.bytesDiffering, report.bytesCompared, report.bitsDiffering));
}

int RunCommand(const Options& o) {
  JobRequest request;
  if (!ResolvePort(o.port, request)) {
    Say(stderr, "{}\n", Tr(Msg::BadPort, kPortNames, o.port));
    return kExitUsage;
  }
  const EcuModelInfo* model = FindModelByCliName(o.ecu);
  if (!model) {
    Say(stderr, "{}\n", Tr(Msg::BadEcu, o.ecu));
    return kExitUsage;
  }
  request.model = model->model;
  request.kind = KindOf(o.command);
  request.file = o.file;
  request.baud = o.baud;
  request.verify = o.verify != "false" && o.command == Command::Write;
  request.verifyMethod = o.verify == "read" ? VerifyMethod::ReadBack : VerifyMethod::Crc;
  request.classic = o.classic;
  if (o.command == Command::Read || o.command == Command::Write || o.command == Command::Info) {
    const std::optional<uint32_t> rate = ParseLineRate(o.rate);
    if (!rate) {
      Say(stderr, "{}\n", Tr(Msg::BadRate, o.rate));
      return kExitUsage;
    }
    request.lineRate = *rate;
  }
  request.partialImage = o.merge    ? PartialImage::Merge
                         : o.fillFf ? PartialImage::FillErased
                                    : PartialImage::Refuse;
  request.fileWarnings = o.force ? FileWarnings::Accept : FileWarnings::Refuse;
  if (o.command == Command::WriteChecksum && !ParseAddress(o.address, request.checksumAddress)) {
    Say(stderr, "{}\n", Tr(Msg::BadAddress, o.address));
    return kExitUsage;
  }
  if ((o.command == Command::FlashTest || o.command == Command::WriteChecksum) &&
      !model->flashMaintenance) {
    Say(stderr, "{}\n", Tr(Msg::NoMaintenance, model->displayName));
    return kExitUsage;
  }
  SaveFormat format = SaveFormat::Binary;
  if (SavesFile(o.command)) {
    if (o.format.empty()) {
      format = SaveFormatFromName(o.file);
    } else if (const auto chosen = SaveFormatFromWord(o.format)) {
      format = *chosen;
    } else {
      Say(stderr, "{}\n", Tr(Msg::BadFormat, o.format));
      return kExitUsage;
    }
  }
  // A text format: the job reads into a binary file beside the target, converted afterwards.
  if (format != SaveFormat::Binary) request.file = BinaryReadName(o.file);

  const bool interactive = StderrIsInteractive();
  TerminalDisplay display(stderr, interactive, o.quiet);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(nullptr, &std::fclose);
  if (!o.trace.empty()) {
    trace.reset(std::fopen(o.trace.c_str(), "w"));
    if (!trace) {
      Say(stderr, "{}\n", Tr(Msg::BadTraceFile, o.trace, std::strerror(errno)));
      return kExitUsage;
    }
    display.SetTrace(trace.get());
  }
  if (o.command == Command::FlashTest) {
    Say(stderr, "{}\n", Text(Msg::FlashTestErases));
    if (!ConfirmFlashTest(o.yes)) return kExitUsage;
  }
  AbortToken abort;
  SetAbortText(Text(Msg::Aborting));
  InstallInterruptHandler(abort);

  JobResult result;
  {
    Link link;
    link.SetTrace(&display);
    result = RunJob(link, request, display, abort);
  }
  display.Finish(result.status == StatusOk);
  RemoveInterruptHandler();
  RecordInJournal(request, result, o.file, format != SaveFormat::Binary);
  const VerifyReport* report = result.verification ? &*result.verification : nullptr;
  // A failure on the line that Ctrl+C caused (a read it cut short, a time-out it interrupted)
  // is the abort; a refused file and a verification that found differences stay what they are.
  const bool verifyFoundDifferences = report && report->bytesDiffering > 0;
  const bool fileRefused = ClassifyFailure(result) == FailureKind::File;
  if (InterruptReceived() && result.status != StatusOk && !fileRefused &&
      !verifyFoundDifferences) {
    result.status = StatusAborted;
  }

  if (o.command == Command::Verify && verifyFoundDifferences && !fileRefused) {
    PrintDifference(*report);
    Say(stderr, "{}\n", Text(Msg::VerifyNothingWritten));
    return kExitFailed;
  }
  if (result.status != StatusOk) {
    PrintFailure(result, KindOf(o.command));
    PrintRefusalAdvice(result);
    return kExitFailed;
  }
  if (format != SaveFormat::Binary) {
    std::string error;
    if (!ConvertRead(request.file, o.file, format, error)) {
      Say(stderr, "{}\n", Tr(Msg::SaveFailed, error));
      Say(stderr, "{}\n", Tr(Msg::PartialKept, request.file));
      return kExitFailed;
    }
  }
  if (result.lineRate && !o.quiet) {
    for (const std::string& line : Texts().RateLines(*result.lineRate)) Say(stderr, "{}\n", line);
  }
  if (o.command == Command::Info && result.identity) {
    for (const std::string& line : Texts().IdentityLines(*result.identity)) Say(stdout, "{}\n", line);
    Say(stdout, "{}\n", Text(Msg::InfoNothingWritten));
  }
  if (o.command == Command::Verify && report) {
    Say(stdout, "{}\n", Tr(Msg::VerifyEqual, report->bytesCompared));
  } else if (report) {
    Say(stdout, "{}\n", Tr(Msg::Verified, report->bytesCompared));
  }
  if (format != SaveFormat::Binary) {
    Say(stdout, "{}\n", Tr(Msg::Saved, o.file, SaveFormatName(format)));
  }
  PrintMaintenanceOutcome(KindOf(o.command), result);
  Say(stdout, "{}\n", Text(Msg::JobSucceeded));
  Flush(stdout);
  return kExitOk;
}

int RunPorts() {
  for (const std::string& line : Texts().PortLines(ListSerialPortDetails())) Say(stdout, "{}\n", line);
  Flush(stdout);
  return kExitOk;
}

}  // namespace

int RunCli(int argc, char** argv) {
  PrepareConsole();
  SetLanguage(LanguageFromEnvironment());
  CLI::App app{Text(Msg::AppDescription)};
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("ecuprog ") + ECUPROG_VERSION,
                       Text(Msg::OptVersion));
  Options o;
  app.add_flag("-q,--quiet", o.quiet, Text(Msg::OptQuiet));

  auto addCommon = [&](CLI::App* sub, bool withFile, bool ecuRequired) {
    sub->add_option("--port", o.port, Tr(Msg::OptPort, kPortNames, kPortExample))->required();
    sub->add_option("--baud", o.baud, Text(Msg::OptBaud))
        ->check(CLI::IsMember(LineRates()));
    auto* ecu = sub->add_option("--ecu", o.ecu, Text(Msg::OptEcu))
                    ->check(CLI::IsMember(ModelCliNames()));
    if (ecuRequired) ecu->required();
    sub->add_option("--trace", o.trace, Text(Msg::OptTrace));
    if (withFile) sub->add_option("FILE", o.file, Text(Msg::OptFile))->required();
  };

  auto* read = app.add_subcommand("read", Text(Msg::CmdRead));
  addCommon(read, true, true);
  read->add_option("--format", o.format, Text(Msg::OptFormat));
  auto* write = app.add_subcommand("write", Text(Msg::CmdWrite));
  addCommon(write, true, true);
  write->add_flag("--verify{crc},!--no-verify", o.verify, Text(Msg::OptVerify))
      ->check(CLI::IsMember({"crc", "read", "false"}));
  write->add_flag("--merge", o.merge, Text(Msg::OptMerge))->excludes(
      write->add_flag("--fill-ff", o.fillFf, Text(Msg::OptFillFf)));
  auto* verify = app.add_subcommand("verify", Text(Msg::CmdVerify));
  addCommon(verify, true, true);
  for (CLI::App* sub : {read, write, verify}) {
    sub->add_flag("--classic", o.classic, Text(Msg::OptClassic));
  }
  for (CLI::App* sub : {read, write}) sub->add_option("--rate", o.rate, Text(Msg::OptRate));
  for (CLI::App* sub : {write, verify}) sub->add_flag("--force", o.force, Text(Msg::OptForce));
  auto* eread = app.add_subcommand("eeprom-read", Text(Msg::CmdEepromRead));
  addCommon(eread, true, true);
  eread->add_option("--format", o.format, Text(Msg::OptFormat));
  auto* ewrite = app.add_subcommand("eeprom-write", Text(Msg::CmdEepromWrite));
  addCommon(ewrite, true, true);
  auto* test = app.add_subcommand("flash-test", Text(Msg::CmdFlashTest));
  addCommon(test, false, true);
  test->add_flag("-y,--yes", o.yes, Text(Msg::OptYes));
  auto* checksum = app.add_subcommand("write-checksum", Text(Msg::CmdWriteChecksum));
  addCommon(checksum, false, true);
  checksum->add_option("--addr", o.address, Text(Msg::OptAddr))->required();
  auto* info = app.add_subcommand("info", Text(Msg::CmdInfo));
  addCommon(info, false, true);
  info->add_option("--rate", o.rate, Text(Msg::OptRate));
  auto* ports = app.add_subcommand("ports", Text(Msg::CmdPorts));
  HistoryCommand history(app);

  ProbeCommand probe(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  if (probe.Chosen()) return probe.Run();
  if (ports->parsed()) return RunPorts();
  if (history.Chosen()) return history.Run();
  if (read->parsed()) o.command = Command::Read;
  if (write->parsed()) o.command = Command::Write;
  if (verify->parsed()) o.command = Command::Verify;
  if (eread->parsed()) o.command = Command::EepromRead;
  if (ewrite->parsed()) o.command = Command::EepromWrite;
  if (test->parsed()) o.command = Command::FlashTest;
  if (checksum->parsed()) o.command = Command::WriteChecksum;
  if (info->parsed()) o.command = Command::Info;
  return RunCommand(o);
}

}  // namespace ecu::cli
