// The boot programs' check of themselves (0xB7): the CRC of their own bytes as code memory holds
// them, which the host compares with the image it uploaded; in emulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "c509/bootstrap_images.h"
#include "flash/fast_commands.h"
#include "tests/firmware/machine_session.h"
#include "tests/support/bytes.h"

namespace ecu::test {
namespace {

using sim::EcuModel;

constexpr uint64_t kMs = 1'000'000;
constexpr size_t kReplyFrame = 7;  // "P", 0x58, 0xB7, CRC low, high, frame CRC low, high

struct Model {
  EcuModel model;
  const uint8_t* image;
  uint16_t length;
};

Model ModelOf(EcuModel model) {
  return model == EcuModel::January ? Model{model, JanuaryBootstrap, JanuaryBootstrapLength}
                                    : Model{model, MikasBootstrap, MikasBootstrapLength};
}

sim::EcuOptions Options(EcuModel model) {
  sim::EcuOptions o;
  o.model = model;
  return o;
}

// The reply frame a boot program holding `ram` (its image as code memory has it) must send.
Bytes ReplyFor(const Bytes& ram) {
  const uint16_t crc = Crc16Ccitt(ram.data(), ram.size());
  Bytes frame = {0x50, 0x58, 0xB7, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
  const uint16_t check = Crc16Ccitt(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(check));
  frame.push_back(static_cast<uint8_t>(check >> 8));
  return frame;
}

// Sends the self-check request; the reply frame's bytes, gathered for up to a second, and the
// time from the end of the request to the last of them.
Bytes AskSelfCheck(MachineSession& s, uint64_t& tookNs) {
  s.Deliver(RequestFrame({0xB7}));
  const uint64_t start = s.Now();
  Bytes reply;
  while (s.Now() - start < 1000 * kMs && reply.size() < kReplyFrame) {
    const Bytes got = s.Idle(kMs);
    reply.insert(reply.end(), got.begin(), got.end());
  }
  tookNs = s.Now() - start;
  return reply;
}

std::string ModelName(const ::testing::TestParamInfo<EcuModel>& info) {
  return info.param == EcuModel::January ? "January" : "Mikas";
}

class SelfCheck : public ::testing::TestWithParam<EcuModel> {};
INSTANTIATE_TEST_SUITE_P(Bootstrap, SelfCheck,
                         ::testing::Values(EcuModel::January, EcuModel::Mikas), ModelName);

TEST_P(SelfCheck, AnswersTheCrcOfTheWholeImageAsUploaded) {
  const Model m = ModelOf(GetParam());
  // At the board's slowest and fastest clocks; the CRC covers the image from its first byte to
  // its last, no byte more or less (the RAM after it holds the loader's 0xFF fill).
  for (const uint32_t hz : {6'000'000u, 12'000'000u}) {
    SCOPED_TRACE(hz);
    sim::EcuOptions o = Options(m.model);
    o.oscillatorHz = hz;
    MachineSession s(o);
    s.Boot();
    uint64_t took = 0;
    EXPECT_EQ(AskSelfCheck(s, took), ReplyFor(Bytes(m.image, m.image + m.length)));
    std::printf("self-check of %u bytes at %u MHz: %.1f ms from the request's end to the reply's\n",
                m.length, hz / 1'000'000u, static_cast<double>(took) / kMs);
    // The program goes on serving requests.
    const auto identity = s.Command({0xB0}, 500 * kMs);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ((*identity)[4], 0xFF) << "0xB0 to 0xB7 served";
  }
}

// A byte of the program changed in RAM after the start: the CRC is that of the bytes as they
// are, not of the image sent. Changed by the loader taking a block changed on the line (two
// bytes alike, so that the block's XOR holds), the program finds it at its start and answers
// nothing at all.
TEST_P(SelfCheck, AChangedByteGivesTheCrcOfWhatTheRamHolds) {
  const Model m = ModelOf(GetParam());
  const Bytes image(m.image, m.image + m.length);
  // Offsets the program never executes: the filler of the interrupt entry, a byte of the CRC-32
  // table (read by 0xB6 only).
  const uint8_t table[] = {0x00, 0x96, 0x2C, 0xBA, 0x19, 0x8F, 0x35, 0xA3};
  const auto found = std::search(image.begin(), image.end(), std::begin(table), std::end(table));
  ASSERT_NE(found, image.end());
  const auto tableAt = static_cast<uint16_t>(found - image.begin() + 3);

  struct Case {
    const char* what;
    uint16_t offset;
    bool byTheLoader;  // else changed after the start
  };
  const Case cases[] = {
      {"loader, interrupt entry filler", 0x0A, true},
      {"loader, CRC-32 table", tableAt, true},
      {"after the start, interrupt entry filler", 0x1F, false},
      {"after the start, CRC-32 table", tableAt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::EcuOptions o = Options(m.model);
    if (c.byTheLoader) {
      o.uploadChangeAt = static_cast<uint16_t>(0xF400 + c.offset);
      o.uploadChangeMask = 0x21;
    }
    MachineSession s(o);
    s.Boot();  // every frame answered 0x55: the loader saw nothing wrong
    Bytes ram(s.Machine().CodeRam().begin(), s.Machine().CodeRam().begin() + m.length);
    if (!c.byTheLoader) {
      s.Machine().CodeRam()[c.offset] ^= 0x04;
      ram[c.offset] ^= 0x04;
    }
    ASSERT_NE(ram, image);
    uint64_t took = 0;
    const Bytes reply = AskSelfCheck(s, took);
    if (c.byTheLoader) {
      EXPECT_TRUE(reply.empty());
    } else {
      EXPECT_EQ(reply, ReplyFor(ram));
      EXPECT_NE(reply, ReplyFor(image));
    }
  }
}

}  // namespace
}  // namespace ecu::test
