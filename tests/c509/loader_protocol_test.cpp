#include "c509/loader_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <unistd.h>

#include "image/binary_image.h"
#include "support/bytes.h"
#include "support/link_fixture.h"

namespace ecu {
namespace {

using test::Concat;
using test::LinkTest;
using Bytes = std::vector<uint8_t>;

// Plays the C509 loader behind the echoing adapter: answers the synchronisation byte, checks
// the XOR of every header and block, places block data from the load address, and goes back
// to waiting for a header after an end block.
class LoaderModel {
 public:
  enum class State { Sync, Header, Blocks, Started };

  Bytes operator()(uint8_t byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (silent) return {};
    if (state_ == State::Sync) {
      if (byte != 0x00) return {};
      state_ = State::Header;
      return {0x55};
    }
    frame_.push_back(byte);
    // A forced answer leaves the state as it was, as a refusing loader does.
    const size_t frameLength = state_ == State::Header ? 8u : blockSize_ + 2u;
    if (forcedAnswer >= 0 && state_ != State::Started) {
      if (frame_.size() < frameLength) return {};
      frame_.clear();
      return {static_cast<uint8_t>(forcedAnswer.load())};
    }
    if (state_ == State::Header) {
      if (frame_.size() < 8) return {};
      return Answer(FinishHeader());
    }
    if (state_ == State::Blocks) {
      if (frame_.size() < blockSize_ + 2u) return {};
      return Answer(FinishBlock());
    }
    return {};
  }

  State state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  Bytes Loaded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_;
  }
  uint16_t LoadAddress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loadAddress_;
  }
  // What the loads placed in RAM from `address` on, over all loads.
  Bytes Ram(uint16_t address, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Bytes(ram_.begin() + address, ram_.begin() + address + static_cast<long>(n));
  }

  std::atomic<bool> silent{false};
  // A forced answer to every header and block in place of the checked one (-1 = none); the
  // state stays as it was.
  std::atomic<int> forcedAnswer{-1};
  // The state a test starts in.
  void StartIn(State s, uint8_t blockSize = 16) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = s;
    blockSize_ = blockSize;
  }

 private:
  Bytes Answer(uint8_t checked) {
    frame_.clear();
    return {checked};
  }
  bool XorOk() const {
    uint8_t x = 0;
    for (uint8_t b : frame_) x ^= b;
    return x == 0;
  }
  uint8_t FinishHeader() {
    if (!XorOk()) return 0xFE;
    if (frame_[0] != 0x00) return 0xFF;
    if (frame_[1] == 0x00) {
      loadAddress_ = static_cast<uint16_t>(frame_[2] << 8 | frame_[3]);
      writeAt_ = loadAddress_;
      blockSize_ = static_cast<uint8_t>(frame_[6] - 2);
      loaded_.clear();
      state_ = State::Blocks;
      return 0x55;
    }
    if (frame_[1] == 0x01) {
      state_ = State::Started;
      return 0x55;
    }
    return 0xFF;
  }
  uint8_t FinishBlock() {
    if (!XorOk()) return 0xFE;
    if (frame_[0] == 0x01) {
      loaded_.insert(loaded_.end(), frame_.begin() + 1, frame_.begin() + 1 + blockSize_);
      Place(&frame_[1], blockSize_);
      return 0x55;
    }
    if (frame_[0] == 0x02 && frame_[1] < blockSize_) {
      loaded_.insert(loaded_.end(), frame_.begin() + 2, frame_.begin() + 2 + frame_[1]);
      Place(&frame_[2], frame_[1]);
      state_ = State::Header;
      return 0x55;
    }
    return 0xFF;
  }

  void Place(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) ram_[(writeAt_ + i) & 0xFFFF] = data[i];
    writeAt_ = static_cast<uint16_t>(writeAt_ + n);
  }

  std::mutex mutex_;
  Bytes ram_ = Bytes(0x10000, 0x00);
  uint16_t writeAt_ = 0;
  State state_ = State::Sync;
  Bytes frame_;
  Bytes loaded_;
  uint8_t blockSize_ = 16;
  uint16_t loadAddress_ = 0;
};

// Counts the Reopen calls that WriteMemory makes between its tries.
class CountingLoader : public TC509Pro {
 public:
  using TC509Pro::TC509Pro;
  Status Reopen() override {
    ++reopens;
    return TC509Pro::Reopen();
  }
  int reopens = 0;
};

class LoaderTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    peer.SetResponder([this](uint8_t b) { return model(b); });
    ASSERT_EQ(loader.Open(Port(1), 38400, Parity::None, StopBits::Two, 8), StatusOk);
    link.echo = true;
    loader.SetTimeout(200);
  }

  // Everything the host sent, once `count` bytes have arrived.
  Bytes Sent(size_t count) {
    EXPECT_TRUE(peer.WaitForReceived(count, std::chrono::seconds(2)));
    return peer.Received();
  }

  std::string TempFile(const Bytes& content) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("ecuprog-loader-" + std::to_string(::getpid()) + "-" +
                       std::to_string(files_++) + ".bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    paths_.push_back(path);
    return path.string();
  }
  void TearDown() override {
    for (const auto& p : paths_) std::filesystem::remove(p);
  }

  static Bytes Sequence(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0xA0 + i);
    return b;
  }
  static Bytes EndBlock(const Bytes& data) {
    Bytes f = Concat({{0x02, static_cast<uint8_t>(data.size())}, data});
    f.resize(17, 0xFF);
    uint8_t x = 0;
    for (uint8_t b : f) x ^= b;
    f.push_back(x);
    return f;
  }
  static Bytes DataBlock(const Bytes& data) {
    Bytes f = Concat({{0x01}, data});
    uint8_t x = 0;
    for (uint8_t b : f) x ^= b;
    f.push_back(x);
    return f;
  }

  LoaderModel model;
  CountingLoader loader{link};
  int files_ = 0;
  std::vector<std::filesystem::path> paths_;
};

TEST_F(LoaderTest, NameIsTenCharacters) { EXPECT_EQ(loader.Name, "C509      "); }

TEST_F(LoaderTest, OneLoadFromSynchronisationToExecute) {
  loader.LoadBlockSize = 0;  // must be set again by an accepted load header
  EXPECT_EQ(loader.Synchronize(), StatusOk);
  EXPECT_EQ(loader.BeginLoad(0xF400, 16), StatusOk);
  EXPECT_EQ(loader.LoadBlockSize, 16);
  EXPECT_EQ(loader.WriteMemory(MemorySpace::Ram, 0, nullptr, 0), StatusOk);
  peer.ClearReceived();
  EXPECT_EQ(loader.Execute(0xF420), StatusOk);
  EXPECT_EQ(Sent(8), (Bytes{0x00, 0x01, 0xF4, 0x20, 0xFF, 0xFF, 0xFF, 0x2A}));
  EXPECT_EQ(model.state(), LoaderModel::State::Started);
  EXPECT_EQ(model.LoadAddress(), 0xF400);
}

TEST_F(LoaderTest, LoadHeaderBytes) {
  model.StartIn(LoaderModel::State::Header);
  ASSERT_EQ(loader.BeginLoad(0x1F400, 16), StatusOk);  // only bits 0..15 go out
  EXPECT_EQ(Sent(8), (Bytes{0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12, 0xE6}));
}

TEST_F(LoaderTest, BlocksAreAlwaysBlockSizePlusTwoBytes) {
  model.StartIn(LoaderModel::State::Blocks);
  const Bytes full = Sequence(16);
  ASSERT_EQ(loader.WriteMemory(MemorySpace::Ram, 0, full.data(), 16), StatusOk);
  EXPECT_EQ(Sent(18), DataBlock(full));

  peer.ClearReceived();
  const Bytes nine = Sequence(9);
  ASSERT_EQ(loader.WriteMemory(MemorySpace::Ram, 0, nine.data(), 9), StatusOk);
  const Bytes sent = Sent(18);
  EXPECT_EQ(sent, EndBlock(nine));
  EXPECT_EQ(Bytes(sent.begin() + 11, sent.begin() + 17), Bytes(6, 0xFF));

  peer.ClearReceived();
  model.StartIn(LoaderModel::State::Blocks);
  ASSERT_EQ(loader.WriteMemory(MemorySpace::Ram, 0, nullptr, 0), StatusOk);
  Bytes empty = {0x02, 0x00};
  empty.resize(17, 0xFF);
  empty.push_back(0xFD);
  EXPECT_EQ(Sent(18), empty);
  EXPECT_EQ(model.Loaded(), Concat({full, nine}));
}

TEST_F(LoaderTest, AnswersMapToStatuses) {
  struct Case {
    uint8_t answer;
    Status status;
  };
  const Bytes block = Sequence(16);
  for (const Case& c : {Case{0x55, StatusOk}, Case{0xFE, StatusChecksumError},
                        Case{0xFF, StatusLoaderRejected}, Case{0x00, StatusLoaderNoAck},
                        Case{0x54, StatusLoaderNoAck}}) {
    SCOPED_TRACE(c.answer);
    model.StartIn(LoaderModel::State::Header);
    model.forcedAnswer = c.answer;
    const Status want = c.status;
    loader.LoadBlockSize = 8;
    EXPECT_EQ(loader.BeginLoad(0xF400, 16), want);
    // Only an accepted header changes the block size.
    EXPECT_EQ(loader.LoadBlockSize, want == StatusOk ? 16 : 8);
    loader.LoadBlockSize = 16;
    model.StartIn(LoaderModel::State::Blocks);
    EXPECT_EQ(loader.WriteMemory(MemorySpace::Ram, 0, block.data(), 16), want);
    model.StartIn(LoaderModel::State::Header);
    EXPECT_EQ(loader.Execute(0xF420), want);
  }
}

TEST_F(LoaderTest, SynchronizeAcceptsOnly0x55) {
  peer.SetResponder([](uint8_t) { return Bytes{0xFE}; });
  EXPECT_EQ(loader.Synchronize(), StatusLoaderNoAck);
  peer.SetResponder({});
  EXPECT_EQ(loader.Synchronize(), StatusTimeout);
}

TEST_F(LoaderTest, RefusedBlocksSendNothing) {
  const Bytes block = Sequence(17);
  loader.LoadBlockSize = 16;
  EXPECT_EQ(loader.WriteMemory(MemorySpace::Ram, 0, block.data(), 17), StatusBlockTooLong);
  EXPECT_EQ(loader.WriteMemory(MemorySpace::Flash, 0, block.data(), 16), StatusWriteNotSupported);
  EXPECT_EQ(loader.reopens, 0);
  // No attempts: nothing is sent, and that is no success.
  link.transferAttempts = 0;
  EXPECT_EQ(loader.WriteMemory(MemorySpace::Ram, 0, block.data(), 16), StatusNotProvided);
  EXPECT_EQ(loader.BytesSent, 0u);
  EXPECT_EQ(loader.ReadMemory(MemorySpace::Ram, 0, nullptr, 16), StatusReadNotSupported);
  EXPECT_EQ(loader.BytesSent, 0u);
}

TEST_F(LoaderTest, SilentLoaderIsTriedTransferAttemptsTimesWithReopenBetween) {
  model.StartIn(LoaderModel::State::Blocks);
  model.silent = true;
  link.transferAttempts = 3;
  loader.SetTimeout(50);
  const Bytes block = Sequence(16);
  EXPECT_EQ(loader.WriteMemory(MemorySpace::Ram, 0, block.data(), 16), StatusTimeout);
  EXPECT_EQ(loader.reopens, 2);
  // Each try is the block and one byte that would complete a block cut short on the way
  // (0x03: the first value from 0x03 up that the block does not hold).
  EXPECT_EQ(loader.BytesSent, 3u * 19u);
  const Bytes frame = Concat({DataBlock(block), {0x03}});
  EXPECT_EQ(Sent(57), Concat({frame, frame, frame}));
}

// The loader answers a frame whose checksum it finds wrong with 0xFE and keeps its state: the
// same frame goes again at once, within the one transfer attempt of the loader stage, and the
// data lands once. A frame that lost a byte on the way gets no answer: one byte more completes
// it into a frame the loader refuses, and it goes again too.
TEST_F(LoaderTest, GarbledOrCutFrameIsSentAgainAndLandsOnce) {
  struct Case {
    const char* name;
    bool drop;    // a byte is lost on the way to the loader; else one of its bits flips
    int faults;   // frames of each kind hit before one gets through
    Status want;  // of the header
  };
  const Bytes block = Sequence(16);
  for (const Case& c : {Case{"flipped once", false, 1, StatusOk},
                        Case{"flipped four times", false, 4, StatusOk},
                        Case{"flipped five times", false, 5, StatusChecksumError},
                        Case{"cut once", true, 1, StatusOk},
                        Case{"cut twice", true, 2, StatusOk}}) {
    SCOPED_TRACE(c.name);
    LoaderModel fresh;
    fresh.StartIn(LoaderModel::State::Header);
    int faults = 0;
    size_t position = 0;
    // Hits the fourth byte of a frame on its way to the loader; the adapter's echo stays as
    // sent.
    peer.SetResponder([&](uint8_t b) {
      if (position++ == 3 && faults < c.faults) {
        ++faults;
        if (c.drop) return Bytes{};
        b ^= 0x10;
      }
      Bytes answer = fresh(b);
      if (!answer.empty()) position = 0;
      return answer;
    });
    loader.reopens = 0;
    const uint32_t perFault = c.drop ? 9u : 8u;  // a cut frame is followed by one byte more
    const uint32_t sentBefore = loader.BytesSent;
    EXPECT_EQ(loader.BeginLoad(0xF400, 16), c.want);
    const uint32_t faulty = static_cast<uint32_t>(std::min(c.faults, 5));
    EXPECT_EQ(loader.BytesSent - sentBefore, faulty * perFault + (c.want == StatusOk ? 8u : 0u));
    if (c.want == StatusOk) {
      faults = 0;
      EXPECT_EQ(loader.WriteMemory(MemorySpace::Ram, 0, block.data(), 16), StatusOk);
      EXPECT_EQ(fresh.Loaded(), block);
      EXPECT_EQ(fresh.LoadAddress(), 0xF400);
      EXPECT_EQ(loader.reopens, 0);
    }
    peer.SetResponder({});
  }
}

// The loader's answer byte is lost or garbled on its way back while the loader did take the
// frame: nobody knows it did, so the load is closed and a new one starts at that block, and
// what lands in RAM is the image, whatever answer was hit.
TEST_F(LoaderTest, LoadImageStartsAgainWhenAnAnswerIsUnclear) {
  struct Case {
    const char* name;
    int answer;    // which answer is hit: 0 synchronisation, 1 header, 2.. blocks
    int times;     // how many answers in a row, from that one on
    bool drop;     // lost; else garbled
    Status want;
  };
  const Bytes image = Sequence(40);  // two data blocks and an end block with 8 bytes
  for (const Case& c : {Case{"synchronisation answer garbled", 0, 1, false, StatusOk},
                        Case{"header answer lost", 1, 1, true, StatusOk},
                        Case{"first block answer garbled", 2, 1, false, StatusOk},
                        Case{"second block answer lost", 3, 1, true, StatusOk},
                        Case{"end block answer garbled", 4, 1, false, StatusOk},
                        Case{"three answers in a row lost", 3, 3, true, StatusOk},
                        Case{"every answer garbled", 1, 1000, false, StatusLoaderNoAck}}) {
    SCOPED_TRACE(c.name);
    LoaderModel fresh;
    int answers = 0;
    peer.SetResponder([&](uint8_t b) {
      Bytes answer = fresh(b);
      if (answer.empty()) return answer;
      const int index = answers++;
      if (index >= c.answer && index < c.answer + c.times) {
        if (c.drop) return Bytes{};
        answer[0] ^= 0x40;
      }
      return answer;
    });
    EXPECT_EQ(loader.LoadImage(0xF400, image.data(), static_cast<uint32_t>(image.size()), {}, {}),
              c.want);
    if (c.want == StatusOk) {
      EXPECT_EQ(fresh.Ram(0xF400, image.size()), image);
      EXPECT_EQ(fresh.Ram(0xF400 + 40, 16), Bytes(16, 0x00));  // nothing beyond the image
      EXPECT_EQ(fresh.state(), LoaderModel::State::Header);  // no load left open
    }
    (void)link.DrainUntilQuiet(50, 1000);
    peer.SetResponder({});
  }
}

// A block whose first byte reaches the loader as 0x00 (a line dropout) is taken for a header:
// the loader answers 0xFE after eight bytes and 0xFF to the stray frame the rest of the block
// makes. Its answers push the block's echo along, so that the byte read as the answer is the
// block's own last byte, here 0x55; the bytes after it show that it was not the answer, and
// the block lands all the same.
TEST_F(LoaderTest, LoadImageDoesNotTakeAnEchoByteForTheAnswer) {
  Bytes image = Sequence(40);  // two data blocks and an end block with 8 bytes
  uint8_t x = 0x01;            // the second block's XOR checksum: its last byte on the line
  for (size_t i = 16; i < 31; ++i) x ^= image[i];
  image[31] = static_cast<uint8_t>(x ^ 0x55);
  LoaderModel fresh;
  size_t position = 0;  // bytes from the host, the synchronisation byte at 0
  bool hit = false;
  peer.SetResponder([&](uint8_t b) {
    const size_t at = position++;
    // The second block: after the synchronisation byte, the header and the first block.
    if (!hit && at >= 27 && at < 27 + 18) {
      if (at == 27 + 7) return Bytes{0xFE};
      if (at == 27 + 17) {
        hit = true;
        return Bytes{0xFF};
      }
      return Bytes{};
    }
    return fresh(b);
  });
  EXPECT_EQ(loader.LoadImage(0xF400, image.data(), static_cast<uint32_t>(image.size()), {}, {}),
            StatusOk);
  EXPECT_TRUE(hit);
  EXPECT_EQ(fresh.Ram(0xF400, image.size()), image);
  EXPECT_EQ(fresh.state(), LoaderModel::State::Header);  // no load left open
  (void)link.DrainUntilQuiet(50, 1000);
  peer.SetResponder({});
}

// The first synchronisation byte spoiled on the line: its echo garbled while the loader heard
// it (its answer decides), or the byte lost on its way (the next one brings an answer). Either
// way the load goes through.
TEST_F(LoaderTest, LoadImageGoesOnWhenTheFirstSynchronisationByteIsSpoiled) {
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "byte lost" : "echo garbled");
    model.StartIn(LoaderModel::State::Sync);
    peer.SetEcho(false);
    bool first = true;
    peer.SetResponder([&](uint8_t b) {
      Bytes out = {first && !lost ? static_cast<uint8_t>(b ^ 0x20) : b};  // the adapter's echo
      if (!first || !lost) {
        const Bytes answer = model(b);
        out.insert(out.end(), answer.begin(), answer.end());
      }
      first = false;
      return out;
    });
    const Bytes image = Sequence(40);
    EXPECT_EQ(loader.LoadImage(0xF400, image.data(), static_cast<uint32_t>(image.size()), {}, {}),
              StatusOk);
    EXPECT_EQ(model.Ram(0xF400, image.size()), image);
    peer.SetResponder({});
    peer.SetEcho(true);
  }
}

TEST_F(LoaderTest, LoadImageGivesUpWhenNoSynchronisationByteIsAnswered) {
  model.silent = true;
  const Bytes image = Sequence(16);
  EXPECT_EQ(loader.LoadImage(0xF400, image.data(), 16, {}, {}), StatusTimeout);
  // The synchronisation bytes alone.
  EXPECT_EQ(peer.Received(), Bytes(TC509Pro::kSyncSends, 0x00));
}

TEST_F(LoaderTest, ProgramBinaryFileLoadsTheWholeFile) {
  struct Case {
    size_t length;
    size_t dataBlocks;
    size_t endBlockData;
  };
  for (const Case& c : {Case{32, 2, 0}, Case{40, 2, 8}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.length);
    model.StartIn(LoaderModel::State::Sync);
    peer.ClearReceived();
    const Bytes content = Sequence(c.length);
    const std::string file = TempFile(content);
    ASSERT_EQ(loader.ProgramBinaryFile(file, 0xF400), StatusOk);

    Bytes want = {0x00, 0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12, 0xE6};
    for (size_t i = 0; i < c.dataBlocks; ++i) {
      want = Concat({want, DataBlock(Bytes(content.begin() + 16 * i,
                                           content.begin() + 16 * (i + 1)))});
    }
    want = Concat({want, EndBlock(Bytes(content.begin() + 16 * c.dataBlocks, content.end()))});
    EXPECT_EQ(Sent(want.size()), want);
    EXPECT_EQ(model.Loaded(), content);
    EXPECT_EQ(model.state(), LoaderModel::State::Header);  // load closed, code not started
  }
}

TEST_F(LoaderTest, ProgramBinaryFileRefusesBeforeSynchronising) {
  EXPECT_EQ(loader.ProgramBinaryFile("/nonexistent/dir/x.bin", 0xF400), StatusFileOpenError);
  EXPECT_EQ(loader.ProgramBinaryFile(TempFile(Bytes(0x0C01, 0)), 0xF400), StatusImageTooLarge);
  EXPECT_EQ(loader.BytesSent, 0u);
}

TEST_F(LoaderTest, ReadToFileCreatesTheFileAndFailsWith37) {
  const std::string out = TempFile({1, 2, 3});
  EXPECT_EQ(ReadToFile(loader, MemorySpace::Ram, out, 0, 0x10000), StatusReadNotSupported);
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(std::filesystem::file_size(out), 0u);
  EXPECT_EQ(loader.BytesSent, 0u);
}

}  // namespace
}  // namespace ecu
