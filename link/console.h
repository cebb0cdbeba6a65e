// How a running job reports to its front end. The front end installs a ConsoleSink;
// with none installed the reports go nowhere.
#pragma once

#include <string>

namespace ecu {

class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void StatusText(const std::string& text) = 0;  // UTF-8
  virtual void Progress(int percent) = 0;
  virtual void JobButtons(bool enabled) = 0;
};

// Installs the sink for the whole process (nullptr removes it). The sink must outlive its use.
void InstallConsoleSink(ConsoleSink* sink);

void ShowStatusText(const std::string& text);
void ShowProgress(int percent);
// percent = done * 100 / total in floating point, truncated; a total of 0 shows 100.
void ShowProgressRatio(float done, float total);
void EnableJobButtons(bool enabled);

}  // namespace ecu
