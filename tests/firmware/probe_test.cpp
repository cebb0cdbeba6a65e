// The probe on the virtual ECU: each board setting shows in its raw replies and in the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "c509/probe_image.h"
#include "c509/probe_report.h"
#include "job/probe_job.h"
#include "text/catalogue.h"
#include "tests/firmware/boot_session.h"

namespace ecu::test {
namespace {

using sim::EcuModel;
namespace p = ecu::probe;

constexpr uint32_t kBaud = 38400;  // BootSession's line speed, 8N2
constexpr milliseconds kIdle(300);  // stands for the probe's 5 s: several watchdog periods here

struct ProbeRun {
  ProbeReplies replies;
  std::vector<std::string> lines;
  Bytes flashAtF400;  // what the flash window shows at 0xF400 with P1 = 0xFF
};

std::optional<Bytes> Ask(BootSession& s, Bytes request) {
  s.Send(request);
  const std::optional<Bytes> frame = s.ReadReplyFrame(milliseconds(1000));
  if (!frame) return std::nullopt;
  std::string error;
  auto body = ProbeReplyBody(*frame, &error);
  EXPECT_TRUE(body.has_value()) << error;
  return body;
}

ProbeRun RunProbe(const sim::EcuOptions& o) {
  BootSession s(o);
  Bytes flash(0x10000);
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 7 + 3);
  s.Ecu().LoadFlash(flash);
  const Bytes chipBefore = s.Ecu().Flash();
  const Bytes eepromBefore = s.Ecu().Eeprom();
  s.Boot(ProbeProgram, ProbeProgramLength);
  ProbeRun run;
  run.flashAtF400.assign(flash.begin() + 0xF400, flash.begin() + 0xF410);
  ProbeReplies& r = run.replies;
  r.hostBaud = kBaud;
  r.hostBitsPerByte = 11;
  r.idleSeconds = 0;
  r.state = Ask(s, {p::kState});
  Bytes timing{p::kTiming};
  timing.resize(1 + p::kTimingBytes, 0x55);
  r.timing = Ask(s, timing);
  r.xdata = Ask(s, {p::kXdata});
  r.flash = Ask(s, {p::kFlash});
  r.eeprom = Ask(s, {p::kEeprom});
  std::this_thread::sleep_for(kIdle);
  r.aliveAfterIdle = Ask(s, {p::kAlive});
  r.watchdogStart = Ask(s, {p::kWatchdog});
  std::this_thread::sleep_for(kIdle);
  // A reset chip is back in its loader, which takes the byte as a synchronisation byte.
  s.Send({p::kAlive});
  const std::optional<uint8_t> first = s.Receive(milliseconds(500));
  if (first && *first == 0x50) {
    Bytes frame{0x50};
    while (auto b = s.Receive(milliseconds(100))) frame.push_back(*b);
    r.aliveAfterWatchdog = ProbeReplyBody(frame, nullptr);
  }
  ProbeResult probed;
  probed.replies = r;
  run.lines = Catalogue(Language::English).ProbeReportLines(probed);
  EXPECT_TRUE(s.Ecu().Flash() == chipBefore) << "the probe writes nothing to the flash";
  EXPECT_TRUE(s.Ecu().Eeprom() == eepromBefore) << "the probe writes nothing to the EEPROM";
  return run;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The number that follows `prefix` in the first line holding it (NaN when none does).
double NumberAfter(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines) {
    const size_t at = l.find(prefix);
    if (at != std::string::npos) return std::strtod(l.c_str() + at + prefix.size(), nullptr);
  }
  return std::nan("");
}

// The oscillator and the boot program's tick as the report gives them: measured from bytes timed
// by the probe's polling loop, whose count moves by a few with where the bytes fall against the
// loop (the counts are checked to within 3), so within 0.2 % of the board's values.
void ExpectMeasuredClock(const std::vector<std::string>& lines, double oscillatorMHz) {
  const double tickMs = 4607.0 * 12.0 / (oscillatorMHz * 1000.0);
  EXPECT_NEAR(NumberAfter(lines, "Oscillator: "), oscillatorMHz, oscillatorMHz * 0.002);
  EXPECT_NEAR(NumberAfter(lines, "tick of 4607 counts lasts "), tickMs, tickMs * 0.002);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

sim::EcuOptions Options(EcuModel model = EcuModel::January) {
  sim::EcuOptions o;
  o.model = model;
  return o;
}

uint32_t TimerCounts(const Bytes& t) { return t[1] | t[2] << 8 | t[3] << 16; }

TEST(Probe, DefaultBoardReport) {
  const ProbeRun run = RunProbe(Options());
  const ProbeReplies& r = run.replies;
  // The loader's exit state: SMOD 1, mode 3 with TB8 and REN, the baud-rate generator on with
  // S0REL = 1024 - round(234 * 171 / 4096) = 1014 for 38400 baud at 12 MHz; PRSC as after reset.
  ASSERT_TRUE(r.state.has_value());
  EXPECT_EQ(*r.state, Bytes({0x53, 0x80, 0xDA, 0x01, 0x00, 0x00, 0x00, 0x80, 0x03, 0xF6, 0xD5, 0x00, 0x00, 0x00,
                             0x00, 0x00}));
  // 16 bytes of 11 bits at 38400 baud with timer 0 at 1 MHz: 4583 counts.
  ASSERT_TRUE(r.timing.has_value());
  EXPECT_EQ(r.timing->at(4), 16);
  EXPECT_NEAR(TimerCounts(*r.timing), 4583, 3);
  ASSERT_TRUE(r.xdata.has_value());
  EXPECT_EQ(Bytes(r.xdata->begin() + 1, r.xdata->end()), run.flashAtF400) << "the flash window, not the code RAM";
  EXPECT_EQ(r.flash, Bytes({0x49, 0x03, 0x0A, 0x01, 0x20}));
  EXPECT_EQ(r.eeprom, Bytes({0x45, 0x01, 0x00}));
  EXPECT_TRUE(r.aliveAfterIdle.has_value());
  EXPECT_TRUE(r.watchdogStart.has_value());
  EXPECT_FALSE(r.aliveAfterWatchdog.has_value()) << "the watchdog, started as the boot programs start it, resets";
  const std::string report = Joined(run.lines);
  RecordProperty("report", report);
  {
    SCOPED_TRACE(report);
    ExpectMeasuredClock(run.lines, 12.0);
  }
  // 12 MHz / (32 * 10): 2.3 % below the host's rate, which the UARTs still take.
  const std::string rateText = "Serial rate from the loader's settings: ";
  const auto rate = std::find_if(run.lines.begin(), run.lines.end(),
                                 [&](const std::string& l) { return l.rfind(rateText, 0) == 0; });
  ASSERT_NE(rate, run.lines.end()) << report;
  EXPECT_NEAR(std::stod(rate->substr(rateText.size())), 37500, 40) << report;
  EXPECT_TRUE(HasLine(run.lines, "not the code RAM")) << report;
  EXPECT_TRUE(HasLine(run.lines, "manufacturer 0x01, device 0x20")) << report;
  EXPECT_TRUE(HasLine(run.lines, "acknowledges with data on P1.5")) << report;
  EXPECT_TRUE(HasLine(run.lines, "no answer (watchdog reset)")) << report;
}

// Each setting changes what the probe measures.
struct SettingCase {
  const char* name;
  void (*apply)(sim::EcuOptions&);
  void (*check)(const ProbeRun&);
};

class ProbeSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ProbeSetting, ShowsInTheReport) {
  sim::EcuOptions o = Options();
  GetParam().apply(o);
  const ProbeRun run = RunProbe(o);
  SCOPED_TRACE(Joined(run.lines));
  GetParam().check(run);
}

INSTANTIATE_TEST_SUITE_P(
    Probe, ProbeSetting,
    ::testing::Values(
        SettingCase{"oscillator16MHz", [](sim::EcuOptions& o) { o.oscillatorHz = 16'000'000; },
                    [](const ProbeRun& run) {
                      ASSERT_TRUE(run.replies.timing.has_value());
                      EXPECT_NEAR(TimerCounts(*run.replies.timing), 6111, 3);
                      EXPECT_EQ(run.replies.state->at(9), 0xF3) << "S0REL 1011 at 16 MHz";
                      ExpectMeasuredClock(run.lines, 16.0);
                    }},
        SettingCase{"loaderSmod0", [](sim::EcuOptions& o) { o.loaderSmod = 0; },
                    [](const ProbeRun& run) {
                      ASSERT_TRUE(run.replies.state.has_value());
                      EXPECT_EQ(run.replies.state->at(1), 0x00) << "PCON: SMOD 0";
                      EXPECT_EQ(run.replies.state->at(9), 0xFB) << "S0REL 1019 for SMOD 0";
                      EXPECT_TRUE(HasLine(run.lines, "(SMOD 0)"));
                    }},
        SettingCase{"xdataCodeRam", [](sim::EcuOptions& o) { o.xdataCodeRam = true; },
                    [](const ProbeRun& run) {
                      ASSERT_TRUE(run.replies.xdata.has_value());
                      EXPECT_EQ(Bytes(run.replies.xdata->begin() + 1, run.replies.xdata->end()),
                                Bytes(kProbeSignature, kProbeSignature + 16));
                      EXPECT_TRUE(HasLine(run.lines, "the code RAM is visible in data space"));
                    }},
        SettingCase{"noWatchdog", [](sim::EcuOptions& o) { o.watchdog = false; },
                    [](const ProbeRun& run) {
                      EXPECT_TRUE(run.replies.aliveAfterIdle.has_value());
                      EXPECT_EQ(run.replies.watchdogStart, Bytes({0x57, 0x40}))
                          << "with the watchdog off 0xB8 keeps what was written";
                      EXPECT_TRUE(run.replies.aliveAfterWatchdog.has_value());
                      EXPECT_TRUE(HasLine(run.lines, "0xB8 (as the boot programs start) and 0 s: still running"));
                    }},
        SettingCase{"noEeprom", [](sim::EcuOptions& o) { o.eepromPresent = false; },
                    [](const ProbeRun& run) {
                      EXPECT_EQ(run.replies.eeprom, Bytes({0x45, 0x00, 0x00}));
                      EXPECT_TRUE(HasLine(run.lines, "EEPROM: no acknowledge with data on P1.5"));
                    }},
        SettingCase{"mikasBoardWithChipB0",
                    [](sim::EcuOptions& o) {
                      o.model = EcuModel::Mikas;
                      o.chipCode = 0xB0;
                    },
                    [](const ProbeRun& run) {
                      EXPECT_EQ(run.replies.eeprom, Bytes({0x45, 0x00, 0x01}));
                      ASSERT_TRUE(run.replies.flash.has_value());
                      EXPECT_EQ(run.replies.flash->at(4), 0xB0);
                    }}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

TEST(ProbeReport, FramesAreCheckedAndMissingRepliesSaidSo) {
  std::string error;
  EXPECT_EQ(ProbeReplyBody({0x50, 0x56, 0x41, 0x19}, &error), Bytes({0x41}));
  struct Bad {
    Bytes frame;
    const char* why;
  };
  for (const Bad& b : {Bad{{0x50, 0x56, 0x41, 0x1A}, "checksum"}, Bad{{0x51, 0x56, 0x41, 0x18}, "not 0x50"},
                       Bad{{0x50, 0x57, 0x41, 0x18}, "length byte"}, Bad{{0x50}, "too short"}}) {
    error.clear();
    EXPECT_FALSE(ProbeReplyBody(b.frame, &error).has_value()) << b.why;
    EXPECT_NE(error.find(b.why), std::string::npos) << error;
  }
  const auto report = [](const ProbeReplies& replies) {
    ProbeResult probed;
    probed.replies = replies;
    return Catalogue(Language::English).ProbeReportLines(probed);
  };
  ProbeReplies none;
  none.hostBaud = kBaud;
  const auto lines = report(none);
  EXPECT_TRUE(HasLine(lines, "Loader state: no valid reply"));
  EXPECT_TRUE(HasLine(lines, "Timer 0: no valid reply"));
  EXPECT_TRUE(HasLine(lines, "After 5 s idle: no answer"));
  // A reply of the wrong size is not read as a measurement.
  ProbeReplies shortTiming = none;
  shortTiming.timing = Bytes{0x54, 0x10};
  EXPECT_TRUE(HasLine(report(shortTiming), "Timer 0: no valid reply"));
}

}  // namespace
}  // namespace ecu::test
