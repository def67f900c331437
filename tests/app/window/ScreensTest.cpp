// The screens drawn by QML over the real screen models, on Qt's offscreen platform. Each
// state is kept as a screenshot under <build>/test-artifacts/window.
#include "app/flow/AppCoordinator.h"
#include "app/flow/GuidedSheetModel.h"
#include "app/flow/ProviderListModel.h"
#include "app/flow/Startup.h"
#include "app/window/MainWindow.h"
#include "app/window/TandrelTheme.h"
#include "kit/PairingChunk.h"
#include "tests/app/window/WindowTestSupport.h"
#include "tests/support/FakeSource.h"
#include "tests/support/qt/QtTestSupport.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using test::discovery;
using test::FakeSource;
using test::Gate;

// Puts the real window and coordinator over three fake sources, so each test decides what an
// attempt reports, when it ends and how. The order of the sources is the order of the rows: 0 is
// Claude Code, 1 is Codex, 2 is Kimi Code, and the tests select rows by these numbers.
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
        // The second argument makes the source for a key that is typed in. Claude Code and Codex
        // use the fakes above directly, so their `operation` can be changed through the members;
        // for Kimi Code a test sets `kimiOperation` instead.
        app = std::make_unique<MainWindow>(
            std::make_unique<AppCoordinator>(
                std::vector<std::shared_ptr<CredentialSource>>{claude, codex, kimi},
                std::vector<quotrix::ProviderProfile>{test::profile("kimi-code", "Kimi Code")},
                PairingCodes::standardSet),
            [this](const quotrix::ProviderProfile& profile, const std::string&) {
                auto source =
                    std::make_shared<FakeSource>(ProviderKind::apiKey, profile.label,
                                                 discovery(ProviderKind::apiKey, true, true));
                // Copied when the factory runs, so a test sets `kimiOperation` before it opens the
                // API-key sheet.
                source->operation = kimiOperation;
                return source;
            },
            quotrix::systemNow);
        ASSERT_TRUE(app->open());
        coordinator = &app->coordinator();
        root = &app->root();
        window = app->window();
        ASSERT_NE(window, nullptr);
        // The window has to be exposed before it can be drawn and grabbed, and the rows come from
        // a discovery that ends in the background. A test body starts with both done.
        ASSERT_TRUE(test::waitUntil([&] { return window->isExposed(); }));
        ASSERT_TRUE(test::waitUntil([&] { return !coordinator->rows().empty(); }));
    }

    // Saves a screenshot of whatever is shown and returns it for closer checks. It can be called
    // on any screen: where there is no code, or it is hidden, the wait below ends at once.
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

    // Searching by name also finds items in parts of the window that are hidden. An item under a
    // hidden parent reports itself as not visible, so this filter leaves what a user could see.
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
        // grab() has already waited for the fade-in, so the code is at full contrast here. A test
        // calls this with the pager open.
        const QImage shot = grab(artifact);
        QQuickItem* code = item(QStringLiteral("codeImage"));
        // From the item's own coordinates to the scene's, then to pixels of the screenshot. The
        // crop is 8 pixels larger on each side, so rounding cannot cut into the code's edge.
        const QRectF area = code->mapRectToScene(QRectF(0, 0, code->width(), code->height()));
        const qreal scale = shot.devicePixelRatio();
        const QRect pixels(qRound(area.x() * scale), qRound(area.y() * scale),
                           qRound(area.width() * scale), qRound(area.height() * scale));
        return test::decodeQR(shot.copy(pixels.adjusted(-8, -8, 8, 8)));
    }

    // Sends the events straight to the window, without the platform's input. sendEvent delivers
    // before it returns and does not take the events over, so they can live on the stack. The
    // short pump lets work run that the key has queued.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers);
        QCoreApplication::sendEvent(window, &down);
        QCoreApplication::sendEvent(window, &up);
        test::pumpEvents(20ms);
    }

    // The objectName of the item with the keyboard focus, or of its nearest named ancestor.
    QString focused() {
        // The item with the focus is often an unnamed inner part of a control, so the search
        // climbs to the first parent with a name. The result is empty when nothing has the focus
        // or no parent is named.
        QQuickItem* at = window->activeFocusItem();
        while (at != nullptr && at->objectName().isEmpty()) {
            at = at->parentItem();
        }
        return at != nullptr ? at->objectName() : QString();
    }

    // Where the focus goes on each of `presses` presses of Tab.
    QStringList tabs(int presses) {
        // Starts from the current focus, whose name is not in the result: the first entry is where
        // the first Tab leads.
        QStringList names;
        for (int i = 0; i < presses; ++i) {
            press(Qt::Key_Tab);
            names << focused();
        }
        return names;
    }

    // Serves both as what was found and as what a test expects. The defaults let an expectation
    // give just a role and a name, and then mean an enabled object.
    struct Exposed {
        QAccessible::Role role;
        QString name;
        // Everything else it lets be read: description, value and text.
        QString rest = {};
        bool enabled = true;
    };

    // Every object the window shows to assistive technologies, in tree order.
    std::vector<Exposed> exposed() {
        std::vector<Exposed> found;
        // A std::function because the lambda calls itself. An object is added before its children,
        // which gives the tree order that the tests compare with; the window itself is the
        // starting point and is not listed.
        std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* parent) {
            for (int i = 0; i < parent->childCount(); ++i) {
                QAccessibleInterface* child = parent->child(i);
                // Leaves out the whole subtree of an invisible object, not just the object, since
                // the walk does not go into it.
                if (child == nullptr || child->state().invisible) {
                    continue;
                }
                // Gathers every text besides the name into one string, so that a test can search
                // it for something that must not be readable, such as a typed key.
                QString rest =
                    child->text(QAccessible::Description) + "|" + child->text(QAccessible::Value);
                if (QAccessibleTextInterface* text = child->textInterface()) {
                    rest += "|" + text->text(0, text->characterCount());
                }
                found.push_back({.role = child->role(),
                                 .name = child->text(QAccessible::Name),
                                 .rest = rest,
                                 .enabled = !child->state().disabled});
                walk(child);
            }
        };
        walk(QAccessible::queryAccessibleInterface(window));
        return found;
    }

    // One line per object, its role number and then its name in quotes, for the messages of failed
    // checks.
    static std::string describe(const std::vector<Exposed>& all) {
        std::string text;
        for (const Exposed& e : all) {
            text += std::to_string(e.role) + " \"" + e.name.toStdString() + "\"\n";
        }
        return text;
    }

    // A payload long enough for three codes.
    static std::shared_ptr<const quotrix::PairingPayload> threeCodePayload() {
        quotrix::PairingPayload payload;
        payload.providerID = "kimi-code";
        payload.name = "Kimi Code";
        // "sk-" and 1400 letters make a secret of 1403 characters, which does not fit into one or
        // two codes.
        payload.secret = "sk-" + std::string(1400, 'k');
        payload.expiresAt = quotrix::systemNow() + quotrix::Seconds(600);
        return std::make_shared<const quotrix::PairingPayload>(payload);
    }

    // Opens the Claude Code sheet on its sign-in step, as on a machine without a browser: the
    // tool has printed its address and asks for the code. The attempt waits at `gate`.
    void openSignInStep(const std::shared_ptr<Gate>& gate) {
        claude->relay = std::make_shared<SignInRelay>();
        // The operation holds the relay and the gate by value, because it goes on running after
        // this function has returned.
        claude->operation = [relay = claude->relay, gate](const ProgressCallback& progress,
                                                          std::stop_token stop) {
            progress("This computer's session is backed up; starting a second sign-in.");
            progress("Complete the second sign-in in your browser\u2026");
            // The relay is opened first, then fed the tool's output in one piece: the address on a
            // line of its own and the prompt last, without a newline. From this the sheet gets the
            // address and shows the code field.
            relay->begin(std::make_shared<ProcessInput>(), {});
            relay->observe("Opening browser to sign in\u2026\nIf the browser didn't open, visit:\n"
                           "https://claude.com/cai/oauth/authorize?code=true&client_id=9d1c250a&"
                           "response_type=code&state=screen-test\nPaste code here if prompted > ");
            // wait() gives true when the test opens the gate and false when the attempt is asked
            // to stop. So a test chooses the ending: opening the gate makes the sign-in fail with
            // its own heading, cancelling the sheet makes it end as cancelled.
            const bool opened = gate->wait(stop);
            relay->end();
            return opened ? Collection(CollectError::noCredential("Not signed in.")
                                           .withHeading("Sign-in did not complete"))
                          : Collection(CollectError::cancelled());
        };
        root->providerList().selectRow(0);
        ASSERT_EQ(root->sheetKind(), "guided");
        root->guidedSheet()->primary();
        // The attempt reports from the background, so the step is there only once the model says
        // that it shows the code field.
        ASSERT_TRUE(test::waitUntil([&] { return root->guidedSheet()->showsCodeField(); }));
    }

    // Codex's attempt reports that it reads the credentials file, then waits at the returned
    // gate and ends as cancelled.
    std::shared_ptr<Gate> codexWaitsAtAGate() {
        auto gate = std::make_shared<Gate>();
        // The result of wait() is not looked at: opening the gate and cancelling the sheet both
        // end as cancelled. The same operation can run for several attempts in a row.
        codex->operation = [gate](const ProgressCallback& progress, std::stop_token stop) {
            progress("Reading the credentials file.");
            gate->wait(stop);
            return Collection(CollectError::cancelled());
        };
        return gate;
    }

    // The window goes while the sources and `kimiOperation` are still there, since its factory
    // reads them through `this`. The three plain pointers below must not be used afterwards.
    void TearDown() override { app.reset(); }

    std::shared_ptr<FakeSource> claude, codex, kimi;
    CollectOperation kimiOperation;
    std::unique_ptr<MainWindow> app;
    // Borrowed from `app` and set once it is open; they are valid for as long as `app` is.
    AppCoordinator* coordinator = nullptr;
    RootViewModel* root = nullptr;
    QQuickWindow* window = nullptr;
};

// Pins the measures that other checks lean on, such as the 400 wide code in a window of 680 x 620.
TEST_F(ScreensTest, TheWindowAndTheProviderList) {
    EXPECT_EQ(window->title(), "Quotrix Tandrel");
    EXPECT_EQ(window->size(), QSize(680, 620));
    EXPECT_EQ(window->minimumSize(), QSize(620, 560));
    grab(QStringLiteral("provider-list"));

    EXPECT_EQ(visibleItems(QStringLiteral("providerRow")).size(), 3);
    const QList<QQuickItem*> rules = visibleItems(QStringLiteral("tandrelRule"));
    // Three rows have two gaps, so two rules. A rule drawn after each row would give three.
    ASSERT_EQ(rules.size(), 2); // between neighbours, none after the last row
    const QQuickItem* column = item(QStringLiteral("providerColumn"));
    for (const QQuickItem* rule : rules) {
        EXPECT_EQ(rule->height(), 1.0);
        EXPECT_EQ(rule->width(), column->width());
    }
    // The column has a margin of 32 on either side: 680 - 64 = 616.
    EXPECT_EQ(column->width(), 680 - 2 * 32);
    EXPECT_EQ(item(QStringLiteral("emptyText"))->isVisible(), false);
}

// A tool that is not installed says so whole, wrapped in its row, with the install command: the
// row takes the keyboard focus, says it to screen readers, copies it with Ctrl+C and does not
// open a sheet.
TEST_F(ScreensTest, InstallHelpIsWholeReachableByKeyboardAndCopyable) {
    const std::string help = "Not installed: the `claude` command was not found. Install Claude "
                             "Code (`npm install -g @anthropic-ai/claude-code`) to pair it.";
    // The fake's new answer shows only after another discovery, so discoverAll() has to follow.
    claude->setDiscovery(discovery(ProviderKind::claudeCode, false, false, help));
    coordinator->discoverAll();
    // Both conditions are needed: the text shows that the row has the new answer and not the one
    // from SetUp, and the flag that the discovery is over.
    ASSERT_TRUE(test::waitUntil([&] {
        return !coordinator->isDiscovering() &&
               root->providerList().rowStates().front().detail == QString::fromStdString(help);
    }));
    test::pumpEvents(100ms);
    QQuickItem* row = visibleItems(QStringLiteral("providerRow")).front();
    // Searched inside this row, because the other rows may have an item of the same name.
    QQuickItem* whole = test::findByName(row, QStringLiteral("rowDetailWhole"));
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(whole->isVisible());
    const QString shown = GuidedSheetModel::shownText(help); // `command` shown as “command”
    EXPECT_EQ(whole->property("text").toString(), shown);
    EXPECT_GT(whole->property("lineCount").toInt(), 1) << "wrapped, not cut";
    grab(QStringLiteral("provider-list-not-installed"));

    press(Qt::Key_Tab);
    // Compares the item itself, not its name, since all rows share one name. The focus has to be
    // on the row for the copy and the Return below to be about it.
    ASSERT_EQ(window->activeFocusItem(), row) << "the inert row takes the focus";
    // Emptied first, so that text left over from before cannot make the check pass.
    QGuiApplication::clipboard()->clear();
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
    // On a row that can be paired, Return opens its sheet. Here the tool is not installed, so the
    // sheet kind must stay empty.
    press(Qt::Key_Return);
    EXPECT_TRUE(root->sheetKind().isEmpty());
}

// A row under the pointer when a sheet opens loses its hover look and its tooltip, and has
// neither when the sheet closes with the pointer elsewhere.
TEST_F(ScreensTest, NoHoverLookOrTooltipOutlivesASheet) {
    test::pumpEvents(100ms);
    QQuickItem* row = visibleItems(QStringLiteral("providerRow")).at(1);
    QQuickItem* rowTip = test::findAllByName(window->contentItem(), QStringLiteral("rowTip")).at(1);
    const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
    // The pointer first goes to a corner, so the next move really enters the row wherever the
    // pointer was before.
    QTest::mouseMove(window, QPoint(2, 2));
    test::pumpEvents(50ms);
    QTest::mouseMove(window, centre.toPoint());
    ASSERT_TRUE(test::waitUntil([&] { return rowTip->property("containsMouse").toBool(); }, 2s));

    // Opened through the model, so the pointer does not move: the row has to lose its hover state
    // by itself, without a leave event caused by the test.
    root->providerList().selectRow(1);
    ASSERT_EQ(root->sheetKind(), "guided");
    // Had the tooltip's timer survived the opening of the sheet, the tooltip would be visible by
    // the end of this wait.
    test::pumpEvents(800ms); // longer than a tooltip's delay
    EXPECT_FALSE(rowTip->property("containsMouse").toBool());
    for (QQuickItem* tip : test::findAllByName(window->contentItem(), QStringLiteral("hoverTip")))
        EXPECT_FALSE(tip->isVisible());
    // Moves the pointer off the row while the sheet still covers it. When the sheet closes, a
    // hover state that was merely kept would show up as wrong.
    QTest::mouseMove(window, QPoint(5, window->height() - 5)); // over the sheet's scrim
    test::pumpEvents(50ms);
    coordinator->clearSheet();
    test::pumpEvents(50ms);
    EXPECT_FALSE(rowTip->property("containsMouse").toBool());
    EXPECT_FALSE(
        test::findByName(row, QStringLiteral("rowMouse"))->property("containsMouse").toBool());
    // Guards against the easy way to pass the checks above: hover left switched off for good.
    EXPECT_TRUE(rowTip->property("hoverEnabled").toBool()) << "hover works again";
}

// A discovery that takes a while shows the list's spinner after a moment, and its rows take the
// spinner's place; the window's first frame does not wait for either.
TEST_F(ScreensTest, ALongDiscoveryShowsTheListSpinnerUntilItsRowsCome) {
    // This source takes 1.5 seconds to answer, which leaves time for the spinner to appear before
    // there are rows.
    auto slow = std::make_shared<FakeSource>(
        ProviderKind::codex, "Codex", discovery(ProviderKind::codex, true, true, "Ready to pair"),
        1500ms);
    // A window of its own beside the fixture's, whose rows are there already. The factory for
    // API-key sources is empty because no key is entered here.
    MainWindow slowApp(std::make_unique<AppCoordinator>(
                           std::vector<std::shared_ptr<CredentialSource>>{slow},
                           std::vector<quotrix::ProviderProfile>{}, PairingCodes::standardSet),
                       {}, quotrix::systemNow);
    ASSERT_TRUE(slowApp.open());
    QQuickItem* list = test::findByName(slowApp.window()->contentItem(), "providerList");
    ASSERT_NE(list, nullptr);
    QQuickItem* spinner = test::findByName(list, QStringLiteral("progressIndicator"));
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return spinner->opacity() == 1.0; }));
    // Read right after the spinner has reached full opacity. Rows at this point would mean that it
    // appeared too late to be of use.
    EXPECT_TRUE(slowApp.coordinator().rows().empty());
    EXPECT_TRUE(test::waitUntil([&] { return !slowApp.coordinator().rows().empty(); }));
    EXPECT_TRUE(test::waitUntil([&] { return spinner->opacity() == 0.0; }));
}

// Takes one sheet through ready, running, failed, running again and cancelling, with a screenshot
// of each. The gate and `mayEnd` hold the attempt in a state until the test has looked at it.
TEST_F(ScreensTest, TheGuidedSheetInItsStates) {
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> mayEnd{false};
    codex->operation = [gate, &mayEnd](const ProgressCallback& progress, std::stop_token stop) {
        progress("Reading $CODEX_HOME/auth.json.");
        // false means that the attempt was asked to stop. It then lingers until `mayEnd` is set,
        // like a tool that takes time to quit, so that the "Cancelling…" state lasts long enough
        // to be seen.
        if (!gate->wait(stop)) {
            while (!mayEnd) {
                std::this_thread::sleep_for(2ms);
            }
            return Collection(CollectError::cancelled());
        }
        return Collection(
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

    // Lets the first attempt run on to its error, which is what brings the failed state.
    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return root->guidedSheet()->hasError(); }));
    grab(QStringLiteral("guided-failed"));
    // The error was made without a heading of its own, so this is the one the sheet shows by
    // default. Errors made with withHeading() show theirs instead, as the failed sign-in does.
    EXPECT_EQ(item(QStringLiteral("stepTitle"))->property("text").toString(), "Nothing to pair yet")
        << "the heading says what failed, not the step that ran";
    // Waited for rather than read once, since the focus moves after the model has changed.
    EXPECT_TRUE(test::waitUntil([&] { return focused() == "primaryButton"; }))
        << "the focus left \"Cancel\" for \"Try again\": " << focused().toStdString();
    EXPECT_TRUE(item(QStringLiteral("errorText"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("errorText"))->property("color").value<QColor>(),
              TandrelTheme::color(TandrelTheme::ColorRole::warn));

    // Try again, then cancel while it runs.
    auto second = std::make_shared<Gate>();
    gate = second;
    // The second attempt waits at a gate that is never opened, so only the stop request from
    // Escape gets it past the wait. It then stays in the loop until `mayEnd` is set.
    codex->operation = [second, &mayEnd](const ProgressCallback& progress, std::stop_token stop) {
        progress("Reading $CODEX_HOME/auth.json.");
        second->wait(stop);
        while (!mayEnd) {
            std::this_thread::sleep_for(2ms);
        }
        return Collection(CollectError::cancelled());
    };
    root->guidedSheet()->primary();
    ASSERT_TRUE(test::waitUntil([&] { return root->guidedSheet()->showsProgress(); }));
    press(Qt::Key_Escape); // while an attempt runs, Escape is its "Cancel"
    // The sheet is still open at this point: cancelling asks the attempt to stop, and the sheet
    // closes only once the attempt has ended.
    ASSERT_TRUE(
        test::waitUntil([&] { return root->guidedSheet()->secondaryTitle() == "Cancelling…"; }));
    grab(QStringLiteral("guided-cancelling"));
    // Releases the lingering attempt, and the sheet can close.
    mayEnd = true;
    ASSERT_TRUE(test::waitUntil([&] { return root->sheetKind().isEmpty(); }));
    EXPECT_FALSE(item(QStringLiteral("sheetHost"))->isVisible());
}

// The sign-in step by keyboard: the code field has the focus and is in the Tab order, the
// address is there as text, the link buttons say what they did, and Escape cancels.
TEST_F(ScreensTest, TheSignInStepOfClaudeCode) {
    // Has Qt keep its accessibility objects up to date, which exposed() reads further down.
    QAccessible::setActive(true);
    auto gate = std::make_shared<Gate>();
    openSignInStep(gate);
    GuidedSheetModel* sheet = root->guidedSheet();
    // The two ways out of the program are replaced: copying does nothing, and opening a page
    // reports failure, as on a computer without a browser.
    sheet->copyText = [](const QString&) {};
    sheet->openURL = [](const QString&) { return false; };
    ASSERT_TRUE(test::waitUntil([&] { return focused() == "codeInput"; }))
        << focused().toStdString();
    grab(QStringLiteral("sign-in-step"));
    // Four presses for four stops: the last one leads back to the code field where the round
    // began, so the focus does not leave the sheet.
    EXPECT_EQ(tabs(4),
              (QStringList{"secondaryButton", "openSignInButton", "copyLinkButton", "codeInput"}));
    EXPECT_FALSE(item(QStringLiteral("statusLine"))->opacity() > 0) << "the guidance is said once";
    EXPECT_TRUE(item(QStringLiteral("signInAddress"))
                    ->property("text")
                    .toString()
                    .startsWith("https://claude.com/cai/oauth/authorize?"));

    // From the code field the first Tab reaches "Cancel" and the second the button that opens the
    // page, in the order checked above.
    press(Qt::Key_Tab);
    press(Qt::Key_Tab); // "Open sign-in page", with no browser to start
    ASSERT_EQ(focused(), "openSignInButton");
    press(Qt::Key_Space);
    // This note is the answer to `openURL` returning false. It tells the user what to do instead,
    // as nothing else on the screen would change.
    EXPECT_EQ(sheet->signInNote(), "No browser could be started. Copy the link and open it in a "
                                   "browser on any device.");
    press(Qt::Key_Tab);
    press(Qt::Key_Return); // "Copy link"
    // Replaces the note about the browser: there is one note, and it speaks of the last button
    // pressed.
    EXPECT_EQ(sheet->signInNote(), "Link copied");
    const std::vector<Exposed> all = exposed();
    for (const Exposed& wanted :
         std::vector<Exposed>{{QAccessible::StaticText, "Pair Claude Code"},
                              {QAccessible::StaticText, sheet->signInAddress()},
                              {QAccessible::Button, "Open sign-in page"},
                              {QAccessible::Button, "Copy link"},
                              {QAccessible::StatusBar, "Link copied"},
                              {QAccessible::EditableText, "the code shown after you sign in"}}) {
        // Looks for role and name together, anywhere in the list; the order does not matter here.
        // A failure prints all that was exposed.
        EXPECT_TRUE(std::any_of(
            all.begin(), all.end(),
            [&](const Exposed& e) { return e.role == wanted.role && e.name == wanted.name; }))
            << wanted.name.toStdString() << "\n"
            << describe(all);
    }

    // The gate is never opened in this test, so the attempt ends through the cancellation.
    press(Qt::Key_Escape); // "Cancel" while the sign-in runs
    ASSERT_TRUE(test::waitUntil([&] { return root->sheetKind().isEmpty(); }));
}

// A sign-in that fails takes the code field away; the focus, and its ring, go to "Try again".
TEST_F(ScreensTest, AfterAFailedSignInTheFocusRingIsOnTryAgain) {
    auto gate = std::make_shared<Gate>();
    openSignInStep(gate);
    ASSERT_TRUE(test::waitUntil([&] { return focused() == "codeInput"; }));
    // Opening the gate makes the attempt end with the "not signed in" error, and the code field,
    // which had the focus, goes away.
    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return root->guidedSheet()->hasError(); }));
    ASSERT_TRUE(test::waitUntil([&] { return focused() == "primaryButton"; }))
        << focused().toStdString();
    grab(QStringLiteral("sign-in-failed"));
    EXPECT_EQ(item(QStringLiteral("stepTitle"))->property("text").toString(),
              "Sign-in did not complete");
    QQuickItem* primary = item(QStringLiteral("primaryButton"));
    EXPECT_EQ(primary->property("text").toString(), "Try again");
    // The ring is recognised by its `outset` property: on children without one, property() gives
    // an invalid value. Visibility is checked too, so a ring that exists but is hidden does not
    // count.
    const QList<QQuickItem*> children = primary->childItems();
    EXPECT_TRUE(std::any_of(children.begin(), children.end(), [](QQuickItem* child) {
        return child->isVisible() && child->property("outset").isValid();
    })) << "no focus ring shown";
}

// Up, Down, Home and End move the focus through the rows, stopping at either end.
TEST_F(ScreensTest, ArrowsHomeAndEndMoveThroughTheRows) {
    const QList<QQuickItem*> rows = visibleItems(QStringLiteral("providerRow"));
    ASSERT_EQ(rows.size(), 3);
    press(Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), rows[0]);
    // A key and the row that must have the focus after it.
    struct Move {
        int key;
        int row;
    };
    // Starting on row 0, the focus goes 1, 2, and stays on 2 at the third Down. Home leads to 0,
    // where Up changes nothing; End leads to 2 and the last Up to 1. That leaves Codex focused for
    // the Return below.
    for (const Move move :
         {Move{Qt::Key_Down, 1}, Move{Qt::Key_Down, 2}, Move{Qt::Key_Down, 2},
          Move{Qt::Key_Home, 0}, Move{Qt::Key_Up, 0}, Move{Qt::Key_End, 2}, Move{Qt::Key_Up, 1}}) {
        press(move.key);
        EXPECT_EQ(window->activeFocusItem(), rows[move.row]) << "key " << move.key;
    }
    press(Qt::Key_Return);
    EXPECT_EQ(root->sheetIdentifier(), "collect-codex");
}

TEST_F(ScreensTest, TheAPIKeySheetAndEscapeWhenIdle) {
    root->providerList().selectRow(2);
    ASSERT_EQ(root->sheetKind(), "guided");
    EXPECT_EQ(root->sheetIdentifier(), "apiKey-kimi-code");
    EXPECT_TRUE(item(QStringLiteral("keyField"))->isVisible());
    // The button is off until there is a key; the setKey() below turns it on with no other change.
    EXPECT_FALSE(item(QStringLiteral("primaryButton"))->isEnabled()) << "nothing to verify yet";
    root->guidedSheet()->setKey(QStringLiteral("sk-not-shown"));
    EXPECT_TRUE(item(QStringLiteral("primaryButton"))->isEnabled());
    const QImage image = grab(QStringLiteral("api-key-sheet"));
    // "sk-not-shown" has 12 characters, so 12 bullets. The display text is what gets drawn, while
    // the model keeps the key itself.
    EXPECT_EQ(item(QStringLiteral("keyInput"))->property("displayText").toString(),
              QString(12, QChar(0x2022))); // masked

    // Nothing is running, so Escape closes the sheet at once and no wait is needed, unlike when an
    // attempt has to end first.
    press(Qt::Key_Escape);
    EXPECT_TRUE(root->sheetKind().isEmpty());
    (void)image;
}

// A key the provider refuses: the heading says so, and the focus is back in the key field with
// its text selected, so that the key typed next replaces it.
TEST_F(ScreensTest, AKeyNotAcceptedPutsTheFocusBackInTheKeyField) {
    // Set before the sheet is opened, because the source for the key takes a copy of it. The
    // attempt reports one line and is then refused.
    kimiOperation = [](const ProgressCallback& progress, std::stop_token) {
        progress("Verifying the key reads usage from Kimi Code\u2026");
        return Collection(
            CollectError::rejected("Kimi Code did not accept the key: it is wrong, revoked or "
                                   "expired (auth_expired). Check that it was pasted whole, or "
                                   "create a new one, then try again.")
                .withHeading("Key not accepted"));
    };
    root->providerList().selectRow(2);
    test::type(item(QStringLiteral("keyInput")), QStringLiteral("sk-wrong"));
    press(Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return root->guidedSheet()->hasError(); }));
    // The focus does not go to "Try again" as after other errors: here the key itself has to
    // change before another attempt makes sense.
    ASSERT_TRUE(test::waitUntil([&] { return focused() == "keyInput"; }))
        << focused().toStdString();
    EXPECT_EQ(item(QStringLiteral("stepTitle"))->property("text").toString(), "Key not accepted");
    EXPECT_EQ(item(QStringLiteral("keyInput"))->property("selectedText").toString(), "sk-wrong");
    grab(QStringLiteral("api-key-failed"));
    // The same state in the dark palette. The scheme is shared by the whole process, so it is set
    // back at once and later screenshots keep their colours.
    if (TandrelTheme::scheme() == TandrelTheme::Scheme::light) {
        TandrelTheme::setScheme(TandrelTheme::Scheme::dark);
        grab(QStringLiteral("dark-api-key-failed"));
        TandrelTheme::setScheme(TandrelTheme::Scheme::light);
    }

    // Nothing is cleared first. That the key is then just "sk-right" shows that the typing
    // replaced the selected text and was not added to "sk-wrong".
    test::type(item(QStringLiteral("keyInput")), QStringLiteral("sk-right"));
    EXPECT_EQ(root->guidedSheet()->key(), "sk-right");
}

// Plays the phone: reads each code from the screen, hands the parts to a collector and decodes the
// whole. The secret must come out as it went in.
TEST_F(ScreensTest, ThePagerShowsThreeReadableCodesThatReassembleIntoThePayload) {
    quotrix::PairingPayload payload;
    payload.providerID = "kimi-code";
    payload.name = "Kimi Code";
    payload.secret = "sk-" + std::string(1400, 'k'); // long enough for three codes
    payload.expiresAt = quotrix::systemNow() + quotrix::Seconds(600);
    coordinator->showPairing(std::make_shared<const quotrix::PairingPayload>(payload));
    ASSERT_EQ(root->sheetKind(), "pairing");
    PairingViewModel* pager = root->pairingSheet();
    ASSERT_EQ(pager->session().codes.size(), 3u);
    EXPECT_EQ(pager->positionText(), "Code 1 of 3");
    EXPECT_EQ(item(QStringLiteral("codeImage"))->width(), 400); // 680 x 620 window

    // Gathers the parts as the phone does. It reports `complete` with the joined text once it has
    // the whole set, so `whole` stays empty if a part is lost.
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
        // Pressed after each code, also the last, where there is nothing further: the pager goes
        // 1, 2, 3 and stays on 3. That is why the Left below leads to code 2.
        press(Qt::Key_Right);
    }
    EXPECT_EQ(pager->viewedText(), "all shown once");
    ASSERT_TRUE(whole.has_value());
    // The time given is the expiry less 600 seconds, which is the moment the payload was made, so
    // the decoding does not depend on how long the test has taken.
    const auto decoded = quotrix::decodePairingPayload(*whole, {"kimi-code"},
                                                       *payload.expiresAt - quotrix::Seconds(600));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().secret, payload.secret);

    press(Qt::Key_Left);
    EXPECT_EQ(pager->positionText(), "Code 2 of 3");
    // All three codes have been shown, so the pager closes without asking.
    press(Qt::Key_Escape); // Escape dismisses the pager
    EXPECT_TRUE(root->sheetKind().isEmpty());
}

// Return walks to the codes never shown; closing before they all were asks first, with the
// focus on going on, and only "Close anyway" closes.
TEST_F(ScreensTest, ClosingWithCodesNeverShownAsksFirst) {
    coordinator->showPairing(threeCodePayload());
    PairingViewModel* pager = root->pairingSheet();
    test::pumpEvents(50ms);
    // The filled kind of button is recognised by its `dimmed` property, which is invalid on a
    // button that has none.
    EXPECT_TRUE(visibleItems(QStringLiteral("nextButton")).front()->property("dimmed").isValid())
        << "\"Next\" is the filled, suggested button";
    press(Qt::Key_Return);
    EXPECT_EQ(pager->positionText(), "Code 2 of 3");

    // Codes 1 and 2 have been on the screen and code 3 has not, so the pager stays and asks about
    // 1 code.
    press(Qt::Key_Escape);
    ASSERT_EQ(root->sheetKind(), "pairing");
    ASSERT_TRUE(item(QStringLiteral("closeQuestion"))->isVisible());
    EXPECT_EQ(pager->closeQuestion(),
              "1 code not shown yet. The phone needs every code of the set. Close anyway?");
    EXPECT_EQ(focused(), "keepShowingButton");
    grab(QStringLiteral("pager-asks-to-close"));
    // The focus is on the button that goes on, so a Return pressed without reading does not lose
    // the pager. It shows code 3, which completes the set and takes the question away.
    press(Qt::Key_Return); // "Show the next code"
    EXPECT_EQ(pager->positionText(), "Code 3 of 3");
    EXPECT_FALSE(item(QStringLiteral("closeQuestion"))->isVisible());
    EXPECT_EQ(pager->viewedText(), "all shown once");

    // A new set starts unseen again; "Done" asks, "Close anyway" closes.
    pager->redo();
    ASSERT_EQ(pager->positionText(), "Code 1 of 3");
    // Emits the button's own signal, which runs the same handler as a click. Of the new set only
    // code 1 has been shown, so the question comes up again.
    QMetaObject::invokeMethod(visibleItems(QStringLiteral("doneButton")).front(), "clicked");
    ASSERT_TRUE(item(QStringLiteral("closeQuestion"))->isVisible());
    EXPECT_EQ(root->sheetKind(), "pairing");
    // The way to closing takes a deliberate step back from the default button.
    press(Qt::Key_Backtab);
    ASSERT_EQ(focused(), "closeAnywayButton");
    press(Qt::Key_Space);
    EXPECT_TRUE(root->sheetKind().isEmpty());
}

TEST_F(ScreensTest, ShowANewOneOnTheExpiredNoticeGivesCodesThePhoneAccepts) {
    // Codes whose "exp" has just passed: the pager opens on the expired notice.
    const auto now = quotrix::systemNow();
    quotrix::PairingPayload payload;
    payload.providerID = "codex";
    payload.secret = test::secret("token-renewed");
    // Ended 200 seconds ago, so the pager has no valid code to show from the start.
    payload.expiresAt = now - quotrix::Seconds(200);
    coordinator->showPairing(std::make_shared<const quotrix::PairingPayload>(payload));
    ASSERT_EQ(root->sheetKind(), "pairing");
    PairingViewModel* pager = root->pairingSheet();
    ASSERT_TRUE(pager->expired());
    grab(QStringLiteral("pager-expired"));
    // A code that the phone would refuse must not be on the screen to scan.
    EXPECT_FALSE(item(QStringLiteral("codePanel"))->isVisible());

    pager->redo();
    // The sheet is kept and gets a new session, so `pager` stays valid for the checks below.
    ASSERT_EQ(root->pairingSheet(), pager); // the same sheet, updated in place
    EXPECT_FALSE(pager->expired());
    const std::optional<std::string> text = shownCode(QStringLiteral("pager-renewed"));
    ASSERT_TRUE(text.has_value());
    // The phone reads it until the pager's own countdown ends, and not past that.
    const auto sessionEnd = quotrix::Timestamp(pager->session().expiresAt.time_since_epoch());
    // Decoded from the screenshot and not from the model, so the new expiry has really got into
    // the picture.
    const auto decoded = quotrix::decodePairingPayload(*text, {"codex"}, now);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    ASSERT_TRUE(decoded->expiresAt.has_value());
    EXPECT_EQ(quotrix::secondsSince1970(*decoded->expiresAt),
              quotrix::secondsSince1970(sessionEnd));
    // A lifetime of ten minutes with one second of slack, as `now` was read at the start of the
    // test.
    EXPECT_GE(*decoded->expiresAt, now + quotrix::Seconds(599));
    EXPECT_EQ(decoded->secret, payload.secret);
    // The coordinator's copy of the payload must carry the new expiry as well, or it would
    // disagree with the code on the screen.
    EXPECT_EQ(coordinator->presentedSheet()->codes->payload()->expiresAt, decoded->expiresAt);
}

// Walks once round each screen with Tab. Every cycle has one press more than the screen has stops,
// so its last name equals its first, which shows that the focus wraps round and does not leave.
TEST_F(ScreensTest, TabCyclesInsideEachSheetAndThePagerFromItsDefaultFocus) {
    // How to open a screen, where its focus starts, and the names that the Tab presses must then
    // reach.
    struct Screen {
        const char* name;
        std::function<void()> open;
        QString initial;
        QStringList cycle;
    };
    const Screen screens[] = {
        {.name = "list",
         .open = [] {},
         .initial = {},
         .cycle = {"providerRow", "providerRow", "providerRow", "providerRow"}},
        {.name = "collect sheet",
         .open = [&] { root->providerList().selectRow(1); },
         .initial = "primaryButton",
         .cycle = {"accountNameInput", "secondaryButton", "primaryButton", "accountNameInput"}},
        {.name = "API-key sheet",
         .open = [&] { root->providerList().selectRow(2); },
         .initial = "keyInput",
         // "Verify & Pair" takes no focus while there is no key to verify.
         .cycle = {"accountNameInput", "secondaryButton", "keyInput", "accountNameInput"}},
        // "Previous" is disabled on the first code and so is passed over.
        {.name = "pager",
         .open = [&] { coordinator->showPairing(threeCodePayload()); },
         .initial = "codeImage",
         .cycle = {"nextButton", "doneButton", "codeImage", "nextButton"}},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        // Each screen starts from the bare list, whatever the one before left open.
        coordinator->clearSheet();
        screen.open();
        test::pumpEvents(50ms);
        // The list has no default focus, so there is nothing to compare for it.
        if (!screen.initial.isEmpty()) {
            EXPECT_EQ(focused(), screen.initial);
        }
        EXPECT_EQ(tabs(static_cast<int>(screen.cycle.size())), screen.cycle);
    }
    // Left and Right page from wherever the focus is in the pager, and "Previous" joins in.
    ASSERT_EQ(focused(), "nextButton");
    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), "doneButton");
    // The focus is on "Done", not on the code, and the arrow must still turn the page.
    press(Qt::Key_Right);
    EXPECT_EQ(root->pairingSheet()->positionText(), "Code 2 of 3");
    // From "Done" the round goes on to the code. On code 2 there is a previous one, so "Previous"
    // now takes its turn between the code and "Next".
    EXPECT_EQ(tabs(3), (QStringList{"codeImage", "previousButton", "nextButton"}));
    press(Qt::Key_Left);
    EXPECT_EQ(root->pairingSheet()->positionText(), "Code 1 of 3");
    grab(QStringLiteral("pager-keyboard-focus"));
}

TEST_F(ScreensTest, KeysPressTheDefaultTheFocusedButtonAndCloseAsAllowed) {
    // Return starts the collect sheet's attempt; while it runs the focus moves to "Cancel", the
    // rows behind stay out of reach, and Ctrl+W, like Space on "Cancel", cancels it.
    auto gate = codexWaitsAtAGate();
    // Two rounds with the same gate, which is never opened: each attempt ends only because it is
    // cancelled, once by the shortcut and once by the button.
    for (const bool byShortcut : {true, false}) {
        SCOPED_TRACE(byShortcut ? "Ctrl+W" : "Space on Cancel");
        root->providerList().selectRow(1);
        press(Qt::Key_Return);
        ASSERT_TRUE(test::waitUntil([&] { return root->guidedSheet()->showsProgress(); }));
        EXPECT_TRUE(test::waitUntil([&] { return focused() == "secondaryButton"; }));
        // Calls the model directly, past mouse and focus, so it is the model that has to refuse
        // while a sheet is open.
        root->providerList().selectRow(2); // a row behind the sheet
        EXPECT_EQ(root->sheetIdentifier(), "collect-codex");
        // Space goes to the focused item, so the second round relies on the focus having moved to
        // "Cancel", as was checked just above.
        press(byShortcut ? Qt::Key_W : Qt::Key_Space,
              byShortcut ? Qt::ControlModifier : Qt::NoModifier);
        ASSERT_TRUE(test::waitUntil([&] { return root->sheetKind().isEmpty(); }));
    }

    // Return in the key field presses "Verify & Pair" once there is a key.
    kimiOperation = [](const ProgressCallback&, std::stop_token) {
        quotrix::PairingPayload payload;
        payload.providerID = "kimi-code";
        payload.secret = test::secret("sk-typed-in");
        return Collection(Collected{payload});
    };
    root->providerList().selectRow(2);
    press(Qt::Key_Return); // no key yet: nothing happens
    // Return with an empty field must not start an attempt.
    EXPECT_FALSE(root->guidedSheet()->showsProgress());
    test::type(item(QStringLiteral("keyInput")), QStringLiteral("sk-typed-in"));
    // The Enter key of the number pad, where the tests above press Return: both have to work.
    press(Qt::Key_Enter);
    ASSERT_TRUE(test::waitUntil([&] { return root->sheetKind() == "pairing"; }));

    // On the pager the rows stay out of reach, by keyboard, mouse or model, and Ctrl+W closes.
    test::pumpEvents(50ms);
    root->providerList().selectRow(0);
    EXPECT_EQ(root->sheetKind(), "pairing");
    // The payload is short and its one code has been shown, so there is no question before
    // closing.
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(root->sheetKind().isEmpty());

    // Escape works wherever the focus is in a sheet.
    root->providerList().selectRow(1);
    // "Cancel" comes just before the default button in the Tab order, so one step back reaches it.
    press(Qt::Key_Backtab);
    ASSERT_EQ(focused(), "secondaryButton");
    press(Qt::Key_Escape);
    EXPECT_TRUE(root->sheetKind().isEmpty());

    // Ctrl+Q closes the window the way its close button does.
    ASSERT_TRUE(window->isVisible());
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
}

// Goes through the screens as a screen reader would. Each is checked for what must be there, in
// order, for what must not, and for two general rules: no object without a name, and no trace of
// the typed key.
TEST_F(ScreensTest, EveryTextHasARoleAndANameAndNothingBehindASheetOrTheKeyIsExposed) {
    QAccessible::setActive(true);
    using R = QAccessible;
    // One screen and what is expected of it. The entries build on each other, so their order
    // matters: the running sheet is started from the one before it, and the failed one comes from
    // opening the gate on the running one.
    struct Screen {
        const char* name;
        std::function<void()> open; // from the screen before; the list when empty
        std::function<bool()> ready;
        std::vector<Exposed> shown;    // in this order, others may lie between
        std::vector<QString> notShown; // names that must not be exposed
    };
    const auto always = [] { return true; };
    const std::string typedKey = test::secret("sk-typed-key");
    auto gate = std::make_shared<Gate>();
    // Waits at the gate so that the running state can be read, then fails with a text in
    // backquotes. The failed screen expects the same text in typographic quotes and must not
    // expose the raw form.
    codex->operation = [gate](const ProgressCallback& progress, std::stop_token stop) {
        progress("Reading the credentials file.");
        if (!gate->wait(stop)) {
            return Collection(CollectError::cancelled());
        }
        return Collection(CollectError::noCredential("Run `codex login` to sign in again."));
    };
    const Screen screens[] = {
        {.name = "list",
         .open = {},
         .ready = always,
         .shown = {{R::Heading, "Quotrix Tandrel"},
                   {R::StaticText, ProviderListModel::purposeText()},
                   {R::List, "Providers"},
                   {R::Button, "Claude Code"},
                   {R::Button, "Codex"},
                   {R::Button, "Kimi Code"}},
         .notShown = {"Collect"}},
        {.name = "collect sheet",
         .open = [&] { root->providerList().selectRow(1); },
         .ready = always,
         .shown = {{R::Dialog, ""},
                   {R::StaticText, "Pair Codex"},
                   {R::StaticText, "Step 1 of 4"},
                   {R::Heading, ""},
                   {R::StaticText, ""},
                   {R::Button, "Cancel"},
                   {R::Button, "Continue"}},
         .notShown = {"Quotrix Tandrel", "Claude Code", "Codex", "Collect", "Working"}},
        {.name = "collect sheet running",
         .open = [&] { root->guidedSheet()->primary(); },
         .ready = [&] { return root->guidedSheet()->showsStatusLine(); },
         .shown = {{R::StatusBar, "Reading the credentials file."},
                   {R::Button, "Cancel"},
                   {R::ProgressBar, "Working"},
                   {.role = R::Button, .name = "Working\u2026", .enabled = false}},
         .notShown = {"Collect"}},
        {.name = "collect sheet failed",
         .open = [&] { gate->open(); },
         .ready = [&] { return root->guidedSheet()->hasError(); },
         .shown = {{R::AlertMessage, "Run \u201Ccodex login\u201D to sign in again."},
                   {R::Button, "Cancel"},
                   {R::Button, "Try again"}},
         .notShown = {"Working", "Working\u2026", "Run `codex login` to sign in again."}},
        {.name = "API-key sheet",
         .open =
             [&] {
                 // The failed sheet is still open, and a row cannot be selected behind it, so it
                 // is closed first.
                 coordinator->clearSheet();
                 root->providerList().selectRow(2);
                 root->guidedSheet()->setKey(QString::fromStdString(typedKey));
             },
         .ready = always,
         .shown = {{R::Heading, "Paste the key"},
                   {R::EditableText, "Kimi Code API key"},
                   {R::Button, "Cancel"},
                   {R::Button, "Verify & Pair"}},
         .notShown = {"Kimi Code", "Collect"}},
        {.name = "pager",
         .open =
             [&] {
                 coordinator->clearSheet();
                 coordinator->showPairing(threeCodePayload());
             },
         // The code fades in from opacity 0, which reads as not showing.
         .ready =
             [&] {
                 QQuickItem* code = item(QStringLiteral("codeImage"));
                 return code != nullptr && code->opacity() >= 1.0;
             },
         .shown = {{R::Dialog, "Scan on your phone"},
                   {R::StaticText, "Pairing Kimi Code"},
                   {R::Heading, "Scan on your phone"},
                   {R::StaticText, "Scan every code \u2014 your phone accepts them in any order."},
                   {R::Button, "Pairing code 1 of 3"},
                   {.role = R::Button, .name = "Previous", .enabled = false},
                   {R::StaticText, "Code 1 of 3"},
                   {R::StaticText, "2 not shown yet"},
                   {R::Button, "Next"},
                   {R::StaticText, "Expires in 10 minutes"},
                   {R::Button, "Done"}},
         .notShown = {"Collect", "Show a new one", "These codes have expired"}},
        {.name = "pager expired",
         .open =
             [&] {
                 // Changes only the expiry of the session that is shown, to one second ago, and so
                 // gets the expired notice without waiting ten minutes.
                 PagerSession expired = root->pairingSheet()->session();
                 expired.expiresAt = quotrix::systemNow() - 1s;
                 root->pairingSheet()->setSession(expired);
             },
         .ready = always,
         .shown = {{R::StaticText, "Pairing Kimi Code"},
                   {R::Heading, "These codes have expired"},
                   {R::AlertMessage, "Codes expire ten minutes after they are made, so these "
                                     "can no longer be scanned."},
                   {R::Button, "Show a new one"},
                   {R::Button, "Done"}},
         .notShown = {"Scan every code \u2014 your phone accepts them in any order.",
                      "Pairing code 1 of 3", "Scan on your phone"}},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        if (screen.open) {
            screen.open();
        }
        ASSERT_TRUE(test::waitUntil(screen.ready));
        test::pumpEvents(100ms);
        const std::vector<Exposed> all = exposed();
        // The place of the last match. Each search goes on from there, so the names must come in
        // the given order, with other objects allowed in between.
        auto at = all.begin();
        for (const Exposed& wanted : screen.shown) {
            // An empty expected name stands for any non-empty one.
            at = std::find_if(at, all.end(), [&](const Exposed& e) {
                return e.role == wanted.role &&
                       (wanted.name.isEmpty() ? !e.name.isEmpty() : e.name == wanted.name);
            });
            EXPECT_NE(at, all.end())
                << "missing or out of order: " << wanted.name.toStdString() << "\n"
                << describe(all);
            // Nothing was found, so there is no object to read below and no place from which to
            // search for the rest.
            if (at == all.end()) {
                break;
            }
            EXPECT_EQ(at->enabled, wanted.enabled) << wanted.name.toStdString() << " reads as "
                                                   << (at->enabled ? "enabled" : "disabled");
        }
        for (const QString& name : screen.notShown) {
            // Compares whole names: "Codex" must not be exposed behind the sheet, yet "Pair Codex"
            // on the sheet is fine.
            EXPECT_TRUE(std::none_of(all.begin(), all.end(),
                                     [&](const Exposed& e) { return e.name == name; }))
                << "exposed: " << name.toStdString();
        }
        for (const Exposed& e : all) {
            // An object without a name is read out as its bare role, which tells the listener
            // nothing. Only plain containers (role Client) may do without one.
            EXPECT_FALSE(e.name.isEmpty() && e.role != QAccessible::Client)
                << "unnamed object of role " << e.role;
            // Checked on each screen, not just on the one with the key field. `rest` holds the
            // description, the value and the text, which are the places where a masked field could
            // still give its content away.
            EXPECT_FALSE(e.rest.contains(QString::fromStdString(typedKey))) << "the key is exposed";
        }
    }
}

// A status line changes away from the focus, so a screen reader hears it only when it is
// announced: Qt 6.8 has the event for that (before 6.8 the changed name is all there is).
TEST_F(ScreensTest, AStatusLineIsAnnouncedAsItChanges) {
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    GTEST_SKIP() << "Qt " << QT_VERSION_STR << " has no accessibility announcement";
#else
    QAccessible::setActive(true);
    // Qt takes a plain function as the handler, so the lambda below cannot capture anything and
    // reaches the list through this static pointer.
    static QStringList* heard = nullptr;
    QStringList announcements;
    heard = &announcements;
    // The handler is one for the whole process, so the old one is kept and put back at the end.
    const QAccessible::UpdateHandler previous =
        QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            if (event->type() == QAccessible::Announcement) {
                heard->append(static_cast<QAccessibleAnnouncementEvent*>(event)->message());
            }
        });
    auto gate = codexWaitsAtAGate();
    root->providerList().selectRow(1);
    root->guidedSheet()->primary();
    // Kept in a variable instead of asserted here: leaving the test now would leave the handler
    // installed with a pointer to a list that is gone.
    const bool announced = test::waitUntil(
        [&] { return announcements.contains(QStringLiteral("Reading the credentials file.")); });
    // Ends the attempt and waits for it, so that no further progress is announced while the
    // handler is being taken out.
    gate->open();
    test::waitUntil([&] { return !root->guidedSheet()->showsProgress(); });
    QAccessible::installUpdateHandler(previous);
    // The list is about to go out of scope, so the pointer to it is cleared; the handler has been
    // removed before that.
    heard = nullptr;
    EXPECT_TRUE(announced) << announcements.join(QStringLiteral(" | ")).toStdString();
#endif
}

// Goes through the same screens in dark colours, mostly for the screenshots. The checks that
// matter are the window's background and that a decoder can still read the code.
TEST_F(ScreensTest, EveryScreenInTheDarkPaletteKeepsItsCodesReadable) {
    // The light screenshots are the ones the other tests take.
    TandrelTheme::setScheme(TandrelTheme::Scheme::dark);
    test::pumpEvents(50ms);
    // Shows that the open window follows a change of scheme and does not have to be made anew.
    EXPECT_EQ(window->color(), TandrelTheme::color(TandrelTheme::ColorRole::bg));
    grab(QStringLiteral("dark-provider-list"));
    root->providerList().selectRow(1);
    grab(QStringLiteral("dark-guided-ready"));
    coordinator->clearSheet();
    root->providerList().selectRow(2);
    grab(QStringLiteral("dark-api-key-sheet"));
    coordinator->clearSheet();
    auto gate = std::make_shared<Gate>();
    openSignInStep(gate);
    grab(QStringLiteral("dark-sign-in-step"));
    // The gate makes the sign-in fail, which gives the error screen without leaving the sheet.
    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return root->guidedSheet()->hasError(); }));
    grab(QStringLiteral("dark-sign-in-failed"));
    coordinator->clearSheet();
    coordinator->showPairing(threeCodePayload());
    // A decoder expects dark modules on a light ground, so this fails if the palette turns the
    // code's own colours round.
    EXPECT_TRUE(shownCode(QStringLiteral("dark-pager")).has_value());
    PagerSession expired = root->pairingSheet()->session();
    expired.expiresAt = quotrix::systemNow() - 1s;
    root->pairingSheet()->setSession(expired);
    grab(QStringLiteral("dark-pager-expired"));
    // The scheme is shared by all tests in the process, so it goes back to light for the next
    // ones.
    TandrelTheme::setScheme(TandrelTheme::Scheme::light);
}

} // namespace
} // namespace tandrel
