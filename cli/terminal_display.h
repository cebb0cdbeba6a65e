// How the command-line tool shows a job: the stage and a progress line on a terminal, plain
// lines otherwise; and the optional wire trace.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "job/job_request.h"
#include "link/line_trace.h"

namespace ecu::cli {

class TerminalDisplay final : public JobReporter, public LineTraceSink {
 public:
  // `out` receives the display; `interactive` draws one rewritten progress line.
  TerminalDisplay(std::FILE* out, bool interactive);
  ~TerminalDisplay() override;

  // Writes a timestamped hex line per transfer to `trace` (nullptr: no trace), each line
  // flushed as soon as it is written.
  void SetTrace(std::FILE* trace) { trace_ = trace; }

  void Stage(JobStage stage, uint32_t bytes) override;
  void Progress(int percent) override;
  // Ends the progress line and prints "warning: TEXT".
  void Warning(const std::string& text) override;
  // Prints the file check's warnings before the erase and goes on.
  bool ConfirmWarnings(const std::vector<std::string>& warnings) override;
  void OnBytes(LineDirection direction, const uint8_t* data, size_t count) override;

  // Ends the progress line so that following output starts on a line of its own.
  void Finish();

  uint64_t BytesOnLine() const;

 private:
  void Draw();

  std::FILE* out_;
  std::FILE* trace_ = nullptr;
  bool interactive_;
  mutable std::mutex mutex_;
  std::string stage_;
  int percent_ = 0;
  int lastPrinted_ = -1;
  bool lineOpen_ = false;
  uint64_t bytes_ = 0;
  uint64_t stageStartBytes_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point stageStart_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace ecu::cli
