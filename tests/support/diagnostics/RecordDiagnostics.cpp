// Linked into every test executable that can write diagnostic lines: for the whole run, every
// line goes through a recording sink into the record folder, where the suite's final check
// (DiagnosticsCheck.cpp) compares it with the registered secrets. Recorders that tests install
// (LogRecorder) pass each line on to this sink.
#include "app/host/PairingDiagnostics.h"
#include "tests/support/Secrets.h"

#include <gtest/gtest.h>

namespace {

class RecordingEnvironment : public testing::Environment {
public:
    void SetUp() override {
        previous_ = tandrel::PairingDiagnostics::replaceSink(
            [](const std::string& line) { tandrel::test::appendRecord("lines", line); });
    }
    void TearDown() override { tandrel::PairingDiagnostics::replaceSink(std::move(previous_)); }

private:
    tandrel::PairingDiagnostics::LineSink previous_;
};

[[maybe_unused]] testing::Environment* const recording =
    testing::AddGlobalTestEnvironment(new RecordingEnvironment);

} // namespace
