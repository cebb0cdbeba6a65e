#include "link/console.h"

#include <atomic>

namespace ecu {
namespace {
std::atomic<ConsoleSink*> g_sink{nullptr};
}

void InstallConsoleSink(ConsoleSink* sink) { g_sink.store(sink); }

void ShowStatusText(const std::string& text) {
  if (ConsoleSink* s = g_sink.load()) s->StatusText(text);
}

void ShowProgress(int percent) {
  if (ConsoleSink* s = g_sink.load()) s->Progress(percent);
}

void ShowProgressRatio(float done, float total) {
  // An empty file has nothing left to do: it is complete.
  if (total == 0.0f) {
    ShowProgress(100);
    return;
  }
  ShowProgress(static_cast<int>(done * 100.0f / total));
}

void EnableJobButtons(bool enabled) {
  if (ConsoleSink* s = g_sink.load()) s->JobButtons(enabled);
}

}  // namespace ecu
