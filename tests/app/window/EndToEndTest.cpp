// The real application objects with real sources: a Codex sign-in in a temporary home, and an
// API-key profile, each verified against a loopback usage server and paired through the window.
// The codes are read back out of a screenshot with a QR decoder.
#include "app/flow/BackgroundWork.h"
#include "app/flow/Startup.h"
#include "app/window/MainWindow.h"
#include "kit/PairingPayload.h"
#include "tests/app/window/WindowTestSupport.h"
#include "tests/support/CodexSignIn.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/MeterProfile.h"
#include "tests/support/qt/QtTestSupport.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <cstdlib>
#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Shared steps for the tests here. A test first writes its files into `home`, scripts `server` and
// sets the environment, then calls open(), which builds the real sources and the window. It clicks
// through rows and sheets, and codeOnScreen() hands back the text a phone would scan. The
// environment has to be in place before open(), because the sources are assembled and discovered
// there.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApp(); }
    void TearDown() override {
        // The window and its coordinator go first, then the background work is stopped and joined.
        // Both happen here rather than in the destructor, so no worker is still running when
        // `server` and `home` are destroyed after TearDown.
        app.reset();
        BackgroundWork::stopAndJoinAll();
    }

    // Returns void because the ASSERT macros need it. On success the rows exist both in the
    // coordinator and as items in the window, so a test can click them at once.
    void open(const std::vector<quotrix::ProviderProfile>& profiles) {
        Startup::Assembly assembly =
            Startup::assemble(profiles, home.path().string(), std::nullopt);
        // The sources and the factory for API-key sources are moved out of the same assembly, and
        // the coordinator gets the very profiles the assembly was made from.
        app = std::make_unique<MainWindow>(
            std::make_unique<AppCoordinator>(std::move(assembly.sources), profiles,
                                             PairingCodes::standardSet),
            std::move(assembly.makeAPIKeySource), quotrix::systemNow);
        ASSERT_TRUE(app->open());
        // Discovery runs in the background, so the rows come some time after open() has returned.
        // The coordinator has them first; the next wait is for the QML items made from them.
        ASSERT_TRUE(test::waitUntil([&] { return !app->coordinator().rows().empty(); }, 20s));
        ASSERT_TRUE(test::waitUntil([&] { return row(0) != nullptr; }));
        test::pumpEvents(300ms); // the list lays out its new rows
    }

    QQuickItem* item(const QString& name) {
        return test::findByName(app->window()->contentItem(), name);
    }

    // Looks the rows up afresh on each call, so no pointer to a replaced item is kept. It gives
    // nullptr while there are too few rows, which is what open() polls on.
    QQuickItem* row(int index) {
        const auto rows = test::findAllByName(app->window()->contentItem(), "providerRow");
        return index < rows.size() ? rows[index] : nullptr;
    }

    // Waits for the pager and reads the code it shows out of a screenshot.
    std::optional<std::string> codeOnScreen(const QString& artifact) {
        // The pager opens once the attempt has ended well, so this wait covers the whole
        // verification against the loopback server. An attempt that fails leaves the sheet on
        // another kind and ends here as nullopt.
        if (!test::waitUntil([&] { return app->root().sheetKind() == "pairing"; }, 30s)) {
            return std::nullopt;
        }
        QQuickItem* code = nullptr;
        // The item is searched again on each poll because it may not exist at first. Full opacity
        // matters: a code caught in its fade-in has too little contrast to be decoded reliably.
        test::waitUntil([&] {
            code = item(QStringLiteral("codeImage"));
            return code != nullptr && code->isVisible() && code->opacity() >= 1.0;
        });
        test::pumpEvents(200ms);
        const QImage shot = app->window()->grabWindow();
        test::saveArtifact(shot, artifact);
        // The item is measured in logical units but the screenshot in device pixels, hence the
        // scale. With a ratio of 2, a code at x 140 and 400 wide becomes x 280 and 800 wide, and
        // the 8 pixels added on each side make the crop 816 wide.
        const QRectF area = code->mapRectToScene(QRectF(0, 0, code->width(), code->height()));
        const qreal scale = shot.devicePixelRatio();
        return test::decodeQR(
            shot.copy(QRect(qRound(area.x() * scale), qRound(area.y() * scale),
                            qRound(area.width() * scale), qRound(area.height() * scale))
                          .adjusted(-8, -8, 8, 8)));
    }

    test::TemporaryDirectory home;
    test::LoopbackHTTPServer server;
    // Declared last, so it would be destroyed before the server and the directory it uses;
    // TearDown normally empties it earlier.
    std::unique_ptr<MainWindow> app;
};

// Follows one token through the whole program: from auth.json to the Authorization header of the
// usage request, and from there into the code on the screen.
TEST_F(EndToEndTest, ACodexSignInIsPairedThroughTheWindow) {
    // A fake `codex` on the search path and a signed-in auth.json with a token valid ten days.
    const fs::path bin = home.path() / "bin";
    const std::string token = test::codexAccessToken();
    test::writeCodexSignIn(home.path(), bin, token);
    server.setHandler([](const test::RecordedRequest&) {
        return test::ScriptedReply::json(
            200, R"({"rate_limit":{"primary_window":{"used_percent":12.5}}})");
    });
    // The fake tool's directory comes first so that it wins over an installed `codex`, and the old
    // search path stays behind it so that ordinary commands are still found.
    test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    test::ScopedEnv shell("SHELL", "/bin/sh");
    test::ScopedEnv homeEnv("HOME", home.path().string());
    // Sends the usage request to the loopback server. The request recorded at the end proves that
    // it arrived there.
    test::ScopedEnv chatGPT("TANDREL_CHATGPT_URL", server.baseURL());

    open({});
    // Without any profile there are two discoveries, and Codex is the second. That is why the
    // detail is read at index 1 and row(1) is clicked next.
    ASSERT_EQ(app->coordinator().discoveries().size(), 2u);
    EXPECT_EQ(app->coordinator().discoveries()[1].detail, "Ready to pair");

    test::click(row(1));
    ASSERT_EQ(app->root().sheetIdentifier(), "collect-codex");
    test::click(item(QStringLiteral("primaryButton"))); // "Continue"

    const std::optional<std::string> text = codeOnScreen(QStringLiteral("end-to-end-codex"));
    ASSERT_TRUE(text.has_value());
    const auto payload = quotrix::decodePairingPayload(*text, {"codex"}, quotrix::systemNow());
    ASSERT_TRUE(payload.ok()) << *text;
    EXPECT_EQ(payload.value().providerID, "codex");
    EXPECT_EQ(payload.value().secret, token);
    // The access token has to travel to the phone, the refresh token must stay on this computer.
    // The scanned text itself is searched, not a decoded field.
    EXPECT_EQ(text->find(test::codexRefreshToken), std::string::npos);

    const auto requests = server.requests();
    // Exactly one request: a verification that ran twice or was repeated would fail here.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/backend-api/wham/usage");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token);
}

// The profile is written to a directory of its own and names the loopback server, so the key that
// is typed goes through the same path as a key for a real provider.
TEST_F(EndToEndTest, AKeyTypedIntoTheAPIKeySheetIsVerifiedAndPaired) {
    test::TemporaryDirectory resources;
    test::writeMeterProfile(resources.path(), server);
    server.setHandler([](const test::RecordedRequest&) {
        return test::ScriptedReply::json(200, R"({"left": 64})");
    });
    test::ScopedEnv shell("SHELL", "/bin/sh");
    test::ScopedEnv homeEnv("HOME", home.path().string());

    open(Startup::loadResourceProfiles(resources.path()));
    // The one profile adds a third discovery to the two that are there without profiles, so its
    // row is at index 2.
    ASSERT_EQ(app->coordinator().discoveries().size(), 3u);
    test::click(row(2));
    ASSERT_EQ(app->root().sheetIdentifier(), "apiKey-loopback-meter");
    test::click(item(QStringLiteral("keyInput")));
    test::secret("sk-typed-1234");
    // Typed with two spaces before and one after. The model keeps the text as typed, while the
    // payload and the Authorization header checked below hold the key without the spaces.
    test::type(item(QStringLiteral("keyInput")), QStringLiteral("  sk-typed-1234 "));
    EXPECT_EQ(app->root().guidedSheet()->key(), "  sk-typed-1234 ");
    test::click(item(QStringLiteral("primaryButton"))); // "Verify & Pair"

    const std::optional<std::string> text = codeOnScreen(QStringLiteral("end-to-end-api-key"));
    ASSERT_TRUE(text.has_value());
    const auto payload =
        quotrix::decodePairingPayload(*text, {"loopback-meter"}, quotrix::systemNow());
    ASSERT_TRUE(payload.ok()) << *text;
    EXPECT_EQ(payload.value().providerID, "loopback-meter");
    EXPECT_EQ(payload.value().secret, "sk-typed-1234");
    EXPECT_EQ(payload.value().name, "Loopback Meter");
    // The pager says what the phone will show, to screen readers too.
    QQuickItem* summary = item(QStringLiteral("usageSummary"));
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->isVisible());
    // The reply says only that 64 is left. Against a total of 100 that makes 100 - 64 = 36 used,
    // which is 36%.
    EXPECT_EQ(summary->property("text").toString(),
              QStringLiteral("Verified. Credit: 36% used (36.00 / 100.00 USD, 64.00 USD left)."));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-typed-1234");
}

} // namespace
} // namespace tandrel
