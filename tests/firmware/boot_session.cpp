#include "tests/firmware/boot_session.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <fmt/core.h>

#include "c509/bootstrap_images.h"

namespace ecu::test {

namespace {

constexpr uint16_t kLoadAddress = 0xF400;
constexpr uint16_t kEntryAddress = 0xF420;
constexpr size_t kBlockSize = 16;
constexpr milliseconds kEchoTimeout(500);
constexpr milliseconds kLoaderTimeout(500);

uint8_t Xor(const Bytes& bytes) {
  uint8_t x = 0;
  for (uint8_t b : bytes) x ^= b;
  return x;
}

}  // namespace

std::vector<LoaderFrame> LoaderFrames(const uint8_t* image, size_t length) {
  std::vector<LoaderFrame> frames;
  auto add = [&frames](Bytes bytes, const char* what) {
    bytes.push_back(Xor(bytes));
    frames.push_back({std::move(bytes), what});
  };
  frames.push_back({{0x00}, "synchronisation byte"});
  add({0x00, 0x00, kLoadAddress >> 8, kLoadAddress & 0xFF, 0xFF, 0xFF, kBlockSize + 2}, "load header");
  for (size_t offset = 0;; offset += kBlockSize) {
    const size_t n = std::min(kBlockSize, length - offset);
    const Bytes data(image + offset, image + offset + n);
    if (n == kBlockSize) {
      add(Concat({{0x01}, data}), "data block");
    } else {
      Bytes block = Concat({{0x02, static_cast<uint8_t>(n)}, data});
      block.resize(kBlockSize + 1, 0xFF);
      add(std::move(block), "data block");
      break;
    }
  }
  add({0x00, 0x01, kEntryAddress >> 8, kEntryAddress & 0xFF, 0xFF, 0xFF, 0xFF}, "execute header");
  return frames;
}

BootSession::BootSession(const sim::EcuOptions& options) : options_(options), ecu_(options) {}

BootSession::~BootSession() {
  if (fd_ >= 0) close(fd_);
}

void BootSession::Boot() {
  const bool january = options_.model == sim::EcuModel::January;
  Boot(january ? JanuaryBootstrap : MikasBootstrap, january ? JanuaryBootstrapLength : MikasBootstrapLength);
}

void BootSession::Boot(const uint8_t* image, size_t length) {
  const std::string path = ecu_.Start();
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) throw std::runtime_error("tcgetattr");
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD | CSTOPB;
  cfsetispeed(&tio, B38400);
  cfsetospeed(&tio, B38400);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) throw std::runtime_error("tcsetattr");

  auto answer = [this](const char* what) {
    const std::optional<uint8_t> a = Receive(kLoaderTimeout);
    if (!a) throw std::runtime_error(fmt::format("loader: no answer to the {}", what));
    if (*a != 0x55) throw std::runtime_error(fmt::format("loader: answer 0x{:02X} to the {}", *a, what));
  };
  for (const LoaderFrame& frame : LoaderFrames(image, length)) {
    Send(frame.bytes);
    answer(frame.what);
  }
  // Until the ECU's own clock has passed the program's start-up, however slowly it runs here.
  const uint64_t started = ecu_.EmulatedNs();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ecu_.EmulatedNs() < started + kBootStartNs) {
    if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error("the ECU's clock stands still");
    std::this_thread::sleep_for(milliseconds(5));
  }
}

void BootSession::Send(const Bytes& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        std::this_thread::sleep_for(milliseconds(1));
        continue;
      }
      throw std::runtime_error("write to the line failed");
    }
    written += static_cast<size_t>(n);
  }
  for (uint8_t expected : bytes) {
    const std::optional<uint8_t> echo = Receive(kEchoTimeout);
    if (!echo) throw std::runtime_error("no echo");
    if (*echo != expected) {
      throw std::runtime_error(fmt::format("echo 0x{:02X} for 0x{:02X}", *echo, expected));
    }
  }
}

std::optional<uint8_t> BootSession::Receive(milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    uint8_t byte;
    const ssize_t n = read(fd_, &byte, 1);
    if (n == 1) return byte;
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()) + 1);
  }
}

std::optional<Bytes> BootSession::ReadCrcFrame(milliseconds timeout) {
  const std::optional<uint8_t> prefix = Receive(timeout);
  if (!prefix) return std::nullopt;
  Bytes frame{*prefix};
  auto next = [&] {
    const std::optional<uint8_t> b = Receive(milliseconds(500));
    if (!b) throw std::runtime_error(fmt::format("frame cut short after {} bytes", frame.size()));
    frame.push_back(*b);
    return *b;
  };
  if (*prefix != 0x50) throw std::runtime_error(fmt::format("frame prefix 0x{:02X}", *prefix));
  const uint8_t length = next();
  if (length < 0x55) throw std::runtime_error(fmt::format("frame length byte 0x{:02X}", length));
  for (int i = 0; i < length - 0x55 + 2; ++i) next();
  return frame;  // the caller compares it whole, CRC included
}

std::optional<Bytes> BootSession::ReadReplyFrame(milliseconds timeout) {
  const std::optional<uint8_t> prefix = Receive(timeout);
  if (!prefix) return std::nullopt;
  Bytes frame{*prefix};
  auto next = [&] {
    const std::optional<uint8_t> b = Receive(milliseconds(500));
    if (!b) throw std::runtime_error(fmt::format("reply cut short after {} bytes", frame.size()));
    frame.push_back(*b);
    return *b;
  };
  if (*prefix != 0x50) throw std::runtime_error(fmt::format("reply prefix 0x{:02X}", *prefix));
  const uint8_t length = next();
  if (length < 0x55) throw std::runtime_error(fmt::format("reply length byte 0x{:02X}", length));
  for (int i = 0; i < length - 0x55 + 1; ++i) next();
  uint8_t sum = 0;
  for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
  if (sum != 0) throw std::runtime_error("reply checksum wrong");
  return frame;
}

std::optional<Bytes> BootSession::ExchangeFrame(const Bytes& body, milliseconds timeout) {
  Send(RequestFrame(body));
  return ReadReplyFrame(timeout);
}

std::optional<Bytes> BootSession::Command(const Bytes& body, milliseconds timeout) {
  std::optional<Bytes> frame = ExchangeFrame(body, timeout);
  if (!frame) return std::nullopt;
  return Bytes(frame->begin() + 2, frame->end() - 1);
}

bool BootSession::Silent(milliseconds wait) { return !Receive(wait).has_value(); }

}  // namespace ecu::test
