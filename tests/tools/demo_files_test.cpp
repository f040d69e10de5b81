// The demo host's generated image and the files that keep the board's flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "board_store.h"
#include "demo_image.h"
#include "progress.h"
#include "support/test_support.h"

namespace {

using testsupport::TempDir;

TEST(DemoImage, SameSeedSameBytesAndTheDataIsVaried) {
  const std::vector<uint8_t> a = demo::generateImage(300000, 7);
  EXPECT_EQ(a.size(), 300000u);
  EXPECT_EQ(a, demo::generateImage(300000, 7));
  EXPECT_NE(a, demo::generateImage(300000, 8));
  // Erased-looking gaps, zero tables and other bytes all occur, so that a
  // job meets blank pages and pages to program.
  size_t ff = 0, zero = 0;
  for (uint8_t b : a) {
    ff += b == 0xFF;
    zero += b == 0;
  }
  EXPECT_GT(ff, 1000u);
  EXPECT_GT(zero, 1000u);
  EXPECT_GT(a.size() - ff - zero, a.size() / 2);
  EXPECT_EQ(demo::generateImage(5, 1).size(), 5u);
}

TEST(DemoImage, ReadsAFileAndNamesAMissingOne) {
  TempDir dir;
  const std::string path = dir.path() + "/image.bin";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite("\x01\x02\x03", 1, 3, f);
  fclose(f);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(demo::readImageFile(path, bytes, error)) << error;
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(demo::readImageFile(dir.path() + "/missing.bin", bytes, error));
  EXPECT_NE(error.find("missing.bin"), std::string::npos) << error;
}

TEST(DemoBoardStore, KeepsTheDeviceBytesBetweenRuns) {
  TempDir dir;
  const std::string path = dir.path() + "/board/rpcif.flash";
  sim::ViolationLog log;
  std::string error;
  {
    sim::HyperFlashDevice device(log, sim::HyperFlashConfig::uniform(0x8000, 0x1000));
    // A missing file is an erased device.
    ASSERT_TRUE(demo::loadDeviceFile(path, device, error)) << error;
    EXPECT_TRUE(std::all_of(device.data(), device.data() + device.size(), [](uint8_t b) { return b == 0xFF; }));
    device.data()[5] = 0x12;
    device.data()[0x7FFF] = 0;
    ASSERT_TRUE(demo::saveDeviceFile(path, device, error)) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  sim::HyperFlashDevice again(log, sim::HyperFlashConfig::uniform(0x8000, 0x1000));
  ASSERT_TRUE(demo::loadDeviceFile(path, again, error)) << error;
  EXPECT_EQ(again.data()[5], 0x12);
  EXPECT_EQ(again.data()[0x7FFF], 0);
  EXPECT_EQ(again.data()[6], 0xFF);
  // A device of another size refuses the file.
  sim::HyperFlashDevice other(log, sim::HyperFlashConfig::uniform(0x10000, 0x1000));
  EXPECT_FALSE(demo::loadDeviceFile(path, other, error));
  EXPECT_NE(error.find("--fresh"), std::string::npos) << error;
  EXPECT_TRUE(log.empty()) << log.describe();
}

}  // namespace

namespace {

// Off a terminal, each phase's line is printed once, when the phase ends;
// a phase the job left unfinished is printed where it stopped.
TEST(DemoConsoleProgress, PlainLinesOncePerPhaseOffATerminal) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/progress.txt";
  FILE *f = fopen(path.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  {
    demo::ConsoleProgress p(f, false);
    p.update(demo::Phase::Check, 0, 2, "");
    p.update(demo::Phase::Check, 1, 2, "");
    p.update(demo::Phase::Check, 2, 2, "1 unchanged");
    p.update(demo::Phase::Erase, 0, 1, "");
    p.finish();
  }
  rewind(f);
  std::string text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, f)) text += buffer;
  fclose(f);
  EXPECT_EQ(text,
            "check    [########################] 2/2 sector(s)  1 unchanged\n"
            "erase    [........................] 0/1 sector(s)\n");
}

}  // namespace
