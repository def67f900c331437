#pragma once

#include "app/host/PairingDiagnostics.h"

#include <mutex>
#include <string>
#include <vector>

namespace tandrel::test {

// Records every diagnostic line written while it lives (for test executables that link
// tandrel_host) and passes it on to the sink it replaced, which it restores on destruction.
class LogRecorder {
public:
    LogRecorder() {
        std::lock_guard lock(mutex_);
        previous_ = PairingDiagnostics::replaceSink([this](const std::string& line) {
            PairingDiagnostics::LineSink previous;
            {
                std::lock_guard held(mutex_);
                lines_.push_back(line);
                previous = previous_;
            }
            if (previous)
                previous(line);
        });
    }
    ~LogRecorder() {
        std::lock_guard lock(mutex_);
        PairingDiagnostics::replaceSink(std::move(previous_));
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // The code of every line, in order ("PR-01", ...).
    std::vector<std::string> codes() const {
        std::vector<std::string> result;
        for (const std::string& line : lines()) {
            const auto open = line.find("] [");
            const auto close = line.find(']', open + 3);
            if (open != std::string::npos && close != std::string::npos)
                result.push_back(line.substr(open + 3, close - open - 3));
        }
        return result;
    }

    // The message of every line, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const std::string& line : lines()) {
            const auto open = line.find("] [");
            const auto close = line.find("] ", open + 3);
            if (close != std::string::npos)
                result.push_back(line.substr(close + 2));
        }
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    PairingDiagnostics::LineSink previous_;
};

} // namespace tandrel::test
