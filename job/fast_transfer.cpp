#include "job/fast_transfer.h"

#include <algorithm>
#include <bit>

#include "flash/fast_commands.h"
#include "flash/rate_switch.h"
#include "flash/flash_protocol.h"
#include "job/read_into_file.h"
#include "link/link.h"

namespace ecu {
namespace {

constexpr uint8_t kIdentifyAttempts = 3;
constexpr uint8_t kExchangeAttempts = 10;  // as the link's attempts for a classic block
constexpr uint32_t kReadPiece = 16384;
constexpr uint8_t kReadsPerPiece = 3;
constexpr uint8_t kClassicReadBlock = 16;
constexpr uint8_t kStreamFrame = kMaxStreamFrame;
constexpr uint32_t kVerifyPiece = 8192;
constexpr uint32_t kReadBackSpan = 256;  // a differing range this short is read back
constexpr uint8_t kReadBackBlock = 64;

// The fast commands wait for their replies as long as the classic ones of the same phase: the
// time-out the job set for it.
uint32_t PhaseTimeout(const TFlashPro& flash) { return flash.Timeout(); }

// Between two tries of an exchange: bytes of the failed one still on their way are dropped.
void LetLineFallQuiet(TFlashPro& flash) { (void)flash.GetLink().DrainUntilQuiet(50, 2000); }

Status RangeCrcTried(TFlashPro& flash, uint16_t first, uint16_t last, uint16_t& crc) {
  Status s = StatusOk;
  for (uint8_t attempt = 0; attempt < kExchangeAttempts; ++attempt) {
    s = RangeCrc(flash, first, last, PhaseTimeout(flash), crc);
    if (s == StatusOk || s == StatusAborted) return s;
    LetLineFallQuiet(flash);
  }
  return s;
}

// `n` bytes from `address`, by streaming read when served, else by classic reads.
Status ReadRange(TFlashPro& flash, const FastCommands& fast, uint32_t address, uint8_t* out,
                 uint32_t n, const StopCheck& stop,
                 const std::function<void(uint32_t)>& partial = {}) {
  if (fast.streamRead) {
    return StreamRead(flash, static_cast<uint16_t>(address),
                      static_cast<uint16_t>(address + n - 1), kStreamFrame, out,
                      kExchangeAttempts, PhaseTimeout(flash), partial, stop);
  }
  const uint8_t block = fast.rangeCrc ? kReadBackBlock : kClassicReadBlock;
  for (uint32_t done = 0; done < n;) {
    if (stop && stop()) return StatusAborted;
    const auto count = static_cast<uint8_t>(std::min<uint32_t>(block, n - done));
    if (const Status s =
            flash.ReadMemory(MemorySpace::Flash, (address + done) & 0xFFFFu, out + done, count);
        s != StatusOk) {
      return s;
    }
    done += count;
    if (partial) partial(done);
  }
  return StatusOk;
}

// Adds the comparison of `n` bytes read at `address` with the image to the report; `last` gets
// the highest differing address.
void Compare(const uint8_t* want, const uint8_t* got, uint32_t n, uint32_t address,
             VerifyReport& report, uint32_t& last) {
  for (uint32_t i = 0; i < n; ++i) {
    if (got[i] == want[i]) continue;
    if (report.bytesDiffering == 0) {
      report.firstAddress = static_cast<uint16_t>(address + i);
      report.expected = want[i];
      report.actual = got[i];
    }
    ++report.bytesDiffering;
    report.NoteDifference(address + i);
    report.bitsDiffering += static_cast<uint32_t>(std::popcount(static_cast<unsigned>(got[i] ^ want[i])));
    last = address + i;
  }
}

// `want` holds the image's `n` bytes from `address`, whose CRC on the ECU differs: halves it
// until the differing bytes are read back, lowest addresses first.
Status Narrow(TFlashPro& flash, const FastCommands& fast, uint32_t address, const uint8_t* want,
              uint32_t n, VerifyReport& report, uint32_t& last, const StopCheck& stop) {
  if (stop && stop()) return StatusAborted;
  if (n <= kReadBackSpan) {
    uint8_t got[kReadBackSpan];
    if (const Status s = ReadRange(flash, fast, address, got, n, stop); s != StatusOk) return s;
    Compare(want, got, n, address, report, last);
    return StatusOk;
  }
  const uint32_t halves[2] = {n / 2, n - n / 2};
  uint32_t offset = 0;
  for (const uint32_t half : halves) {
    uint16_t crc = 0;
    const auto first = static_cast<uint16_t>(address + offset);
    if (const Status s = RangeCrcTried(flash, first, static_cast<uint16_t>(first + half - 1), crc);
        s != StatusOk) {
      return s;
    }
    if (crc != Crc16Ccitt(want + offset, half)) {
      if (const Status s = Narrow(flash, fast, first, want + offset, half, report, last, stop);
          s != StatusOk) {
        return s;
      }
    }
    offset += half;
  }
  return StatusOk;
}

// The piece of `n` bytes from `address` whose CRC on the ECU differed from the image's. The
// differing bytes that narrowing finds go into the report. When it finds none, the flash read
// differently from one read to the next, and no read can be trusted to say what the chip holds:
// the piece is checked once more (its CRC, and narrowed again when that differs) to tell where,
// and reported as reading unstably, over the bytes the second look found differing or else over
// the whole piece. It is never taken as verified.
Status CheckDifferingPiece(TFlashPro& flash, const FastCommands& fast, uint32_t address,
                           const uint8_t* want, uint32_t n, VerifyReport& report,
                           const StopCheck& stop) {
  const uint32_t before = report.bytesDiffering;
  uint32_t last = 0;
  if (const Status s = Narrow(flash, fast, address, want, n, report, last, stop); s != StatusOk) {
    return s;
  }
  if (report.bytesDiffering > before) return StatusOk;
  uint32_t first = address;
  last = address + n - 1;
  uint16_t crc = 0;
  if (const Status s = RangeCrcTried(flash, static_cast<uint16_t>(address),
                                     static_cast<uint16_t>(address + n - 1), crc);
      s != StatusOk) {
    return s;
  }
  if (crc != Crc16Ccitt(want, n)) {
    VerifyReport again;
    uint32_t againLast = 0;
    if (const Status s = Narrow(flash, fast, address, want, n, again, againLast, stop);
        s != StatusOk) {
      return s;
    }
    if (again.bytesDiffering > 0) {
      first = again.firstAddress;
      last = againLast;
    }
  }
  if (!report.unstable) {
    report.unstable = true;
    report.unstableFirst = static_cast<uint16_t>(first);
    report.unstableLast = static_cast<uint16_t>(last);
  } else {
    report.unstableFirst = std::min(report.unstableFirst, static_cast<uint16_t>(first));
    report.unstableLast = std::max(report.unstableLast, static_cast<uint16_t>(last));
  }
  return StatusOk;
}

}  // namespace

FastCommands AskFastCommands(TFlashPro& flash) {
  FastCommands fast;
  BootIdentity identity;
  for (uint8_t attempt = 0; attempt < kIdentifyAttempts; ++attempt) {
    const Status s = Identify(flash, PhaseTimeout(flash), identity);
    if (s == StatusOk) {
      fast.rangeCrc = identity.Serves(CmdRangeCrc);
      fast.streamRead = identity.Serves(CmdStreamRead);
      fast.pipelinedWrite = identity.Serves(CmdPipelinedWrite);
      fast.eraseWithNotice = identity.Serves(CmdEraseWithNotice);
      fast.lineRate = identity.Serves(CmdLineRate);
      fast.identified = true;
      fast.manufacturer = identity.manufacturer;
      fast.device = identity.device;
      break;
    }
    if (s == StatusAborted) break;
    LetLineFallQuiet(flash);
  }
  return fast;
}

Status ReadFlashPiece(TFlashPro& flash, const FastCommands& fast, uint32_t address, uint8_t* out,
                      uint32_t n, const StopCheck& stop,
                      const std::function<void(uint32_t)>& partial, uint32_t& kept) {
  FastCommands reading = fast;
  reading.rangeCrc = false;  // the classic reads stay at 16 bytes
  uint32_t in = 0;
  const auto counted = [&](uint32_t done) {
    in = done;
    if (partial) partial(done);
  };
  Status s = StatusOk;
  for (uint8_t attempt = 0; attempt < kReadsPerPiece; ++attempt) {
    in = 0;
    s = ReadRange(flash, reading, address, out, n, stop, counted);
    if (s != StatusOk) {
      kept = in;  // what came in good frames before the failure: kept in the partial file
      return s;
    }
    if (!fast.rangeCrc) return s;
    // The boot program's CRC of the piece, read apart from the frames, is a second look at
    // the chip: a byte that did not read the same both times does not reach the file.
    uint16_t crc = 0;
    s = RangeCrcTried(flash, static_cast<uint16_t>(address),
                      static_cast<uint16_t>(address + n - 1), crc);
    if (s != StatusOk) {
      kept = n;  // read as a classic read is, only the CRC check could not be made
      return s;
    }
    if (crc == Crc16Ccitt(out, n)) return StatusOk;
    s = StatusChecksumError;
  }
  return s;
}

Status WholeFlashCrc(TFlashPro& flash, uint16_t& crc) {
  return RangeCrcTried(flash, 0x0000, 0xFFFF, crc);
}

Status ReadFlashChecked(TFlashPro& flash, const FastCommands& fast, uint8_t* out, uint32_t count,
                        const ProgressFn& progress, const StopCheck& stop) {
  const auto total = static_cast<float>(count);
  ReportProgressRatio(progress, 0, total);
  for (uint32_t done = 0; done < count;) {
    if (stop && stop()) return StatusAborted;
    const uint32_t n = std::min(kReadPiece, count - done);
    uint32_t kept = 0;
    const auto partial = [&](uint32_t in) {
      ReportProgressRatio(progress, static_cast<float>(done + in), total);
    };
    if (const Status s = ReadFlashPiece(flash, fast, done, out + done, n, stop, partial, kept);
        s != StatusOk) {
      return s;
    }
    done += n;
  }
  ReportProgressRatio(progress, 100, 100);
  return StatusOk;
}

Status ReadFlashIntoFile(TFlashPro& flash, const FastCommands& fast, const std::string& target,
                         uint32_t count, const ProgressFn& progress, const StopCheck& stop,
                         std::string& partialName, std::string& fileError,
                         FileFinding* fileFinding) {
  if (!fast.rangeCrc && !fast.streamRead) {
    return ReadIntoFile(flash, MemorySpace::Flash, target, 0, count, progress, stop, partialName,
                        fileError, fileFinding);
  }
  const PieceReader read = [&](uint32_t address, uint8_t* out, uint32_t n,
                               const std::function<void(uint32_t)>& partial, uint32_t& kept) {
    return ReadFlashPiece(flash, fast, address, out, n, stop, partial, kept);
  };
  return ReadIntoFileWith(read, kReadPiece, target, 0, count, progress, stop, partialName,
                          fileError, fileFinding);
}

bool WithinDataSpace(const std::vector<ImageWrite>& writes) {
  return std::all_of(writes.begin(), writes.end(), [](const ImageWrite& w) {
    return w.address + w.bytes.size() <= 0x10000u;
  });
}

bool CoversDataSpace(const std::vector<ImageWrite>& writes) {
  std::vector<bool> given(0x10000u);
  uint32_t count = 0;
  for (const ImageWrite& w : writes) {
    for (size_t i = 0; i < w.bytes.size(); ++i) {
      const uint64_t address = uint64_t{w.address} + i;
      if (address >= 0x10000u) return false;
      if (!given[address]) {
        given[address] = true;
        ++count;
      }
    }
  }
  return count == 0x10000u;
}

std::vector<ImageWrite> ProgramRuns(const std::vector<ImageWrite>& writes, size_t minBlank) {
  std::vector<ImageWrite> merged;
  for (const ImageWrite& w : writes) {
    if (w.bytes.empty()) continue;
    if (w.address + w.bytes.size() > 0x10000u) return {};
    if (!merged.empty() &&
        merged.back().address + merged.back().bytes.size() == w.address) {
      merged.back().bytes.insert(merged.back().bytes.end(), w.bytes.begin(), w.bytes.end());
    } else {
      merged.push_back(w);
    }
  }
  if (minBlank == 0) return merged;
  std::vector<ImageWrite> runs;
  for (const ImageWrite& m : merged) {
    const std::vector<uint8_t>& b = m.bytes;
    size_t start = 0;  // of the run being gathered
    size_t i = 0;
    while (i < b.size()) {
      if (b[i] != 0xFF) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < b.size() && b[end] == 0xFF) ++end;
      if (end - i >= minBlank) {
        if (i > start) {
          ImageWrite run;
          run.address = m.address + static_cast<uint32_t>(start);
          run.line = m.line;
          run.bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(start),
                           b.begin() + static_cast<std::ptrdiff_t>(i));
          runs.push_back(std::move(run));
        }
        start = end;
      }
      i = end;
    }
    if (b.size() > start) {
      ImageWrite run;
      run.address = m.address + static_cast<uint32_t>(start);
      run.line = m.line;
      run.bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(start), b.end());
      runs.push_back(std::move(run));
    }
  }
  return runs;
}

Status ProgramRunsPipelined(TFlashPro& flash, const std::vector<ImageWrite>& runs,
                            const ProgressFn& progress, const StopCheck& stop,
                            const std::function<void()>& beforeFirst, WriteFailure& failure) {
  uint64_t totalBytes = 0;
  for (const ImageWrite& r : runs) totalBytes += r.bytes.size();
  const auto total = static_cast<float>(totalBytes);
  ReportProgressRatio(progress, 0, total);
  uint64_t sent = 0;
  bool first = true;
  for (const ImageWrite& run : runs) {
    if (stop && stop()) return StatusAborted;
    if (first && beforeFirst) beforeFirst();
    first = false;
    ProgramFailure where;
    const auto runProgress = [&](uint32_t done) {
      ReportProgressRatio(progress, static_cast<float>(sent + done), total);
    };
    const Status s =
        PipelinedWrite(flash, static_cast<uint16_t>(run.address), run.bytes.data(),
                       static_cast<uint32_t>(run.bytes.size()), kExchangeAttempts,
                       PhaseTimeout(flash), where,
                       runProgress, stop);
    if (s == StatusFlashFailure) {
      failure.address = where.address;
      failure.actual = where.readBack;
      const uint32_t at = static_cast<uint16_t>(where.address - run.address);
      failure.expected = at < run.bytes.size() ? run.bytes[at] : 0;
    }
    if (s != StatusOk) return s;
    sent += run.bytes.size();
  }
  ReportProgressRatio(progress, 100, 100);
  return StatusOk;
}

Status VerifyWritesByCrc(TFlashPro& flash, const FastCommands& fast,
                         const std::vector<ImageWrite>& writes, VerifyReport& report,
                         const ProgressFn& progress, const StopCheck& stop) {
  report = VerifyReport{};
  if (!WithinDataSpace(writes)) {
    // Above 0xFFFF the range CRC does not reach: read back.
    return VerifyWrites(flash, MemorySpace::Flash, writes, report, progress, stop);
  }
  const std::vector<ImageWrite> runs = ProgramRuns(writes, 0);
  uint64_t totalBytes = 0;
  for (const ImageWrite& r : runs) totalBytes += r.bytes.size();
  const auto total = static_cast<float>(totalBytes);
  ReportProgressRatio(progress, 0, total);
  for (const ImageWrite& run : runs) {
    for (size_t offset = 0; offset < run.bytes.size(); offset += kVerifyPiece) {
      if (stop && stop()) return StatusAborted;
      const auto n = static_cast<uint32_t>(std::min<size_t>(kVerifyPiece, run.bytes.size() - offset));
      const uint32_t address = run.address + static_cast<uint32_t>(offset);
      const uint8_t* want = run.bytes.data() + offset;
      uint16_t crc = 0;
      if (const Status s = RangeCrcTried(flash, static_cast<uint16_t>(address),
                                         static_cast<uint16_t>(address + n - 1), crc);
          s != StatusOk) {
        return s;
      }
      if (crc != Crc16Ccitt(want, n)) {
        if (const Status s = CheckDifferingPiece(flash, fast, address, want, n, report, stop);
            s != StatusOk) {
          return s;
        }
      }
      report.bytesCompared += n;
      ReportProgressRatio(progress, static_cast<float>(report.bytesCompared), total);
    }
  }
  if (report.bytesDiffering) return StatusFlashFailure;
  return report.unstable ? StatusFlashUnstable : StatusOk;
}

}  // namespace ecu
