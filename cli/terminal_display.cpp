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

size_t TextColumns(const std::string& text) {
  size_t columns = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

namespace {

// The first `columns` characters of a UTF-8 text.
std::string FirstColumns(const std::string& text, size_t columns) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == columns) {
      return text.substr(0, i);
    }
  }
  return text;
}

std::string ProgressLine(const ProgressParts& p, int barWidth, int keep) {
  std::string line = p.stage;
  if (barWidth > 0) {
    const int filled = p.percent * barWidth / 100;
    line += fmt::format(" [{}{}]", std::string(static_cast<size_t>(filled), '#'),
                        std::string(static_cast<size_t>(barWidth - filled), ' '));
  }
  line += fmt::format(" {:3}%", p.percent);
  const std::string* extra[] = {&p.bytes, &p.rate, &p.left};
  for (int i = 0; i < keep; ++i) {
    if (!extra[i]->empty()) line += "  " + *extra[i];
  }
  return line;
}

}  // namespace

std::string FitProgressLine(const ProgressParts& parts, size_t columns) {
  constexpr int kFullBar = 30;
  constexpr int kShortestBar = 10;
  // Shorten the bar, then drop the time left, the rate and the byte counts.
  for (int keep = 3; keep >= 0; --keep) {
    for (int bar = parts.withBar ? kFullBar : 0; bar >= (parts.withBar ? kShortestBar : 0);
         bar -= 5) {
      std::string line = ProgressLine(parts, bar, keep);
      if (TextColumns(line) <= columns) return line;
    }
  }
  std::string line = ProgressLine(parts, 0, 0);
  if (TextColumns(line) <= columns) return line;
  // Only the stage's name and the percentage: the name is cut.
  const std::string percent = fmt::format(" {:3}%", parts.percent);
  const size_t room = columns > percent.size() + 1 ? columns - percent.size() - 1 : 0;
  return FirstColumns(parts.stage, room) + "~" + percent;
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
  Say(out_, "  {:3}%  {}\n", percent_, Tr(Msg::ProgressKiB, Texts().Decimal(total * percent_ / 100.0), Texts().Decimal(total)));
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
  ProgressParts parts;
  parts.stage = StageName(stage_);
  parts.percent = percent_;
  if (stageBytes_ > 0) {
    parts.withBar = true;
    const double seconds = std::chrono::duration<double>(Clock::now() - stageStart_).count();
    const double done = static_cast<double>(stageBytes_) * percent_ / 100.0;
    parts.bytes = Tr(Msg::ProgressKiB, Texts().Decimal(done / 1024.0),
                     Texts().Decimal(stageBytes_ / 1024.0));
    if (seconds > 0.2 && done > 0) {
      const double rate = done / seconds;
      parts.rate = Tr(Msg::ProgressRate, Texts().Decimal(rate / 1024.0));
      if (percent_ < 100) {
        parts.left = Tr(Msg::ProgressLeft, MinutesSeconds((stageBytes_ - done) / rate));
      }
    }
  } else if (percent_ == 100) {
    parts.withBar = true;
  }
  // One column stays free: a terminal that wraps at its last column would start a new line.
  const int known = columns_ ? columns_() : 0;
  const size_t columns = static_cast<size_t>(std::max(known > 0 ? known : 80, 20) - 1);
  std::string line = stageBytes_ > 0 || percent_ == 100
                         ? FitProgressLine(parts, columns)
                         : FirstColumns(parts.stage, columns);
  Put(out_, "\r" + line + "\x1b[K");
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
