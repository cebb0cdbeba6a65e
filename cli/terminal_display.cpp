#include "cli/terminal_display.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cli/messages.h"
#include "cli/quiet_output.h"

namespace ecu::cli {

using Clock = std::chrono::steady_clock;

std::string MinutesSeconds(double seconds) {
  const auto total = static_cast<long long>(std::ceil(std::max(seconds, 0.0)));
  return fmt::format("{}:{:02}", total / 60, total % 60);
}

TerminalDisplay::TerminalDisplay(std::FILE* out, bool interactive, bool quiet)
    : out_(out), interactive_(interactive), quiet_(quiet), start_(Clock::now()),
      stageStart_(start_) {}

TerminalDisplay::~TerminalDisplay() { Finish(); }

void TerminalDisplay::CloseLine() {
  if (lineOpen_) {
    Put(out_, "\n");
    lineOpen_ = false;
  }
}

// Shows the stage that ends at 100 % when it completed, then closes its line.
void TerminalDisplay::EndStage(bool complete) {
  if (stage_ == JobStage::None || quiet_) return;
  if (complete && stageBytes_ > 0 && percent_ < 100) {
    percent_ = 100;
    if (interactive_) Draw();
    else PrintPlain();
  } else if (complete && stageBytes_ == 0 && interactive_ && lineOpen_) {
    percent_ = 100;
    Draw();
  }
  CloseLine();
}

void TerminalDisplay::Stage(JobStage stage, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stage == stage_) return;
  EndStage(true);
  stage_ = stage;
  stageBytes_ = bytes;
  percent_ = 0;
  stageStart_ = Clock::now();
  lastPrinted_ = -1;
  if (stage == JobStage::None || quiet_) return;
  if (interactive_) {
    Draw();
  } else {
    Say(out_, "{}\n", StageName(stage));
    Flush(out_);
  }
}

void TerminalDisplay::Progress(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  percent = std::clamp(percent, 0, 100);
  if (stage_ == JobStage::None || percent <= percent_) return;
  percent_ = percent;
  if (quiet_) return;
  if (interactive_) {
    // Redraw at most every 100 ms, and always at the end.
    const auto now = Clock::now();
    if (percent == 100 || now - lastDraw_ > std::chrono::milliseconds(100)) Draw();
  } else if (stageBytes_ > 0 && percent / 10 != lastPrinted_ / 10) {
    PrintPlain();
  }
}

void TerminalDisplay::PrintPlain() {
  const double total = stageBytes_ / 1024.0;
  Say(out_, "  {:3}%  {}\n", percent_, Tr(Msg::ProgressKiB, total * percent_ / 100.0, total));
  Flush(out_);
  lastPrinted_ = percent_;
}

void TerminalDisplay::Warning(const ImageWarning& warning) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLine();
  Say(out_, "{}\n", Tr(Msg::WarningLine, Texts().WarningText(warning)));
  Flush(out_);
}

bool TerminalDisplay::ConfirmWarnings(const std::vector<ImageWarning>& warnings) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLine();
  Say(out_, "{}\n", Tr(Msg::WarningsHeading, warnings.size()));
  for (const ImageWarning& w : warnings) {
    Say(out_, "{}\n", Tr(Msg::WarningLine, Texts().WarningText(w)));
  }
  Flush(out_);
  return true;
}

PartialImage TerminalDisplay::ChoosePartialImage(const ImageCoverage& coverage,
                                                 PartialImage requested) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLine();
  Say(out_, "{}\n", Tr(Msg::CoverageLine, coverage.file, coverage.bytes, coverage.RangesText()));
  if (requested == PartialImage::Merge) Say(out_, "{}\n", Text(Msg::CoverageMerge));
  if (requested == PartialImage::FillErased) Say(out_, "{}\n", Text(Msg::CoverageFillFf));
  Flush(out_);
  return requested;
}

void TerminalDisplay::Draw() {
  constexpr int kWidth = 30;
  std::string line = fmt::format("\r{}", StageName(stage_));
  if (stageBytes_ > 0) {
    const int filled = percent_ * kWidth / 100;
    const double seconds = std::chrono::duration<double>(Clock::now() - stageStart_).count();
    const double done = static_cast<double>(stageBytes_) * percent_ / 100.0;
    line += fmt::format(" [{}{}] {:3}%  {}", std::string(static_cast<size_t>(filled), '#'),
                        std::string(static_cast<size_t>(kWidth - filled), ' '), percent_,
                        Tr(Msg::ProgressKiB, done / 1024.0, stageBytes_ / 1024.0));
    if (seconds > 0.2 && done > 0) {
      const double rate = done / seconds;
      line += fmt::format("  {}", Tr(Msg::ProgressRate, rate / 1024.0));
      if (percent_ < 100) {
        line += fmt::format("  {}", Tr(Msg::ProgressLeft, MinutesSeconds((stageBytes_ - done) / rate)));
      }
    }
  } else if (percent_ == 100) {
    line += fmt::format(" [{}] 100%", std::string(kWidth, '#'));
  }
  line += "\x1b[K";
  Put(out_, line);
  Flush(out_);
  lineOpen_ = true;
  lastDraw_ = Clock::now();
}

void TerminalDisplay::OnBytes(LineDirection direction, const uint8_t* data, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!trace_) return;
  const double t = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string line = fmt::format("{:10.6f} {}", t, direction == LineDirection::Sent ? "TX" : "RX");
  for (size_t i = 0; i < count; ++i) line += fmt::format(" {:02X}", data[i]);
  line += '\n';
  // Each line goes out whole and at once, so that the file is complete up to the moment the
  // program ended, however it ended.
  std::fwrite(line.data(), 1, line.size(), trace_);
  std::fflush(trace_);
}

void TerminalDisplay::Finish(bool succeeded) {
  std::lock_guard<std::mutex> lock(mutex_);
  EndStage(succeeded);
  stage_ = JobStage::None;
  CloseLine();
  Flush(out_);
  if (trace_) std::fflush(trace_);
}

}  // namespace ecu::cli
