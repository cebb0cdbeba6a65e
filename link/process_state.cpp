#include "link/process_state.h"

#include <mutex>
#include <vector>

namespace ecu {
namespace {

std::vector<ResetHook>& Hooks() {
  static std::vector<ResetHook> hooks;
  return hooks;
}

std::mutex& HooksMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

ProcessState& Process() {
  static ProcessState state;
  return state;
}

std::recursive_mutex& PortLock() {
  static std::recursive_mutex lock;
  return lock;
}

void ResetProcessState() {
  std::vector<ResetHook> hooks;
  {
    std::lock_guard<std::mutex> lock(HooksMutex());
    hooks = Hooks();
  }
  for (ResetHook hook : hooks) hook();
  std::lock_guard<std::recursive_mutex> lock(PortLock());
  Process() = ProcessState{};
}

void RegisterResetHook(ResetHook hook) {
  std::lock_guard<std::mutex> lock(HooksMutex());
  for (ResetHook h : Hooks()) {
    if (h == hook) return;
  }
  Hooks().push_back(hook);
}

}  // namespace ecu
