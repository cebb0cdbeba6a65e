// Saving memory read from the ECU as a file: a binary image, Intel HEX or Motorola S-records.
// The file replaces its target only when it is complete (image/atomic_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/file_finding.h"

namespace ecu {

enum class SaveFormat { Binary, IntelHex, SRecord };

// The format a read saves by the file's name: the rule of FileFormatFromName, which the
// write and the verification take the file back by; a name it finds nothing in saves a binary
// image.
SaveFormat SaveFormatFromName(std::string_view name);
// "bin", "hex" or "srec"; nullopt for anything else.
std::optional<SaveFormat> SaveFormatFromWord(std::string_view word);
// "binary", "Intel HEX", "S-records".
const char* SaveFormatName(SaveFormat format);

// Bytes per data record of the text formats.
constexpr size_t kRecordBytes = 16;

// `size` bytes from address `base` as Intel HEX: data records, with extended linear address
// records (type 04) only where an address passes 0xFFFF, and the end-of-file record.
std::string IntelHexText(const uint8_t* data, size_t size, uint32_t base = 0);
// The same as S-records: an S0 header, S1 data records (S2 where an address passes 0xFFFF)
// and the matching end record (S9 or S8).
std::string SRecordText(const uint8_t* data, size_t size, uint32_t base = 0);

// Writes the bytes to `target` in `format` through a partial file renamed over the target
// once complete. False with `finding` (which file, the system's reason) when that fails; the
// target is then as it was.
bool SaveMemoryFile(const std::string& target, SaveFormat format, const uint8_t* data,
                    size_t size, FileFinding& finding);

}  // namespace ecu
