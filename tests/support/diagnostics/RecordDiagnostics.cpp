// Linked into every test executable that can write diagnostic lines: for the whole run, the
// process names a copy file for its lines in the record folder, where the suite's final check
// (DiagnosticsCheck.cpp) compares them with the registered secrets. Child processes the tests
// start (the app itself, the collection child) inherit the variable and append to the same file.
#include "app/host/PairingDiagnostics.h"
#include "tests/support/Secrets.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

class RecordingEnvironment : public testing::Environment {
public:
    void SetUp() override {
        std::error_code ignored;
        std::filesystem::create_directories(tandrel::test::recordFolder(), ignored);
        const std::string file =
            (tandrel::test::recordFolder() / ("lines-" + std::to_string(::getpid()) + ".txt"))
                .string();
        ASSERT_EQ(::setenv(tandrel::PairingDiagnostics::copyFileVariable, file.c_str(), 1), 0);
    }
};

[[maybe_unused]] testing::Environment* const recording =
    testing::AddGlobalTestEnvironment(new RecordingEnvironment);

} // namespace
