#include <string>
#include <vector>

#include "link/os_error.h"
#include "text/catalogue.h"

namespace ecu {
namespace {

std::string EnglishFlashState(FlashState state) {
  switch (state) {
    case FlashState::Untouched:
      return "The flash is untouched: nothing was erased or programmed, the ECU holds what it "
             "held before.";
    case FlashState::Erased:
      return "The flash is erased: the ECU will not start; program it again before driving.";
    case FlashState::PartlyProgrammed:
      return "The flash is partly programmed: program it again before driving.";
    case FlashState::ProgrammedNotVerified:
      return "The flash is programmed but not verified: the read-back did not finish; read the "
             "ECU and compare, or program it again, before driving.";
    case FlashState::Programmed:
      return "The flash is programmed.";
  }
  return "What the flash holds is not known: program it again before driving.";
}

std::string RussianFlashState(FlashState state) {
  switch (state) {
    case FlashState::Untouched:
      return "Flash не изменялась: ничего не стёрто и не записано, ЭБУ работает как прежде.";
    case FlashState::Erased:
      return "Flash стёрта (возможно, частично): ЭБУ не запустится, пока её не "
             "запрограммировать заново.";
    case FlashState::PartlyProgrammed:
      return "Flash запрограммирована не полностью: ЭБУ не запустится, пока её не "
             "запрограммировать заново.";
    case FlashState::ProgrammedNotVerified:
      return "Flash запрограммирована полностью, но проверка не завершена: прочитайте ЭБУ и "
             "сравните с файлом или запрограммируйте заново перед поездкой.";
    case FlashState::Programmed:
      return "Flash запрограммирована.";
  }
  return "Содержимое flash неизвестно: запрограммируйте её заново перед поездкой.";
}

}  // namespace

std::string Catalogue::FlashStateText(FlashState state) const {
  return Russian() ? RussianFlashState(state) : EnglishFlashState(state);
}

std::vector<std::string> Catalogue::IdentityLines(const EcuIdentity& id) const {
  std::vector<std::string> lines;
  lines.push_back(id.bootVersion ? Format(Msg::InfoBoot, id.bootVersion)
                                 : Text(Msg::InfoBootSilent));
  if (id.bootVersion) {
    lines.push_back(id.chipName.empty() ? Format(Msg::InfoChipUnknown, id.manufacturer, id.device)
                                        : Format(Msg::InfoChip, id.manufacturer, id.device));
    lines.push_back(id.flashBytes ? Format(Msg::InfoChipSize, id.flashBytes / 1024)
                                  : Text(Msg::InfoChipNoSize));
    if (id.flashBytes) lines.push_back(Text(id.polled ? Msg::InfoPolled : Msg::InfoTimed));
  }
  if (id.eepromAckReported && !id.eepromAcknowledged) {
    lines.push_back(Text(Msg::InfoEepromNoAck));
  } else if (!id.eepromAnswers) {
    lines.push_back(Text(Msg::InfoEepromSilent));
  } else if (id.eepromFirstByte == 0xFF) {
    lines.push_back(Text(Msg::InfoEepromEmpty));
  } else {
    lines.push_back(Format(Msg::InfoEeprom, id.eepromFirstByte));
  }
  return lines;
}

namespace {

// A driver's own name ("ftdi_sio", "port"), as Linux gives it: letters, digits, '_' and '-'.
bool IsDriverName(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string Catalogue::PortDescription(const PortDetails& port) const {
  std::vector<std::string> parts;
  if (port.usb) parts.push_back(Format(Msg::PortsUsb, port.usbVendor, port.usbProduct));
  std::string maker = port.manufacturer;
  if (!port.product.empty()) maker += (maker.empty() ? "" : " ") + port.product;
  if (!maker.empty()) parts.push_back(maker);
  if (!port.serialNumber.empty()) parts.push_back(Format(Msg::PortsSerial, port.serialNumber));
  if (!port.description.empty() && port.description != maker) {
    // Linux names the driver; "port" is the generic one of built-in ports and says nothing.
    if (!IsDriverName(port.description)) {
      parts.push_back(Format(Msg::PortsDescription, port.description));
    } else if (port.description != "port") {
      parts.push_back(Format(Msg::PortsDriver, port.description));
    }
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

std::vector<std::string> Catalogue::PortLines(const std::vector<PortDetails>& ports) const {
  std::vector<std::string> lines;
  if (ports.empty()) lines.push_back(Text(Msg::PortsNone));
  for (const PortDetails& p : ports) {
    const std::string about = PortDescription(p);
    lines.push_back(about.empty() ? p.name : p.name + "  " + about);
    for (const std::string& alias : p.aliases) lines.push_back("  " + Format(Msg::PortsBy, alias));
  }
  return lines;
}

}  // namespace ecu

namespace ecu {

FailureKind ClassifyFailure(const JobResult& result) {
  const Status s = result.status;
  if (s == StatusOk) return FailureKind::None;
  if (s == StatusAborted) return FailureKind::Stopped;
  if (!result.fileFinding.Empty() || !result.fileProblem.empty() || s >= StatusFileOpenError) {
    return FailureKind::File;
  }
  switch (s) {
    case StatusPortError: return FailureKind::Port;
    case StatusChecksumError:
    case StatusEchoError:
    case StatusUnexpectedReply:
    case StatusTimeout:
    case StatusWriteFailed:
    case StatusUnknownResult:
    case StatusReplyMismatch:
    case StatusBadPrefix:
    case StatusBadLength:
    case StatusLoaderRejected:
    case StatusLoaderNoAck: return FailureKind::Line;
    case StatusReadNotSupported:
    case StatusWriteNotSupported:
    case StatusNotProvided:
    case StatusBlockTooLong:
    case StatusNotFlashSpace: return FailureKind::Program;
    default: return FailureKind::Ecu;
  }
}

std::string Catalogue::OsFailureText(const OsFailure& failure) const {
  if (failure.Empty()) return {};
  std::string reason = failure.text;
  if (Russian()) {
    switch (failure.Kind()) {
      case OsErrorKind::NotFound: reason = Text(Msg::OsNotFound); break;
      case OsErrorKind::AccessDenied: reason = Text(Msg::OsAccessDenied); break;
      case OsErrorKind::Busy: reason = Text(Msg::OsBusy); break;
      case OsErrorKind::NotASerialDevice: reason = Text(Msg::OsNotASerialDevice); break;
      case OsErrorKind::Other: break;  // the system's own words
    }
  }
  std::string text = failure.device.empty() ? reason : failure.device + ": " + reason;
  // Where the worded reason says all, the advice would only repeat it.
  const bool saidAll = Russian() && failure.Kind() == OsErrorKind::NotASerialDevice;
  const std::string advice = OsReason(OsErrorAdvice(failure.code));
  if (!advice.empty() && !saidAll) text += " — " + advice;
  return text;
}

namespace {

std::string LineList(const std::vector<uint32_t>& lines, uint64_t count) {
  std::string text;
  for (uint32_t line : lines) text += (text.empty() ? "" : ", ") + std::to_string(line);
  if (count > lines.size()) text += ", ...";
  return text;
}

}  // namespace

std::string Catalogue::FileFindingText(const FileFinding& f) const {
  const auto v = [&f](size_t i) { return f.Value(i); };
  std::string what;
  switch (f.issue) {
    case FileIssue::None: return {};
    case FileIssue::NotFound: what = Text(Msg::FileNotFound); break;
    case FileIssue::NotRegularFile: what = Text(Msg::FileNotRegular); break;
    case FileIssue::CannotOpen: what = Format(Msg::FileCannotOpen, f.text); break;
    case FileIssue::CannotRead: what = Format(Msg::FileCannotRead, f.text); break;
    case FileIssue::UnknownFormat: what = Text(Msg::FileUnknownFormat); break;
    case FileIssue::BinaryTooLarge: what = Format(Msg::FileBinaryTooLarge, v(0)); break;
    case FileIssue::HexFileTooLarge: what = Format(Msg::FileHexTooLarge, v(0), v(1)); break;
    case FileIssue::EepromFileTooLarge: what = Format(Msg::FileEepromTooLarge, v(0), v(1)); break;
    case FileIssue::EepromBeyondEnd: what = Format(Msg::FileEepromBeyondEnd, v(0), v(1)); break;
    case FileIssue::EepromGap: what = Format(Msg::FileEepromGap, v(0)); break;
    case FileIssue::BinaryEmpty: what = Text(Msg::FileBinaryEmpty); break;
    case FileIssue::NoDataRecords: what = Text(Msg::FileNoDataRecords); break;
    case FileIssue::EmptyLineBetweenRecords: what = Text(Msg::FileEmptyLine); break;
    case FileIssue::NotARecord: what = Text(Msg::FileNotARecord); break;
    case FileIssue::RecordAfterEnd: what = Format(Msg::FileRecordAfterEnd, v(0)); break;
    case FileIssue::DataCutShort: what = Format(Msg::FileDataCutShort, v(0), v(1)); break;
    case FileIssue::Beyond24Bits: what = Format(Msg::FileBeyond24Bits, v(0), v(1)); break;
    case FileIssue::UnknownSRecordKind: what = Format(Msg::FileUnknownSRecordKind, f.text); break;
    case FileIssue::CountMissing: what = Text(Msg::FileCountMissing); break;
    case FileIssue::CountTooSmall:
      what = Format(Msg::FileCountTooSmall, v(0), f.text, v(1));
      break;
    case FileIssue::AddressMissing: what = Text(Msg::FileAddressMissing); break;
    case FileIssue::TypeMissing: what = Text(Msg::FileTypeMissing); break;
    case FileIssue::UnknownIntelType: what = Format(Msg::FileUnknownIntelType, v(0)); break;
    case FileIssue::PastAddressFFFF: what = Format(Msg::FilePastAddressFFFF, v(0), v(1)); break;
    case FileIssue::PastOffsetFFFF: what = Format(Msg::FilePastOffsetFFFF, v(0), v(1)); break;
    case FileIssue::ExtendedAddressLength:
      what = Format(Msg::FileExtendedAddressLength, v(0));
      break;
    case FileIssue::StartAddressLength: what = Format(Msg::FileStartAddressLength, v(0)); break;
    case FileIssue::Conflict:
      what = v(4) == v(5) ? Format(Msg::FileConflict, v(0), v(1), v(2), v(3))
                          : Format(Msg::FileConflictPages, v(0), v(1), v(2), v(3), v(4), v(5));
      break;
    case FileIssue::BadChecksums:
      what = Format(Msg::FileBadChecksums, v(0), LineList(f.lines, v(0)));
      break;
    case FileIssue::TrailingCharacters:
      what = Format(Msg::FileTrailingCharacters, v(0), LineList(f.lines, v(0)));
      break;
    case FileIssue::PageIgnored: what = Format(Msg::FilePageIgnored, v(0), v(1)); break;
    case FileIssue::OutsideRange:
      what = Format(Msg::FileOutsideRange, v(0), v(1), v(2), v(3));
      break;
    case FileIssue::BadChecksumsRefused:
      what = Format(Msg::FileChecksumsRefused, v(0), LineList(f.lines, v(0)));
      break;
    case FileIssue::PartialImage: what = Format(Msg::FilePartialImage, v(0), f.text); break;
    case FileIssue::CannotCreate: what = Format(Msg::FileCannotCreate, f.text); break;
    case FileIssue::CannotWrite: what = Format(Msg::FileCannotWrite, f.text); break;
    case FileIssue::CannotReplace: what = Format(Msg::FileCannotReplace, f.other, f.text); break;
  }
  return f.line != 0 ? Format(Msg::FileAtLine, f.file, f.line, what)
                     : Format(Msg::FileWhole, f.file, what);
}

std::string Catalogue::WarningText(const ImageWarning& warning) const {
  // The facts, worded here; the loader's own English is for the log only.
  return FileFindingText(warning.finding);
}

std::string Catalogue::WarningsQuestion(const std::vector<std::string>& warnings) const {
  std::string text = std::string(Text(Msg::WarningsQuestionHead)) + "\n";
  for (const std::string& w : warnings) text += "\n• " + w;
  return text + "\n\n" + Text(Msg::WarningsQuestionAsk);
}

std::string Catalogue::VerificationText(const VerifyReport& report) const {
  if (report.unstable && report.bytesDiffering == 0) {
    return Format(Msg::VerifyUnstable, report.unstableFirst, report.unstableLast);
  }
  if (report.bytesDiffering == 0) return Format(Msg::VerifyEqualBox, report.bytesCompared);
  return Format(Msg::VerifyDiffersBox, report.bytesDiffering, report.bytesCompared,
                Count(report.bitsDiffering, Unit::Bit), report.firstAddress, report.expected, report.actual);
}

namespace {

bool WritesFlash(JobKind kind) {
  return kind == JobKind::WriteFlash || kind == JobKind::FlashTest ||
         kind == JobKind::WriteChecksum;
}

// The table's explanation as a sentence: capital first letter, full stop.
std::string Sentence(std::string text) {
  if (text.empty()) return text;
  if (text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  } else if (text.size() > 1 && static_cast<unsigned char>(text[0]) == 0xD0) {
    // Cyrillic а..п (D0 B0..D0 BF) to А..П (D0 90..D0 9F).
    const auto c = static_cast<unsigned char>(text[1]);
    if (c >= 0xB0 && c <= 0xBF) text[1] = static_cast<char>(c - 0x20);
  } else if (text.size() > 1 && static_cast<unsigned char>(text[0]) == 0xD1) {
    // р..я (D1 80..D1 8F) to Р..Я (D0 A0..D0 AF).
    const auto c = static_cast<unsigned char>(text[1]);
    if (c >= 0x80 && c <= 0x8F) {
      text[0] = static_cast<char>(0xD0);
      text[1] = static_cast<char>(c + 0x20);
    }
  }
  if (text.back() != '.') text += '.';
  return text;
}

}  // namespace

std::vector<std::string> Catalogue::FailureParagraphs(const JobResult& result,
                                                      JobKind kind) const {
  std::vector<std::string> paragraphs;
  const Status status = result.status;
  const FailureKind failure = ClassifyFailure(result);
  switch (failure) {
    case FailureKind::None: return paragraphs;
    case FailureKind::Stopped: paragraphs.push_back(Text(Msg::JobAborted)); break;
    case FailureKind::File:
      // A refused file or a failure on the disk: the cable is not the thing to check.
      // The finding in this language; the job's English problem text is for the log only.
      paragraphs.push_back(!result.fileFinding.Empty() ? FileFindingText(result.fileFinding)
                                                       : Sentence(StatusExplanation(status)));
      paragraphs.push_back(StatusHint(status));
      break;
    case FailureKind::Port:
      // The port never opened: nothing was sent, the ECU's buttons are not the thing to check.
      if (result.portNotChosen) {
        paragraphs.push_back(Text(Msg::PortNotChosen));
      } else if (!result.osFailure.Empty()) {
        paragraphs.push_back(Format(Msg::PortFailed, OsFailureText(result.osFailure)));
      } else {
        paragraphs.push_back(Sentence(StatusExplanation(status)));
      }
      paragraphs.push_back(StatusHint(status));
      break;
    case FailureKind::Line:
      paragraphs.push_back(Text(Msg::CommunicationError));
      if (!result.osFailure.Empty()) {
        paragraphs.push_back(OsFailureText(result.osFailure));
      } else if (!result.osReason.empty()) {
        paragraphs.push_back(OsReason(result.osReason));
      }
      // The communication text already asks for the red button; other advice is added.
      if (status != StatusTimeout && status != StatusLoaderRejected &&
          status != StatusLoaderNoAck) {
        paragraphs.push_back(StatusHint(status));
      }
      break;
    case FailureKind::Ecu:
    case FailureKind::Program:
      if (result.eepromSilentOn) {
        paragraphs.push_back(Format(Msg::EepromSilentOnPins,
                                    ModelInfo(*result.eepromSilentOn).displayName));
        break;
      }
      paragraphs.push_back(Sentence(StatusExplanation(status)));
      paragraphs.push_back(StatusHint(status));
      break;
  }
  // What the backup did before the failure (a backup turned off is said on success only).
  if (!result.backup || result.backup->kind != BackupOutcome::Kind::Off) {
    for (std::string& line : BackupLines(result)) paragraphs.push_back(std::move(line));
  }
  if (const auto& f = result.writeFailure) {
    paragraphs.push_back(Format(Msg::WriteFailedAt, f->address, f->expected, f->actual));
  }
  if (result.verification &&
      (result.verification->bytesDiffering > 0 || result.verification->unstable)) {
    paragraphs.push_back(VerificationText(*result.verification));
  }
  if (!result.partialFile.empty()) {
    paragraphs.push_back(result.targetExisted
                             ? Format(Msg::PartialKeptEarlierUnchanged, result.partialFile)
                             : Format(Msg::PartialKept, result.partialFile));
  }
  // Nothing reaches the EEPROM before the line works: a refused file or port leaves it as it was.
  if (kind == JobKind::WriteEeprom && failure != FailureKind::File &&
      failure != FailureKind::Port && status != StatusNoEeprom) {
    paragraphs.push_back(Text(Msg::EepromMayBePartial));
  }
  if (WritesFlash(kind)) paragraphs.push_back(FlashStateText(result.flashState));
  std::vector<std::string> kept;
  for (std::string& p : paragraphs) {
    if (!p.empty()) kept.push_back(std::move(p));
  }
  return kept;
}

std::vector<std::string> Catalogue::FailureLines(const JobResult& result, JobKind kind) const {
  const Status status = result.status;
  const FailureKind failure = ClassifyFailure(result);
  if (failure == FailureKind::None) return {};
  std::string what;
  std::string reason;
  switch (failure) {
    case FailureKind::None: break;
    case FailureKind::Stopped: what = Text(Msg::JobAborted); break;
    case FailureKind::File:
      // The file's name leads: it keeps its letters as they are.
      what = !result.fileFinding.Empty() ? FileFindingText(result.fileFinding)
                                         : Sentence(StatusExplanation(status));
      break;
    case FailureKind::Port:
      what = result.portNotChosen ? Text(Msg::PortNotChosen) : Sentence(StatusExplanation(status));
      break;
    case FailureKind::Line:
    case FailureKind::Ecu:
    case FailureKind::Program: what = Sentence(StatusExplanation(status)); break;
  }
  if (!result.osFailure.Empty()) {
    reason = OsFailureText(result.osFailure);
  } else if (!result.osReason.empty()) {
    reason = OsReason(result.osReason);
  }
  // The detail the job found, after the system's reason on the same line.
  std::string detail;
  if (const auto& f = result.writeFailure) {
    detail = Format(Msg::WriteFailedAt, f->address, f->expected, f->actual) + ".";
  } else if (const auto& v = result.verification; v && (v->bytesDiffering > 0 || v->unstable)) {
    detail = v->bytesDiffering > 0
                 ? Format(Msg::VerifyDiffers, v->firstAddress, v->expected, v->actual,
                          v->bytesDiffering, v->bytesCompared, Count(v->bitsDiffering, Unit::Bit))
                 : Format(Msg::VerifyUnstable, v->unstableFirst, v->unstableLast);
  } else if (!result.partialFile.empty()) {
    detail = result.targetExisted ? Format(Msg::PartialKeptEarlierUnchanged, result.partialFile)
                                  : Format(Msg::PartialKept, result.partialFile);
  }
  if (!detail.empty()) reason += (reason.empty() ? "" : " ") + detail;
  // The one thing to check; where the flash was touched (or a write was stopped), what it holds.
  std::string check = StatusHint(status);
  if (WritesFlash(kind) &&
      (result.flashState != FlashState::Untouched || failure == FailureKind::Stopped)) {
    check = FlashStateText(result.flashState);
  } else if (failure == FailureKind::Stopped) {
    check.clear();
  }
  if (kind == JobKind::WriteEeprom && failure != FailureKind::File &&
      failure != FailureKind::Port) {
    check = Text(Msg::EepromMayBePartial);
  }
  std::vector<std::string> lines{Format(Msg::ErrorLine, static_cast<unsigned>(status), what)};
  if (!reason.empty()) lines.push_back(reason);
  if (!check.empty()) lines.push_back(check);
  return lines;
}

ResultText Catalogue::Result(const JobResult& result, JobKind kind) const {
  ResultText text;
  if (result.status == StatusOk) {
    if (kind == JobKind::Identify && result.identity) {
      text.kind = ResultText::Kind::Information;
      std::string lines;
      for (const std::string& line : IdentityLines(*result.identity)) {
        lines += (lines.empty() ? "" : "\n") + line;
      }
      text.paragraphs.push_back(lines);
      return text;
    }
    if (kind == JobKind::VerifyFlash && result.verification) {
      text.kind = ResultText::Kind::Information;
      text.paragraphs.push_back(VerificationText(*result.verification));
      return text;
    }
    text.kind = ResultText::Kind::Success;
    text.paragraphs = BackupLines(result);
    text.paragraphs.push_back(Text(Msg::JobSucceeded));
    return text;
  }
  text.title = StatusTitle(result.status);
  // A comparison that ran to its end: the difference is the answer, not a fault of the line.
  if (kind == JobKind::VerifyFlash && result.verification &&
      result.verification->bytesDiffering > 0 && result.fileFinding.Empty() &&
      result.fileProblem.empty()) {
    text.kind = ResultText::Kind::Warning;
    text.paragraphs.push_back(VerificationText(*result.verification));
    return text;
  }
  text.kind = ResultText::Kind::Failure;
  text.paragraphs = FailureParagraphs(result, kind);
  return text;
}

}  // namespace ecu
