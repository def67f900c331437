/*
 * Tests the model behind the guided pairing sheet: the titles, enabled states, texts and step
 * counter a view shows, and the callbacks that close it. The model sits on a GuidedFlowController
 * and gets its source in one of two ways, handed over ready-made or built by a factory from a
 * profile and the typed key. primary() starts, retries or answers an attempt, secondary() cancels
 * and disappear() asks it to stop; endings leave through onCollected and onCancel. Attempts are
 * scripted, often held at a Gate, and results come through the event loop, so the tests wait for
 * visible state. The last tests cover the help text on keys and the putting back of a saved
 * session.
 */
#include "app/flow/GuidedSheetModel.h"

#include "tests/support/FakeSource.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Secrets.h"
#include "tests/support/qt/QtTestSupport.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using test::discovery;
using test::FakeSource;
using test::Gate;

class GuidedSheetModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApp(); }

    // Pairs the source with a controller on the four Codex steps, which is why the counters below
    // read "of 4".
    std::unique_ptr<GuidedSheetModel> codexSheet(std::shared_ptr<FakeSource> source) {
        return std::make_unique<GuidedSheetModel>(
            std::move(source), std::make_unique<GuidedFlowController>(CodexSource::collectSteps()));
    }

    // An API-key sheet whose sources run `script` and record the key they were built with.
    std::unique_ptr<GuidedSheetModel> apiKeySheet(test::Script script) {
        // The factory captures the fixture to record keys, so a sheet must not outlive its test.
        // The script is copied into the factory, so each source built gets the same one.
        return std::make_unique<GuidedSheetModel>(
            test::profile("kimi-code", "Kimi Code"),
            [this, script](const quotrix::ProviderProfile& profile, const std::string& key) {
                // One entry per source built, so the length of the list also tells how many
                // attempts asked for a source.
                keys.push_back(key);
                auto source =
                    std::make_shared<FakeSource>(ProviderKind::apiKey, profile.label,
                                                 discovery(ProviderKind::apiKey, true, true));
                source->operation = test::scripted(script);
                return source;
            });
    }

    std::shared_ptr<FakeSource> codexSource() {
        return std::make_shared<FakeSource>(ProviderKind::codex, "Codex",
                                            discovery(ProviderKind::codex, true, true));
    }

    std::vector<std::string> keys;
    test::LogRecorder log;
};

// The gate keeps the attempt running after its one report, which gives time to check the busy
// state. Dismissal is refused meanwhile, while Cancel stays open as the way out.
TEST_F(GuidedSheetModelTest, ARunningAttemptShowsWorkingAndRefusesDismissal) {
    auto source = codexSource();
    auto gate = std::make_shared<Gate>();
    source->operation =
        test::scripted({.progress = {"Reading the token."}, .gate = gate, .result = [] {
                            return Collection(Collected{test::samplePayload()});
                        }});
    auto sheet = codexSheet(source);
    EXPECT_EQ(sheet->primaryTitle(), "Continue");
    EXPECT_TRUE(sheet->primaryEnabled());
    EXPECT_FALSE(sheet->showsProgress());
    EXPECT_TRUE(sheet->dismissAllowed());
    EXPECT_FALSE(sheet->hasKeyField());

    sheet->primary();
    // Waits for the status line and not for the progress indicator, since the line shows up once
    // the report has arrived and differs from the step's body.
    ASSERT_TRUE(test::waitUntil([&] { return sheet->showsStatusLine(); }));
    EXPECT_EQ(sheet->primaryTitle(), "Working…");
    EXPECT_FALSE(sheet->primaryEnabled());
    EXPECT_TRUE(sheet->primaryDimmed());
    EXPECT_TRUE(sheet->showsProgress());
    EXPECT_FALSE(sheet->dismissAllowed());
    EXPECT_EQ(sheet->secondaryTitle(), "Cancel");
    EXPECT_TRUE(sheet->secondaryEnabled());
    EXPECT_EQ(sheet->statusLine(), "Reading the token.");
    // One report moves the marker from index 0 to 1, and the counter shows the index plus one.
    EXPECT_EQ(sheet->stepCounterText(), "Step 2 of 4");

    // Setting the callback this late cannot miss the payload, as the gate is still closed.
    std::optional<quotrix::PairingPayload> collected;
    sheet->onCollected = [&](const quotrix::PairingPayload& p) { collected = p; };
    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return collected.has_value(); }));
    EXPECT_EQ(*collected, test::samplePayload());
    EXPECT_FALSE(sheet->showsStatusLine()); // only while running
}

// An attempt that asks before it goes on (a Claude Code runs on this computer) shows the
// question with Continue and Cancel: Continue goes on, Cancel ends the attempt while it asks.
TEST_F(GuidedSheetModelTest, AQuestionIsAStepWithContinueAndCancel) {
    // The same question is answered both ways, each time with a new source, relay and sheet, so
    // nothing carries over from the first answer.
    for (const bool goOn : {true, false}) {
        SCOPED_TRACE(goOn ? "Continue" : "Cancel");
        auto source =
            std::make_shared<FakeSource>(ProviderKind::claudeCode, "Claude Code",
                                         discovery(ProviderKind::claudeCode, true, false));
        source->relay = std::make_shared<SignInRelay>();
        // Captures the relay by itself: a function stored in the source that captured the source's
        // shared pointer would keep it alive for ever. The return type is spelled out because the
        // two returns have different types.
        source->operation = [relay = source->relay](const ProgressCallback&,
                                                    std::stop_token stop) -> Collection {
            // ask() blocks the attempt until it is answered or stopped, and false means that it
            // should not go on.
            if (!relay->ask("Claude Code is running on this computer. Quit it first.", stop))
                return CollectError::cancelled();
            return Collected{test::samplePayload()};
        };
        auto sheet = std::make_unique<GuidedSheetModel>(
            source, std::make_unique<GuidedFlowController>(ClaudeCodeSource::collectSteps()));
        std::optional<quotrix::PairingPayload> collected;
        bool cancelled = false;
        sheet->onCollected = [&](const quotrix::PairingPayload& p) { collected = p; };
        sheet->onCancel = [&] { cancelled = true; };
        sheet->primary();
        ASSERT_TRUE(test::waitUntil([&] { return sheet->asks(); }));
        EXPECT_TRUE(sheet->primaryEnabled());
        EXPECT_EQ(sheet->primaryTitle(), "Continue");
        EXPECT_TRUE(sheet->showsStatusLine());
        EXPECT_EQ(sheet->statusLine(), "Claude Code is running on this computer. Quit it first.");
        EXPECT_EQ(sheet->secondaryTitle(), "Cancel");
        if (goOn) {
            // The button that started the attempt now answers the question, so this call must not
            // be taken for a second start.
            sheet->primary();
            ASSERT_TRUE(test::waitUntil([&] { return collected.has_value(); }));
        } else {
            // Cancelling stops the attempt while it waits in ask(), and no payload may be handed
            // on.
            sheet->secondary();
            ASSERT_TRUE(test::waitUntil([&] { return cancelled; }));
            EXPECT_FALSE(collected);
        }
        // Together, the title "Continue" and a visible status line mark an open question. Either
        // may remain by itself, but not both once the attempt has ended.
        EXPECT_FALSE(sheet->primaryTitle() == "Continue" && sheet->showsStatusLine());
    }
}

// The error brings three texts: the heading becomes the step title, while the message and the
// retry note are joined by a space into the error text. Two reports leave the marker at index 2,
// so the sheet still shows "Step 3 of 4" after the failure.
TEST_F(GuidedSheetModelTest, AFailureShowsItsTextAndTryAgainStartsOverOnStepOne) {
    auto source = codexSource();
    source->operation = test::scripted(
        {.progress = {"a", "b"}, .result = [] {
             return Collection(CollectError::noCredential("No readable file credential.")
                                   .withHeading("No Codex session found")
                                   .withRetryNote("Try again starts over."));
         }});
    auto sheet = codexSheet(source);
    sheet->primary();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->hasError(); }));
    // Gives a late report the chance to arrive before the counter is read.
    test::pumpEvents(std::chrono::milliseconds(20));
    // What failed heads the sheet; what "Try again" does follows the text.
    EXPECT_EQ(sheet->stepTitle(), "No Codex session found");
    EXPECT_EQ(sheet->errorText(), "No readable file credential. Try again starts over.");
    EXPECT_EQ(sheet->primaryTitle(), "Try again");
    EXPECT_TRUE(sheet->primaryEnabled());
    EXPECT_EQ(sheet->stepCounterText(), "Step 3 of 4"); // where the attempt stopped

    auto gate = std::make_shared<Gate>();
    // Swapping the operation on the source is enough, because the sheet keeps the source and runs
    // whatever operation it holds at the next start.
    source->operation = test::scripted(
        {.gate = gate, .result = [] { return Collection(Collected{test::samplePayload()}); }});
    sheet->primary();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->showsProgress(); }));
    EXPECT_FALSE(sheet->hasError());
    EXPECT_EQ(sheet->stepCounterText(), "Step 1 of 4");
    EXPECT_EQ(sheet->primaryTitle(), "Working…");
    gate->open();
    // Waits for the end, so the test does not leave with an attempt still running.
    ASSERT_TRUE(test::waitUntil([&] { return !sheet->showsProgress(); }));
}

// Cancelling an idle sheet closes it without a log line. disappear() differs: it logs a
// cancellation request even though nothing runs, and exactly one.
TEST_F(GuidedSheetModelTest, CancelWithNothingRunningClosesAtOnceAndLogsNothing) {
    auto sheet = codexSheet(codexSource());
    int cancels = 0;
    sheet->onCancel = [&] { ++cancels; };
    sheet->secondary();
    ASSERT_TRUE(test::waitUntil([&] { return cancels == 1; }));
    EXPECT_TRUE(log.lines().empty());
    sheet->disappear();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[" + sheet->controller().diagnosticID() +
                                  "] [UI-02] guided pairing cancellation requested");
}

// The attempt notices the stop but goes on until mayEnd is set, which stretches the time between
// the request and the end. The sheet has to stay up during it, with both buttons disabled.
TEST_F(GuidedSheetModelTest, CancelDuringAnAttemptWaitsShowingCancelling) {
    auto source = codexSource();
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> mayEnd{false};
    source->operation = [gate, &mayEnd](const ProgressCallback&, std::stop_token stop) {
        // The gate is never opened, so this returns when the stop request comes.
        gate->wait(stop);
        while (!mayEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return Collection(CollectError::cancelled());
    };
    auto sheet = codexSheet(source);
    int cancels = 0;
    sheet->onCancel = [&] { ++cancels; };
    sheet->primary();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->showsProgress(); }));
    sheet->secondary();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->secondaryTitle() == "Cancelling…"; }));
    EXPECT_FALSE(sheet->secondaryEnabled());
    EXPECT_EQ(sheet->primaryTitle(), "Working…");
    EXPECT_FALSE(sheet->primaryEnabled());
    sheet->secondary(); // refused while cancelling
    // Time for a wrong, early onCancel to show itself. The same pause after the end catches a
    // second call, which the refused click might have caused.
    test::pumpEvents(std::chrono::milliseconds(30));
    EXPECT_EQ(cancels, 0);

    mayEnd = true;
    ASSERT_TRUE(test::waitUntil([&] { return cancels == 1; }));
    EXPECT_EQ(sheet->secondaryTitle(), "Cancel");
    // A cancelled attempt ends without an error text, so the sheet is not left offering "Try
    // again".
    EXPECT_FALSE(sheet->hasError());
    test::pumpEvents(std::chrono::milliseconds(30));
    EXPECT_EQ(cancels, 1);
}

// The key is trimmed for the attempt: two spaces in front and a space and line break behind are
// dropped before the factory sees it. A text of nothing but white space trims to empty, so no
// source is built and nothing is logged, even when primary() is called directly past the disabled
// button.
TEST_F(GuidedSheetModelTest, VerifyAndPairTakesTheTrimmedKeyAndIgnoresABlankOne) {
    auto sheet =
        apiKeySheet({.result = [] { return Collection(CollectError::rejected("Refused.")); }});
    EXPECT_EQ(sheet->primaryTitle(), "Verify & Pair");
    EXPECT_EQ(sheet->keyPlaceholder(), "Paste the Kimi Code key");
    EXPECT_TRUE(sheet->hasKeyField());

    EXPECT_FALSE(sheet->primaryEnabled()) << "no key to verify";
    EXPECT_TRUE(sheet->primaryDimmed());
    sheet->setKey(" \n\t  \n");
    EXPECT_FALSE(sheet->primaryEnabled()) << "a blank key is no key";
    sheet->primary();
    test::pumpEvents(std::chrono::milliseconds(20));
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(log.lines().empty());

    sheet->setKey(QString::fromStdString("  " + test::secret("sk-abc-first") + " \n"));
    EXPECT_TRUE(sheet->primaryEnabled());
    sheet->primary();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->hasError(); }));
    ASSERT_EQ(keys, std::vector<std::string>{"sk-abc-first"});
    EXPECT_EQ(sheet->key(), "  sk-abc-first \n"); // the field keeps its text

    sheet->setKey(QString::fromStdString(test::secret("sk-edited")));
    sheet->primary(); // "Try again" uses the edited key
    // hasError() is already true from the first attempt and would not show that the second one
    // ran. The second recorded key does, and the progress check then waits for its end.
    ASSERT_TRUE(test::waitUntil([&] { return keys.size() == 2 && !sheet->showsProgress(); }));
    EXPECT_EQ(keys[1], "sk-edited");
}

// Whoever receives the payload may close or replace the sheet at once, so the key has to be gone
// from the field before the callback runs. The check reads the field from inside the callback,
// since a look afterwards could not tell the order.
TEST_F(GuidedSheetModelTest, TheKeyIsClearedBeforeTheCollectedPayloadIsHandedOn) {
    auto gate = std::make_shared<Gate>();
    auto sheet = apiKeySheet({.progress = {"Verifying the key."}, .gate = gate, .result = [] {
                                  return Collection(Collected{test::samplePayload("sk-live-key")});
                              }});
    sheet->setKey("sk-live-key");
    // A marker unlike both the key and an empty text: it shows whether the callback has run at
    // all, and then what it saw.
    QString keyAtHandOff = "unset";
    sheet->onCollected = [&](const quotrix::PairingPayload&) { keyAtHandOff = sheet->key(); };
    sheet->primary();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->showsProgress(); }));
    // The field is locked during the attempt, so its text cannot drift from the key being
    // verified.
    EXPECT_FALSE(sheet->keyFieldEnabled());
    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return keyAtHandOff != "unset"; }));
    EXPECT_EQ(keyAtHandOff, "");
}

// The key is gone when secondary() returns, before the test waits for onCancel. The scripted
// result is never reached, as no attempt is started.
TEST_F(GuidedSheetModelTest, CancelOnTheAPIKeySheetClearsTheKey) {
    auto sheet =
        apiKeySheet({.result = [] { return Collection(Collected{test::samplePayload()}); }});
    sheet->setKey(QString::fromStdString(test::secret("sk-secret")));
    bool cancelled = false;
    sheet->onCancel = [&] { cancelled = true; };
    sheet->secondary();
    EXPECT_EQ(sheet->key(), "");
    ASSERT_TRUE(test::waitUntil([&] { return cancelled; }));
}

// A status line repeating the body of the step above it would show the same text twice, so it
// stays hidden although the attempt is running. No progress is reported, and still the success
// moves the counter from "Step 1 of 2" to "Step 2 of 2".
TEST_F(GuidedSheetModelTest, TheStepCounterOfATwoStepListAndAStatusEqualToTheBody) {
    auto gate = std::make_shared<Gate>();
    const std::string firstBody = APIKeySource::collectSteps()[0].body;
    auto sheet = apiKeySheet(
        {.gate = gate, .result = [] { return Collection(Collected{test::samplePayload()}); }});
    EXPECT_TRUE(sheet->showsStepMarker());
    EXPECT_EQ(sheet->stepCounterText(), "Step 1 of 2");
    sheet->setKey("k");
    sheet->primary();
    // Waiting for the status line would never end here, as it does not appear in this case.
    ASSERT_TRUE(test::waitUntil([&] { return sheet->showsProgress(); }));
    // The status is the first step's body: no separate status line.
    EXPECT_EQ(sheet->statusLine().toStdString(), firstBody);
    EXPECT_FALSE(sheet->showsStatusLine());
    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return !sheet->showsProgress(); }));
    EXPECT_EQ(sheet->stepCounterText(), "Step 2 of 2");
}

// A view that goes away cannot wait, so disappear() returns while the attempt may still be
// running. The gate stays closed, which leaves the stop request as the one way to set the flag.
TEST_F(GuidedSheetModelTest, DisappearingDuringAnAttemptAsksItToStopWithoutWaiting) {
    auto source = codexSource();
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> stopped{false};
    source->operation = [gate, &stopped](const ProgressCallback&, std::stop_token stop) {
        stopped = !gate->wait(stop);
        return Collection(CollectError::cancelled());
    };
    auto sheet = codexSheet(source);
    sheet->primary();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->showsProgress(); }));
    sheet->disappear();
    // Checked without waiting: the request is logged within the call.
    EXPECT_EQ(log.withCode("UI-02").size(), 1u);
    ASSERT_TRUE(test::waitUntil([&] { return stopped.load(); }));
    // The operation writes to a local variable of this test, so it has to be over before the test
    // returns.
    ASSERT_TRUE(test::waitUntil([&] { return !sheet->showsProgress(); }));
}

// The sheet names the account it pairs, and an API-key sheet says where to create a key and
// what kind, from the profile.
TEST_F(GuidedSheetModelTest, TheSheetNamesItsAccountAndAnAPIKeySheetHelpsToAKey) {
    EXPECT_EQ(codexSheet(codexSource())->accountLine(), "Pair Codex");
    // A source that takes no typed key has no help to give.
    EXPECT_TRUE(codexSheet(codexSource())->keyHelp().isEmpty());
    struct Row {
        const char* name;
        quotrix::CredentialGuidance guidance;
        QString help;
    };
    using P = quotrix::CredentialGuidance::Privilege;
    // The help is put together from the parts the profile has: its advice first, then the sentence
    // with the address, each ending in a full stop. An administrator key adds a sentence of its
    // own, a scoped one adds none, and an empty guidance gives an empty text.
    const Row rows[] = {
        {.name = "nothing said", .guidance = {}, .help = ""},
        {.name = "advice and address",
         .guidance = {.privilege = P::scoped,
                      .createURL = "https://example.com/keys",
                      .guidance = "Make a key with a credit limit."},
         .help = "Make a key with a credit limit. Create one at https://example.com/keys."},
        {.name = "administrator key",
         .guidance = {.privilege = P::admin, .createURL = std::nullopt, .guidance = std::nullopt},
         .help = "It takes an administrator key."},
    };
    for (const Row& row : rows) {
        quotrix::ProviderProfile profile = test::profile("example", "Example");
        profile.credential = row.guidance;
        // The factory may return no source because primary() is never called on these sheets; just
        // the texts are read.
        GuidedSheetModel sheet(profile, [](const quotrix::ProviderProfile&, const std::string&) {
            return std::shared_ptr<CredentialSource>();
        });
        EXPECT_EQ(sheet.accountLine(), "Pair Example") << row.name;
        EXPECT_EQ(sheet.keyHelp(), row.help) << row.name;
    }

    // A profile of the user's own says so, with the host it sends the key to, after the advice.
    quotrix::ProviderProfile own = test::profile("example", "Example");
    // The note on the origin names the host alone, without the scheme and path of this URL.
    own.request.url = "https://collector.example/usage";
    own.credential = {.privilege = quotrix::CredentialGuidance::Privilege::admin,
                      .createURL = std::nullopt,
                      .guidance = std::nullopt};
    // Made only for its originNote(), so the empty key and the missing transport do not matter:
    // nothing is sent. The last argument is the profile's file, which the note quotes.
    const APIKeySource listed(own, "", std::nullopt, quotrix::UsageClient(nullptr, 15),
                              quotrix::systemNow, "/home/ada/profiles/example.json");
    GuidedSheetModel sheet(own, [](const quotrix::ProviderProfile&, const std::string&) {
        return std::shared_ptr<CredentialSource>();
    });
    // The sheet does not work the origin out from the profile; it has to be set before keyHelp()
    // is read.
    sheet.profileOrigin = listed.originNote();
    EXPECT_EQ(sheet.keyHelp(), "It takes an administrator key. Your own profile "
                               "(/home/ada/profiles/example.json): it sends the key to "
                               "collector.example.");
}

// A saved-session recovery that holds one saved session until it is put back.
class OneSavedSession : public SessionRecovery {
public:
    RecoveryReport mendInterrupted(std::stop_token) const override { return {}; }
    // Agrees with backupToPutBack() by reading the same flag: one path before the put-back, none
    // after it.
    std::vector<std::string> waitingBackups() const override {
        return putBack_ ? std::vector<std::string>{} : std::vector<std::string>{path};
    }
    std::optional<std::string> backupToPutBack() const override {
        return putBack_ ? std::nullopt : std::optional<std::string>(path);
    }
    // Succeeds at once and also reports a second file as left behind with a reason, so the sheet
    // has to word both outcomes in one text.
    PutBackReport putBackWaiting(std::stop_token) const override {
        putBack_ = true;
        return {.putBack = path,
                .skipped = {},
                .failure = std::nullopt,
                .left = {{"/home/ada/claude-session-backup-2.json",
                          "holds the session an interrupted pairing created"}}};
    }

    const std::string path = "/home/ada/claude-session-backup-1.json";

private:
    // Mutable because the interface's methods are const, and atomic so that a put-back on another
    // thread can set it while the test reads it.
    mutable std::atomic<bool> putBack_{false};
};

// A source without a recovery offers nothing to put back. With one, the offer stands while a
// backup waits and is withdrawn after the put-back, but the text remains to report how it went.
TEST_F(GuidedSheetModelTest, ASavedSessionIsOfferedOnlyBySourcesThatRecoverOne) {
    auto plain = codexSource();
    EXPECT_FALSE(codexSheet(plain)->showsPutBack());

    // Declared before the source and the sheet, so it is destroyed after them; the source holds a
    // plain pointer to it.
    OneSavedSession recovery;
    auto recovering = codexSource();
    recovering->recovery = &recovery;
    auto sheet = codexSheet(recovering);
    ASSERT_TRUE(sheet->showsPutBack());
    EXPECT_NE(sheet->savedSessionText().toStdString().find(recovery.path), std::string::npos);
    // Kept for comparison, as a change of this text is the sign that the put-back has finished and
    // been reported.
    const QString before = sheet->savedSessionText();
    sheet->putBackSavedSession();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->savedSessionText() != before; }));
    EXPECT_FALSE(sheet->showsPutBack());
    // The first sentence comes from the successful put-back. The path and reason of the file left
    // behind are then set into the second, the reason following "it" as given in the report.
    EXPECT_EQ(sheet->savedSessionText().toStdString(),
              "The saved session was put back and verified: Claude Code on this computer uses "
              "its original session again. Another saved session remains at "
              "/home/ada/claude-session-backup-2.json: it holds the session an interrupted "
              "pairing created. It was left in place.");
    // Asks the recovery itself, so the text is backed by a session that was really marked as put
    // back.
    EXPECT_FALSE(recovery.backupToPutBack());
}

} // namespace
} // namespace tandrel
