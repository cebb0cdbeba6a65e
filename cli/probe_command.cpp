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

ProbeCommand::ProbeCommand(CLI::App& app) {
  sub_ = app.add_subcommand("probe",
                            "load a measuring program (writes nothing) and report the ECU's clock, serial "
                            "settings, memory map, watchdog, flash chip and EEPROM");
  sub_->add_option("--port", port_, "COM1..COM4 or a device path (e.g. /dev/ttyUSB0)")->required();
  sub_->add_option("--ecu", ecu_, "ECU model")->required()->check(CLI::IsMember({"january", "mikas"}));
  sub_->add_option("--baud", baud_, "line speed")->check(CLI::IsMember({38400, 19200}));
  sub_->add_option("--output", output_, "save the report here (default probe-report.txt, never replaced)");
  sub_->add_option("--trace", trace_, "write a timestamped hex trace of the line to FILE");
}

bool ProbeCommand::Chosen() const { return sub_->parsed(); }

int ProbeCommand::Run() {
  JobRequest request;
  ResolvePort(port_, request);
  if (RequestedDevice(request).empty()) {
    fmt::print(stderr, "ecuprog: --port needs COM1..COM4 or a device path\n");
    return kExitUsage;
  }
  const EcuModelInfo* model = FindModelByCliName(ecu_);
  if (!model) {
    fmt::print(stderr, "ecuprog: --ecu needs a model name, got \"{}\"\n", ecu_);
    return kExitUsage;
  }
  request.model = model->model;
  request.baud = baud_;
  // The output is settled before the ECU is touched.
  const std::string output = output_.empty() ? FreeDefaultName() : output_;
  if (Exists(output)) {
    fmt::print(stderr, "ecuprog: \"{}\" exists already; the probe does not replace it. Name another file with --output.\n",
               output);
    return kExitUsage;
  }

  TerminalDisplay display(stderr, StderrIsInteractive());
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(nullptr, &std::fclose);
  if (!trace_.empty()) {
    trace.reset(std::fopen(trace_.c_str(), "w"));
    if (!trace) {
      fmt::print(stderr, "ecuprog: cannot create the trace file \"{}\"\n", trace_);
      return kExitUsage;
    }
    display.SetTrace(trace.get());
  }
  fmt::print(stderr, "The probe takes about {} s; it writes nothing to the flash or the EEPROM.\n",
             2 * kProbeIdleSeconds + 2);
  AbortToken abort;
  InstallInterruptHandler(abort);

  ProbeResult result;
  {
    Link link;
    link.SetTrace(&display);
    result = RunProbeJob(link, request, display, abort);
  }
  display.Finish();
  RemoveInterruptHandler();

  if (result.status != StatusOk) {
    fmt::print(stderr, "{}\n", StatusTitle(result.status));
    fmt::print(stderr, "{}: {}\n", StatusName(result.status), StatusExplanationText(result.status));
    if (!result.osReason.empty()) fmt::print(stderr, "{}\n", OsReasonText(result.osReason));
    fmt::print(stderr, "{}\n", Text(Msg::CommunicationError));
    const std::string hint = StatusHintText(result.status);
    if (!hint.empty()) fmt::print(stderr, "{}\n", hint);
    return kExitFailed;
  }

  std::string text;
  for (const std::string& line : result.lines) text += line + "\n";
  fmt::print("{}", text);
  AtomicFile file(output);
  if (!file.Open() || !file.Write(text.data(), text.size()) || !file.Commit()) {
    fmt::print(stderr, "ecuprog: the report was not saved: {}\n", file.Error());
    return kExitFailed;
  }
  fmt::print(stderr, "Report saved to {}\n", output);
  return kExitOk;
}

}  // namespace ecu::cli
