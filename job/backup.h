// The backup before Write ECU erases, and the check that spares a write the flash already
// holds. The flash's content is known by its checks (content_checks.h): asked of the boot
// program, or read when the boot program cannot compute them (before version 5). A content
// that neither a backup in the folder nor an image this tool wrote there holds is read (the
// streaming read, checked piece by piece) and saved as "<model>-<date>-<time>-<crc>.bin".
// The folder also keeps "written-images.txt": one line of checks for every image this tool
// wrote, so that the next write to that ECU needs no backup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/image_load.h"
#include "job/content_checks.h"
#include "job/fast_transfer.h"
#include "job/job_request.h"

namespace ecu {

class TFlashPro;

// $XDG_DATA_HOME/ecuprog/backups (default ~/.local/share/ecuprog/backups) on Linux,
// %LOCALAPPDATA%\ecuprog\backups on Windows; empty when the environment names no home.
std::filesystem::path DefaultBackupFolder();

// "<model>-<YYYYMMDD>-<HHMMSS>-<crc>.bin": the model's command-line name, the local time, and
// the CRC-32 of the 64 KiB in 8 lower-case hex digits.
std::string BackupFileName(EcuModel model, std::time_t when, uint32_t crc);

// The backup in `folder` (a regular .bin file of 64 KiB) whose content has `checks`, if any.
std::optional<std::filesystem::path> FindBackup(const std::filesystem::path& folder,
                                                const ContentChecks& checks);
// Whether the folder's index records this tool writing an image of `checks`; `crc`, when given,
// gets that image's CRC-16 where its line holds one (lines of older versions do not).
bool WrittenByThisTool(const std::filesystem::path& folder, const ContentChecks& checks,
                       std::optional<uint16_t>* crc = nullptr);
// Adds an image of `checks` and CRC-16 `crc` to the folder's index: a line of its checks, then
// "crc16=" and 4 hex digits, the model, the local time and the file, separated by tabs. False
// when it cannot be written.
bool NoteWrittenImage(const std::filesystem::path& folder, const ContentChecks& checks,
                      uint16_t crc, EcuModel model, const std::string& file);

// Write ECU's step before the erase. With the image's content equal to the flash's (and
// neither request.force nor the reporter asking to write all the same) it sets
// result.alreadyWritten: the job then ends without erasing. Else, with a backup folder, it makes
// sure the flash's content is kept (result.backup says how); a backup that cannot be read or
// saved gives StatusBackupFailed. A failing exchange gives its status; 42 on a stop request.
// `flashRead`: the 64 KiB the job read from the flash before (each piece checked as the backup's
// read checks it), or null; a backup is saved from them, without reading again, when their
// checks are the flash's. Where the step holds 64 KiB known to be the flash's (read, a backup
// with the flash's checks, or the image the checks matched) and result.flashCrcBefore is empty,
// it fills it with their CRC.
Status BeforeFlashWrite(TFlashPro& flash, const FastCommands& fast, const JobRequest& request,
                        const Image& image, const std::vector<uint8_t>* flashRead,
                        JobReporter& reporter, const StopCheck& stop, JobResult& result);

// The EEPROM write's step before it sends a byte: with a backup folder the EEPROM is read and
// saved as "<model>-eeprom-<date>-<time>-<crc>.bin", unless a backup there holds the same bytes
// (`backup` says how). StatusBackupFailed when it cannot be read or saved; 42 on a stop request.
Status BackupEeprom(TFlashPro& flash, const JobRequest& request, JobReporter& reporter,
                    std::optional<BackupOutcome>& backup);

// After Write ECU programmed the image: notes it in the backup folder's index (nothing without a
// folder; a failure to note it costs only a backup next time).
void AfterFlashWrite(const JobRequest& request, const Image& image);

}  // namespace ecu
