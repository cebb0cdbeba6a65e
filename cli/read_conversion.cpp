#include "cli/read_conversion.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace ecu::cli {
namespace fs = std::filesystem;
namespace {

bool Taken(const std::string& name) {
  std::error_code ec;
  return fs::exists(fs::path(name), ec) || fs::exists(fs::path(name + ".partial"), ec) || ec;
}

}  // namespace

std::string BinaryReadName(const std::string& target) {
  std::string name = target + ".read";
  for (int n = 2; Taken(name) && n < 10000; ++n) name = fmt::format("{}.read-{}", target, n);
  return name;
}

bool ConvertRead(const std::string& binary, const std::string& target, SaveFormat format,
                 std::string& error) {
  std::ifstream in(fs::path(binary), std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (!in.is_open()) {
    error = fmt::format("cannot read {}", binary);
    return false;
  }
  if (!SaveMemoryFile(target, format, data.data(), data.size(), error)) return false;
  std::error_code ec;
  fs::remove(fs::path(binary), ec);
  return true;
}

}  // namespace ecu::cli
