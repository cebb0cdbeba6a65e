#include "cli/probe_command.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "cli/console_platform.h"
#include "cli/messages.h"
#include "cli/terminal_display.h"
#include "image/atomic_file.h"
#include "job/ecu_models.h"
#include "job/job.h"
#include "job/probe_job.h"
#include "job/rate_probe.h"
#include "link/abort.h"
#include "link/link.h"

namespace ecu::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr const char* kDefaultReport = "probe-report";

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

// probe-report.txt, else probe-report-2.txt, -3, ...: an earlier report is never replaced.
std::string FreeDefaultName() {
  std::string name = fmt::format("{}.txt", kDefaultReport);
  for (int n = 2; Exists(name) && n < 10000; ++n) name = fmt::format("{}-{}.txt", kDefaultReport, n);
  return name;
}

// COM1..COM4 select a port number; anything else is a device path.
void ResolvePort(const std::string& port, JobRequest& request) {
  if (port.size() == 4 && (port[0] == 'C' || port[0] == 'c') && (port[1] == 'O' || port[1] == 'o') &&
      (port[2] == 'M' || port[2] == 'm') && port[3] >= '1' && port[3] <= '4') {
    request.comPort = port[3] - '0';
  } else {
    request.device = port;
  }
}

}  // namespace

ProbeCommand::ProbeCommand(CLI::App& app, bool& quiet) : quiet_(quiet) {
  sub_ = app.add_subcommand("probe", Text(Msg::CmdProbe));
  sub_->add_option("--port", port_, Tr(Msg::OptPort, "COM1..COM4", "/dev/ttyUSB0"))
      ->type_name(Text(Msg::MetaPort))
      ->required();
  sub_->add_option("--ecu", ecu_, Text(Msg::OptEcu))->type_name(Text(Msg::MetaModel))->required();
  sub_->add_option("--baud", baud_, Text(Msg::OptBaud))
      ->type_name(Text(Msg::MetaBaud))
      ->default_str(baud_);
  sub_->add_option("--output", output_, Text(Msg::OptProbeOutput))->type_name(Text(Msg::MetaFile));
  sub_->add_option("--trace", trace_, Text(Msg::OptTrace))->type_name(Text(Msg::MetaFile));
  sub_->add_flag("-q,--quiet", quiet, Text(Msg::OptQuiet));
  sub_->add_flag("--rates", rates_, Text(Msg::OptProbeRates));
}

bool ProbeCommand::Chosen() const { return sub_->parsed(); }

int ProbeCommand::Run() {
  JobRequest request;
  ResolvePort(port_, request);
  if (RequestedDevice(request).empty()) {
    fmt::print(stderr, "{}\n", Text(Msg::BadPortShort));
    return kExitUsage;
  }
  const EcuModelInfo* model = FindModelByCliName(ecu_);
  if (!model) {
    fmt::print(stderr, "{}\n", Tr(Msg::BadEcu, ecu_));
    return kExitUsage;
  }
  const std::optional<uint32_t> baud = LineRateNamed(baud_);
  if (!baud) {
    fmt::print(stderr, "{}\n", Tr(Msg::BadBaud, baud_));
    return kExitUsage;
  }
  request.model = model->model;
  request.baud = *baud;
  // The output is settled before the ECU is touched.
  const std::string output = output_.empty() ? FreeDefaultName() : output_;
  if (Exists(output)) {
    fmt::print(stderr, "{}\n", Tr(Msg::ProbeExists, output));
    return kExitUsage;
  }

  TerminalDisplay display(stderr, StderrIsInteractive(), quiet_);
  display.SetColumnsSource(&StderrColumns);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(nullptr, &std::fclose);
  if (!trace_.empty()) {
    trace.reset(std::fopen(trace_.c_str(), "w"));
    if (!trace) {
      fmt::print(stderr, "{}\n", Tr(Msg::BadTraceFileShort, trace_));
      return kExitUsage;
    }
    display.SetTrace(trace.get());
  }
  if (!quiet_ && !rates_) fmt::print(stderr, "{}\n", Tr(Msg::ProbeTakes, 2 * kProbeIdleSeconds + 5));
  AbortToken abort;
  SetAbortText(Text(Msg::Aborting), Text(Msg::EndedNothingWritten));
  InstallInterruptHandler(abort);

  ProbeResult result;
  std::vector<std::string> lines;
  {
    Link link;
    link.SetTrace(&display);
    if (rates_) {
      const RateProbeResult rates = RunRateProbe(link, request, display, abort);
      result.status = rates.status;
      result.osReason = rates.osReason;
      result.osFailure = rates.osFailure;
      if (rates.status == StatusOk) lines = Texts().RateProbeLines(rates);
    } else {
      result = RunProbeJob(link, request, display, abort);
      if (result.status == StatusOk) lines = Texts().ProbeReportLines(result);
    }
  }
  display.Finish();
  RemoveInterruptHandler();

  if (result.status != StatusOk) {
    JobResult failed;
    failed.status = result.status;
    failed.osReason = result.osReason;
    failed.osFailure = result.osFailure;
    for (const std::string& line : Texts().FailureLines(failed, JobKind::Identify)) {
      fmt::print(stderr, "{}\n", line);
    }
    return kExitFailed;
  }

  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  fmt::print("{}", text);
  AtomicFile file(output);
  if (!file.Open() || !file.Write(text.data(), text.size()) || !file.Commit()) {
    fmt::print(stderr, "{}\n", Tr(Msg::ProbeNotSaved, file.Error()));
    return kExitFailed;
  }
  fmt::print(stderr, "{}\n", Tr(Msg::ProbeSaved, output));
  return kExitOk;
}

}  // namespace ecu::cli
