/*
 * Runs a PairingFlow from start to its closing signals over fake credential sources, and judges it
 * by the signals it sends and the state it is left in. The fixture puts two fakes behind one
 * coordinator, and flowOver builds a flow on that coordinator with its signals wired into a Heard.
 * A typical test scripts the codex operation first, starts the flow by provider id, waits with
 * waitForEnd while Qt events are handled, and then compares the recorded events. The script has to
 * be in place before start, and the listener connected before it, or the run would use the wrong
 * operation or lose signals.
 */
#include "app/flow/PairingFlow.h"

#include "app/flow/AppCoordinator.h"
#include "app/host/ProcessRunner.h"
#include "tests/support/FakeSource.h"
#include "tests/support/qt/QtTestSupport.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using test::discovery;
using test::FakeSource;

// What a flow told its front end, in order.
struct Heard {
    // Tests compare this whole list, so a repeated, extra or misplaced signal fails them as surely
    // as a missing one.
    std::vector<std::string> events;
    // Stays empty until codes are ready, which is how the cancel test shows that no payload got
    // out.
    std::optional<quotrix::PairingPayload> payload;
    std::string usageSummary;
    std::string failure;

    // The lambdas hold a plain pointer to this object and the connections last as long as the
    // flow, so a Heard must stay in place and outlive the flow's last signal. The fixture keeps it
    // as a member while the flows are locals of the tests, which are destroyed first.
    void listenTo(PairingFlow& flow) {
        QObject::connect(&flow, &PairingFlow::signInOffered, [this](const std::string& address) {
            events.push_back("offered " + address);
        });
        QObject::connect(&flow, &PairingFlow::codeRequested,
                         [this] { events.push_back("code requested"); });
        QObject::connect(&flow, &PairingFlow::signInEnded,
                         [this] { events.push_back("sign-in ended"); });
        QObject::connect(&flow, &PairingFlow::codesReady,
                         [this](const quotrix::PairingPayload& p, const std::string& summary) {
                             events.push_back("codes ready");
                             payload = p;
                             usageSummary = summary;
                         });
        QObject::connect(&flow, &PairingFlow::failed, [this](const std::string& message) {
            events.push_back("failed");
            failure = message;
        });
        QObject::connect(&flow, &PairingFlow::cancelled, [this] { events.push_back("cancelled"); });
    }
};

class PairingFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the rest of the setup, because the tests wait by handling Qt events.
        test::ensureQtApp();
        codex = std::make_shared<FakeSource>(ProviderKind::codex, "Codex",
                                             discovery(ProviderKind::codex, true, true));
        keyless = std::make_shared<FakeSource>(ProviderKind::apiKey, "Kimi Code",
                                               discovery(ProviderKind::apiKey, true, false));
        // The coordinator shares the two fakes with the fixture, so a test can still script codex
        // after this point. The last argument returns an empty optional, so no pager session comes
        // from a payload here.
        coordinator = std::make_unique<AppCoordinator>(
            std::vector<std::shared_ptr<CredentialSource>>{codex, keyless},
            std::vector<quotrix::ProviderProfile>{test::profile("kimi-code", "Kimi Code")},
            [](const quotrix::PairingPayload&) { return std::optional<PagerSession>(); });
    }

    // Connects the listener before handing the flow back, so nothing sent from start onwards is
    // missed. The flow works on the fixture's coordinator and its factory captures the fixture, so
    // it must not outlive the test.
    std::unique_ptr<PairingFlow> flowOver(const std::vector<GuidedStep>& steps) {
        auto flow = std::make_unique<PairingFlow>(
            PairingFlow::over(
                *coordinator,
                [this](const quotrix::ProviderProfile& profile, const std::string& key) {
                    // Records the id and the key together, which lets a test prove both what was
                    // passed and how often a source was built.
                    builtFor.push_back(profile.id + " " + key);
                    auto source =
                        std::make_shared<FakeSource>(ProviderKind::apiKey, profile.label,
                                                     discovery(ProviderKind::apiKey, true, true));
                    // Only sources built here from a key get this operation; the coordinator's own
                    // keyless fake is never given it.
                    source->operation = keyed;
                    return source;
                }),
            std::make_unique<GuidedFlowController>(steps));
        heard.listenTo(*flow);
        return flow;
    }

    // Waits for two things, since a stopped flow may still have a controller holding its run task.
    // An idle flow meets both at once, so this says something only after a successful start.
    // Callers assert the result, so that a wait that gives up stops the test.
    static bool waitForEnd(PairingFlow& flow) {
        return test::waitUntil(
            [&] { return !flow.isRunning() && !flow.controller().hasRunTask(); });
    }

    std::shared_ptr<FakeSource> codex;
    std::shared_ptr<FakeSource> keyless;
    std::unique_ptr<AppCoordinator> coordinator;
    // The last progress text and the collection's summary are the same here, so this operation
    // can't show which of them the flow reports; a separate test does that for codex.
    CollectOperation keyed =
        test::scripted({.progress = {"Verifying", "Verified. Balance: 4.20 USD."}, .result = [] {
                            return Collection(Collected{test::samplePayload("key-payload"),
                                                        "Verified. Balance: 4.20 USD."});
                        }});
    std::vector<std::string> builtFor;
    Heard heard;
};

TEST_F(PairingFlowTest, TheCoordinatorFindsItsSourcesByProviderID) {
    // Comparing shared pointers checks identity: the lookup returns the very object that was
    // handed in, not an equal one.
    EXPECT_EQ(coordinator->source("codex"), codex);
    EXPECT_EQ(coordinator->source("kimi-code"), keyless);
    EXPECT_EQ(coordinator->source("claude-code"), nullptr);
    EXPECT_EQ(coordinator->source(""), nullptr);
    ASSERT_NE(coordinator->apiKeyProfile("kimi-code"), nullptr);
    EXPECT_EQ(coordinator->apiKeyProfile("kimi-code")->label, "Kimi Code");
    // An id can have a source and still no API-key profile, so the two lookups must be checked
    // separately.
    EXPECT_EQ(coordinator->apiKeyProfile("codex"), nullptr);
}

TEST_F(PairingFlowTest, AnUnknownIDStartsNothing) {
    auto flow = flowOver(CodexSource::collectSteps());
    EXPECT_FALSE(flow->start("claude-code"));
    // Gives a late signal time to arrive; checked straight after start, the list could be empty
    // merely because no event had been handled yet.
    test::pumpEvents(std::chrono::milliseconds(50));
    EXPECT_FALSE(flow->isRunning());
    EXPECT_TRUE(heard.events.empty());
}

TEST_F(PairingFlowTest, ACollectedPayloadComesWithWhatTheVerificationRead) {
    codex->operation = test::scripted(
        {.progress = {"Checking the token's expiry…", "Verified. 5-hour limit: 37% used."},
         .result = [] {
             return Collection(Collected{test::samplePayload("codex-payload"),
                                         "Verified. 5-hour limit: 37% used."});
         }});
    auto flow = flowOver(CodexSource::collectSteps());
    ASSERT_TRUE(flow->start("codex"));
    // Called before any events are handled, so the refusal must hold from the moment the first
    // start is accepted. The first attempt goes on undisturbed and still ends in exactly one
    // "codes ready".
    EXPECT_FALSE(flow->start("codex")); // one attempt at a time
    ASSERT_TRUE(waitForEnd(*flow));
    EXPECT_EQ(heard.events, std::vector<std::string>{"codes ready"});
    ASSERT_TRUE(heard.payload);
    EXPECT_EQ(heard.payload->secret, test::samplePayload("codex-payload").secret);
    EXPECT_EQ(heard.usageSummary, "Verified. 5-hour limit: 37% used.");
    // A finished flow stays on its last step instead of going back to the first.
    EXPECT_EQ(flow->stepCounterText(), "Step 4 of 4");
}

// The summary is the one the collection ends with, whatever its progress texts said, and it
// stays with the payload under the account name the user chose.
TEST_F(PairingFlowTest, TheSummaryComesFromTheCollectionNotItsProgress) {
    codex->operation = test::scripted(
        {.progress = {"Checking the token's expiry…", "Verified. 5-hour limit: 99% used."},
         .result = [] {
             return Collection(
                 Collected{test::samplePayload("codex-payload"), "Weekly limit: 5% used."});
         }});
    auto flow = flowOver(CodexSource::collectSteps());
    // The empty second argument is the key, which this source doesn't need. The name is trimmed at
    // both ends, so "  Work laptop " reaches the payload as "Work laptop".
    ASSERT_TRUE(flow->start("codex", {}, "  Work laptop "));
    ASSERT_TRUE(waitForEnd(*flow));
    ASSERT_TRUE(heard.payload);
    EXPECT_EQ(heard.payload->name, "Work laptop");
    EXPECT_EQ(heard.usageSummary, "Weekly limit: 5% used.");
    // The flow keeps the summary after the run, so a front end can ask for it later as well as
    // take it from the signal.
    EXPECT_EQ(flow->usageSummary(), "Weekly limit: 5% used.");
}

TEST_F(PairingFlowTest, AnAPIKeyProfileIsVerifiedWithTheKeyGivenToStart) {
    auto flow = flowOver(APIKeySource::collectSteps());
    ASSERT_TRUE(flow->start("kimi-code", test::secret("sk-kimi-FLOW")));
    ASSERT_TRUE(waitForEnd(*flow));
    // One entry means the factory ran once for the whole attempt, with the key exactly as it was
    // given to start.
    EXPECT_EQ(builtFor, std::vector<std::string>{"kimi-code sk-kimi-FLOW"});
    EXPECT_EQ(heard.events, std::vector<std::string>{"codes ready"});
    EXPECT_EQ(heard.usageSummary, "Verified. Balance: 4.20 USD.");
}

// What a front end needs to pair: the coordinator's sources and a provider id. The flow takes
// the steps of that id's source, or of an API-key profile's, and runs the whole pairing.
TEST_F(PairingFlowTest, AFlowIsMadeForAProviderIDWithItsSourcesSteps) {
    codex->operation =
        test::scripted({.result = [] { return Collection(Collected{test::samplePayload()}); }});
    // Unlike the factory in flowOver, this one ignores the key and records nothing, as the test
    // looks only at which steps are chosen.
    const auto makeKeyed = [this](const quotrix::ProviderProfile& profile, const std::string&) {
        auto source = std::make_shared<FakeSource>(ProviderKind::apiKey, profile.label,
                                                   discovery(ProviderKind::apiKey, true, true));
        source->operation = keyed;
        return source;
    };
    // An id that has neither a source nor a profile gives null, so callers must check before they
    // use the flow.
    EXPECT_EQ(PairingFlow::make(*coordinator, makeKeyed, "nobody"), nullptr);
    const auto keyFlow = PairingFlow::make(*coordinator, makeKeyed, "kimi-code");
    ASSERT_NE(keyFlow, nullptr);
    EXPECT_EQ(keyFlow->steps().size(), APIKeySource::collectSteps().size());

    const auto flow = PairingFlow::make(*coordinator, makeKeyed, "codex");
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->steps().size(), CodexSource::collectSteps().size());
    // The title is compared too, because equal sizes alone could hide a different list of the same
    // length.
    EXPECT_EQ(flow->steps()[0].title, CodexSource::collectSteps()[0].title);
    // This flow didn't come from flowOver, so it has to be connected by hand, and before start.
    heard.listenTo(*flow);
    ASSERT_TRUE(flow->start("codex"));
    ASSERT_TRUE(waitForEnd(*flow));
    EXPECT_EQ(heard.events, std::vector<std::string>{"codes ready"});
    // An empty optional never equals a value, so this also proves that a payload arrived.
    EXPECT_EQ(heard.payload, test::samplePayload());
}

TEST_F(PairingFlowTest, AFailureIsHeardOnceWithItsTextAndNoSummary) {
    codex->operation =
        test::scripted({.progress = {"Checking the token's expiry…"}, .result = [] {
                            return Collection(CollectError::noCredential("No token here."));
                        }});
    auto flow = flowOver(CodexSource::collectSteps());
    ASSERT_TRUE(flow->start("codex"));
    ASSERT_TRUE(waitForEnd(*flow));
    EXPECT_EQ(heard.events, std::vector<std::string>{"failed"});
    EXPECT_EQ(heard.failure, "No token here.");
    // A failed attempt leaves the summary empty, even though progress was reported before the
    // error.
    EXPECT_EQ(flow->usageSummary(), "");
}

TEST_F(PairingFlowTest, CancelEndsTheAttemptBeforeItIsHeardAsCancelled) {
    // Nothing in this test opens the gate, so the attempt has to end through cancel and not by
    // delivering its payload.
    auto gate = std::make_shared<test::Gate>();
    codex->operation = test::scripted(
        {.gate = gate, .result = [] { return Collection(Collected{test::samplePayload()}); }});
    auto flow = flowOver(CodexSource::collectSteps());
    ASSERT_TRUE(flow->start("codex"));
    ASSERT_TRUE(test::waitUntil([&] { return flow->isRunning(); }));
    bool finished = false;
    flow->cancel([&] { finished = true; });
    // The callback may come later than the call to cancel, hence the wait. By the time it has run,
    // the flow must already count as stopped.
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_FALSE(flow->isRunning());
    EXPECT_EQ(heard.events, std::vector<std::string>{"cancelled"});
    EXPECT_FALSE(heard.payload);

    // With nothing running, cancel is over at once.
    finished = false;
    flow->cancel([&] { finished = true; });
    // Checked without handling events, so the callback must have run inside cancel itself.
    EXPECT_TRUE(finished);
}

TEST_F(PairingFlowTest, TheSignInRelayIsHeardAndTheCodeGoesBackOnce) {
    codex->relay = std::make_shared<SignInRelay>();
    auto gate = std::make_shared<test::Gate>();
    // The operation captures this pointer and not codex, which stores the operation and would
    // otherwise keep itself alive.
    std::shared_ptr<SignInRelay> relay = codex->relay;
    auto input = std::make_shared<ProcessInput>();
    // Plays a sign-in in its required order: begin ties the relay to the input, observe feeds it
    // the output with the address and the prompt, and end closes it. The wait blocks until the
    // test opens the gate, so this must not run on the test's own thread.
    codex->operation = [relay, gate, input](const ProgressCallback&,
                                            std::stop_token stop) -> Collection {
        relay->begin(input, [](const char*, const std::string&) {});
        relay->observe("visit:\nhttps://claude.ai/oauth/authorize?code=true\nPaste code here > ");
        gate->wait(stop);
        relay->end();
        return CollectError::cancelled();
    };
    auto flow = flowOver(CodexSource::collectSteps());
    EXPECT_FALSE(flow->sendCode("early")); // nothing asked for it
    ASSERT_TRUE(flow->start("codex"));
    ASSERT_TRUE(test::waitUntil([&] { return flow->codeIsRequested(); }));
    EXPECT_EQ(flow->signInAddress(), "https://claude.ai/oauth/authorize?code=true");
    const std::string code = test::secret("flow-code-1#state");
    EXPECT_TRUE(flow->sendCode(code));
    // The newline is added by the flow's side, so the waiting process reads the code as one
    // complete line.
    EXPECT_EQ(input->take(), code + "\n");
    // An accepted code withdraws the request, and that is why the second code is refused.
    EXPECT_FALSE(flow->codeIsRequested());
    EXPECT_FALSE(flow->sendCode("flow-code-2#state")) << "sent once";
    gate->open();
    ASSERT_TRUE(waitForEnd(*flow));
    // The operation returned a cancelled error, yet neither "failed" nor "cancelled" is in the
    // list. "cancelled" was heard when cancel was called on the flow, not for a source that ends
    // this way by itself.
    EXPECT_EQ(heard.events,
              (std::vector<std::string>{"offered https://claude.ai/oauth/authorize?code=true",
                                        "code requested", "sign-in ended"}));
    EXPECT_EQ(flow->signInAddress(), "");
}

} // namespace
} // namespace tandrel

namespace tandrel {
namespace {

TEST_F(PairingFlowTest, AFlowRunsBesideTheSheetTheWindowPresents) {
    codex->operation = test::scripted(
        {.result = [] { return Collection(Collected{test::samplePayload("beside-the-sheet")}); }});
    coordinator->select(keyless);
    ASSERT_TRUE(coordinator->presentedSheet());
    // Taken before the flow runs, so the check at the end compares against the sheet as it was and
    // not against whatever is presented by then.
    const std::string presented = coordinator->presentedSheet()->identifier();

    auto flow = flowOver(CodexSource::collectSteps());
    ASSERT_TRUE(flow->start("codex"));
    ASSERT_TRUE(waitForEnd(*flow));
    EXPECT_EQ(heard.events, std::vector<std::string>{"codes ready"});
    // Asserted again because the run could have closed the sheet, and reading its identifier would
    // then fail.
    ASSERT_TRUE(coordinator->presentedSheet());
    EXPECT_EQ(coordinator->presentedSheet()->identifier(), presented);
}

} // namespace
} // namespace tandrel
