#include "image/atomic_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ecu {
namespace {

#ifdef _WIN32
int CreateExclusive(const std::string& name) {
  return ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long WriteSome(int fd, const char* data, size_t size) {
  const unsigned n = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
  return ::_write(fd, data, n);
}
int SyncFile(int fd) { return ::_commit(fd); }
int CloseFile(int fd) { return ::_close(fd); }
// Replaces an existing target in one step.
bool RenameOver(const std::string& from, const std::string& to, int& code) {
  if (::MoveFileExA(from.c_str(), to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  code = static_cast<int>(::GetLastError());
  return false;
}
std::string Reason(int code, bool system) {
  if (!system) return std::strerror(code);
  char text[256] = {};
  ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string reason(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return reason;
}
#else
int CreateExclusive(const std::string& name) {
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long WriteSome(int fd, const char* data, size_t size) { return ::write(fd, data, size); }
int SyncFile(int fd) { return ::fsync(fd); }
int CloseFile(int fd) { return ::close(fd); }
bool RenameOver(const std::string& from, const std::string& to, int& code) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  code = errno;
  return false;
}
std::string Reason(int code, bool) { return std::strerror(code); }
#endif

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {}

AtomicFile::~AtomicFile() {
  Close();
  if (!committed_ && !partial_.empty() && written_ == 0) std::remove(partial_.c_str());
}

bool AtomicFile::Fail(FileIssue issue, const std::string& file, const std::string& what,
                      int code) {
  errorCode_ = code;
  error_ = what + ": " + Reason(code, false);
  finding_ = FileFinding{};
  finding_.issue = issue;
  finding_.file = file;
  finding_.text = Reason(code, false);
  return false;
}

void AtomicFile::Close() {
  if (fd_ >= 0) CloseFile(fd_);
  fd_ = -1;
}

bool AtomicFile::Open() {
  if (fd_ >= 0) return true;
  for (int n = 0; n < 100; ++n) {
    std::string name = target_ + ".partial";
    if (n > 0) {
      name += '.';
      name += std::to_string(n);
    }
    fd_ = CreateExclusive(name);
    if (fd_ >= 0) {
      partial_ = name;
      return true;
    }
    if (errno != EEXIST) return Fail(FileIssue::CannotCreate, name, "cannot create " + name, errno);
  }
  return Fail(FileIssue::CannotCreate, target_ + ".partial", "cannot create " + target_ + ".partial",
              EEXIST);
}

bool AtomicFile::Write(const void* data, size_t size) {
  if (fd_ < 0) {
    return Fail(FileIssue::CannotWrite, target_, "cannot write " + target_ + ": the file is not open",
                EBADF);
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const long n = WriteSome(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return Fail(FileIssue::CannotWrite, partial_, "cannot write " + partial_,
                  n < 0 ? errno : ENOSPC);
    }
    p += n;
    size -= static_cast<size_t>(n);
    written_ += static_cast<size_t>(n);
  }
  return true;
}

bool AtomicFile::Commit() {
  if (committed_) return true;
  if (fd_ < 0) {
    return Fail(FileIssue::CannotWrite, target_, "cannot finish " + target_ + ": the file is not open",
                EBADF);
  }
  if (SyncFile(fd_) != 0) {
    return Fail(FileIssue::CannotWrite, partial_, "cannot write " + partial_ + " to the disk", errno);
  }
  const int closed = CloseFile(fd_);
  fd_ = -1;
  if (closed != 0) {
    return Fail(FileIssue::CannotWrite, partial_, "cannot write " + partial_ + " to the disk", errno);
  }
  int code = 0;
  if (!RenameOver(partial_, target_, code)) {
#ifdef _WIN32
    errorCode_ = code;
    error_ = "cannot replace " + target_ + " with " + partial_ + ": " + Reason(code, true);
    finding_ = FileFinding{};
    finding_.issue = FileIssue::CannotReplace;
    finding_.file = target_;
    finding_.other = partial_;
    finding_.text = Reason(code, true);
    return false;
#else
    Fail(FileIssue::CannotReplace, target_, "cannot replace " + target_ + " with " + partial_, code);
    finding_.other = partial_;
    return false;
#endif
  }
  committed_ = true;
  return true;
}

}  // namespace ecu
