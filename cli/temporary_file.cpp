#include "cli/temporary_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace ecu::cli {
namespace fs = std::filesystem;

TemporaryFile::~TemporaryFile() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(fs::path(path_), ec);
}

bool TemporaryFile::Write(const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  path_ = (folder / fmt::format("ecuprog-eeprom-{:08x}.bin", std::random_device{}()))
              .string();
  std::ofstream out(fs::path(path_), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (ec || !out) {
    finding_.issue = FileIssue::CannotCreate;
    finding_.file = path_;
    finding_.text = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace ecu::cli
