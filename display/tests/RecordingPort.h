// A closed port (number 0) whose setters and writes are recorded instead of applied:
// every PutBlock is one recorded block, so tests see the block boundaries the device
// relies on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ComPort.h"

namespace display {

class RecordingPort : public serial::TComPort {
public:
    using Bytes = std::vector<uint8_t>;

    explicit RecordingPort(std::vector<std::string>& log) : TComPort(0), log_(log) {}
    void SetBaudRate(uint32_t v) override { log_.push_back("baud " + std::to_string(v)); }
    void SetDataBits(uint8_t v) override { log_.push_back("data " + std::to_string(v)); }
    void SetStopBits(uint8_t v) override { log_.push_back("stop " + std::to_string(v)); }
    void SetParity(uint8_t v) override { log_.push_back("parity " + std::to_string(v)); }
    size_t PutBlock(const void* data, size_t count) override {
        const auto* p = static_cast<const uint8_t*>(data);
        blocks.emplace_back(p, p + count);
        log_.push_back("block");
        return count;
    }
    std::vector<Bytes> blocks;

private:
    std::vector<std::string>& log_;
};

}  // namespace display
