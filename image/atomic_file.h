// An output file that replaces its target only when it is complete.
//
// The data go into "<target>.partial" beside the target (or "<target>.partial.N" when that
// name is taken: no existing file is ever overwritten). Commit() puts them on the disk and
// renames the partial file over the target in one step. Without a commit the target stays as
// it was and the partial file keeps the data written so far under its telling name; a partial
// file that got no byte at all is removed.
#pragma once

#include <cstddef>
#include <string>

#include "image/file_finding.h"

namespace ecu {

class AtomicFile {
 public:
  explicit AtomicFile(std::string target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the partial file. False (see Error) when it cannot be created.
  bool Open();
  // Appends bytes. False (see Error) when they cannot all be written.
  bool Write(const void* data, size_t size);
  // Flushes the partial file to the disk and renames it over the target. False (see Error)
  // when that fails; the target is then untouched and the partial file stays.
  bool Commit();

  const std::string& Target() const { return target_; }
  // The name the data are written under until the commit.
  const std::string& PartialName() const { return partial_; }
  bool Committed() const { return committed_; }
  // What failed, with the system's reason: "cannot create x.bin.partial: Permission denied".
  const std::string& Error() const { return error_; }
  // The system's error number of the failure (errno), 0 when there is none.
  int ErrorCode() const { return errorCode_; }
  // The failure as facts: what failed, on which file, the system's reason.
  const FileFinding& Finding() const { return finding_; }

 private:
  bool Fail(FileIssue issue, const std::string& file, const std::string& what, int code);
  void Close();

  std::string target_;
  std::string partial_;
  int fd_ = -1;
  size_t written_ = 0;
  bool committed_ = false;
  std::string error_;
  int errorCode_ = 0;
  FileFinding finding_;
};

}  // namespace ecu
