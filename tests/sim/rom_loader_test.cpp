#include "sim/rom_loader.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim {
namespace {

std::vector<uint8_t> WithXor(std::vector<uint8_t> frame) {
  uint8_t x = 0;
  for (uint8_t b : frame) x ^= b;
  frame.push_back(x);
  return frame;
}

class RomLoaderTest : public ::testing::Test {
 protected:
  RomLoaderTest() { ram_.fill(0xEE); }

  // Feeds a frame; every byte but the last must stay unanswered.
  RomLoader::Outcome Send(const std::vector<uint8_t>& frame) {
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
      const auto o = loader_.Receive(frame[i], 0);
      EXPECT_FALSE(o.answer.has_value()) << "answer after byte " << i;
    }
    return loader_.Receive(frame.back(), 0);
  }
  uint8_t Answer(const std::vector<uint8_t>& frame) {
    const auto o = Send(frame);
    EXPECT_TRUE(o.answer.has_value());
    return o.answer.value_or(0);
  }
  void SyncAndLoad(uint16_t address, uint8_t size) {
    ASSERT_EQ(Answer({0x00}), 0x55);
    ASSERT_EQ(Answer(WithXor({0x00, 0x00, uint8_t(address >> 8), uint8_t(address), 0xFF, 0xFF, uint8_t(size + 2)})),
              0x55);
  }
  uint8_t Ram(uint16_t address) const { return ram_[address - 0xF400]; }

  std::array<uint8_t, 0xC00> ram_{};
  RomLoader loader_{ram_, nullptr};
};

TEST_F(RomLoaderTest, WorkedFramesOfAWholeLoadAreAccepted) {
  EXPECT_EQ(Answer({0x00}), 0x55);
  EXPECT_EQ(Answer({0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12, 0xE6}), 0x55);
  std::vector<uint8_t> block{0x01};
  for (int i = 0; i < 16; ++i) block.push_back(uint8_t(0xA0 + i));
  EXPECT_EQ(Answer(WithXor(block)), 0x55);
  // End block with 9 data bytes, padded with 0xFF.
  std::vector<uint8_t> end{0x02, 0x09};
  for (int i = 0; i < 9; ++i) end.push_back(uint8_t(0x10 + i));
  end.resize(17, 0xFF);
  EXPECT_EQ(Answer(WithXor(end)), 0x55);
  EXPECT_EQ(Ram(0xF400), 0xA0);
  EXPECT_EQ(Ram(0xF40F), 0xAF);
  EXPECT_EQ(Ram(0xF410), 0x10);
  EXPECT_EQ(Ram(0xF418), 0x18);
  EXPECT_EQ(Ram(0xF419), 0xEE) << "padding of the end block must not be stored";
  const auto exec = Send({0x00, 0x01, 0xF4, 0x20, 0xFF, 0xFF, 0xFF, 0x2A});
  EXPECT_EQ(exec.answer, 0x55);
  EXPECT_EQ(exec.executeAt, 0xF420);
}

TEST_F(RomLoaderTest, EmptyEndBlockWithChecksumFdClosesTheLoad) {
  SyncAndLoad(0xF400, 16);
  std::vector<uint8_t> end(17, 0xFF);
  end[0] = 0x02;
  end[1] = 0x00;
  end.push_back(0xFD);
  EXPECT_EQ(Answer(end), 0x55);
  EXPECT_FALSE(loader_.LoadOpen());
}

TEST_F(RomLoaderTest, BytesBeforeSynchronisationAreIgnored) {
  EXPECT_FALSE(loader_.Receive(0x46, 0).answer.has_value());
  EXPECT_FALSE(loader_.Receive(0x55, 0).answer.has_value());
  EXPECT_EQ(Answer({0x00}), 0x55);
}

TEST_F(RomLoaderTest, BlockSizeComesFromTheLoadHeader) {
  SyncAndLoad(0xF500, 4);
  EXPECT_EQ(Answer(WithXor({0x01, 1, 2, 3, 4})), 0x55);
  EXPECT_EQ(Answer(WithXor({0x02, 2, 5, 6, 0xFF})), 0x55);
  EXPECT_EQ(Ram(0xF500), 1);
  EXPECT_EQ(Ram(0xF505), 6);
  EXPECT_EQ(Ram(0xF506), 0xEE);
}

TEST_F(RomLoaderTest, BadChecksumIsAnsweredFeAndTheBlockCanBeSentAgain) {
  SyncAndLoad(0xF400, 4);
  std::vector<uint8_t> block = WithXor({0x01, 9, 8, 7, 6});
  block.back() ^= 0x01;
  EXPECT_EQ(Answer(block), 0xFE);
  EXPECT_EQ(Ram(0xF400), 0xEE);
  block.back() ^= 0x01;
  EXPECT_EQ(Answer(block), 0x55);
  EXPECT_EQ(Ram(0xF400), 9);
  EXPECT_EQ(Answer({0x00, 0x01, 0xF4, 0x20, 0xFF, 0xFF, 0xFF, 0x2B}), 0xFE);
}

TEST_F(RomLoaderTest, FramesOutOfOrderOrOutsideRamAreRejected) {
  struct Case {
    const char* what;
    bool openLoad;
    std::vector<uint8_t> frame;
  };
  std::vector<uint8_t> fullBlock{0x01};
  fullBlock.resize(17, 0x00);
  const std::vector<Case> cases = {
      {"data block without a load header", false, WithXor(fullBlock)},
      {"execute while a load is open", true, WithXor({0x00, 0x01, 0xF4, 0x20, 0xFF, 0xFF, 0xFF})},
      {"second load header while a load is open", true, WithXor({0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12})},
      {"load below RAM", false, WithXor({0x00, 0x00, 0xF3, 0xFF, 0xFF, 0xFF, 0x12})},
      {"execute below RAM", false, WithXor({0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF})},
      {"header of unknown kind", false, WithXor({0x00, 0x05, 0xF4, 0x00, 0xFF, 0xFF, 0x12})},
      {"block size 0", false, WithXor({0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x02})},
      {"unknown frame type", false, {0x07}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loader_.Reset();
    if (c.openLoad) {
      SyncAndLoad(0xF400, 16);
    } else {
      ASSERT_EQ(Answer({0x00}), 0x55);
    }
    EXPECT_EQ(Answer(c.frame), 0xFF);
    EXPECT_EQ(loader_.LoadOpen(), c.openLoad) << "a rejected frame leaves the load as it was";
  }
}

TEST_F(RomLoaderTest, BlockRunningPastTheTopOfMemoryIsRejected) {
  SyncAndLoad(0xFFF8, 16);
  std::vector<uint8_t> block{0x01};
  block.resize(17, 0x11);
  EXPECT_EQ(Answer(WithXor(block)), 0xFF);
  std::vector<uint8_t> end{0x02, 8};
  end.resize(17, 0x22);
  EXPECT_EQ(Answer(WithXor(end)), 0x55);
  EXPECT_EQ(Ram(0xFFFF), 0x22);
}

TEST_F(RomLoaderTest, EndBlockCountMustBeBelowTheBlockSize) {
  SyncAndLoad(0xF400, 16);
  std::vector<uint8_t> end{0x02, 16};
  end.resize(17, 0x33);
  EXPECT_EQ(Answer(WithXor(end)), 0xFF);
  EXPECT_TRUE(loader_.LoadOpen());
}

TEST_F(RomLoaderTest, AfterSynchronisationAZeroByteStartsAHeader) {
  // The loader synchronises once after reset; a second 0x00 is the first byte of a header.
  EXPECT_EQ(Answer({0x00}), 0x55);
  EXPECT_FALSE(loader_.Receive(0x00, 0).answer.has_value());
}

}  // namespace
}  // namespace sim
