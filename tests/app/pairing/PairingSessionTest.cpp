#include "app/pairing/QRRenderer.h"
#include "kit/PairingChunk.h"
#include "kit/PairingPayload.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qr/QRReading.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tandrel {
namespace {

using tandrel::test::PrintTo;

using quotrix::PairingPayload;
using quotrix::Seconds;
using quotrix::Timestamp;

constexpr int appPixelSize = 1536;
constexpr Seconds appLifetime{600};

const Timestamp collectedAt = quotrix::timestampFromSecondsSince1970(1797400000);
const std::set<std::string> knownProviders{"claude-code", "codex"};

PairingPayload payloadWithSecret(std::string secret) {
    PairingPayload payload;
    payload.providerID = "codex";
    payload.name = "Zoë’s account";
    payload.secret = std::move(secret);
    payload.expiresAt = collectedAt + appLifetime;
    return payload;
}

std::string encoded(const PairingPayload& payload) {
    auto text = quotrix::encodePairingPayload(payload);
    EXPECT_TRUE(text.ok()) << text;
    return text.ok() ? text.value() : std::string();
}

// A payload whose JSON text is exactly `bytes` long, padded through its ASCII secret.
PairingPayload payloadOfTextBytes(std::size_t bytes) {
    auto payload = payloadWithSecret("k");
    const std::size_t base = encoded(payload).size();
    payload.secret = std::string(1 + bytes - base, 'k');
    EXPECT_EQ(encoded(payload).size(), bytes);
    return payload;
}

// `count` user-perceived characters of one to four UTF-8 bytes, two bytes each on average.
std::string multiByteText(std::size_t count) {
    const char* units[] = {"a", "é", "日", "ü", "a", "🔑", "ß", "a"};
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += units[i % 8];
    }
    return text;
}

// What the phone gets from scanning every code of a session in the given order: a bare payload
// text, or framed chunks put back together; nothing when the scans do not make one text.
std::optional<std::string> reassemble(const std::vector<std::string>& scans) {
    quotrix::ChunkCollector collector;
    std::optional<std::string> text;
    for (const auto& scan : scans) {
        const auto chunk = quotrix::parseChunk(scan);
        if (!chunk) {
            return scans.size() == 1 ? std::optional(scan) : std::nullopt;
        }
        const auto outcome = collector.addChunk(*chunk);
        text = outcome.kind == quotrix::ChunkCollector::Outcome::Kind::complete
                   ? std::optional(outcome.text)
                   : std::nullopt;
    }
    return text;
}

// Scans every code with a real reader; checks level M, the ids and the totals on the way.
std::vector<std::string> scanAll(const PairingSession& session) {
    std::vector<std::string> scans;
    const auto total = static_cast<std::int64_t>(session.codes.size());
    for (std::size_t i = 0; i < session.codes.size(); ++i) {
        const auto& code = session.codes[i];
        EXPECT_EQ(code.id, static_cast<std::int64_t>(i) + 1);
        EXPECT_EQ(code.total, total);
        const auto decoded = test::decodeQR(code.image);
        EXPECT_TRUE(decoded.has_value()) << "code " << code.id << " does not scan";
        if (!decoded) {
            return {};
        }
        EXPECT_EQ(decoded->ecLevel, "M") << "code " << code.id;
        EXPECT_EQ(decoded->text, decoded->bytes) << "code " << code.id;
        scans.push_back(decoded->text);
    }
    return scans;
}

std::string sessionIDOf(const std::string& scan) {
    const auto chunk = quotrix::parseChunk(scan);
    return chunk ? chunk->session : std::string();
}

struct SessionCase {
    const char* name;
    PairingPayload payload;
    std::size_t codes; // expected
};

class SessionScansBack : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionScansBack, IntoThePayload) {
    const auto& c = GetParam();
    const std::string text = encoded(c.payload);
    const auto requested = std::chrono::system_clock::now();
    const auto built = QRRenderer::makePairingSession(c.payload, appPixelSize, appLifetime);
    const auto finished = std::chrono::system_clock::now();
    ASSERT_TRUE(built.ok()) << built;
    const auto& session = built.value();
    ASSERT_EQ(session.codes.size(), c.codes);
    EXPECT_GE(session.expiresAt, requested + appLifetime);
    EXPECT_LE(session.expiresAt, finished + appLifetime);

    const auto scans = scanAll(session);
    ASSERT_EQ(scans.size(), c.codes);
    if (c.codes == 1) {
        EXPECT_EQ(scans.front(), text); // the bare payload, no framing
    } else {
        // Every code carries the framed chunk of one shared, six-hex-digit chunk session id.
        const std::string id = sessionIDOf(scans.front());
        EXPECT_EQ(id.size(), 6U);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        std::vector<std::string> expected;
        for (const auto& chunk : quotrix::splitIntoChunks(text, id, quotrix::maxSliceBytes)) {
            expected.push_back(quotrix::framedText(chunk));
        }
        EXPECT_EQ(scans, expected);
    }

    // The phone accepts the codes in any order.
    auto reversed = scans;
    std::reverse(reversed.begin(), reversed.end());
    for (const auto& order : {scans, reversed}) {
        const auto joined = reassemble(order);
        ASSERT_TRUE(joined.has_value());
        EXPECT_EQ(*joined, text);
        const auto decoded = quotrix::decodePairingPayload(*joined, knownProviders, collectedAt);
        ASSERT_TRUE(decoded.ok()) << decoded;
        EXPECT_EQ(decoded.value(), c.payload);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, SessionScansBack,
    testing::Values(SessionCase{"Short", payloadWithSecret("sk-test-0123456789"), 1},
                    SessionCase{"ExactlyOneSlice", payloadOfTextBytes(600), 1},
                    SessionCase{"OneByteOver", payloadOfTextBytes(601), 2},
                    SessionCase{"TwoFullSlices", payloadOfTextBytes(1200), 2},
                    SessionCase{"ThreeSlices", payloadOfTextBytes(1201), 3},
                    // Near the reader's 8192-character limit, in characters of 1 to 4 bytes.
                    SessionCase{"NearLimitMultiByte", payloadWithSecret(multiByteText(8100)), 28}),
    tandrel::test::RowName());

TEST(PairingSession, EveryBuildHasItsOwnChunkSessionAndALaterExpiry) {
    const auto payload = payloadOfTextBytes(601);
    const auto first = QRRenderer::makePairingSession(payload, appPixelSize, appLifetime);
    const auto second = QRRenderer::makePairingSession(payload, appPixelSize, appLifetime);
    ASSERT_TRUE(first.ok()) << first;
    ASSERT_TRUE(second.ok()) << second;
    EXPECT_GT(second.value().expiresAt, first.value().expiresAt);
    const auto firstScans = scanAll(first.value());
    const auto secondScans = scanAll(second.value());
    ASSERT_EQ(firstScans.size(), 2U);
    ASSERT_EQ(secondScans.size(), 2U);
    EXPECT_NE(sessionIDOf(firstScans[0]), sessionIDOf(secondScans[0]));
    EXPECT_EQ(sessionIDOf(firstScans[0]), sessionIDOf(firstScans[1]));
    EXPECT_EQ(sessionIDOf(secondScans[0]), sessionIDOf(secondScans[1]));
}

TEST(PairingSession, ACodeKeptAfterItsSessionIsGoneStillScans) {
    const auto payload = payloadOfTextBytes(1201);
    QRBitmap kept;
    {
        auto built = QRRenderer::makePairingSession(payload, appPixelSize, appLifetime);
        ASSERT_TRUE(built.ok()) << built;
        kept = built.value().codes.at(1).image;
    }
    const auto decoded = test::decodeQR(kept);
    ASSERT_TRUE(decoded.has_value());
    const auto chunk = quotrix::parseChunk(decoded->text);
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->index, 2);
    EXPECT_EQ(chunk->total, 3);
}

struct SessionFailureCase {
    const char* name;
    PairingPayload payload;
    int pixelSize;
    PairingSessionError error;
};

class SessionFailure : public testing::TestWithParam<SessionFailureCase> {};

TEST_P(SessionFailure, GivesTheErrorAndNoCodes) {
    const auto& c = GetParam();
    const auto built = QRRenderer::makePairingSession(c.payload, c.pixelSize, appLifetime);
    ASSERT_FALSE(built.ok()) << built;
    EXPECT_EQ(built.error(), c.error);
}

PairingPayload withExpiry(PairingPayload payload, double secondsSince1970) {
    payload.expiresAt = quotrix::timestampFromSecondsSince1970(secondsSince1970);
    return payload;
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, SessionFailure,
    testing::Values(SessionFailureCase{.name = "SecretNotUTF8",
                                       .payload = payloadWithSecret("sk-\xff\xfe"),
                                       .pixelSize = appPixelSize,
                                       .error = QRRenderError::encodingFailed},
                    SessionFailureCase{
                        .name = "ExpiryNotANumber",
                        .payload = withExpiry(payloadWithSecret("sk-test"),
                                              std::numeric_limits<double>::quiet_NaN()),
                        .pixelSize = appPixelSize,
                        .error = quotrix::PayloadEncodingError::unserialisable},
                    // 32 chunks is the most a reader joins; this text needs 33.
                    SessionFailureCase{.name = "MoreChunksThanAReaderJoins",
                                       .payload = payloadOfTextBytes(32 * 600 + 1),
                                       .pixelSize = appPixelSize,
                                       .error = QRRenderError::encodingFailed},
                    SessionFailureCase{.name = "NoPixels",
                                       .payload = payloadWithSecret("sk-test"),
                                       .pixelSize = 0,
                                       .error = QRRenderError::rasterizationFailed},
                    SessionFailureCase{.name = "NoPixelsForAnyChunk",
                                       .payload = payloadOfTextBytes(601),
                                       .pixelSize = 20,
                                       .error = QRRenderError::rasterizationFailed}),
    tandrel::test::RowName());

TEST(PairingSession, ThirtyTwoFullSlicesStillMakeASession) {
    // Rendered small: the boundary is the chunk count, not the image size.
    const auto payload = payloadOfTextBytes(32 * 600);
    const auto built = QRRenderer::makePairingSession(payload, 400, appLifetime);
    ASSERT_TRUE(built.ok()) << built;
    EXPECT_EQ(built.value().codes.size(), 32U);
    const auto joined = reassemble(scanAll(built.value()));
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(*joined, encoded(payload));
}

struct ExpiryCase {
    const char* name;
    Seconds offset; // of the clock from expiresAt
    bool expired;
};

class SessionExpiry : public testing::TestWithParam<ExpiryCase> {};

TEST_P(SessionExpiry, AtAndAfterExpiresAt) {
    PairingSession session;
    session.expiresAt = collectedAt;
    EXPECT_EQ(session.isExpired(collectedAt + GetParam().offset), GetParam().expired);
}

TEST(PairingSession, ExpiresItsLifetimeAfterTheClockItIsGiven) {
    const auto built =
        QRRenderer::makePairingSession(payloadWithSecret("sk-test"), 400, appLifetime,
                                       quotrix::maxSliceBytes, [] { return collectedAt; });
    ASSERT_TRUE(built.ok()) << built;
    EXPECT_EQ(built.value().expiresAt, collectedAt + appLifetime);
    EXPECT_FALSE(built.value().isExpired(collectedAt + appLifetime - Seconds(1)));
    EXPECT_TRUE(built.value().isExpired(collectedAt + appLifetime));
}

INSTANTIATE_TEST_SUITE_P(Clock, SessionExpiry,
                         testing::Values(ExpiryCase{"SecondBefore", Seconds(-1), false},
                                         ExpiryCase{"MillisecondBefore", Seconds(-0.001), false},
                                         ExpiryCase{"AtExpiry", Seconds(0), true},
                                         ExpiryCase{"After", Seconds(1), true}),
                         tandrel::test::RowName());

} // namespace
} // namespace tandrel
