/*
 * Checks how scanned text files and QR images are decoded, by calling CodeReader::run with string
 * streams for output and a fixed time for the clock. Texts given in a test go through decodeTexts,
 * which writes them into a temporary folder and hands the paths to decodeFiles; the image tests
 * save PNG files and call decodeFiles themselves. The CommandRun that comes back holds the exit
 * status and both streams, and the tests search those for the expected lines. Refusals run as a
 * parameterised table, while chunks, expiry and masking have tests of their own.
 */
#include "app/terminal/CodeReader.h"

#include "TerminalTestSupport.h"
#include "app/pairing/QRRenderer.h"
#include "app/terminal/CommandLine.h"
#include "kit/PairingChunk.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <gtest/gtest.h>
#include <sstream>

namespace tandrel {
namespace {

using tandrel::test::PrintTo;

using quotrix::PairingError;

// This instant is 2027-01-15T08:00:00Z. Expiry values in this file are written as offsets from the
// same number, so changing it means changing them too, along with the printed time 08:10:00Z.
const quotrix::Timestamp now = quotrix::timestampFromSecondsSince1970(1'800'000'000);
// The provider "acme" must stay out of this set, because the UnknownProvider case relies on it
// being refused.
const std::set<std::string> known{"codex", "claude-code", "openrouter"};
// With 41 characters this is long enough for the masked form to show its first four, "tok-", which
// the tests look for.
const std::string token = "tok-ABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789";

struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

CommandRun decodeFiles(const std::vector<std::string>& inputs) {
    std::ostringstream out;
    std::ostringstream err;
    CommandRun run;
    run.status = CodeReader::run(inputs, known, now, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Writes each text into its own file and decodes them in order.
CommandRun decodeTexts(const std::vector<std::string>& texts) {
    // The folder stays in scope until decodeFiles has returned, so the files exist for as long as
    // they are read.
    test::TemporaryDirectory folder;
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The index keeps the names apart, so two equal texts are still two inputs; the duplicate
        // chunk test needs that.
        const auto path = folder.path() / ("scan-" + std::to_string(i) + ".txt");
        test::writeFile(path, texts[i]);
        inputs.push_back(path.string());
    }
    return decodeFiles(inputs);
}

struct ErrorCase {
    std::string name;
    std::string text;
    PairingError error;
};

class DecodeRefusals : public ::testing::TestWithParam<ErrorCase> {};

// Each refusal prints exactly the message the phone shows, and the exit status says so.
TEST_P(DecodeRefusals, PrintTheMessageThePhoneShows) {
    const ErrorCase& c = GetParam();
    const CommandRun run = decodeTexts({c.text});
    EXPECT_EQ(run.status, CommandLine::exitRejected);
    // The colon before and the line break after pin the message as the whole rest of its line, so
    // extra words at its end would fail the test.
    EXPECT_NE(run.out.find(": " + c.error.message() + "\n"), std::string::npos) << run.out;
    // A refused code must not have its fields listed, not even with the secret masked.
    EXPECT_EQ(run.out.find("secret:"), std::string::npos);
}

const std::string exp = std::to_string(1'800'000'000 + 600);

// Each row breaks one rule and names the error it must give. The Expired row lies 121 seconds
// before the fixed time, one second past the 120 that ExpiryIsJudgedAtTheGivenTimeWithItsGrace
// accepts. In MissingSecret the raw string leaves \n as a JSON escape, so the decoded secret is
// white space only. InsecureEndpoint expects just the host in its error, while MalformedEndpoint
// expects the entire endpoint text.
INSTANTIATE_TEST_SUITE_P(
    EveryPairingError, DecodeRefusals,
    ::testing::Values(
        ErrorCase{"UnsupportedVersion", R"({"v":2,"provider":"codex","secret":"s"})",
                  PairingError::unsupportedVersion(2)},
        ErrorCase{"UnknownProvider", R"({"v":1,"provider":"acme","secret":"s"})",
                  PairingError::unknownProvider("acme")},
        ErrorCase{"MalformedEndpoint",
                  R"({"v":1,"provider":"codex","secret":"s","endpoint":"mailto:x"})",
                  PairingError::malformedEndpoint("mailto:x")},
        ErrorCase{"InsecureEndpoint",
                  R"({"v":1,"provider":"codex","secret":"s","endpoint":"http://203.0.113.5/q"})",
                  PairingError::insecureEndpoint("203.0.113.5")},
        ErrorCase{"NotAPairingCode", "hello", PairingError::notAPairingCode()},
        ErrorCase{"NotAChunkEither", "tq1|ab12cd|1|1|x", PairingError::notAPairingCode()},
        ErrorCase{"Expired",
                  R"({"v":1,"provider":"codex","secret":"s","exp":)" +
                      std::to_string(1'800'000'000 - 121) + "}",
                  PairingError::expired()},
        ErrorCase{"MissingSecret", R"({"v":1,"provider":"codex","secret":" \n "})",
                  PairingError::missingSecret()},
        ErrorCase{"IncompleteOAuth",
                  R"({"v":1,"provider":"claude-code","secret":"s","refresh":"r","client_id":"c",)"
                  R"("token_url":"http://example.com/token"})",
                  PairingError::incompleteOAuth()}),
    tandrel::test::RowName());

// The name is given as " Ada " and must be printed without its outer spaces. The expiry is 600
// seconds after the fixed time, hence 08:10:00Z in the output.
TEST(Decode, AcceptedCodeShowsItsFieldsWithTheSecretsMasked) {
    const std::string refresh = "refresh-0123456789-ABCDEFGHIJ";
    const CommandRun run = decodeTexts(
        {R"({"v":1,"provider":"claude-code","secret":")" + token + R"(","name":" Ada ","exp":)" +
         exp + R"(,"refresh":")" + refresh +
         R"(","client_id":"client-1","token_url":"https://example.com/token","token_exp":1800003600})"});
    EXPECT_EQ(run.status, CommandLine::exitSuccess) << run.out;
    EXPECT_NE(run.out.find("pairing code accepted"), std::string::npos);
    EXPECT_NE(run.out.find("  provider: claude-code\n"), std::string::npos);
    // The count is that of the full secret, 41, although only four characters of it are printed.
    EXPECT_NE(
        run.out.find("  secret: tok-\u2026 (" + std::to_string(token.size()) + " characters)\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  name: Ada\n"), std::string::npos);
    EXPECT_NE(run.out.find("  code expires: 2027-01-15T08:10:00Z\n"), std::string::npos);
    EXPECT_NE(run.out.find("  oauth refresh token: refr\u2026"), std::string::npos);
    EXPECT_NE(run.out.find("  oauth client id: client-1\n"), std::string::npos);
    // The masked lines alone would not prove that the full values are absent elsewhere, so the
    // entire output is searched for both.
    EXPECT_EQ(run.out.find(token), std::string::npos);
    EXPECT_EQ(run.out.find(refresh), std::string::npos);
}

TEST(Decode, ExpiryIsJudgedAtTheGivenTimeWithItsGrace) {
    // Exactly 120 seconds late is still accepted, so the limit is inclusive.
    const std::string atGrace = R"({"v":1,"provider":"codex","secret":"s","exp":)" +
                                std::to_string(1'800'000'000 - 120) + "}";
    EXPECT_EQ(decodeTexts({atGrace}).status, CommandLine::exitSuccess);
}

TEST(Decode, ChunksInAnyOrderAreReassembledAndDecoded) {
    // The spaces sit inside the secret and bring the payload to 779 bytes, which makes two slices.
    const std::string payload =
        R"({"v":1,"provider":"codex","secret":")" + token + std::string(700, ' ') + R"("})";
    const auto chunks = quotrix::splitIntoChunks(payload, "0a93f1", quotrix::maxSliceBytes);
    ASSERT_EQ(chunks.size(), 2u);
    // The second chunk comes first and is repeated before the first one arrives. The repeat must
    // leave the count at 1 of 2, and the last input must complete the session whatever the order.
    const CommandRun run =
        decodeTexts({quotrix::framedText(chunks[1]), quotrix::framedText(chunks[1]),
                     quotrix::framedText(chunks[0])});
    EXPECT_EQ(run.status, CommandLine::exitSuccess) << run.out;
    EXPECT_NE(run.out.find("chunk 2 of 2 of session 0a93f1: progress, 1 of 2 held"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("chunk 2 of 2 of session 0a93f1: duplicate, 1 of 2 held"),
              std::string::npos);
    EXPECT_NE(run.out.find("chunk 1 of 2 of session 0a93f1: complete"), std::string::npos);
    EXPECT_NE(run.out.find("reassembled session 0a93f1: pairing code accepted"), std::string::npos);
}

TEST(Decode, ChunksLeftMissingAreNamedAndRefused) {
    // This text is no pairing code, which does not matter here: with one chunk of three held, the
    // session is never complete enough to be decoded.
    const std::string payload = std::string(1500, 'a');
    const auto chunks = quotrix::splitIntoChunks(payload, "b0b0b0", quotrix::maxSliceBytes);
    ASSERT_EQ(chunks.size(), 3u);
    const CommandRun run = decodeTexts({quotrix::framedText(chunks[1])});
    EXPECT_EQ(run.status, CommandLine::exitRejected);
    // Chunk numbers in the output start at 1, so chunks[1] is chunk 2 and the missing ones are 1
    // and 3.
    EXPECT_NE(run.out.find("Still missing: chunk 1, 3 of 3 of session b0b0b0"), std::string::npos)
        << run.out;
}

TEST(Decode, OneFinalLineBreakOfATextFileIsNotPartOfTheScan) {
    // The JSON has 39 bytes and the padding 600, so cutting at 600 gives slices of 600 and 39
    // bytes. Both end in spaces directly before the added line break, and the two files cover the
    // LF and the CRLF form.
    const auto chunks = quotrix::splitIntoChunks(
        R"({"v":1,"provider":"codex","secret":"s"})" + std::string(600, ' '), "c0ffee", 600);
    ASSERT_EQ(chunks.size(), 2u);
    const CommandRun run = decodeTexts(
        {quotrix::framedText(chunks[0]) + "\n", quotrix::framedText(chunks[1]) + "\r\n"});
    EXPECT_EQ(run.status, CommandLine::exitSuccess) << run.out;
}

TEST(Decode, ImageFilesAreReadWithTheQRDecoder) {
    quotrix::PairingPayload payload;
    payload.providerID = "codex";
    payload.secret = token + std::string(900, 'z'); // long enough for several codes
    const PairingSessionResult session =
        QRRenderer::makePairingSession(payload, 800, quotrix::Seconds(600));
    // These two checks must stop the test on failure: the session is dereferenced below, and a
    // single code would not exercise reassembly from images.
    ASSERT_TRUE(session.ok());
    ASSERT_GE(session->codes.size(), 2u);
    test::TemporaryDirectory folder;
    std::vector<std::string> inputs;
    for (const PairingCode& code : session->codes) {
        const auto path = folder.path() / ("code-" + std::to_string(code.id) + ".png");
        ASSERT_TRUE(test::toQImage(code.image).save(QString::fromStdString(path.string()), "PNG"));
        inputs.insert(inputs.begin(), path.string()); // last code first
    }
    const CommandRun run = decodeFiles(inputs);
    EXPECT_EQ(run.status, CommandLine::exitSuccess) << run.out;
    // The length is 941, so a lost or repeated slice would show up in the count even though the
    // masked text looks the same.
    EXPECT_NE(run.out.find("  secret: tok-\u2026 (" + std::to_string(payload.secret.size()) +
                           " characters)"),
              std::string::npos)
        << run.out;
}

TEST(Decode, ImageWithoutACodeAndUnreadableInputs) {
    test::TemporaryDirectory folder;
    const auto blank = folder.path() / "blank.png";
    QImage white(200, 200, QImage::Format_Grayscale8);
    white.fill(255);
    ASSERT_TRUE(white.save(QString::fromStdString(blank.string()), "PNG"));
    // A readable image without a code counts as rejected input and is reported on standard output.
    // The missing file below has its own exit status and is reported on standard error.
    const CommandRun none = decodeFiles({blank.string()});
    EXPECT_EQ(none.status, CommandLine::exitRejected);
    EXPECT_NE(none.out.find("blank.png: no QR code found"), std::string::npos);

    const CommandRun missing = decodeFiles({(folder.path() / "absent.txt").string()});
    EXPECT_EQ(missing.status, CommandLine::exitNoInput);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

TEST(MaskedSecret, ShowsFourCharactersOnlyOfSecretsLongEnough) {
    struct Row {
        std::string secret;
        std::string shown;
    };
    // The limit is 16 characters: 15 show only their count, 16 show the first four. The last row
    // has five two-byte letters and twelve x, which is 22 bytes but 17 characters, so both the
    // count and the cut must go by characters, not bytes.
    const Row rows[] = {
        {"", "(0 characters)"},
        {"abcd", "(4 characters)"},
        {"abcdefghijklmno", "(15 characters)"},
        {"abcdefghijklmnop", "abcd\u2026 (16 characters)"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9xxxxxxxxxxxx",
         "\u00e9\u00e9\u00e9\u00e9\u2026 (17 characters)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CodeReader::maskedSecret(row.secret), row.shown) << row.secret;
}

} // namespace
} // namespace tandrel
