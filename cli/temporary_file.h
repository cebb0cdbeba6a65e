// A file of the program's own in the system's temporary folder, removed when it goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/file_finding.h"

namespace ecu::cli {

class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // Writes `bytes` into a new file; false with Finding() when that failed.
  bool Write(const std::vector<uint8_t>& bytes);
  const std::string& Path() const { return path_; }
  const FileFinding& Finding() const { return finding_; }

 private:
  std::string path_;
  FileFinding finding_;
};

}  // namespace ecu::cli
