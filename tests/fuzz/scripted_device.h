#pragma once
// A HID device whose replies are the fuzzer's bytes, on a virtual clock, so every exchange ends by its
// deadline without waiting. The script is a list of reads, each led by one control byte:
//   0x00        nothing arrives within the read's timeout
//   0xFF        the read fails
//   otherwise   (c & 0x7F) % 66 bytes follow; with bit 0x80 set, the reply's first bytes are replaced
//               by the last command written (report id and command byte, or the command byte alone
//               for the bootloader, whose reports carry id 0), so replies echo often enough to be read.
#include "device/hid_backend.h"
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace velko::fuzz {

class VirtualClock : public platform::Clock {
public:
    std::chrono::system_clock::time_point wall_now() const override {
        return std::chrono::system_clock::time_point{} + elapsed_;
    }
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::time_point{} + elapsed_;
    }
    void sleep_for(std::chrono::steady_clock::duration d) override {
        elapsed_ += std::chrono::duration_cast<std::chrono::milliseconds>(d);
    }
    void advance(std::chrono::milliseconds d) const { elapsed_ += d; }

private:
    mutable std::chrono::milliseconds elapsed_{std::chrono::hours(1)};
};

class ScriptedDevice : public device::HidDevice {
public:
    // Written reports go to `written`, which may outlive the device.
    ScriptedDevice(std::span<const std::uint8_t> script, const VirtualClock& clock,
                   std::vector<std::vector<std::uint8_t>>& written)
        : written(written), script_(script), clock_(clock) {}

    Result<std::size_t> write(std::span<const std::uint8_t> report) override {
        written.emplace_back(report.begin(), report.end());
        clock_.advance(std::chrono::milliseconds(1));
        return report.size();
    }

    Result<std::size_t> read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) override {
        if (at_ >= script_.size()) {
            clock_.advance(std::chrono::milliseconds(timeout_ms));
            return std::size_t{0};
        }
        const std::uint8_t control = script_[at_++];
        if (control == 0x00) {
            clock_.advance(std::chrono::milliseconds(timeout_ms));
            return std::size_t{0};
        }
        if (control == 0xFF) return Error("scripted read failure");
        clock_.advance(std::chrono::milliseconds(1));
        std::size_t n = std::min<std::size_t>((control & 0x7F) % 66, script_.size() - at_);
        n = std::min(n, buffer.size());
        std::copy_n(script_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
        at_ += n;
        if ((control & 0x80) && !written.empty()) {
            const auto& last = written.back();
            if (last.size() >= 2 && last[0] == 0 && n >= 1) {
                buffer[0] = last[1];
            } else if (last.size() >= 2 && n >= 2) {
                buffer[0] = last[0];
                buffer[1] = last[1];
            }
        }
        return n;
    }

    std::vector<std::vector<std::uint8_t>>& written;

private:
    std::span<const std::uint8_t> script_;
    std::size_t at_ = 0;
    const VirtualClock& clock_;
};

}  // namespace velko::fuzz
