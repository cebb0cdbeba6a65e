#include "cli/read_conversion.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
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
                 FileFinding& finding) {
  std::ifstream in(fs::path(binary), std::ios::binary);
  if (!in.is_open()) {
    finding.issue = FileIssue::CannotRead;
    finding.file = binary;
    finding.text = std::strerror(errno);
    return false;
  }
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (!SaveMemoryFile(target, format, data.data(), data.size(), finding)) return false;
  std::error_code ec;
  fs::remove(fs::path(binary), ec);
  return true;
}

void KeepPartialAs(JobResult& result, const std::string& name, SaveFormat format) {
  FileFinding finding;
  if (!ConvertRead(result.partialFile, name, format, finding)) return;
  result.partialFile = name;
}

JobResult CheckOutputFolder(const std::string& target) {
  JobResult result;
  fs::path folder = fs::path(target).parent_path();
  if (folder.empty()) folder = ".";
  const fs::path probe = folder / fmt::format(".ecuprog-check-{:08x}", std::random_device{}());
  std::ofstream file(probe, std::ios::binary);
  if (file.is_open()) {
    file.close();
    std::error_code ec;
    fs::remove(probe, ec);
    return result;
  }
  result.status = StatusFileOpenError;
  result.fileFinding.issue = FileIssue::CannotCreate;
  result.fileFinding.file = target;
  result.fileFinding.text = std::strerror(errno);
  return result;
}

uint64_t FileBytes(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(fs::path(path), ec);
  return ec ? 0 : size;
}

}  // namespace ecu::cli
