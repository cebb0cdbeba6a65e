// The committed boot program and probe arrays are exactly what the sources in firmware/ assemble
// to, and both boot programs keep the layout the loader and the timer interrupt rely on.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "c509/bootstrap_images.h"
#include "c509/probe_image.h"

namespace {

namespace fs = std::filesystem;

struct Image {
  const char* name;
  const uint8_t* bytes;
  uint16_t length;
};

const Image kImages[] = {
    {"january", ecu::JanuaryBootstrap, ecu::JanuaryBootstrapLength},
    {"mikas", ecu::MikasBootstrap, ecu::MikasBootstrapLength},
};
const Image kProbe = {"probe", ecu::ProbeProgram, ecu::ProbeProgramLength};

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BootstrapImages, CommittedArraysMatchTheAssembledSources) {
  char pattern[] = "/tmp/bootstrap-build-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string command = std::string("bash ") + ECUPROG_SOURCE_DIR +
                              "/scripts/build-bootstraps --bin-dir " + dir.string() +
                              " > " + (dir / "build.log").string() + " 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) {
    fs::remove_all(dir);
    GTEST_SKIP() << "sdas8051, sdld or srec_cat is not installed: cannot re-assemble firmware/";
  }
  if (WEXITSTATUS(status) != 0) {
    const std::vector<uint8_t> log = ReadFile(dir / "build.log");
    FAIL() << "assembly failed:\n" << std::string(log.begin(), log.end());
  }
  for (const Image& image : {kImages[0], kImages[1], kProbe}) {
    SCOPED_TRACE(image.name);
    const std::vector<uint8_t> assembled = ReadFile(dir / (std::string(image.name) + ".bin"));
    const std::vector<uint8_t> committed(image.bytes, image.bytes + image.length);
    EXPECT_EQ(assembled, committed) << "run scripts/build-bootstraps and commit the result";
  }
  fs::remove_all(dir);
}

TEST(BootstrapImages, TimerEntryAndStartAddressLayout) {
  constexpr uint16_t kLoadAddress = 0xF400;
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.name);
    ASSERT_GT(image.length, 0x20);
    EXPECT_EQ(image.bytes[0], 0x00);  // NOP
    EXPECT_EQ(image.bytes[1], 0xC2);  // CLR TF0
    EXPECT_EQ(image.bytes[2], 0x8D);
    EXPECT_EQ(image.bytes[3], 0x02);  // LJMP into the image's timer routine
    const unsigned target = image.bytes[4] << 8 | image.bytes[5];
    EXPECT_GE(target, kLoadAddress + 0x20u);
    EXPECT_LT(target, kLoadAddress + image.length);
    for (int offset = 0x06; offset < 0x20; ++offset) EXPECT_EQ(image.bytes[offset], 0xFF) << offset;
    // Loaded at 0xF400, the image must end below the top of the 64 KiB data space.
    EXPECT_LE(kLoadAddress + image.length, 0x10000u);
  }
}

}  // namespace
