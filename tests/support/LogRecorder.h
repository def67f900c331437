#pragma once

#include "app/host/PairingDiagnostics.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel::test {

// Records every diagnostic line written while it lives (for test executables that link
// tandrel_host) and passes it on to the sink it replaced, which it restores on destruction.
// A line still in flight on another thread when it goes lands in state it shares with the sink.
class LogRecorder {
public:
    LogRecorder() : state_(std::make_shared<State>()) {
        std::lock_guard lock(state_->mutex);
        state_->previous =
            PairingDiagnostics::replaceSink([state = state_](const std::string& line) {
                PairingDiagnostics::LineSink previous;
                {
                    std::lock_guard held(state->mutex);
                    state->lines.push_back(line);
                    previous = state->previous;
                }
                if (previous)
                    previous(line);
            });
    }
    ~LogRecorder() {
        std::lock_guard lock(state_->mutex);
        PairingDiagnostics::replaceSink(std::move(state_->previous));
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(state_->mutex);
        return state_->lines;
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

    // The whole lines that carry this code.
    std::vector<std::string> withCode(const std::string& code) const {
        std::vector<std::string> found;
        for (const std::string& line : lines())
            if (line.find("] [" + code + "] ") != std::string::npos)
                found.push_back(line);
        return found;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> lines;
        PairingDiagnostics::LineSink previous;
    };
    std::shared_ptr<State> state_;
};

} // namespace tandrel::test
