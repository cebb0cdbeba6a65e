// TProtocol: the base of both link protocols. Owns the one shared serial port and offers the
// byte and block primitives with time-outs, echo read-back and the abort check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/process_state.h"
#include "link/serial_device.h"
#include "link/status.h"

namespace ecu {

class TProtocol {
 public:
  TProtocol();
  virtual ~TProtocol();

  TProtocol(const TProtocol&) = delete;
  TProtocol& operator=(const TProtocol&) = delete;

  // Port index 1..4; parity and stop bits in the link's coding (parity 0 none, 2 mark;
  // stop bits 1 two).
  virtual int32_t Open(uint8_t portIndex, uint32_t baudRate, uint8_t parity, uint8_t stopBits,
                       uint8_t dataBits);
  virtual int32_t Reopen();
  virtual int32_t WriteMemory(uint32_t address, const uint8_t* data, uint8_t count);
  virtual int32_t ReadMemory(uint32_t address, uint8_t* buffer, uint8_t count);
  virtual int32_t Execute(uint32_t address);
  virtual int32_t Finish();
  virtual int32_t ProgramBinaryFile(const std::string& fileName, uint32_t baseAddress);
  virtual int32_t ProgramHexFile(const std::string& fileName);
  virtual int32_t ReadToFile(const std::string& fileName, uint32_t address, uint32_t count);
  virtual int32_t DumpToFile(const std::string& fileName, uint32_t address, uint32_t count);

  // The most data bytes one WriteMemory call may carry in the current memory space; the file
  // operations split longer records into writes of at most this size.
  virtual uint8_t MaxWriteCount() const { return 255; }

  int32_t ReceiveByte(uint8_t& out);
  int32_t ReceiveBlock(uint8_t* buffer, uint32_t count);
  int32_t SendByte(uint8_t value);
  int32_t SendBlock(const uint8_t* data, uint32_t count);
  int32_t SendByteCheckReply(uint8_t value);

  // Sets LinkTimeout and applies it to the open port.
  static void SetTimeout(uint32_t ms);

  uint32_t BytesSent = 0;
  uint32_t BytesReceived = 0;
  std::string Name = "          ";

 protected:
  // For objects that never use the line (e.g. one that only records what the file operations
  // would write): destroying them leaves the shared port open.
  struct OffLine {};
  explicit TProtocol(OffLine) : closesPortOnDestruction_(false) {}

  static int32_t SetStatus(int32_t status);

 private:
  // Status 6 when there is no port or status 6 is in force; else 0.
  static int32_t EntryCheck();
  // The receive loop shared by ReceiveByte and ReceiveBlock; returns the bytes gathered.
  uint32_t ReceiveSlices(uint8_t* buffer, uint32_t count, bool& aborted);

  bool closesPortOnDestruction_ = true;
};

// Where Open gets the OS layer of a new port; by default the native back end.
// Tests install a factory that hands out fakes. An empty function restores the default.
using SerialDeviceFactory = std::function<std::unique_ptr<SerialDevice>()>;
void SetSerialDeviceFactory(SerialDeviceFactory factory);

}  // namespace ecu
