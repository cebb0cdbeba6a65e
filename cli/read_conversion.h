// Saving a read as Intel HEX or S-records: the job reads into a binary file beside the target,
// which is converted into the target once every byte came in. The target is replaced only by
// a complete file; the binary read stays when the conversion fails.
#pragma once

#include <string>

#include "image/record_file.h"

namespace ecu::cli {

// "<target>.read" or "<target>.read-N": a name beside the target that no file has, nor its
// partial file.
std::string BinaryReadName(const std::string& target);

// Writes the bytes of `binary` into `target` in `format` and removes `binary`. False with
// `error` when that failed; `binary` then stays.
bool ConvertRead(const std::string& binary, const std::string& target, SaveFormat format,
                 std::string& error);

}  // namespace ecu::cli
