#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/catalogue.h"

namespace ecu {
namespace {

const Catalogue kEnglish(Language::English);
const Catalogue kRussian(Language::Russian);

std::string Joined(const std::vector<std::string>& paragraphs) {
  std::string text;
  for (const std::string& p : paragraphs) text += p + "\n";
  return text;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The wrong model's EEPROM job names the model chosen, in both languages, and says nothing of
// an EEPROM left partly written: nothing reached it.
TEST(BackupText, NoEepromNamesTheModel) {
  JobResult result;
  result.status = StatusNoEeprom;
  result.eepromSilentOn = EcuModel::Mikas;
  const ResultText en = kEnglish.Result(result, JobKind::WriteEeprom);
  EXPECT_EQ(en.title, "Error 0x63");
  EXPECT_EQ(Joined(en.paragraphs),
            "no EEPROM answers on the Микас-7 pins — is the ECU model right?\n");
  const ResultText ru = kRussian.Result(result, JobKind::ReadEeprom);
  EXPECT_EQ(Joined(ru.paragraphs),
            "на выводах Микас-7 не отвечает EEPROM — правильно ли выбрана модель ЭБУ?\n");
}

// A failed backup says what failed and that the flash is untouched; a success says where the
// original went, or why none was needed.
TEST(BackupText, WhatTheBackupDid) {
  JobResult failed;
  failed.status = StatusBackupFailed;
  failed.backup = BackupOutcome{BackupOutcome::Kind::Failed, "", StatusOk,
                                "cannot create the folder /x: Permission denied", false};
  const std::string text = Joined(kEnglish.Result(failed, JobKind::WriteFlash).paragraphs);
  EXPECT_TRUE(Has(text, "could not be read or saved: nothing was erased")) << text;
  EXPECT_TRUE(Has(text, "Saving the backup failed: cannot create the folder /x")) << text;
  EXPECT_TRUE(Has(text, kEnglish.FlashStateText(FlashState::Untouched))) << text;
  JobResult lineFailed = failed;
  lineFailed.backup->diskProblem.clear();
  lineFailed.backup->readStatus = StatusTimeout;
  EXPECT_TRUE(Has(Joined(kRussian.Result(lineFailed, JobKind::WriteFlash).paragraphs),
                  "Не удалось прочитать резервную копию из ЭБУ: ответ не пришёл вовремя"));

  JobResult saved;
  saved.backup = BackupOutcome{BackupOutcome::Kind::Saved, "/b/mikas-20261219-170500-0a0b0c0d.bin",
                               StatusOk, "", false};
  EXPECT_EQ(Joined(kEnglish.Result(saved, JobKind::WriteFlash).paragraphs),
            "The ECU's flash was saved before the write as "
            "/b/mikas-20261219-170500-0a0b0c0d.bin.\n" +
                std::string(kEnglish.Text(Msg::JobSucceeded)) + "\n");
  JobResult same;
  same.alreadyWritten = true;
  EXPECT_EQ(kRussian.Result(same, JobKind::WriteFlash).paragraphs.front(),
            "ЭБУ уже содержит этот образ: ничего не стёрто и не записано.");
  JobResult off;
  off.backup = BackupOutcome{};
  EXPECT_TRUE(Has(Joined(kEnglish.BackupLines(off)), "the backup is turned off"));
}

TEST(BackupText, InfoSaysWhenNoEepromAcknowledged) {
  EcuIdentity id;
  id.bootVersion = 5;
  id.eepromAnswers = true;
  id.eepromAckReported = true;
  id.eepromAcknowledged = false;
  EXPECT_TRUE(Has(Joined(kEnglish.IdentityLines(id)),
                  "EEPROM: none answers on this model's pins — is the ECU model right?"));
  id.eepromAcknowledged = true;
  id.eepromFirstByte = 0xA5;
  EXPECT_TRUE(Has(Joined(kEnglish.IdentityLines(id)), "EEPROM: answers, first byte 0xA5"));
}

}  // namespace
}  // namespace ecu
