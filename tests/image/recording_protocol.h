// Test doubles for the file operations: a protocol whose WriteMemory stores into a 16 MiB
// memory (page from AddressPage, 16 address bits from the call) and whose ReadMemory serves a
// pattern, recording every call; a console sink recording the progress shown; temporary files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "link/abort.h"
#include "link/console.h"
#include "link/process_state.h"
#include "link/protocol.h"

namespace ecu::test {

using Bytes = std::vector<uint8_t>;

struct WriteCall {
  uint8_t page;
  uint32_t address;
  Bytes data;
  bool operator==(const WriteCall&) const = default;
};

class RecordingProtocol : public TProtocol {
 public:
  RecordingProtocol() : memory(1u << 24, 0xFF), written(1u << 24, 0) {}

  int32_t WriteMemory(uint32_t address, const uint8_t* data, uint8_t count) override {
    const uint8_t page = Process().AddressPage;
    writes.push_back({page, address, Bytes(data, data + count)});
    if (failWriteAt != 0 && writes.size() == failWriteAt) return SetStatus(failStatus);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t at = (uint32_t{page} << 16) | ((address + i) & 0xFFFF);
      memory[at] = data[i];
      ++written[at];
    }
    return SetStatus(StatusOk);
  }

  int32_t ReadMemory(uint32_t address, uint8_t* buffer, uint8_t count) override {
    reads.push_back({address, count});
    if (failReadAt != 0 && reads.size() == failReadAt) return SetStatus(failStatus);
    for (uint8_t i = 0; i < count; ++i) buffer[i] = PatternAt(address + i);
    return SetStatus(StatusOk);
  }

  uint8_t MaxWriteCount() const override { return maxWrite; }

  static uint8_t PatternAt(uint32_t address) {
    return static_cast<uint8_t>((address * 7) ^ (address >> 8));
  }

  std::vector<uint8_t> memory;
  std::vector<uint8_t> written;  // how many times each address was written
  std::vector<WriteCall> writes;
  std::vector<std::pair<uint32_t, uint8_t>> reads;
  size_t failWriteAt = 0;  // 1-based call that fails; 0 never
  size_t failReadAt = 0;
  int32_t failStatus = StatusTimeout;
  uint8_t maxWrite = 255;
};

class ProgressRecorder : public ConsoleSink {
 public:
  ProgressRecorder() { InstallConsoleSink(this); }
  ~ProgressRecorder() override { InstallConsoleSink(nullptr); }
  void StatusText(const std::string&) override {}
  void Progress(int percent) override { shown.push_back(percent); }
  void JobButtons(bool) override {}
  std::vector<int> shown;
};

// A fresh directory per test, removed afterwards, and a clean process state.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    CurrentThreadAbortTarget().Clear();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("ecuprog-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
           std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    ResetProcessState();
    CurrentThreadAbortTarget().Clear();
    std::filesystem::remove_all(dir);
  }

  std::string WriteFile(const std::string& name, const Bytes& content) const {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    return path;
  }
  std::string WriteText(const std::string& name, const std::string& text) const {
    return WriteFile(name, Bytes(text.begin(), text.end()));
  }
  static Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static Bytes Sequence(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
  }

  std::filesystem::path dir;
};

}  // namespace ecu::test
