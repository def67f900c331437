/*
 * Encodes random payloads to JSON and decodes them again, expecting equality. The generators
 * produce just those payloads that decoding leaves unchanged: a secret that is not blank, a name
 * without outer whitespace, an expiry in the future, an accepted endpoint and complete OAuth
 * details. Names that do change on the way have a small table of their own. Loosening a generator
 * can therefore make the round trip fail although encoder and decoder both keep their rules.
 */
#include "kit/PairingPayload.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace quotrix;

// The expiries drawn below start one second after this moment, so changing one means changing the
// other.
const Timestamp now = timestampFromSecondsSince1970(1765872000);
const std::set<std::string> known = {"claude-code", "codex", "acme-api"};

// Random text from pieces that stress cutting: ASCII, the frame separator, JSON escapes,
// multi-byte letters, emoji sequences, combining marks and control characters.
std::string randomText(std::mt19937& random, std::size_t maxPieces) {
    // Control characters and quotes grow when escaped, \x01 to six characters, which counts
    // towards the decoder's limit of 8192 characters.
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    "7",
                                                    "-",
                                                    "|",
                                                    "\"",
                                                    "\\",
                                                    "/",
                                                    " ",
                                                    "\n",
                                                    "\x01",
                                                    "\xC3\xA9",
                                                    "\xE2\x82\xAC",
                                                    "\xF0\x9F\x98\x80",
                                                    "e\xCC\x81",
                                                    "\xCC\x81\xCC\x82",
                                                    "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
                                                    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
                                                    "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7"};
    // At least one piece, because an empty refresh token would decode as no OAuth at all.
    std::uniform_int_distribution<std::size_t> length(1, maxPieces);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string text;
    const std::size_t count = length(random);
    for (std::size_t i = 0; i < count; ++i)
        text += pieces[pick(random)];
    return text;
}

bool coin(std::mt19937& random) {
    return std::uniform_int_distribution<int>(0, 1)(random) == 1;
}

double futureSeconds(std::mt19937& random) {
    // Whole seconds as the desktop writes them, or fractions down to the microsecond.
    const double seconds = 1765872000 + std::uniform_real_distribution<double>(1, 1e8)(random);
    // Rounding down still leaves the time after now, since at least one second was added.
    return coin(random) ? std::floor(seconds) : seconds;
}

PairingPayload randomPayload(std::mt19937& random) {
    PairingPayload payload;
    const std::vector<std::string> providers(known.begin(), known.end());
    // The indexes 0 to 2 match the three entries of known and must follow its size.
    payload.providerID = providers[std::uniform_int_distribution<std::size_t>(0, 2)(random)];
    // The leading "k" keeps the secret from being all whitespace, which the decoder reports as
    // missing.
    payload.secret = "k" + randomText(random, 1500);
    payload.expiresAt = timestampFromSecondsSince1970(futureSeconds(random));
    // The letter at each end protects inner whitespace from the decoder's trimming.
    if (coin(random))
        payload.name = "n" + randomText(random, 20) + "n";
    if (coin(random))
        payload.endpoint =
            coin(random) ? "https://collector.example.com/q?x=1" : "http://192.168.1.20:8080/usage";
    // Headers need no such protection: they are kept verbatim, even when empty.
    if (coin(random))
        payload.header = coin(random) ? "" : "X-" + randomText(random, 5);
    if (coin(random)) {
        // The access token must equal the secret, because the JSON carries just one of them.
        payload.oauth = OAuthCredential{payload.secret, randomText(random, 300), std::nullopt,
                                        "client-" + randomText(random, 10),
                                        "https://auth.example.com/oauth/token"};
        if (coin(random))
            payload.oauth->expiresAt = timestampFromSecondsSince1970(futureSeconds(random));
    }
    return payload;
}

// What the desktop encodes the phone decodes to the same payload, whatever its fields hold. The
// text's way through chunks is ChunkRoundTrip's, and the whole way through rendered codes and a
// real QR reader is SessionScansBack's.
TEST(PairingRoundTrip, EncodeDecodeGivesBackThePayload) {
    // A fixed seed, and the round number in the failure output shows which payload broke.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const PairingPayload payload = randomPayload(random);
        const Result<std::string, PayloadEncodingError> text = encodePairingPayload(payload);
        ASSERT_TRUE(text.ok()) << round;
        EXPECT_EQ(decodePairingPayload(*text, known, now),
                  (Result<PairingPayload, PairingError>(payload)))
            << round;
    }
}

TEST(PairingRoundTrip, NamesComeBackTrimmedOrAbsent) {
    PairingPayload payload;
    payload.providerID = "codex";
    payload.secret = "tok";
    // Pairs of the name written and the name read back; one with nothing left after trimming
    // becomes absent, not empty.
    for (const auto& [written, read] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"", std::nullopt}, {" \n", std::nullopt}, {"  Work laptop \t", "Work laptop"}}) {
        payload.name = written;
        const Result<PairingPayload, PairingError> decoded =
            decodePairingPayload(encodePairingPayload(payload).value(), known, now);
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(decoded->name, read) << written;
    }
}

} // namespace
