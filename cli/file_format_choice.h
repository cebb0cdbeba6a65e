// Which format the command line takes a file in: the one --format names, else what the file
// holds when its name says binary but its lines are records (a read saved with --format under
// any name comes back as it was saved), else the format its name gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_format.h"
#include "image/image_load.h"

namespace ecu::cli {

// "bin", "hex" or "srec"; nullopt for any other word.
std::optional<FileFormat> FileFormatFromWord(std::string_view word);

// Intel HEX or S-records when every line of the file is a record of that kind; None otherwise
// (a binary image, a file that cannot be read, an empty one).
FileFormat FormatOfContents(const std::string& path);

// The format a write, a verification or an EEPROM write takes `path` in; `sniffed` is set when
// the file's records, not its name, decided.
FileFormat ChooseFileFormat(const std::string& path, std::optional<FileFormat> named,
                            bool& sniffed);

// An ImageFormat value for a job's request (Intel HEX and S-records are both hex records).
uint8_t ImageFormatOf(FileFormat format);

// The EEPROM's image from a record file: the bytes from address 0 up to the last one the file
// gives. False with `finding` when the file is refused, when a byte lies at or beyond
// `eepromBytes` or when an address in between is missing.
bool EepromImageFromRecords(const std::string& path, uint32_t eepromBytes,
                            std::vector<uint8_t>& bytes, ImageLoad& load);

}  // namespace ecu::cli
