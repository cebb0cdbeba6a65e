// A test peer on the far end of a pseudo-terminal: the host code under test opens the slave
// path as its serial port; the peer reads what the host sends and answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ecu::test {

class PtyPeer {
 public:
  // Called on the peer's thread for every byte the host sent; returns the bytes to answer
  // (after the echo, when echo is on).
  using Responder = std::function<std::vector<uint8_t>(uint8_t byte)>;

  PtyPeer();
  ~PtyPeer();

  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& SlavePath() const { return slavePath_; }

  // The adapter's echo: every byte the host sends comes straight back. On by default.
  void SetEcho(bool on);
  void SetResponder(Responder responder);

  // Sends bytes to the host now.
  void Send(const std::vector<uint8_t>& bytes);

  // Everything the host sent so far, and clearing it.
  std::vector<uint8_t> Received() const;
  void ClearReceived();

  // Waits until the host has sent at least `count` bytes in all; false on time-out.
  bool WaitForReceived(size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Run();

  int master_ = -1;
  int slaveKeepOpen_ = -1;
  std::string slavePath_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<uint8_t> received_;
  bool echo_ = true;
  Responder responder_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ecu::test
