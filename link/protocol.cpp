#include "link/protocol.h"

#include <mutex>
#include <new>
#include <vector>

#include "link/abort.h"
#include "link/port_table.h"

namespace ecu {
namespace {

std::mutex g_factoryMutex;
SerialDeviceFactory g_factory;

std::unique_ptr<SerialDevice> NewDevice() {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  return g_factory ? g_factory() : MakeNativeSerialDevice();
}

constexpr uint32_t kReadInterval = 200;
constexpr uint32_t kReadTotalMultiplier = 100;
constexpr uint32_t kWriteTotalMultiplier = 100;
constexpr uint32_t kSliceMs = 1000;

}  // namespace

void SetSerialDeviceFactory(SerialDeviceFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = std::move(factory);
}

TProtocol::TProtocol() = default;

TProtocol::~TProtocol() {
  if (!closesPortOnDestruction_) return;
  std::lock_guard<std::recursive_mutex> lock(PortLock());
  Process().ActivePort.reset();
}

int32_t TProtocol::SetStatus(int32_t status) {
  Process().ProtocolStatus = status;
  return status;
}

int32_t TProtocol::Open(uint8_t portIndex, uint32_t baudRate, uint8_t parity, uint8_t stopBits,
                        uint8_t dataBits) {
  ProcessState& p = Process();
  if (portIndex < kFirstPortIndex || portIndex > kLastPortIndex) return SetStatus(StatusPortError);
  std::lock_guard<std::recursive_mutex> lock(PortLock());

  p.PortSettings.BaudRate = baudRate;
  p.PortSettings.Parity = parity;
  p.PortSettings.StopBits = stopBits;
  p.PortSettings.DataBits = dataBits;

  // The link's coding to the port's: parity 2 is mark parity (3), stop bits 1 is two (2).
  const uint8_t portParity = parity == 2 ? 3 : parity;
  const uint8_t portStopBits = stopBits == 1 ? 2 : stopBits;
  const std::string device = PortDeviceName(portIndex);

  if (p.ActivePort && portIndex == p.PortSettings.PortIndex) {
    p.ActivePort->Reconfigure(device, baudRate, dataBits, portParity, portStopBits);
  } else {
    p.ActivePort.reset();
    p.ActivePort.reset(new (std::nothrow)
                           TSerialPort32(device, baudRate, dataBits, portParity, portStopBits,
                                         NewDevice()));
    if (!p.ActivePort) return SetStatus(StatusPortError);
  }
  if (p.ActivePort->FailureCode != TSerialPort32::kUsable) {
    p.ActivePort.reset();
    return SetStatus(StatusPortError);
  }
  p.PortSettings.PortIndex = portIndex;

  // Discard whatever came in before, under a short time-out, then apply the link's own.
  const uint32_t kept = p.LinkTimeout;
  SetTimeout(10);
  uint32_t error = 0;
  (void)p.ActivePort->PurgeRxClear(error);
  SetTimeout(kept);
  return SetStatus(StatusOk);
}

int32_t TProtocol::Reopen() {
  const TPortSettings s = Process().PortSettings;
  return Open(s.PortIndex, s.BaudRate, s.Parity, s.StopBits, s.DataBits);
}

int32_t TProtocol::WriteMemory(uint32_t, const uint8_t*, uint8_t) {
  return SetStatus(StatusNotProvided);
}

int32_t TProtocol::ReadMemory(uint32_t, uint8_t*, uint8_t) { return SetStatus(StatusNotProvided); }

int32_t TProtocol::Execute(uint32_t) { return SetStatus(StatusNotProvided); }

int32_t TProtocol::Finish() { return SetStatus(StatusNotProvided); }

void TProtocol::SetTimeout(uint32_t ms) {
  ProcessState& p = Process();
  p.LinkTimeout = ms;
  if (p.ActivePort) {
    uint32_t error = 0;
    (void)p.ActivePort->SetTimeouts(kReadInterval, kReadTotalMultiplier, ms,
                                    kWriteTotalMultiplier, ms, error);
  }
}

int32_t TProtocol::EntryCheck() {
  ProcessState& p = Process();
  if (!p.ActivePort) return SetStatus(StatusPortError);
  if (p.ProtocolStatus == StatusPortError) return StatusPortError;
  return StatusOk;
}

uint32_t TProtocol::ReceiveSlices(uint8_t* buffer, uint32_t count, bool& aborted) {
  ProcessState& p = Process();
  aborted = false;
  uint32_t gathered = 0;
  auto readMissing = [&] {
    uint32_t got = 0;
    uint32_t error = 0;
    (void)p.ActivePort->Read(buffer + gathered, count - gathered, got, error);
    gathered += got;
  };

  const uint32_t timeout = p.LinkTimeout;
  const uint32_t slices = timeout / kSliceMs;
  if (slices == 0) {
    readMissing();
    return gathered;
  }
  // Long waits go in one-second slices so that an abort request is seen within a second.
  SetTimeout(kSliceMs);
  for (uint32_t i = 0; i < slices && gathered < count; ++i) {
    readMissing();
    if (TakeAbortRequest()) {
      aborted = true;
      SetTimeout(timeout);
      return gathered;
    }
  }
  if (gathered < count) readMissing();
  SetTimeout(timeout);
  return gathered;
}

int32_t TProtocol::ReceiveByte(uint8_t& out) {
  if (const int32_t s = EntryCheck(); s != StatusOk) return s;
  uint8_t byte = 0;
  bool aborted = false;
  const uint32_t got = ReceiveSlices(&byte, 1, aborted);
  if (aborted) return SetStatus(StatusAborted);
  out = byte;
  if (got == 1) {
    BytesReceived += 1;
    return SetStatus(StatusOk);
  }
  return SetStatus(StatusTimeout);
}

int32_t TProtocol::ReceiveBlock(uint8_t* buffer, uint32_t count) {
  if (const int32_t s = EntryCheck(); s != StatusOk) return s;
  bool aborted = false;
  const uint32_t got = ReceiveSlices(buffer, count, aborted);
  if (aborted) return SetStatus(StatusAborted);
  if (got == count) {
    BytesReceived += count;
    return SetStatus(StatusOk);
  }
  return SetStatus(StatusTimeout);
}

int32_t TProtocol::SendByte(uint8_t value) {
  if (const int32_t s = EntryCheck(); s != StatusOk) return s;
  ProcessState& p = Process();
  uint32_t written = 0;
  uint32_t error = 0;
  if (!p.ActivePort->Write(&value, 1, written, error) || written != 1) {
    return SetStatus(StatusWriteFailed);
  }
  BytesSent += 1;
  if (!p.EchoEnabled) return SetStatus(StatusOk);
  uint8_t echo = 0;
  if (ReceiveByte(echo) != StatusOk || echo != value) return SetStatus(StatusEchoError);
  return SetStatus(StatusOk);
}

int32_t TProtocol::SendBlock(const uint8_t* data, uint32_t count) {
  if (const int32_t s = EntryCheck(); s != StatusOk) return s;
  ProcessState& p = Process();
  uint32_t written = 0;
  uint32_t error = 0;
  if (!p.ActivePort->Write(data, count, written, error) || written < count) {
    return SetStatus(StatusWriteFailed);
  }
  BytesSent += count;
  if (!p.EchoEnabled) return SetStatus(StatusOk);

  std::vector<uint8_t> scratch;
  try {
    scratch.resize(static_cast<size_t>(count) + 10);
  } catch (const std::bad_alloc&) {
    return SetStatus(StatusWriteFailed);
  }
  // The wire time of count characters of 10 bits, plus 4 ms.
  const uint32_t baud = p.PortSettings.BaudRate ? p.PortSettings.BaudRate : 1;
  const auto echoTimeout = static_cast<uint32_t>(static_cast<double>(count) * 10000.0 / baud + 4.0);
  const uint32_t kept = p.LinkTimeout;
  SetTimeout(echoTimeout);
  const int32_t status = ReceiveBlock(scratch.data(), count);
  SetTimeout(kept);
  return SetStatus(status);
}

int32_t TProtocol::SendByteCheckReply(uint8_t value) {
  if (const int32_t s = SendByte(value); s != StatusOk) return s;
  uint8_t reply = 0;
  if (const int32_t s = ReceiveByte(reply); s != StatusOk) return s;
  return SetStatus(reply == value ? StatusOk : StatusReplyMismatch);
}

}  // namespace ecu
