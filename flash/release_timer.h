// The DTR release timer of the Flash protocol (one per process).
//
// A one-shot timer served by a thread of its own. When it expires it takes the line lock,
// which every Flash exchange holds from its DTR step to its end, so its callback never runs in
// the middle of an exchange. An exchange that ends while the timer is pending starts the
// countdown again, so DTR drops only once the line has been idle for the whole hold time.
#pragma once

#include <cstdint>
#include <mutex>

namespace ecu {

using ReleaseCallbackFn = void (*)();

// The lock held by every Flash exchange and by the release timer while it runs its callback:
// the link's port lock, which is also held wherever the active port is replaced or destroyed.
std::recursive_mutex& LineLock();

// The id of the pending release timer; 0 when none is pending.
uint32_t ReleaseTimerId();
// The callback that the pending (or last) release timer runs; nullptr when none.
ReleaseCallbackFn ReleaseCallback();

// Stores the callback and starts a one-shot timer of delayMs; a pending timer is replaced.
void StartReleaseTimer(uint32_t delayMs, ReleaseCallbackFn callback);
// Stops a pending timer without running its callback.
void StopReleaseTimer();
// Starts the countdown of a pending timer again from now, with its own delay.
void RestartReleaseTimer();

// The release callback: ClearDtr on the active port, if there is one (under the line lock).
void DropDtr();

}  // namespace ecu
