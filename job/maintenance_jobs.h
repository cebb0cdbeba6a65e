// Jobs beyond Read ECU and Write ECU, over the same bootstrap start: the serial EEPROM, the
// flash test and the balancing checksum byte.
#pragma once

#include <cstdint>

#include "job/job.h"

namespace ecu {

// Reads the whole EEPROM of the request's model into request.file, which is replaced only
// when every byte came in (result.partialFile names the data of a failed read).
void RunEepromRead(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                   JobReporter& reporter, const StopCheck& stop, JobResult& result);
// Writes request.file (a binary image no larger than the EEPROM, checked before anything is
// sent: a refusal names the file in result.fileProblem and result.fileFinding) into the EEPROM
// from address 0.
void RunEepromWrite(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                    JobReporter& reporter, JobResult& result);
// The same after the check, for a file of `size` bytes; with request.backupFolder the EEPROM
// is saved there first (`backup` says how).
Status WriteEeprom(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                   JobReporter& reporter, uint32_t size, std::optional<BackupOutcome>& backup);
// Erases the flash and programs and verifies every byte with the test pattern, where the
// model's bootstrap serves it (else 39 before anything is sent). The flash holds the test
// pattern afterwards.
Status RunFlashTest(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                    JobReporter& reporter, FlashState& state);
// Programs the byte at request.checksumAddress that makes the 8-bit sum of the whole chip 0,
// where the model's bootstrap serves it (else 39 before anything is sent). The byte there is
// read first: one that is not 0xFF is left as it is (264). result.checksum tells the byte
// before, the byte written and the chip's sum afterwards.
void RunWriteChecksum(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                      JobReporter& reporter, JobResult& result);

}  // namespace ecu
