// The process-wide link state that the protocols, the file operations and the job share.
// One instance; ResetProcessState() puts everything back to its start-up values (tests use it).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "link/serial_port.h"

namespace ecu {

struct TPortSettings {
  uint8_t PortIndex = 0;
  uint8_t Parity = 0;
  uint8_t StopBits = 0;
  uint8_t DataBits = 0;
  uint32_t BaudRate = 0;
};

struct ProcessState {
  int32_t ProtocolStatus = 0;
  std::unique_ptr<TSerialPort32> ActivePort;
  uint32_t LinkTimeout = 300;
  TPortSettings PortSettings{};
  uint8_t EchoEnabled = 0;
  uint8_t TransferAttempts = 1;
  uint8_t MemorySpace = 0;
  uint8_t AddressPage = 0;
  uint8_t LoadBlockSize = 16;
  uint8_t ImageFormat = 0;
};

ProcessState& Process();

// Held while the active port is created, replaced or destroyed, and by anything that touches
// the port from another thread (the flash protocol's DTR release timer), so the port never
// goes away under a user.
std::recursive_mutex& PortLock();

// Closes the port and restores every value above to its start-up value.
void ResetProcessState();

// Hooks that other modules register to reset their own process-wide state with it.
using ResetHook = void (*)();
void RegisterResetHook(ResetHook hook);

}  // namespace ecu
