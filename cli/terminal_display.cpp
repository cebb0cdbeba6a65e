#include "cli/terminal_display.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/quiet_output.h"

namespace ecu::cli {

using Clock = std::chrono::steady_clock;

TerminalDisplay::TerminalDisplay(std::FILE* out, bool interactive)
    : out_(out), interactive_(interactive), start_(Clock::now()), stageStart_(start_) {}

TerminalDisplay::~TerminalDisplay() { Finish(); }

void TerminalDisplay::Stage(JobStage stage, uint32_t bytes) {
  (void)bytes;
  const std::string text = StageText(stage);
  std::lock_guard<std::mutex> lock(mutex_);
  if (text == stage_) return;
  if (lineOpen_) {
    Put(out_, "\n");
    lineOpen_ = false;
  }
  stage_ = text;
  stageStart_ = Clock::now();
  stageStartBytes_ = bytes_;
  lastPrinted_ = -1;
  if (text.empty()) return;
  if (interactive_) {
    Draw();
  } else {
    Say(out_, "{}\n", text);
    Flush(out_);
  }
}

void TerminalDisplay::Progress(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  percent_ = percent;
  if (stage_.empty()) return;
  if (interactive_) {
    // Redraw at most every 100 ms, and always at the ends.
    const auto now = Clock::now();
    if (percent == 0 || percent == 100 || now - lastDraw_ > std::chrono::milliseconds(100)) Draw();
  } else if (percent / 10 != lastPrinted_ / 10 || lastPrinted_ < 0) {
    if (percent > 0) {
      Say(out_, "  {}%\n", percent);
      Flush(out_);
    }
    lastPrinted_ = percent;
  }
}

void TerminalDisplay::Warning(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lineOpen_) {
    Put(out_, "\n");
    lineOpen_ = false;
  }
  Say(out_, "warning: {}\n", text);
  Flush(out_);
}

bool TerminalDisplay::ConfirmWarnings(const std::vector<std::string>& warnings) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lineOpen_) {
    Put(out_, "\n");
    lineOpen_ = false;
  }
  Say(out_, "The file check found {} warning{}; the flash is erased and programmed anyway:\n",
      warnings.size(), warnings.size() == 1 ? "" : "s");
  for (const std::string& w : warnings) Say(out_, "warning: {}\n", w);
  Flush(out_);
  return true;
}

void TerminalDisplay::Draw() {
  constexpr int kWidth = 30;
  const int filled = std::clamp(percent_, 0, 100) * kWidth / 100;
  const double seconds =
      std::chrono::duration<double>(Clock::now() - stageStart_).count();
  const uint64_t bytes = bytes_ - stageStartBytes_;
  const double rate = seconds > 0.05 ? static_cast<double>(bytes) / seconds : 0.0;
  Say(out_, "\r{} [{}{}] {:3}%  {:.1f} KiB  {:.1f} KiB/s\x1b[K", stage_,
             std::string(static_cast<size_t>(filled), '#'),
             std::string(static_cast<size_t>(kWidth - filled), ' '), percent_,
             static_cast<double>(bytes) / 1024.0, rate / 1024.0);
  Flush(out_);
  lineOpen_ = true;
  lastDraw_ = Clock::now();
}

void TerminalDisplay::OnBytes(LineDirection direction, const uint8_t* data, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_ += count;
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

void TerminalDisplay::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lineOpen_) {
    Put(out_, "\n");
    lineOpen_ = false;
  }
  Flush(out_);
  if (trace_) std::fflush(trace_);
}

uint64_t TerminalDisplay::BytesOnLine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

}  // namespace ecu::cli
