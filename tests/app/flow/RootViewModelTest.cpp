#include "app/flow/RootViewModel.h"

#include "tests/support/FakeSource.h"
#include "tests/support/qt/QtTestSupport.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

// The window shows its first frame before discovery starts; meanwhile the list says it is
// looking, not that there is nothing, and showing the content starts one run however often it
// is said.
TEST(RootViewModel, TheListIsLookingUntilTheContentIsShownAndOneRunFollows) {
    test::ensureQtApp();
    auto codex = std::make_shared<test::FakeSource>(
        ProviderKind::codex, "Codex", test::discovery(ProviderKind::codex, true, true));
    AppCoordinator coordinator({codex}, {}, PairingCodes::standardSet);
    RootViewModel root(coordinator, {}, quotrix::systemNow);
    EXPECT_TRUE(root.providerList().rowStates().empty());
    EXPECT_EQ(root.providerList().emptyText().toStdString(), "Looking for providers…");

    root.contentShown();
    root.contentShown();
    ASSERT_TRUE(test::waitUntil([&] { return root.providerList().rowStates().size() == 1; }));
    EXPECT_FALSE(root.providerList().isBusy());
    test::pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(codex->discoverCalls, 1);
}

} // namespace
} // namespace tandrel
