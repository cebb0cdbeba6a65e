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

// "0:07": minutes and seconds, rounded up.
std::string MinutesSeconds(double seconds);

// The columns a UTF-8 text takes on a terminal (one a character).
size_t TextColumns(const std::string& text);

// The progress line's parts, and the line made of as many as fit in `columns`: the time left
// goes first, then the rate, the byte counts and the bar; the stage's name is cut last.
struct ProgressParts {
  std::string stage;
  bool withBar = false;
  int percent = 0;
  std::string bytes, rate, left;
};
std::string FitProgressLine(const ProgressParts& parts, size_t columns);

class TerminalDisplay final : public JobReporter, public LineTraceSink {
 public:
  // `out` receives the display; `interactive` draws one rewritten progress line; `quiet`
  // shows no stage and no progress (warnings still).
  TerminalDisplay(std::FILE* out, bool interactive, bool quiet = false);

  // Where the interactive line learns the terminal's width before each redraw (0: unknown,
  // taken as 80 columns).
  void SetColumnsSource(int (*columns)()) { columns_ = columns; }
  ~TerminalDisplay() override;

  // Writes a timestamped hex line per transfer to `trace` (nullptr: no trace), each line
  // flushed as soon as it is written.
  void SetTrace(std::FILE* trace) { trace_ = trace; }

  // The stage before ends at 100 %: the job has moved on. Progress then counts the stage's
  // `bytes` (the image's or the file's bytes, not those on the line).
  void Stage(JobStage stage, uint32_t bytes) override;
  // Never goes back within a stage.
  void Progress(int percent) override;
  // Ends the progress line and prints "warning: TEXT".
  void Warning(const ImageWarning& warning) override;
  // Prints the file check's warnings before the erase and goes on.
  bool ConfirmWarnings(const std::vector<ImageWarning>& warnings) override;
  // Says which ranges the file covers and what becomes of the rest; keeps the request's choice.
  PartialImage ChoosePartialImage(const ImageCoverage& coverage, PartialImage requested) override;
  void OnBytes(LineDirection direction, const uint8_t* data, size_t count) override;

  // Ends the display: the last stage ends at 100 % when the job succeeded, and the progress
  // line is closed so that following output starts on a line of its own.
  void Finish(bool succeeded = false);

 private:
  void EndStage(bool complete);
  void Draw();
  void PrintPlain();
  void CloseLine();

  std::FILE* out_;
  std::FILE* trace_ = nullptr;
  int (*columns_)() = nullptr;
  bool interactive_;
  bool quiet_;
  mutable std::mutex mutex_;
  JobStage stage_ = JobStage::None;
  uint32_t stageBytes_ = 0;
  int percent_ = 0;
  int lastPrinted_ = -1;
  bool lineOpen_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point stageStart_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace ecu::cli
