// What a front end needs to pair is the start-up, a process scope, the pairing flow and its
// codes. This pairs an API-key profile through them alone, against a loopback usage server, and
// reads the codes back with a real QR reader, as a phone would.
#include "app/flow/PairingCodes.h"
#include "app/flow/PairingFlow.h"
#include "app/flow/ProcessScope.h"
#include "app/flow/Startup.h"
#include "kit/PairingPayload.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/MeterProfile.h"
#include "tests/support/qr/QRReading.h"
#include "tests/support/qt/QtTestSupport.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// The payload the one code of a set carries, read as a scanner reads it.
std::optional<quotrix::PairingPayload> scanned(const PairingCodes& codes, quotrix::Timestamp now) {
    if (codes.session().codes.size() != 1)
        return std::nullopt;
    const QImage grey =
        codes.session().codes.front().image.convertToFormat(QImage::Format_Grayscale8);
    const std::optional<test::DecodedQR> read = test::decodeQR(
        grey.constBits(), grey.width(), grey.height(), static_cast<int>(grey.bytesPerLine()));
    if (!read)
        return std::nullopt;
    auto payload = quotrix::decodePairingPayload(read->bytes, {"loopback-meter"}, now);
    return payload ? std::optional(std::move(payload).value()) : std::nullopt;
}

TEST(FrontEndContract, AWholePairingRunsThroughTheStartUpTheFlowAndItsCodes) {
    test::ensureQtApp();
    test::TemporaryDirectory home;
    test::TemporaryDirectory resources;
    test::LoopbackHTTPServer server;
    server.setHandler([](const test::RecordedRequest&) {
        return test::ScriptedReply::json(200, R"({"left": 64})");
    });
    test::writeMeterProfile(resources.path(), server);
    const test::ScopedEnv env({{"HOME", home.path().string()},
                               {"XDG_DATA_HOME", (home.path() / "data").string()},
                               {"SHELL", "/bin/sh"},
                               {"CODEX_HOME", std::nullopt}});

    const std::unique_ptr<ProcessScope> scope = ProcessScope::enter({});
    const Startup::StartUp startUp = Startup::startUp(resources.path());
    const std::unique_ptr<PairingFlow> flow = PairingFlow::make(startUp, "loopback-meter");
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(PairingFlow::make(startUp, "no-such-provider"), nullptr);
    std::optional<PairingCodes> codes;
    QObject::connect(flow.get(), &PairingFlow::codesReady,
                     [&](const quotrix::PairingPayload& payload, const std::string& summary) {
                         codes = PairingCodes::make(
                             std::make_shared<const quotrix::PairingPayload>(payload), summary);
                     });
    ASSERT_TRUE(flow->start("loopback-meter", "sk-contract-1234"));
    ASSERT_TRUE(test::waitUntil([&] { return codes.has_value(); }, 20s))
        << flow->controller().errorMessage().value_or("");

    EXPECT_EQ(codes->usageSummary(),
              "Verified. Credit: 36% used (36.00 / 100.00 USD, 64.00 USD left).");
    const quotrix::Timestamp now = quotrix::systemNow();
    const std::optional<quotrix::PairingPayload> first = scanned(*codes, now);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->secret, "sk-contract-1234");
    ASSERT_TRUE(first->expiresAt);
    EXPECT_EQ(codes->expiresAt(),
              *first->expiresAt); // the codes go when the phone stops taking them
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-contract-1234");

    // "Show a new one" after the codes expired: the same credential, accepted for a while again.
    const quotrix::Timestamp later = *first->expiresAt + 5min;
    const std::optional<PairingCodes> renewed = codes->renewed(later);
    ASSERT_TRUE(renewed);
    const std::optional<quotrix::PairingPayload> second = scanned(*renewed, later);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->secret, "sk-contract-1234");
    EXPECT_GT(*second->expiresAt, later);
    EXPECT_EQ(renewed->usageSummary(), codes->usageSummary());
    EXPECT_EQ(server.requests().size(), 1u); // a new set asks the service nothing
}

} // namespace
} // namespace tandrel
