#include "cli/cli_app.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "cli/confirmation.h"
#include "cli/console_platform.h"
#include "cli/history_command.h"
#include "cli/job_outcome.h"
#include "cli/file_format_choice.h"
#include "cli/messages.h"
#include "cli/parser_text.h"
#include "cli/probe_command.h"
#include "cli/quiet_output.h"
#include "cli/read_conversion.h"
#include "cli/temporary_file.h"
#include "cli/terminal_display.h"
#include "image/record_file.h"
#include "job/backup.h"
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
  std::string backupDir;
  bool noBackup = false;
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

Msg FormatName(FileFormat format) {
  switch (format) {
    case FileFormat::IntelHex: return Msg::FormatIntelHex;
    case FileFormat::SRecord: return Msg::FormatSRecord;
    default: return Msg::FormatBinary;
  }
}

SaveFormat SaveFormatOf(FileFormat format) {
  switch (format) {
    case FileFormat::IntelHex: return SaveFormat::IntelHex;
    case FileFormat::SRecord: return SaveFormat::SRecord;
    default: return SaveFormat::Binary;
  }
}

Msg FormatName(SaveFormat format) {
  switch (format) {
    case SaveFormat::Binary: return Msg::FormatBinary;
    case SaveFormat::IntelHex: return Msg::FormatIntelHex;
    case SaveFormat::SRecord: return Msg::FormatSRecord;
  }
  return Msg::FormatBinary;
}

// What a second Ctrl+C says as it ends the program.
Msg SecondInterruptText(Command c) {
  switch (c) {
    case Command::Write:
    case Command::FlashTest:
    case Command::WriteChecksum: return Msg::EndedWritingFlash;
    case Command::EepromWrite: return Msg::EndedWritingEeprom;
    default: return Msg::EndedNothingWritten;
  }
}

bool TakesFile(Command c) {
  return c == Command::Write || c == Command::Verify || c == Command::EepromWrite;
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

// The failure in at most three lines.
void PrintFailure(const JobResult& result, JobKind kind) {
  for (const std::string& line : Texts().FailureLines(result, kind)) Say(stderr, "{}\n", line);
}

// The first difference, then the differing ranges: the first ten, and how many more.
void PrintDifference(const VerifyReport& report) {
  Say(stderr, "{}\n",
      Tr(Msg::VerifyDiffers, report.firstAddress, report.expected, report.actual,
         report.bytesDiffering, report.bytesCompared,
         Texts().Count(report.bitsDiffering, Catalogue::Unit::Bit)));
  std::string ranges;
  for (const VerifyReport::Range& r : report.ranges) {
    ranges += (ranges.empty() ? "" : ", ") +
              (r.first == r.last ? fmt::format("0x{:04X}", r.first)
                                 : fmt::format("0x{:04X}-0x{:04X}", r.first, r.last));
  }
  if (ranges.empty()) return;
  const uint32_t more = report.rangeCount - static_cast<uint32_t>(report.ranges.size());
  Say(stderr, "{}\n",
      more == 0 ? Tr(Msg::VerifyRanges, ranges)
                : Tr(Msg::VerifyMoreRanges, ranges, more,
                     Texts().Count(more, Catalogue::Unit::Range)));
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
  if ((o.command == Command::Write || o.command == Command::EepromWrite) && !o.noBackup) {
    request.backupFolder = o.backupDir.empty() ? DefaultBackupFolder().string() : o.backupDir;
  }
  request.force = o.force;
  if (o.command == Command::WriteChecksum && !ParseAddress(o.address, request.checksumAddress)) {
    Say(stderr, "{}\n", Tr(Msg::BadAddress, o.address));
    return kExitUsage;
  }
  if ((o.command == Command::FlashTest || o.command == Command::WriteChecksum) &&
      !model->flashMaintenance) {
    Say(stderr, "{}\n", Tr(Msg::NoMaintenance, model->displayName));
    return kExitUsage;
  }
  std::optional<FileFormat> named;
  if (!o.format.empty() && !(named = FileFormatFromWord(o.format))) {
    Say(stderr, "{}\n", Tr(Msg::BadFormat, o.format));
    return kExitUsage;
  }
  SaveFormat format = SaveFormat::Binary;
  TemporaryFile eepromImage;
  if (SavesFile(o.command)) {
    format = named ? SaveFormatOf(*named) : SaveFormatFromName(o.file);
    // Nothing is sent before the file's folder has shown that it takes a new file.
    if (const JobResult refused = CheckOutputFolder(o.file); refused.status != StatusOk) {
      PrintFailure(refused, KindOf(o.command));
      return kExitFailed;
    }
  } else if (TakesFile(o.command)) {
    bool sniffed = false;
    const FileFormat taken = ChooseFileFormat(o.file, named, sniffed);
    if (sniffed) Say(stderr, "{}\n", Tr(Msg::FormatFromRecords, o.file, Text(FormatName(taken))));
    if (o.command != Command::EepromWrite) {
      request.imageFormat = ImageFormatOf(taken);
    } else if (taken == FileFormat::IntelHex || taken == FileFormat::SRecord) {
      // The EEPROM job takes a binary image: the records become one before the line is opened.
      std::vector<uint8_t> bytes;
      ImageLoad load;
      if (!EepromImageFromRecords(o.file, model->eepromBytes, bytes, load)) {
        JobResult refused;
        refused.status = static_cast<Status>(load.status);
        refused.fileFinding = load.finding;
        refused.fileProblem = load.message;
        PrintFailure(refused, JobKind::WriteEeprom);
        return kExitFailed;
      }
      if (!eepromImage.Write(bytes)) {
        JobResult refused;
        refused.status = StatusFileWriteError;
        refused.fileFinding = eepromImage.Finding();
        PrintFailure(refused, JobKind::WriteEeprom);
        return kExitFailed;
      }
      request.file = eepromImage.Path();
    }
  }
  // A text format: the job reads into a binary file beside the target, converted afterwards.
  if (format != SaveFormat::Binary) request.file = BinaryReadName(o.file);

  const bool interactive = StderrIsInteractive();
  TerminalDisplay display(stderr, interactive, o.quiet);
  display.SetColumnsSource(&StderrColumns);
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
  SetAbortText(Text(Msg::Aborting), Text(SecondInterruptText(o.command)));
  InstallInterruptHandler(abort);

  JobResult result;
  {
    Link link;
    link.SetTrace(&display);
    result = RunJob(link, request, display, abort);
  }
  display.Finish(result.status == StatusOk);
  RemoveInterruptHandler();
  // A read saved in a text format is journaled once its file is written, with that file's CRC.
  const bool converts = format != SaveFormat::Binary;
  if (!converts || result.status != StatusOk) RecordInJournal(request, result, o.file, converts);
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
  // A read cut short in a text format: the bytes that came in are saved in that format
  // beside the target, as <file>.partial.
  if (result.status != StatusOk && format != SaveFormat::Binary && !result.partialFile.empty()) {
    KeepPartialAs(result, o.file + ".partial", format);
  }
  if (result.status != StatusOk) {
    PrintFailure(result, KindOf(o.command));
    PrintRefusalAdvice(result);
    return kExitFailed;
  }
  if (converts) {
    FileFinding finding;
    const bool converted = ConvertRead(request.file, o.file, format, finding);
    JobResult journaled = result;
    if (!converted) journaled.status = StatusFileWriteError;
    RecordInJournal(request, journaled, o.file, true);
    if (!converted) {
      JobResult failed;
      failed.status = StatusFileWriteError;
      failed.fileFinding = finding;
      failed.partialFile = request.file;
      PrintFailure(failed, KindOf(o.command));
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
  if (o.command == Command::EepromWrite) {
    Say(stdout, "{}\n", Tr(Msg::EepromWritten, Texts().Count(FileBytes(request.file), Catalogue::Unit::Byte)));
  }
  PrintMaintenanceOutcome(KindOf(o.command), result);
  if (o.command == Command::Write && !request.verify) Say(stdout, "{}\n", Text(Msg::DoneNotVerified));
  if (SavesFile(o.command)) Say(stdout, "{}\n", Tr(Msg::Saved, o.file, Text(FormatName(format))));
  for (const std::string& line : Texts().BackupLines(result)) Say(stdout, "{}\n", line);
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

namespace {

// "help" and "help COMMAND" as "--help" and "COMMAND --help".
std::vector<std::string> ArgumentsWithHelp(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "help") {
    args.erase(args.begin());
    if (args.size() > 1) args.resize(1);
    args.push_back("--help");
  }
  return args;
}

// The first word that is not an option: the command.
const std::string* CommandWord(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.empty() || a[0] != '-') return &a;
  }
  return nullptr;
}

}  // namespace

int RunCli(int argc, char** argv) {
  PrepareConsole();
  SetLanguage(LanguageFromEnvironment());
  CLI::App app{Text(Msg::AppDescription), "ecuprog"};
  LocaliseParser(app);
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("ecuprog ") + ECUPROG_VERSION,
                       Text(Msg::OptVersion));
  Options o;
  std::string baud = std::to_string(LineRates().front());
  std::string verifyWord;
  bool noVerify = false;
  app.add_flag("-q,--quiet", o.quiet, Text(Msg::OptQuiet));

  auto addCommon = [&](CLI::App* sub, bool withFile, bool ecuRequired) {
    sub->add_option("--port", o.port, Tr(Msg::OptPort, kPortNames, kPortExample))
        ->type_name(Text(Msg::MetaPort))
        ->required();
    sub->add_option("--baud", baud, Text(Msg::OptBaud))
        ->type_name(Text(Msg::MetaBaud))
        ->default_str(std::to_string(LineRates().front()));
    auto* ecu = sub->add_option("--ecu", o.ecu, Text(Msg::OptEcu))->type_name(Text(Msg::MetaModel));
    if (ecuRequired) ecu->required();
    sub->add_option("--trace", o.trace, Text(Msg::OptTrace))->type_name(Text(Msg::MetaFile));
    sub->add_flag("-q,--quiet", o.quiet, Text(Msg::OptQuiet));
    if (withFile) sub->add_option("FILE", o.file, Text(Msg::OptFile))->required();
  };
  auto addFormat = [&](CLI::App* sub) {
    sub->add_option("--format", o.format, Text(Msg::OptFormat))->type_name(Text(Msg::MetaFormat));
  };

  auto* read = app.add_subcommand("read", Text(Msg::CmdRead));
  addCommon(read, true, true);
  addFormat(read);
  auto* write = app.add_subcommand("write", Text(Msg::CmdWrite));
  addCommon(write, true, true);
  addFormat(write);
  write->add_flag("--verify{crc}", verifyWord, Text(Msg::OptVerify))->option_text("=crc|read");
  write->add_flag("--no-verify", noVerify, Text(Msg::OptNoVerify));
  write->add_flag("--merge", o.merge, Text(Msg::OptMerge))->excludes(
      write->add_flag("--fill-ff", o.fillFf, Text(Msg::OptFillFf)));
  auto* verify = app.add_subcommand("verify", Text(Msg::CmdVerify));
  addCommon(verify, true, true);
  addFormat(verify);
  for (CLI::App* sub : {read, write, verify}) {
    sub->add_flag("--classic", o.classic, Text(Msg::OptClassic));
  }
  for (CLI::App* sub : {read, write}) sub->add_option("--rate", o.rate, Text(Msg::OptRate));
  for (CLI::App* sub : {write, verify}) sub->add_flag("--force", o.force, Text(Msg::OptForce));
  auto* eread = app.add_subcommand("eeprom-read", Text(Msg::CmdEepromRead));
  addCommon(eread, true, true);
  addFormat(eread);
  auto* ewrite = app.add_subcommand("eeprom-write", Text(Msg::CmdEepromWrite));
  addCommon(ewrite, true, true);
  addFormat(ewrite);
  for (CLI::App* sub : {write, ewrite}) {
    sub->add_option("--backup-dir", o.backupDir,
                    Tr(Msg::OptBackupDir, DefaultBackupFolder().string()));
    sub->add_flag("--no-backup", o.noBackup, Text(Msg::OptNoBackup));
  }
  auto* test = app.add_subcommand("flash-test", Text(Msg::CmdFlashTest));
  addCommon(test, false, true);
  test->add_flag("-y,--yes", o.yes, Text(Msg::OptYes));
  auto* checksum = app.add_subcommand("write-checksum", Text(Msg::CmdWriteChecksum));
  addCommon(checksum, false, true);
  checksum->add_option("--addr", o.address, Text(Msg::OptAddr))
      ->type_name(Text(Msg::MetaAddress))
      ->required();
  auto* info = app.add_subcommand("info", Text(Msg::CmdInfo));
  addCommon(info, false, true);
  info->add_option("--rate", o.rate, Text(Msg::OptRate));
  auto* ports = app.add_subcommand("ports", Text(Msg::CmdPorts));
  ports->add_flag("-q,--quiet", o.quiet, Text(Msg::OptQuiet));
  HistoryCommand history(app);

  ProbeCommand probe(app, o.quiet);
  FinishParser(app);

  const std::vector<std::string> args = ArgumentsWithHelp(argc, argv);
  if (const std::string* word = CommandWord(args)) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    if (std::find(names.begin(), names.end(), *word) == names.end()) {
      const std::string meant = NearestCommand(*word, names);
      Say(stderr, "{}\n{}\n",
          Tr(Msg::UsageError, meant.empty() ? Tr(Msg::UsageUnknownCommandNoGuess, *word)
                                            : Tr(Msg::UsageUnknownCommand, *word, meant)),
          Text(Msg::UsageSeeHelp));
      return kExitUsage;
    }
  }
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    Say(stderr, "{}\n", ParseErrorText(e));
    return kExitUsage;
  }

  if (probe.Chosen()) return probe.Run();
  if (ports->parsed()) return RunPorts();
  if (history.Chosen()) return history.Run();
  if (const std::optional<uint32_t> rate = LineRateNamed(baud)) {
    o.baud = *rate;
  } else {
    Say(stderr, "{}\n", Tr(Msg::BadBaud, baud));
    return kExitUsage;
  }
  if (noVerify && !verifyWord.empty()) {
    Say(stderr, "{}\n", Tr(Msg::UsageError, Text(Msg::UsageVerifyConflict)));
    return kExitUsage;
  }
  if (!verifyWord.empty() && verifyWord != "crc" && verifyWord != "read") {
    Say(stderr, "{}\n", Tr(Msg::BadVerify, verifyWord));
    return kExitUsage;
  }
  o.verify = noVerify ? "false" : verifyWord.empty() ? "crc" : verifyWord;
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
