// The screens drawn by QML over the real screen models, on Qt's offscreen platform. Each
// state is kept as a screenshot under <build>/test-artifacts/shell.
#include "app/shell/AppCoordinator.h"
#include "app/shell/MainWindow.h"
#include "app/shell/TandrelApp.h"
#include "kit/PairingChunk.h"
#include "tests/app/shell/FakeSource.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using test::discovery;
using test::FakeSource;
using test::Gate;

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureQtApp();
        claude = std::make_shared<FakeSource>(
            ProviderKind::claudeCode, "Claude Code",
            discovery(ProviderKind::claudeCode, true, false, "Ready to check when pairing starts"));
        codex = std::make_shared<FakeSource>(
            ProviderKind::codex, "Codex",
            discovery(ProviderKind::codex, true, true, "Ready to pair"));
        kimi = std::make_shared<FakeSource>(
            ProviderKind::apiKey, "Kimi Code",
            discovery(ProviderKind::apiKey, true, false, "Paste a key to add"));
        app = std::make_unique<MainWindow>(
            std::make_unique<AppCoordinator>(
                std::vector<std::shared_ptr<CredentialSource>>{claude, codex, kimi},
                std::vector<quotrix::ProviderProfile>{test::profile("kimi-code", "Kimi Code")}, TandrelApp::makeSession),
            [this](const quotrix::ProviderProfile& profile, const std::string&) {
                auto source =
                    std::make_shared<FakeSource>(ProviderKind::apiKey, profile.label,
                                                 discovery(ProviderKind::apiKey, true, true));
                source->operation = kimiOperation;
                return source;
            },
            [] { return std::chrono::system_clock::now(); });
        ASSERT_TRUE(app->open());
        coordinator = &app->coordinator();
        root = &app->root();
        window = app->window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return window->isExposed(); }));
        ASSERT_TRUE(test::waitUntil([&] { return !coordinator->rows().empty(); }));
    }

    QImage grab(const QString& name) {
        test::pumpEvents(300ms); // let layout settle and the code's fade-in finish
        test::waitUntil([&] {
            QQuickItem* code = item(QStringLiteral("codeImage"));
            return code == nullptr || !code->isVisible() || code->opacity() >= 1.0;
        });
        QImage image = window->grabWindow();
        test::saveArtifact(image, name);
        return image;
    }

    QQuickItem* item(const QString& name) { return test::findByName(window->contentItem(), name); }

    QList<QQuickItem*> visibleItems(const QString& name) {
        QList<QQuickItem*> found;
        for (QQuickItem* candidate : test::findAllByName(window->contentItem(), name)) {
            if (candidate->isVisible()) {
                found.append(candidate);
            }
        }
        return found;
    }

    // The QR code as the window shows it, read back with a QR decoder.
    std::optional<std::string> shownCode(const QString& artifact) {
        const QImage shot = grab(artifact);
        QQuickItem* code = item(QStringLiteral("codeImage"));
        const QRectF area = code->mapRectToScene(QRectF(0, 0, code->width(), code->height()));
        const qreal scale = shot.devicePixelRatio();
        const QRect pixels(qRound(area.x() * scale), qRound(area.y() * scale),
                           qRound(area.width() * scale), qRound(area.height() * scale));
        return test::decodeQR(shot.copy(pixels.adjusted(-8, -8, 8, 8)));
    }

    void press(int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &down);
        QCoreApplication::sendEvent(window, &up);
        test::pumpEvents(20ms);
    }

    void TearDown() override { app.reset(); }

    std::shared_ptr<FakeSource> claude, codex, kimi;
    CollectOperation kimiOperation;
    std::unique_ptr<MainWindow> app;
    AppCoordinator* coordinator = nullptr;
    RootViewModel* root = nullptr;
    QQuickWindow* window = nullptr;
};

TEST_F(ScreensTest, theWindowAndTheProviderList) {
    EXPECT_EQ(window->title(), "Quotrix Tandrel");
    EXPECT_EQ(window->size(), QSize(680, 620));
    EXPECT_EQ(window->minimumSize(), QSize(620, 560));
    grab(QStringLiteral("provider-list"));

    EXPECT_EQ(visibleItems(QStringLiteral("providerRow")).size(), 3);
    const QList<QQuickItem*> rules = visibleItems(QStringLiteral("tandrelRule"));
    ASSERT_EQ(rules.size(), 2); // between neighbours, none after the last row
    const QQuickItem* column = item(QStringLiteral("providerColumn"));
    for (const QQuickItem* rule : rules) {
        EXPECT_EQ(rule->height(), 1.0);
        EXPECT_EQ(rule->width(), column->width());
    }
    EXPECT_EQ(column->width(), 680 - 2 * 32);
    EXPECT_EQ(item(QStringLiteral("emptyText"))->isVisible(), false);
}

TEST_F(ScreensTest, theGuidedSheetInItsStates) {
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> mayEnd{false};
    codex->operation = [gate, &mayEnd](const ProgressCallback& progress, std::stop_token stop) {
        progress("Reading $CODEX_HOME/auth.json.");
        if (!gate->wait(stop)) {
            while (!mayEnd) {
                std::this_thread::sleep_for(2ms);
            }
            return CollectResult(CollectError::cancelled());
        }
        return CollectResult(
            CollectError::noCredential("Codex is signed out. Run `codex` to sign in again."));
    };
    root->providerList().selectRow(1);
    ASSERT_EQ(root->sheetKind(), "guided");
    grab(QStringLiteral("guided-ready"));
    EXPECT_TRUE(item(QStringLiteral("guidedSheet"))->isVisible());

    root->guidedSheet()->primary();
    ASSERT_TRUE(test::waitUntil([&] { return root->guidedSheet()->showsStatusLine(); }));
    grab(QStringLiteral("guided-running"));
    EXPECT_TRUE(item(QStringLiteral("statusLine"))->isVisible());
    EXPECT_FALSE(visibleItems(QStringLiteral("progressIndicator")).isEmpty());
    press(Qt::Key_Escape); // refused while the attempt runs
    EXPECT_EQ(root->sheetKind(), "guided");

    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return root->guidedSheet()->hasError(); }));
    grab(QStringLiteral("guided-failed"));
    EXPECT_TRUE(item(QStringLiteral("errorText"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("errorText"))->property("color").value<QColor>(),
              TandrelTheme::color(TandrelTheme::ColorRole::warn));

    // Try again, then cancel while it runs.
    auto second = std::make_shared<Gate>();
    gate = second;
    codex->operation = [second, &mayEnd](const ProgressCallback& progress, std::stop_token stop) {
        progress("Reading $CODEX_HOME/auth.json.");
        second->wait(stop);
        while (!mayEnd) {
            std::this_thread::sleep_for(2ms);
        }
        return CollectResult(CollectError::cancelled());
    };
    root->guidedSheet()->primary();
    ASSERT_TRUE(test::waitUntil([&] { return root->guidedSheet()->showsProgress(); }));
    root->guidedSheet()->secondary();
    ASSERT_TRUE(
        test::waitUntil([&] { return root->guidedSheet()->secondaryTitle() == "Cancelling…"; }));
    grab(QStringLiteral("guided-cancelling"));
    mayEnd = true;
    ASSERT_TRUE(test::waitUntil([&] { return root->sheetKind().isEmpty(); }));
    EXPECT_FALSE(item(QStringLiteral("sheetHost"))->isVisible());
}

TEST_F(ScreensTest, theAPIKeySheetAndEscapeWhenIdle) {
    root->providerList().selectRow(2);
    ASSERT_EQ(root->sheetKind(), "guided");
    EXPECT_EQ(root->sheetIdentifier(), "apiKey-kimi-code");
    EXPECT_TRUE(item(QStringLiteral("keyField"))->isVisible());
    root->guidedSheet()->setKey(QStringLiteral("sk-not-shown"));
    const QImage image = grab(QStringLiteral("api-key-sheet"));
    EXPECT_EQ(item(QStringLiteral("keyInput"))->property("displayText").toString(),
              QString(12, QChar(0x2022))); // masked

    press(Qt::Key_Escape);
    EXPECT_TRUE(root->sheetKind().isEmpty());
    (void)image;
}

TEST_F(ScreensTest, thePagerShowsThreeReadableCodesThatReassembleIntoThePayload) {
    quotrix::PairingPayload payload;
    payload.providerID = "kimi-code";
    payload.name = "Kimi Code";
    payload.secret = "sk-" + std::string(1400, 'k'); // long enough for three codes
    payload.expiresAt = quotrix::Timestamp(std::chrono::system_clock::now().time_since_epoch()) +
                        quotrix::Seconds(600);
    coordinator->showPairing(std::make_shared<const quotrix::PairingPayload>(payload));
    ASSERT_EQ(root->sheetKind(), "pairing");
    PairingViewModel* pager = root->pairingSheet();
    ASSERT_EQ(pager->session().codes.size(), 3u);
    EXPECT_EQ(pager->positionText(), "1 of 3");
    EXPECT_EQ(item(QStringLiteral("codeImage"))->width(), 400); // 680 x 620 window

    quotrix::ChunkCollector collector;
    std::optional<std::string> whole;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const std::optional<std::string> text =
            shownCode(QStringLiteral("pager-code-%1-of-3").arg(i));
        ASSERT_TRUE(text.has_value());
        const std::optional<quotrix::PairingChunk> chunk = quotrix::parseChunk(*text);
        ASSERT_TRUE(chunk.has_value()) << *text;
        EXPECT_EQ(chunk->index, i);
        EXPECT_EQ(chunk->total, 3);
        const auto outcome = collector.addChunk(*chunk);
        if (outcome.kind == quotrix::ChunkCollector::Outcome::Kind::complete) {
            whole = outcome.text;
        }
        press(Qt::Key_Right);
    }
    EXPECT_EQ(pager->viewedText(), "3 of 3 viewed");
    ASSERT_TRUE(whole.has_value());
    const auto decoded = quotrix::decodePairingPayload(*whole, {"kimi-code"},
                                                       *payload.expiresAt - quotrix::Seconds(600));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().secret, payload.secret);

    press(Qt::Key_Left);
    EXPECT_EQ(pager->positionText(), "2 of 3");
    press(Qt::Key_Escape); // Escape dismisses the pager
    EXPECT_TRUE(root->sheetKind().isEmpty());
}

TEST_F(ScreensTest, showANewOneOnTheExpiredNoticeGivesCodesThePhoneAccepts) {
    // Codes whose "exp" has just passed: the pager opens on the expired notice.
    const auto now = quotrix::Timestamp(std::chrono::system_clock::now().time_since_epoch());
    quotrix::PairingPayload payload;
    payload.providerID = "codex";
    payload.secret = test::secret("token-renewed");
    payload.expiresAt = now - quotrix::Seconds(200);
    coordinator->showPairing(std::make_shared<const quotrix::PairingPayload>(payload));
    ASSERT_EQ(root->sheetKind(), "pairing");
    PairingViewModel* pager = root->pairingSheet();
    ASSERT_TRUE(pager->expired());
    grab(QStringLiteral("pager-expired"));
    EXPECT_FALSE(item(QStringLiteral("codePanel"))->isVisible());

    pager->redo();
    ASSERT_EQ(root->pairingSheet(), pager); // the same sheet, updated in place
    EXPECT_FALSE(pager->expired());
    const std::optional<std::string> text = shownCode(QStringLiteral("pager-renewed"));
    ASSERT_TRUE(text.has_value());
    // The phone reads it until the pager's own countdown ends, and not past that.
    const auto sessionEnd = quotrix::Timestamp(pager->session().expiresAt.time_since_epoch());
    const auto decoded = quotrix::decodePairingPayload(*text, {"codex"}, now);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    ASSERT_TRUE(decoded->expiresAt.has_value());
    EXPECT_EQ(quotrix::secondsSince1970(*decoded->expiresAt),
              quotrix::secondsSince1970(sessionEnd));
    EXPECT_GE(*decoded->expiresAt, now + quotrix::Seconds(599));
    EXPECT_EQ(decoded->secret, payload.secret);
    EXPECT_EQ(coordinator->presentedSheet()->payload->expiresAt, decoded->expiresAt);
}

} // namespace
} // namespace tandrel
