/*
 * Tests the check a pairing payload passes before it is handed out, and the renewal of one whose
 * code has run out. The cases start from a small valid payload or a blank one, alter the fields
 * under test and pass an explicit time, so the results don't depend on the real clock. Failures
 * are compared as whole CollectError values, which pins both the case and the wording.
 */
#include "app/sources/CredentialSource.h"

#include <gtest/gtest.h>
#include <vector>

namespace tandrel {
namespace {

using quotrix::PairingPayload;
using quotrix::timestampFromSecondsSince1970;

// The expiry cases are offsets from this instant: 600 seconds ahead in the base payload, 120 and
// 121 seconds behind at the edge of the grace.
const quotrix::Timestamp now = timestampFromSecondsSince1970(1'800'000'000);

// Valid as it stands, apart from the blanks around the name, which let a test see that the check
// returns a cleaned payload and not its input.
PairingPayload codexPayload() {
    return {.providerID = "codex",
            .name = "  Work  ",
            .secret = "tok-123",
            .expiresAt = timestampFromSecondsSince1970(1'800'000'600)};
}

// Applies one edit to a fresh copy of the base payload, so a row differs from a valid payload only
// by what its lambda sets.
template <typename Change> PairingPayload changed(Change change) {
    PairingPayload payload = codexPayload();
    change(payload);
    return payload;
}

TEST(CheckedPairingPayload, ReturnsWhatThePhoneDecoderReads) {
    // The padded "  Work  " must come back as "Work" with the other fields equal, so callers
    // should go on with the returned value, not the one they passed in.
    const CollectResult result = checkedPairingPayload(codexPayload(), now);
    ASSERT_TRUE(result.ok()) << result;
    PairingPayload expected = codexPayload();
    expected.name = "Work";
    EXPECT_EQ(result.value(), expected);
}

TEST(CheckedPairingPayload, FailsWithItsTwoRejectedTexts) {
    // The prefix ends with an open parenthesis, so each row supplies the reason and the closing
    // ")."; version 2 gives "(unsupportedVersion(2)).".
    const std::string internal = "Internal: the payload this app built did not parse (";
    struct Row {
        PairingPayload payload;
        std::string message;
    };
    // The first row fails at encoding: \xC3 opens a two-byte UTF-8 sequence and \x28 can't
    // continue it. The others encode but are refused when read back, each with its own reason.
    const std::vector<Row> rows = {
        {changed([](PairingPayload& p) { p.secret = "bad \xC3\x28"; }),
         "Could not encode the pairing payload."},
        {changed([](PairingPayload& p) { p.version = 2; }), internal + "unsupportedVersion(2))."},
        {changed([](PairingPayload& p) { p.secret = " \n "; }), internal + "missingSecret)."},
        {changed([](PairingPayload& p) {
             // One second past the 120-second grace, the nearest whole second that is refused; the
             // next test holds the accepted side of the edge.
             p.expiresAt = timestampFromSecondsSince1970(1'800'000'000 - 121);
         }),
         internal + "expired)."},
        {changed([](PairingPayload& p) { p.endpoint = "http://example.com/usage"; }),
         internal + "insecureEndpoint(\"example.com\"))."},
        {changed([](PairingPayload& p) {
             // The last two fields are empty here; the renewal test fills them with a client and a
             // token URL, and its payload is accepted.
             p.oauth = quotrix::OAuthCredential{"tok-123", "r-1", std::nullopt, "", ""};
         }),
         internal + "incompleteOAuth)."},
    };
    for (const Row& row : rows) {
        const CollectResult result = checkedPairingPayload(row.payload, now);
        ASSERT_FALSE(result.ok()) << row.message;
        EXPECT_EQ(result.error(), CollectError::rejected(row.message));
    }
}

TEST(CheckedPairingPayload, ExpiryWithinTheGraceIsAccepted) {
    EXPECT_TRUE(checkedPairingPayload(changed([](PairingPayload& p) {
                                          p.expiresAt =
                                              timestampFromSecondsSince1970(1'800'000'000 - 120);
                                      }),
                                      now)
                    .ok());
}

TEST(RenewPairingPayload, MovesTheCodeExpiryToNowAndKeepsTheCredential) {
    // An OAuth payload whose codes ran out long ago, as "Show a new one" finds it.
    const PairingPayload oauth = changed([](PairingPayload& p) {
        p.expiresAt = timestampFromSecondsSince1970(1'700'000'000);
        p.oauth = quotrix::OAuthCredential{"tok-123", "r-1", std::nullopt, "client",
                                           "https://auth.example.com/token"};
    });
    // Checked one second before its expiry of 1'700'000'000, so the payload is accepted and old
    // holds the normalized form that a renewal starts from.
    const CollectResult old =
        checkedPairingPayload(oauth, timestampFromSecondsSince1970(1'699'999'999));
    ASSERT_TRUE(old.ok()) << old;

    // The fraction shows the rounding: 1'800'000'000.75 plus 600 is 1'800'000'600.75, and the
    // expected expiry drops the .75 instead of rounding up to 601.
    const quotrix::Timestamp later = timestampFromSecondsSince1970(1'800'000'000.75);
    const CollectResult renewed = renewPairingPayload(old.value(), later);
    ASSERT_TRUE(renewed.ok()) << renewed;
    PairingPayload expected = old.value();
    expected.expiresAt = timestampFromSecondsSince1970(1'800'000'600); // whole seconds
    EXPECT_EQ(renewed.value(), expected);
}

// Renewal goes through the same refusals as the first check, with the same texts, so a new expiry
// can't make a bad payload acceptable.
TEST(RenewPairingPayload, APayloadThePhoneWouldRefuseStaysRefused) {
    PairingPayload payload;
    payload.providerID = "codex";
    payload.secret = "tok-123";
    payload.endpoint = "http://example.com/usage";
    EXPECT_EQ(renewPairingPayload(payload, now).error(),
              CollectError::rejected("Internal: the payload this app built did not parse "
                                     "(insecureEndpoint(\"example.com\"))."));
    // The endpoint is cleared first so that the broken UTF-8 in the secret is the only cause left
    // for the second refusal.
    payload.endpoint.reset();
    payload.secret = "bad \xC3\x28";
    EXPECT_EQ(renewPairingPayload(payload, now).error(),
              CollectError::rejected("Could not encode the pairing payload."));
}

} // namespace
} // namespace tandrel
