/*
 * Drives an AppCoordinator through its two jobs: running credential discovery over a list of
 * sources, and deciding which one sheet is presented. Sources are fakes with scripted answers and
 * delays, and the session builder passed to the constructor is a stub, so the tests control how
 * long discovery takes and whether pairing codes can be made. A sheet comes up through select() or
 * showPairing(), and it has to be cleared before select() can present another. Discovery ends
 * through a callback that needs the Qt event loop, so the tests pump it with waitUntil.
 */
#include "app/flow/AppCoordinator.h"

#include "tests/support/FakeSource.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/qt/QtTestSupport.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using test::discovery;
using test::FakeSource;
using test::profile;

// Stands in for the real code builder and ignores its payload, so a test can tell sheets apart
// without depending on QR encoding. The 4 by 4 image is never filled or read here; it just makes
// the session non-empty. The expiry lies 600 seconds ahead, so the session is current for the
// length of a test.
std::optional<PagerSession> oneCodeSession(const quotrix::PairingPayload&) {
    PagerSession session;
    session.codes.push_back({1, 1, QImage(4, 4, QImage::Format_RGB32)});
    session.expiresAt = quotrix::systemNow() + 600s;
    return session;
}

class AppCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApp(); }

    // Runs one discovery to its end, and returns false when the finished callback does not come
    // before waitUntil gives up.
    static bool discover(AppCoordinator& coordinator) {
        bool finished = false;
        coordinator.discoverAll([&] { finished = true; });
        return test::waitUntil([&] { return finished; });
    }
};

// With delays of 150 ms, 75 ms and none, the sources finish in the order third, second, first.
// Results stored in order of arrival would therefore come out reversed, and the detail strings
// would show it.
TEST_F(AppCoordinatorTest, DiscoveriesArriveInSourceOrderWhateverOrderTheyFinishIn) {
    // The first source answers last.
    std::vector<std::shared_ptr<CredentialSource>> sources{
        std::make_shared<FakeSource>(ProviderKind::claudeCode, "Claude Code",
                                     discovery(ProviderKind::claudeCode, true, false, "first"),
                                     150ms),
        std::make_shared<FakeSource>(ProviderKind::codex, "Codex",
                                     discovery(ProviderKind::codex, true, true, "second"), 75ms),
        std::make_shared<FakeSource>(ProviderKind::apiKey, "Alpha",
                                     discovery(ProviderKind::apiKey, true, false, "third")),
    };
    // The three sources are known from here on, but rows() pairs a source with its discovery, so
    // it stays empty until a run has ended.
    AppCoordinator coordinator(sources, {}, oneCodeSession);
    EXPECT_TRUE(coordinator.rows().empty());
    EXPECT_FALSE(coordinator.isDiscovering());

    // Connected before the run starts, so a notice sent by discoverAll() itself would be counted
    // too.
    int changes = 0;
    QObject::connect(&coordinator, &AppCoordinator::discoveriesChanged, [&] { ++changes; });
    bool finished = false;
    coordinator.discoverAll([&] { finished = true; });
    // The flag is up as soon as discoverAll() returns, while the rows are still the old, empty
    // ones.
    EXPECT_TRUE(coordinator.isDiscovering());
    EXPECT_TRUE(coordinator.rows().empty());
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));

    EXPECT_FALSE(coordinator.isDiscovering());
    EXPECT_EQ(changes, 1); // replaced in one step, no partial updates
    ASSERT_EQ(coordinator.discoveries().size(), 3u);
    EXPECT_EQ(coordinator.discoveries()[0].detail, "first");
    EXPECT_EQ(coordinator.discoveries()[1].detail, "second");
    EXPECT_EQ(coordinator.discoveries()[2].detail, "third");
    const auto rows = coordinator.rows();
    ASSERT_EQ(rows.size(), 3u);
    // Compares shared pointers, so the row has to hold the very source passed in, not an equal
    // copy.
    EXPECT_EQ(rows[0].first, sources[0]);
    EXPECT_EQ(rows[2].first, sources[2]);
}

TEST_F(AppCoordinatorTest, SelectingPresentsTheSheetThatFitsTheSource) {
    auto codex = std::make_shared<FakeSource>(ProviderKind::codex, "Codex",
                                              discovery(ProviderKind::codex, true, true));
    auto claude = std::make_shared<FakeSource>(ProviderKind::claudeCode, "Claude Code",
                                               discovery(ProviderKind::claudeCode, true, false));
    auto kimi = std::make_shared<FakeSource>(ProviderKind::apiKey, "Kimi Code",
                                             discovery(ProviderKind::apiKey, true, false));
    auto orphan = std::make_shared<FakeSource>(ProviderKind::apiKey, "No Profile",
                                               discovery(ProviderKind::apiKey, true, false));
    // The sources are handed over in another order than they were made, and no discovery runs
    // first: select() works from the source alone.
    AppCoordinator coordinator({claude, codex, kimi, orphan}, {profile("kimi-code", "Kimi Code")},
                               oneCodeSession);
    int notices = 0;
    QObject::connect(&coordinator, &AppCoordinator::presentedSheetChanged, [&] { ++notices; });

    coordinator.select(codex);
    EXPECT_EQ(coordinator.presentedSheet()->identifier(), "collect-codex");
    EXPECT_EQ(coordinator.presentedSheet()->source, codex);
    // A refused select() must leave the sheet as it is and send no notice, which the count at the
    // end relies on.
    coordinator.select(claude); // refused: a sheet is up
    EXPECT_EQ(coordinator.presentedSheet()->identifier(), "collect-codex");
    coordinator.clearSheet();
    coordinator.select(claude);
    EXPECT_EQ(coordinator.presentedSheet()->identifier(), "collect-claudeCode");
    coordinator.clearSheet();
    coordinator.select(kimi); // keyed by the profile's id, not its label
    EXPECT_EQ(coordinator.presentedSheet()->identifier(), "apiKey-kimi-code");
    EXPECT_EQ(coordinator.presentedSheet()->profile->label, "Kimi Code");
    coordinator.clearSheet();
    // Falling back matters because the source is an API-key one without a profile to fill a key
    // sheet from.
    coordinator.select(orphan); // no profile with that id: the generic collect sheet
    EXPECT_EQ(coordinator.presentedSheet()->identifier(), "collect-apiKey");
    coordinator.clearSheet();
    EXPECT_FALSE(coordinator.presentedSheet());
    // Four sheets were presented and four cleared, one notice each: 4 + 4 = 8. The refused
    // select() would have made it 9.
    EXPECT_EQ(notices, 8);
}

// The builder counts its calls: showPairing() makes the first session and showNewPairing() the
// second. Secret and usage summary carry over, while the expiry is renewed.
TEST_F(AppCoordinatorTest, ShowANewOneReplacesTheCodesAndRenewsThePayloadUnderTheSameSheet) {
    int builds = 0;
    AppCoordinator coordinator({}, {}, [&](const quotrix::PairingPayload& payload) {
        ++builds;
        return oneCodeSession(payload);
    });
    auto payload = std::make_shared<const quotrix::PairingPayload>(test::samplePayload());
    coordinator.showPairing(payload, "Verified. 5-hour limit: 37% used.");
    ASSERT_TRUE(coordinator.presentedSheet());
    // Taken as a copy, because showNewPairing() replaces what presentedSheet() returns.
    const Sheet first = *coordinator.presentedSheet();
    EXPECT_EQ(first.identifier(), "pairing");
    EXPECT_EQ(first.codes->payload(), payload); // the very object the collect flow produced

    // An hour ahead of the clock, so the new expiry passes only if it is reckoned from the time
    // handed in. One set a few minutes after the real time would fall short of it.
    const quotrix::Timestamp later = quotrix::systemNow() + std::chrono::hours(1);
    coordinator.showNewPairing(later);
    const Sheet second = *coordinator.presentedSheet();
    EXPECT_EQ(second.identifier(), "pairing");
    EXPECT_EQ(second.codes->payload()->secret, payload->secret);
    ASSERT_TRUE(second.codes->payload()->expiresAt);
    EXPECT_GT(*second.codes->payload()->expiresAt, later); // checked again with a fresh "exp"
    EXPECT_EQ(second.codes->usageSummary(), "Verified. 5-hour limit: 37% used.");
    EXPECT_EQ(builds, 2);
}

// The builder returns no session. The codex sheet is opened first, so the missing sheet at the end
// shows that showPairing() took it down, not that none was ever up.
TEST_F(AppCoordinatorTest, ASessionThatCannotBeBuiltClosesTheSheetSilently) {
    test::LogRecorder log;
    auto codex = std::make_shared<FakeSource>(ProviderKind::codex, "Codex",
                                              discovery(ProviderKind::codex, true, true));
    AppCoordinator coordinator(
        {codex}, {}, [](const quotrix::PairingPayload&) { return std::optional<PagerSession>(); });
    coordinator.select(codex);
    coordinator.showPairing(std::make_shared<const quotrix::PairingPayload>(test::samplePayload()));
    EXPECT_FALSE(coordinator.presentedSheet());
    EXPECT_TRUE(log.lines().empty());
}

// Both profiles carry the label "Same" and differ only in id. A lookup by label would find the
// same profile twice, and one of the two passes would fail.
TEST_F(AppCoordinatorTest, ProfilesSharingALabelEachOpenTheirOwnKeySheet) {
    auto first = std::make_shared<FakeSource>(ProviderKind::apiKey, "Same A",
                                              discovery(ProviderKind::apiKey, true, false));
    auto second = std::make_shared<FakeSource>(ProviderKind::apiKey, "Same B",
                                               discovery(ProviderKind::apiKey, true, false));
    AppCoordinator coordinator(
        {first, second}, {profile("same-a", "Same"), profile("same-b", "Same")}, oneCodeSession);
    for (const auto& [source, id] : {std::pair{first, "same-a"}, std::pair{second, "same-b"}}) {
        coordinator.select(source);
        ASSERT_TRUE(coordinator.presentedSheet());
        EXPECT_EQ(coordinator.presentedSheet()->profile->id, id);
        // Without this the second select() would be refused, since a sheet would still be up.
        coordinator.clearSheet();
    }
}

// With no source to wait for, the finished callback must still come, or a caller waiting for it
// would hang.
TEST_F(AppCoordinatorTest, ARunWithoutSourcesStillEnds) {
    AppCoordinator coordinator({}, {}, oneCodeSession);
    ASSERT_TRUE(discover(coordinator));
    EXPECT_FALSE(coordinator.isDiscovering());
    EXPECT_TRUE(coordinator.rows().empty());
}

} // namespace
} // namespace tandrel
