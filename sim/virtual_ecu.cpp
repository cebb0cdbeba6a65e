#include "sim/virtual_ecu.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "sim/c509_machine.h"
#include "sim/event_log.h"
#include "sim/host_line.h"
#include "sim/pty_link.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kSliceNs = 2 * kMs;         // loaded code runs in slices of this much time
constexpr uint64_t kMaxRunNs = 20 * kMs;       // at most this much emulated time per lock hold
constexpr uint64_t kMaxLagNs = 200 * kMs;      // further behind than this, emulated time slows down
constexpr int kHangupPollMs = 20;              // how often a closed line is looked at again
constexpr size_t kMaxPendingOut = 64 * 1024;   // bytes kept for a host that does not read
constexpr uint64_t kHostStepNs = 100'000;       // a waiting in-process host looks this often

}  // namespace

LineOptions LineOptionsOf(const EcuOptions& o) {
  LineOptions l;
  l.echo = o.echo;
  l.pace = o.pace;
  l.latencyMs = o.latencyMs;
  l.noiseRate = o.noiseRate;
  l.noiseSeed = o.noiseSeed;
  l.dropoutRate = o.dropoutRate;
  l.splitRate = o.splitRate;
  l.maxBaud = o.adapterMaxBaud;
  return l;
}

VirtualEcu::VirtualEcu(const EcuOptions& options)
    : options_(options),
      log_(std::make_unique<sim::EventLog>()),
      machine_(std::make_unique<C509Machine>(options, log_.get())),
      pty_(std::make_unique<PtyLink>()),
      line_(std::make_unique<HostLine>(LineOptionsOf(options))) {
  lineBaud_ = options.baud;
  machine_->transmit = [this](uint8_t byte, uint64_t nowNs) { line_->FromEcu(byte, nowNs); };
  machine_->SetLineBaud(lineBaud_);
  UpdateLineSpeed();
}

VirtualEcu::~VirtualEcu() { Stop(); }

void VirtualEcu::LoadFlash(const std::vector<uint8_t>& image) {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t>& chip = machine_->Chip().Memory();
  if (image.size() == chip.size()) {
    chip = image;
    return;
  }
  if (image.size() != 0x10000) {
    throw std::invalid_argument("flash image must hold the whole chip (" + std::to_string(chip.size()) +
                                " bytes) or 65536 bytes, not " + std::to_string(image.size()));
  }
  std::fill(chip.begin(), chip.end(), 0xFF);
  std::copy(image.begin(), image.begin() + 0xE000, chip.begin());
  const uint32_t window = (0x3Fu * 0x2000u) % static_cast<uint32_t>(chip.size());
  std::copy(image.begin() + 0xE000, image.end(), chip.begin() + window);
}

void VirtualEcu::LoadEeprom(const std::vector<uint8_t>& image) {
  std::lock_guard lock(mutex_);
  auto& memory = machine_->Eeprom().Memory();
  if (image.size() != memory.size()) {
    throw std::invalid_argument("EEPROM image must hold 2048 bytes, not " + std::to_string(image.size()));
  }
  std::copy(image.begin(), image.end(), memory.begin());
}

std::string VirtualEcu::Start() {
  std::lock_guard lock(mutex_);
  if (started_) throw std::logic_error("the virtual ECU is already running");
  pty_->Open(options_.linkPath);
  if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    pty_->Close();
    throw std::runtime_error("cannot create the wake-up pipe");
  }
  stop_ = false;
  started_ = true;
  epoch_ = Clock::now();
  thread_ = std::thread([this] { Run(); });
  return pty_->SlavePath();
}

void VirtualEcu::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    stop_ = true;
  }
  const char b = 1;
  (void)!write(wakeFds_[1], &b, 1);
  thread_.join();
  std::lock_guard lock(mutex_);
  pty_->Close();
  close(wakeFds_[0]);
  close(wakeFds_[1]);
  wakeFds_[0] = wakeFds_[1] = -1;
  started_ = false;
}

uint64_t VirtualEcu::WallNs() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch_).count();
  return static_cast<uint64_t>(elapsed) - slipNs_;
}

void VirtualEcu::UpdateLineSpeed() {
  const std::optional<uint32_t> baud = pty_->MasterFd() >= 0 ? pty_->HostBaud() : std::nullopt;
  const uint32_t b = baud.value_or(options_.baud);
  const bool twoStop = pty_->MasterFd() >= 0 ? pty_->HostTwoStopBits() : true;
  ApplyLineSpeed(b, twoStop);
}

void VirtualEcu::ApplyLineSpeed(uint32_t b, bool twoStop) {
  const uint64_t bitNs = 1'000'000'000ull / b;
  line_->SetByteTimes(bitNs * (twoStop ? 11 : 10), bitNs * 10);
  line_->SetHostBaud(b);
  if (b != lineBaud_) {
    lineBaud_ = b;
    machine_->SetLineBaud(b);
  }
}

void VirtualEcu::ResetIntoLoader(const char* why) {
  log_->Add(machine_->Now(), why);
  machine_->Reset();
  line_->Clear();
  pendingOut_.clear();
}

void VirtualEcu::HostClosed() {
  ++hostCloses_;
  if (options_.resetOnClose) {
    ResetIntoLoader("host closed the line: reset into the ROM loader");
  } else {
    log_->Add(machine_->Now(), "host closed the line");
  }
}

void VirtualEcu::Advance(uint64_t target) {
  while (machine_->Now() < target) {
    uint64_t next = target;
    if (auto due = line_->NextEcuDue()) next = std::min(next, std::max(*due, machine_->Now()));
    machine_->RunUntil(next);
    uint8_t byte;
    bool framingError = false;
    while (line_->PopEcuByte(machine_->Now(), byte, framingError)) machine_->Receive(byte, framingError);
  }
}

void VirtualEcu::Run() {
  std::unique_lock lock(mutex_);
  // Whether a host has the slave open. With inotify every open and close is seen, also a close that
  // is directly followed by the next open; without it a close shows as POLLHUP on the master (which
  // is then reported continuously, so the master is only looked at every kHangupPollMs).
  const bool notify = pty_->NotifyFd() >= 0;
  int opens = 0;
  bool hangup = true;
  bool connected = false;
  std::vector<uint8_t> input;
  while (!stop_) {
    // Let emulated time catch up with wall-clock time, delivering received bytes on time.
    uint64_t target = WallNs();
    if (target > machine_->Now() + kMaxLagNs) {
      slipNs_ += target - machine_->Now() - kMaxLagNs;
      target = machine_->Now() + kMaxLagNs;
    }
    Advance(std::min(target, machine_->Now() + kMaxRunNs));
    // Bytes for the host go out once their time has come on the wall clock, also while the
    // emulation lags behind it: the adapter's echo does not wait for the ECU (the ECU's own bytes
    // exist only once the emulation has sent them).
    line_->TakeHostBytes(std::max(machine_->Now(), WallNs()), pendingOut_);
    if (pendingOut_.size() > kMaxPendingOut) {
      // A host that does not read loses the oldest bytes, as an adapter's buffer overflows.
      pendingOut_.erase(pendingOut_.begin(),
                        pendingOut_.end() - static_cast<std::ptrdiff_t>(kMaxPendingOut));
    }
    if (!pendingOut_.empty()) {
      if (connected && !hangup) {
        const size_t n = pty_->Write(pendingOut_.data(), pendingOut_.size());
        pendingOut_.erase(pendingOut_.begin(), pendingOut_.begin() + static_cast<std::ptrdiff_t>(n));
      } else {
        pendingOut_.clear();  // nobody listens
      }
    }

    // How long to sleep.
    const uint64_t now = machine_->Now();
    const uint64_t wall = WallNs();
    int64_t waitNs = -1;
    auto consider = [&](uint64_t at) {
      const int64_t d = at > wall ? static_cast<int64_t>(at - wall) : 0;
      if (waitNs < 0 || d < waitNs) waitNs = d;
    };
    if (wall > now + kMs) {
      waitNs = 0;  // behind: keep running
    } else {
      if (!machine_->InLoader()) consider(now + kSliceNs);
      if (auto due = line_->NextEcuDue()) consider(*due);
      if (auto due = line_->NextHostDue()) consider(*due);
    }
    int timeoutMs = waitNs < 0 ? 500 : static_cast<int>((waitNs + kMs - 1) / kMs);
    if (hangup && !notify) timeoutMs = std::min(timeoutMs, kHangupPollMs);

    pollfd fds[3] = {{wakeFds_[0], POLLIN, 0}, {pty_->NotifyFd(), POLLIN, 0}, {pty_->MasterFd(), 0, 0}};
    if (!hangup) fds[2].events = static_cast<short>(POLLIN | (pendingOut_.empty() ? 0 : POLLOUT));
    else fds[2].fd = -1;
    lock.unlock();
    const int ready = poll(fds, 3, timeoutMs);
    lock.lock();
    if (stop_) break;
    if (ready < 0) continue;
    if (fds[0].revents & POLLIN) {
      char drain[16];
      while (read(wakeFds_[0], drain, sizeof drain) > 0) {
      }
    }

    if (notify) {
      for (int event : pty_->OpenCloseEvents()) {
        opens = std::max(0, opens + event);
        if (event > 0 && opens == 1) {
          hangup = false;
          connected = true;
          UpdateLineSpeed();
        } else if (event < 0 && opens == 0) {
          hangup = true;
          connected = false;
          HostClosed();
        }
      }
    } else if (hangup) {
      pollfd probe{pty_->MasterFd(), POLLIN, 0};
      if (poll(&probe, 1, 0) >= 0 && !(probe.revents & POLLHUP)) {
        hangup = false;
        connected = true;
        UpdateLineSpeed();
      }
    }
    if (hangup) continue;

    input.clear();
    const bool open = pty_->Read(input);
    if (!input.empty()) {
      UpdateLineSpeed();
      line_->FromHost(input.data(), input.size(), std::max(WallNs(), machine_->Now()));
    }
    if (!notify && (!open || (fds[2].revents & POLLHUP))) {
      hangup = true;
      if (connected) {
        connected = false;
        HostClosed();
      }
    }
  }
}

std::vector<uint8_t> VirtualEcu::Flash() const {
  std::lock_guard lock(mutex_);
  machine_->Chip().Busy(machine_->Now());  // let a finished operation take effect
  return machine_->Chip().Memory();
}

std::vector<uint8_t> VirtualEcu::Eeprom() const {
  std::lock_guard lock(mutex_);
  const auto& m = machine_->Eeprom().Memory();
  return {m.begin(), m.end()};
}

std::vector<std::string> VirtualEcu::EventLog() const {
  std::lock_guard lock(mutex_);
  return log_->Entries();
}

uint64_t VirtualEcu::ChipIdentifications() const {
  std::lock_guard lock(mutex_);
  return machine_->Chip().Identifications();
}

uint64_t VirtualEcu::ChipErases() const {
  std::lock_guard lock(mutex_);
  return machine_->Chip().Erases();
}

uint8_t VirtualEcu::Port1Latch() const {
  std::lock_guard lock(mutex_);
  return machine_->Port1Latch();
}

uint64_t VirtualEcu::TimerInterrupts() const {
  std::lock_guard lock(mutex_);
  return machine_->TimerInterrupts();
}

bool VirtualEcu::InLoader() const {
  std::lock_guard lock(mutex_);
  return machine_->InLoader();
}

uint64_t VirtualEcu::HostCloses() const {
  std::lock_guard lock(mutex_);
  return hostCloses_;
}

uint64_t VirtualEcu::EmulatedNs() const {
  std::lock_guard lock(mutex_);
  return machine_->Now();
}

uint32_t VirtualEcu::LineBaud() const {
  std::lock_guard lock(mutex_);
  return lineBaud_;
}

void VirtualEcu::HostSetLine(uint32_t baud, bool twoStopBits) {
  std::lock_guard lock(mutex_);
  ApplyLineSpeed(baud ? baud : options_.baud, twoStopBits);
}

void VirtualEcu::HostWrite(const uint8_t* data, size_t size) {
  std::lock_guard lock(mutex_);
  line_->FromHost(data, size, machine_->Now());
}

void VirtualEcu::HostWait(uint64_t untilNs, bool stopAtByte) {
  std::lock_guard lock(mutex_);
  while (machine_->Now() < untilNs) {
    if (stopAtByte) {
      const std::optional<uint64_t> due = line_->NextHostDue();
      if (due && *due <= machine_->Now()) return;
    }
    Advance(std::min(untilNs, machine_->Now() + kHostStepNs));
  }
}

std::optional<uint64_t> VirtualEcu::HostNextByteNs() const {
  std::lock_guard lock(mutex_);
  return line_->NextHostDue();
}

void VirtualEcu::HostTake(uint64_t nowNs, std::vector<uint8_t>& out) {
  std::lock_guard lock(mutex_);
  line_->TakeHostBytes(nowNs, out);
}

void VirtualEcu::HostClose() {
  std::lock_guard lock(mutex_);
  HostClosed();
}

void VirtualEcu::HostLose(bool toEcu, bool fromEcu) {
  std::lock_guard lock(mutex_);
  line_->loseToEcu = toEcu;
  line_->loseFromEcu = fromEcu;
}

}  // namespace sim
