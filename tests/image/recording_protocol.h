// Test doubles for the file operations: a protocol whose WriteMemory stores into a 16 MiB
// memory (page from bits 16..23 of the address, 16 address bits) and whose ReadMemory serves a
// pattern, recording every call; a recorder of the progress shown; temporary files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "link/abort.h"
#include "link/link.h"
#include "link/progress.h"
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
  explicit RecordingProtocol(Link& link)
      : TProtocol(link), memory(1u << 24, 0xFF), written(1u << 24, 0) {}

  Status WriteMemory(MemorySpace space, uint32_t address, const uint8_t* data,
                     uint8_t count) override {
    const uint8_t page = PageOf(address);
    spaces.push_back(space);
    writes.push_back({page, address & 0xFFFF, Bytes(data, data + count)});
    if (failWriteAt != 0 && writes.size() == failWriteAt) return failStatus;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t at = (uint32_t{page} << 16) | ((address + i) & 0xFFFF);
      memory[at] = data[i];
      ++written[at];
    }
    return StatusOk;
  }

  Status ReadMemory(MemorySpace space, uint32_t address, uint8_t* buffer,
                    uint8_t count) override {
    spaces.push_back(space);
    reads.push_back({address, count});
    if (failReadAt != 0 && reads.size() == failReadAt) return failStatus;
    for (uint8_t i = 0; i < count; ++i) buffer[i] = PatternAt(address + i);
    return StatusOk;
  }

  uint8_t MaxWriteCount(MemorySpace) const override { return maxWrite; }

  static uint8_t PatternAt(uint32_t address) {
    return static_cast<uint8_t>((address * 7) ^ (address >> 8));
  }

  std::vector<uint8_t> memory;
  std::vector<uint8_t> written;  // how many times each address was written
  std::vector<WriteCall> writes;
  std::vector<std::pair<uint32_t, uint8_t>> reads;
  std::vector<MemorySpace> spaces;  // the space of every call
  size_t failWriteAt = 0;  // 1-based call that fails; 0 never
  size_t failReadAt = 0;
  Status failStatus = StatusTimeout;
  uint8_t maxWrite = 255;
};

struct ProgressRecorder {
  ProgressFn Fn() {
    return [this](int percent) { shown.push_back(percent); };
  }
  std::vector<int> shown;
};

// A fresh directory per test, removed afterwards, and a link (never opened) whose abort token
// the file operations look at.
class FileTest : public ::testing::Test {
 protected:
  FileTest() { link.SetAbortToken(&abort); }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("ecuprog-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
           std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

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
  AbortToken abort;
  Link link;
};

}  // namespace ecu::test
