// How a transfer reports how far it has come: a percentage for whoever runs it.
#pragma once

#include <functional>

namespace ecu {

using ProgressFn = std::function<void(int percent)>;

inline void ReportProgress(const ProgressFn& progress, int percent) {
  if (progress) progress(percent);
}

// percent = done * 100 / total in floating point, truncated; a total of 0 shows 100 (an empty
// file has nothing left to do).
inline void ReportProgressRatio(const ProgressFn& progress, float done, float total) {
  if (total == 0.0f) {
    ReportProgress(progress, 100);
    return;
  }
  ReportProgress(progress, static_cast<int>(done * 100.0f / total));
}

}  // namespace ecu
