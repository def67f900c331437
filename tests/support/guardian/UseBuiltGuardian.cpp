// Linked into every test executable that can run a process: the runner, and the processes the
// tests start (which inherit the variable), use the guardian of this build.
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

class GuardianEnvironment : public testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(::setenv("TANDREL_GUARDIAN", TANDREL_BUILT_GUARDIAN, 0), 0); }
};

[[maybe_unused]] testing::Environment* const guardian =
    testing::AddGlobalTestEnvironment(new GuardianEnvironment);

} // namespace
