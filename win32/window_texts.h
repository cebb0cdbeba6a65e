// The texts the Win32 window shows that the core does not give it: captions, dialog titles
// and filters, and the result, identification and verification texts composed from a job's
// result (UTF-8). The Qt window shows the same texts.
#pragma once

#include <string>
#include <vector>

#include "job/job_request.h"
#include "link/port_list.h"

namespace ecu::win32 {

extern const char* const kWindowCaption;  // "Программатор ЭБУ"

// The result box's text for a job that did not succeed (or a stopped one).
std::string ResultText(const JobResult& result);
std::string IdentityText(const EcuIdentity& identity);
std::string VerificationText(const VerifyReport& report);
// The question before a write over the file check's warnings.
std::string WarningsQuestionText(const std::vector<std::string>& warnings);
// "USB 0403:6001, FTDI FT232R USB UART, серийный номер A50285BI".
std::string PortDescription(const PortDetails& port);

// The question when the window is closed during a job.
extern const char* const kCloseDuringJobQuestion;
extern const char* const kEepromMayBePartial;
// Why the window holds a shutdown of Windows back.
extern const char* const kShutdownDuringJob;
extern const char* const kWarningsOfTheFile;
std::string FileNameTooLongText(size_t length, size_t capacity);
extern const char* const kFileNameNotRepresentable;

}  // namespace ecu::win32
