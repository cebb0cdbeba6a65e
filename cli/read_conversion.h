// Saving a read as Intel HEX or S-records: the job reads into a binary file beside the target,
// which is converted into the target once every byte came in. The target is replaced only by
// a complete file; the binary read stays when the conversion fails. A read cut short keeps its
// bytes as <target>.partial in the target's format.
#pragma once

#include <cstdint>
#include <string>

#include "image/file_finding.h"
#include "image/record_file.h"
#include "job/job_request.h"

namespace ecu::cli {

// "<target>.read" or "<target>.read-N": a name beside the target that no file has, nor its
// partial file.
std::string BinaryReadName(const std::string& target);

// Writes the bytes of `binary` into `target` in `format` and removes `binary`. False with
// `finding` when that failed; `binary` then stays.
bool ConvertRead(const std::string& binary, const std::string& target, SaveFormat format,
                 FileFinding& finding);

// The partial binary file of a failed read saved as `name` in `format`; the result then names
// it. Where that fails, the binary partial file stays and the result keeps naming it.
void KeepPartialAs(JobResult& result, const std::string& name, SaveFormat format);

// Whether the folder of `target` takes a new file (a file is created there and removed): a
// failed result with the file's finding when it does not, StatusOk otherwise.
JobResult CheckOutputFolder(const std::string& target);

// The size of a file; 0 when it cannot be read.
uint64_t FileBytes(const std::string& path);

}  // namespace ecu::cli
