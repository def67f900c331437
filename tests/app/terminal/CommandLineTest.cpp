/*
 * Checks how command words become one of the Parsed alternatives, how times are read, and how raw
 * terminal bytes become pager keys. The parser tests go through parseWords, which fixes the
 * version text, and then look at which alternative of the variant came back. No command is run;
 * only the parsed values and messages are compared.
 */
#include "app/terminal/CommandLine.h"

#include "app/terminal/TerminalScreen.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace CommandLine;

// The version given here is the one that the --version case expects back as "tandrel 1.2.3".
Parsed parseWords(std::vector<std::string> words) {
    return parse(words, "1.2.3");
}

struct UsageCase {
    std::vector<std::string> words;
    std::string expected; // part of the message saying what was expected
};

TEST(CommandLineParse, BadArgumentsSayWhatWasExpected) {
    const UsageCase cases[] = {
        {{"frobnicate"}, "unknown command \"frobnicate\"; expected list, pair, profile check"},
        {{"pair"}, "expected one account ID (claude-code, codex or an API-key profile id)"},
        {{"pair", "codex", "extra"}, "expected one account ID, got 2 words"},
        {{"pair", "codex", "--png"}, "the option --png needs a value"},
        {{"pair", "codex", "--colour", "red"}, "unknown option --colour"},
        {{"profile"}, "expected the subcommand check"},
        {{"profile", "lint", "f.json"}, "expected the subcommand check, got \"lint\""},
        {{"profile", "check"}, "expected one profile FILE"},
        {{"profile", "check", "f.json", "--now", "yesterday"},
         "--now expects an ISO 8601 time such as 2026-12-16T09:30:00Z or seconds since 1970, "
         "got \"yesterday\""},
        {{"decode"}, "expected at least one INPUT file"},
        {{"decode", "--known", ",", "a.txt"}, "--known expects provider ids separated by commas"},
        {{"list", "now"}, "expected no arguments but --json"},
    };
    for (const UsageCase& c : cases) {
        const Parsed parsed = parseWords(c.words);
        // The pointer is null when the words were accepted, so the assertion below has to end the
        // test before the message is read.
        const auto* error = std::get_if<UsageError>(&parsed);
        ASSERT_NE(error, nullptr) << c.words.front();
        EXPECT_NE(error->message.find(c.expected), std::string::npos) << error->message;
        // Besides naming the fault, each message must carry a usage text.
        EXPECT_NE(error->message.find("Usage: tandrel"), std::string::npos);
    }
}

TEST(CommandLineParse, CommandsAndTheirOptions) {
    EXPECT_TRUE(std::holds_alternative<OpenWindow>(parseWords({})));
    EXPECT_TRUE(std::holds_alternative<ListCommand>(parseWords({"list"})));
    EXPECT_FALSE(std::get<ListCommand>(parseWords({"list"})).json);
    EXPECT_TRUE(std::get<ListCommand>(parseWords({"list", "--json"})).json);

    // The two ways of giving a value are mixed on purpose: --key-file takes it after an equals
    // sign, --png as the next word.
    const Parsed pair = parseWords({"pair", "openrouter", "--key-file=k.txt", "--png", "out"});
    ASSERT_TRUE(std::holds_alternative<PairCommand>(pair));
    EXPECT_EQ(std::get<PairCommand>(pair).id, "openrouter");
    EXPECT_EQ(std::get<PairCommand>(pair).keyFile, "k.txt");
    EXPECT_EQ(std::get<PairCommand>(pair).pngDirectory, "out");

    const Parsed check =
        parseWords({"profile", "check", "p.json", "--reply", "r.json", "--now", "1800000000"});
    ASSERT_TRUE(std::holds_alternative<ProfileCheckCommand>(check));
    EXPECT_EQ(std::get<ProfileCheckCommand>(check).file, "p.json");
    EXPECT_EQ(std::get<ProfileCheckCommand>(check).replyFile, "r.json");
    EXPECT_EQ(std::get<ProfileCheckCommand>(check).now,
              quotrix::timestampFromSecondsSince1970(1'800'000'000));

    // The word "--" ends the options and is itself dropped, so "-b.txt" is kept as an input file
    // although it begins with a dash.
    const Parsed decode = parseWords({"decode", "--known", "codex,acme", "a.png", "--", "-b.txt"});
    ASSERT_TRUE(std::holds_alternative<DecodeCommand>(decode));
    EXPECT_EQ(std::get<DecodeCommand>(decode).known, (std::set<std::string>{"codex", "acme"}));
    EXPECT_EQ(std::get<DecodeCommand>(decode).inputs,
              (std::vector<std::string>{"a.png", "-b.txt"}));
    // Without --now the time stays unset in the parsed command, so the parser does not fill in the
    // current time.
    EXPECT_FALSE(std::get<DecodeCommand>(decode).now.has_value());
}

TEST(CommandLineParse, HelpForEveryCommandAndTheVersion) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--help"}, "Usage: tandrel [COMMAND [ARGUMENTS]]"},
        {{"-h"}, "Usage: tandrel [COMMAND [ARGUMENTS]]"},
        {{"list", "--help"}, "Usage: tandrel list [--json]\n"},
        {{"pair", "codex", "--help"}, "Usage: tandrel pair ID"},
        {{"profile", "check", "--help"}, "Usage: tandrel profile check FILE"},
        {{"decode", "-h"}, "Usage: tandrel decode"},
        {{"--version"}, "tandrel 1.2.3\n"},
    };
    for (const auto& [words, start] : cases) {
        const Parsed parsed = parseWords(words);
        ASSERT_TRUE(std::holds_alternative<ShowText>(parsed)) << words.front();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix, and text after it may change freely.
        EXPECT_EQ(std::get<ShowText>(parsed).text.rfind(start, 0), 0u) << words.front();
    }
}

TEST(CommandLineTime, IsoTextOrSecondsSince1970) {
    // The first two rows name the same instant, since 09:00 at +01:00 is 08:00 UTC. A fraction of
    // a second is kept, while a negative number or one followed by letters is refused as a whole.
    const auto at = quotrix::timestampFromSecondsSince1970;
    EXPECT_EQ(parseTime("2027-01-15T08:00:00Z"), at(1'800'000'000));
    EXPECT_EQ(parseTime("2027-01-15T09:00:00+01:00"), at(1'800'000'000));
    EXPECT_EQ(parseTime("1800000000.5"), at(1'800'000'000.5));
    EXPECT_FALSE(parseTime("").has_value());
    EXPECT_FALSE(parseTime("-5").has_value());
    EXPECT_FALSE(parseTime("tomorrow").has_value());
    EXPECT_FALSE(parseTime("12abc").has_value());
}

TEST(TerminalKeys, ArrowsLettersAndSplitEscapeSequences) {
    // Ten keys come out in order: n, CSI C, p, CSI D, SS3 C, r, q, Enter, x and the modified
    // arrow, of which the last two count as other. The closing ESC [ is unfinished and gives no
    // key.
    std::string pending = "n\x1b[Cp\x1b[D\x1bOCrq\rx\x1b[1;5A\x1b[";
    const std::vector<TerminalKey> keys = parseKeys(pending);
    EXPECT_EQ(keys,
              (std::vector<TerminalKey>{TerminalKey::next, TerminalKey::next, TerminalKey::previous,
                                        TerminalKey::previous, TerminalKey::next, TerminalKey::redo,
                                        TerminalKey::quit, TerminalKey::enter, TerminalKey::other,
                                        TerminalKey::other}));
    // parseKeys removes what it has used from the string and leaves an unfinished sequence there.
    // The caller must keep that string and append the next read to it; here the added D completes
    // the left arrow.
    EXPECT_EQ(pending, "\x1b[");
    pending += "D";
    EXPECT_EQ(parseKeys(pending), std::vector<TerminalKey>{TerminalKey::previous});
    EXPECT_TRUE(pending.empty());
}

} // namespace
} // namespace tandrel
