/*
 * Turns the words of a command line into one Parsed value: a command to run, a text to show or a
 * usage error. parse() picks the command by the first word and looks for a help request before the
 * other words are checked; for pair, profile and decode it then calls a parser that fills a
 * command struct through Words. Words reports the first problem as plain text, which the parser
 * wraps with usage() to name the command and its synopsis. Only the words are checked here: no
 * file is opened and no command is run.
 */
#include "app/terminal/CommandLine.h"

#include "kit/JSONValue.h"
#include "kit/PairingPayload.h"
#include "kit/QuotaPayload.h"
#include "kit/UnicodeText.h"

#include <cctype>
#include <cmath>
#include <functional>
#include <map>

namespace tandrel::CommandLine {
namespace {

// The help texts are shown as they stand and end with their own line break; the text that usage()
// builds ends without one.
const char* const mainHelp =
    "Usage: tandrel [COMMAND [ARGUMENTS]]\n"
    "\n"
    "Tandrel pairs an AI coding-assistant account on this computer (Claude Code, Codex or an\n"
    "API key) with the QuotrixWidget phone app, which then shows the account's usage limits.\n"
    "\n"
    "Without a command, opens the Quotrix Tandrel window. Commands work in the terminal:\n"
    "  list [--json]              the accounts found on this machine\n"
    "  pair ID                    pair an account: claude-code, codex or an API-key profile id\n"
    "  profile check FILE         check a provider profile, optionally against a saved reply\n"
    "  decode INPUT...            read pairing codes as the phone does\n"
    "  recover                    put back the Claude Code session an interrupted pairing saved\n"
    "\n"
    "Options:\n"
    "  --help                     this text; \"tandrel COMMAND --help\" explains a command\n"
    "  --version                  the version\n";

const char* const listHelp =
    "Usage: tandrel list [--json]\n"
    "\n"
    "Looks for the accounts this machine offers, without reading a credential or using the\n"
    "network, and prints one line per account under a header: its name, what was found, and\n"
    "the ID to pair it with. In a narrow terminal the names and what was found are shortened.\n"
    "\n"
    "Options:\n"
    "  --json   one JSON object per line and account instead, with \"id\", \"name\", \"kind\"\n"
    "           (claudeCode, codex or apiKey) and \"state\" (what was found)\n";

const char* const recoverHelp =
    "Usage: tandrel recover\n"
    "\n"
    "Looks for the Claude Code session an interrupted pairing left saved in the home folder,\n"
    "writes it back to the place it was read from, reads it again to verify it, and removes\n"
    "the saved copy. With nothing to recover it says so.\n";

// The limit of 64 is written out here and in the message of parsePair(), while the check uses
// quotrix::maxAccountNameLength, so a change to the constant has to reach both texts.
const char* const pairHelp =
    "Usage: tandrel pair ID [--name NAME] [--key-file FILE] [--png DIR [--keep]]\n"
    "\n"
    "Runs the guided pairing of one account (ID: claude-code, codex, or the id of a shipped\n"
    "API-key profile, see \"tandrel list\") and shows the pairing codes in the terminal.\n"
    "The codes hold the credential, so they are drawn only when standard output is a\n"
    "terminal. An API-key profile reads the key from standard input without echo.\n"
    "\n"
    "Options:\n"
    "  --name NAME       what the phone calls the account (at most 64 characters); by\n"
    "                    default the account's e-mail address where Codex's sign-in has it,\n"
    "                    else the provider's name\n"
    "  --key-file FILE   read the API key from FILE instead of standard input\n"
    "  --png DIR         write the codes as PNG files (1536 pixels) into DIR instead of\n"
    "                    showing them; at a terminal the command waits until q is pressed\n"
    "                    or the codes expire, then removes the files\n"
    "  --keep            with --png, keep the files\n"
    "\n"
    "The codes are sized to the terminal: a smaller terminal shows more, smaller codes. Keys\n"
    "while they are shown: Enter, Right or n next code (Enter is done once every code was\n"
    "shown), Left or p previous code, a start or stop showing the next code every 2 seconds,\n"
    "r show new codes, q done (with codes never shown it asks first). Ctrl-C during the\n"
    "attempt cancels it.\n";

const char* const profileHelp =
    "Usage: tandrel profile check FILE [--reply FILE] [--now TIME]\n"
    "\n"
    "Decodes the provider profile in FILE and prints a summary, or the decoding error\n"
    "(exit status 2).\n"
    "\n"
    "Options:\n"
    "  --reply FILE   evaluate the profile on this saved usage reply and print the quota\n"
    "                 payload and whether the usage client accepts it (exit status 2 if not)\n"
    "  --now TIME     the time of the evaluation: ISO 8601 (2026-12-16T09:30:00Z) or\n"
    "                 seconds since 1970; the clock when absent\n";

const char* const decodeHelp =
    "Usage: tandrel decode [--known ID,...] [--now TIME] INPUT...\n"
    "\n"
    "Reads pairing codes the way the phone does. Each INPUT is a text file holding one\n"
    "scanned text, or an image file whose QR codes are read. Chunks are collected and\n"
    "reassembled; the payload's fields are printed with the secret masked, or the message\n"
    "the phone shows (exit status 2).\n"
    "\n"
    "Options:\n"
    "  --known ID,...   provider ids the phone knows; the built-in and shipped ones when absent\n"
    "  --now TIME       the phone's clock: ISO 8601 or seconds since 1970; the clock when absent\n";

// For the command "pair" and the problem "--keep needs --png DIR" the text begins "tandrel pair:
// --keep needs --png DIR", followed by the synopsis on its own line and a last line that points to
// "tandrel pair --help". An empty command leaves out the name and its space in both places.
std::string usage(std::string_view command, std::string_view problem, std::string_view synopsis) {
    std::string text = "tandrel";
    if (!command.empty())
        text += " " + std::string(command);
    text += ": " + std::string(problem) + "\nUsage: " + std::string(synopsis) + "\nRun \"tandrel";
    if (!command.empty())
        text += " " + std::string(command);
    return text + " --help\" for details.";
}

bool isHelp(const std::string& word) {
    return word == "--help" || word == "-h";
}

// Walks the words after a command: options with a value ("--name VALUE" or "--name=VALUE")
// and positional words; "--" ends the options.
class Words {
public:
    using OptionHandler = std::function<std::optional<std::string>(const std::string& value)>;

    // Keeps a reference to the words, so the vector must outlive the object. `first` skips the
    // command and, for profile, the subcommand too. read() moves at_ forward and never back, so
    // one object serves for one walk.
    Words(const std::vector<std::string>& words, std::size_t first) : words_(words), at_(first) {}

    // The positional words, or the first problem as a text. `flags` take no value.
    std::variant<std::vector<std::string>, std::string>
    read(const std::map<std::string, OptionHandler>& options,
         const std::map<std::string, bool*>& flags = {}) {
        std::vector<std::string> positional;
        bool optionsEnded = false;
        while (at_ < words_.size()) {
            const std::string& word = words_[at_++];
            // A lone "-" and an empty word are positional, as is everything after "--". A file
            // name that starts with a dash can therefore be given after "--".
            if (optionsEnded || word.size() < 2 || word[0] != '-') {
                positional.push_back(word);
                continue;
            }
            if (word == "--") {
                optionsEnded = true;
                continue;
            }
            // Flags match on the whole word. "--keep=yes" misses here, is cut at the equals sign
            // below and is refused as the unknown option --keep.
            if (const auto flag = flags.find(word); flag != flags.end()) {
                *flag->second = true;
                continue;
            }
            // The first equals sign splits the word, so "--name=a=b" gives the value "a=b".
            // Without one, find() returns npos and substr() takes the whole word as the name.
            const std::size_t equals = word.find('=');
            const std::string name = word.substr(0, equals);
            const auto handler = options.find(name);
            if (handler == options.end())
                return "unknown option " + name;
            std::string value;
            if (equals != std::string::npos) {
                value = word.substr(equals + 1);
            } else if (at_ < words_.size()) {
                // The next word is the value whatever it looks like: in "--png --keep" the
                // directory is "--keep" and the flag stays unset.
                value = words_[at_++];
            } else {
                return "the option " + name + " needs a value";
            }
            // The handler checks and stores the value itself. An option given twice runs its
            // handler twice, so the later value replaces the earlier one.
            if (std::optional<std::string> problem = handler->second(value))
                return *problem;
        }
        return positional;
    }

private:
    const std::vector<std::string>& words_;
    std::size_t at_;
};

Words::OptionHandler timeOption(std::optional<quotrix::Timestamp>& target) {
    // The handler writes through a reference, so `target` has to outlive it; the parsers keep
    // their command in a local variable while read() runs.
    return [&target](const std::string& value) -> std::optional<std::string> {
        target = parseTime(value);
        if (!target)
            return "--now expects an ISO 8601 time such as 2026-12-16T09:30:00Z or seconds "
                   "since 1970, got \"" +
                   value + "\"";
        return std::nullopt;
    };
}

Words::OptionHandler textOption(std::optional<std::string>& target, std::string name) {
    // `name` is captured by value because the parameter is gone once this function returns, while
    // the handler is called later from Words::read().
    return [&target, name](const std::string& value) -> std::optional<std::string> {
        // "--png=" arrives here with an empty value and gets the same message as an option with no
        // word after it.
        if (value.empty())
            return "the option " + name + " needs a value";
        target = value;
        return std::nullopt;
    };
}

// Problems are reported one at a time, in this order: options, the account name, --keep without
// --png, then the number of IDs. Whether the ID belongs to a known account is not checked here.
Parsed parsePair(const std::vector<std::string>& words) {
    const char* synopsis = "tandrel pair ID [--name NAME] [--key-file FILE] [--png DIR [--keep]]";
    PairCommand command;
    auto read = Words(words, 1).read({{"--key-file", textOption(command.keyFile, "--key-file")},
                                      {"--png", textOption(command.pngDirectory, "--png")},
                                      {"--name", textOption(command.accountName, "--name")}},
                                     {{"--keep", &command.keepPNG}});
    if (auto* problem = std::get_if<std::string>(&read))
        return UsageError{usage("pair", *problem, synopsis)};
    constexpr auto nameLimit = static_cast<std::size_t>(quotrix::maxAccountNameLength);
    // The length is counted in graphemes, not bytes: ten two-byte letters count as 10, not 20.
    // Trimming serves only to refuse a blank name; an accepted one is stored as typed, with any
    // blanks around it.
    if (command.accountName &&
        (quotrix::UnicodeText::trimmed(*command.accountName).empty() ||
         !quotrix::UnicodeText::isValidUTF8(*command.accountName) ||
         quotrix::UnicodeText::graphemeCount(*command.accountName, nameLimit) > nameLimit))
        return UsageError{usage("pair", "--name expects a name of 1 to 64 characters", synopsis)};
    // Tested once all words are read, so --keep may stand before or after --png.
    if (command.keepPNG && !command.pngDirectory)
        return UsageError{usage("pair", "--keep needs --png DIR", synopsis)};
    // The problem case has returned by now, so the variant holds the positional words and std::get
    // cannot throw.
    const auto& positional = std::get<std::vector<std::string>>(read);
    if (positional.size() != 1)
        return UsageError{usage("pair",
                                positional.empty()
                                    ? "expected one account ID (claude-code, codex or an "
                                      "API-key profile id)"
                                    : "expected one account ID, got " +
                                          std::to_string(positional.size()) + " words",
                                synopsis)};
    command.id = positional.front();
    return command;
}

Parsed parseProfile(const std::vector<std::string>& words) {
    const char* synopsis = "tandrel profile check FILE [--reply FILE] [--now TIME]";
    // The subcommand has to follow profile directly, so an option placed before it is refused. The
    // size test comes first because words[1] exists only with two words or more.
    if (words.size() < 2 || words[1] != "check")
        return UsageError{usage("profile",
                                words.size() < 2
                                    ? "expected the subcommand check"
                                    : "expected the subcommand check, got \"" + words[1] + "\"",
                                synopsis)};
    ProfileCheckCommand command;
    auto read = Words(words, 2).read({{"--reply", textOption(command.replyFile, "--reply")},
                                      {"--now", timeOption(command.now)}});
    // Naming "profile check" makes the message advise "tandrel profile check --help", which
    // parse() answers with the profile help because it looks for --help in any later word before
    // "--".
    if (auto* problem = std::get_if<std::string>(&read))
        return UsageError{usage("profile check", *problem, synopsis)};
    const auto& positional = std::get<std::vector<std::string>>(read);
    if (positional.size() != 1)
        return UsageError{usage("profile check",
                                positional.empty() ? "expected one profile FILE"
                                                   : "expected one profile FILE, got " +
                                                         std::to_string(positional.size()),
                                synopsis)};
    command.file = positional.front();
    return command;
}

Parsed parseDecode(const std::vector<std::string>& words) {
    const char* synopsis = "tandrel decode [--known ID,...] [--now TIME] INPUT...";
    DecodeCommand command;
    auto known = [&command](const std::string& value) -> std::optional<std::string> {
        std::set<std::string> ids;
        std::size_t start = 0;
        // For "a,,b" `start` goes 0, 2, 3, 5: a is inserted, the empty piece is skipped, b is
        // inserted and the loop ends. min() turns npos into the size; left as npos, comma + 1
        // would wrap to 0 and the loop would start over for ever.
        while (start <= value.size()) {
            const std::size_t comma = std::min(value.find(',', start), value.size());
            if (comma > start)
                ids.insert(value.substr(start, comma - start));
            start = comma + 1;
        }
        // A value such as "," holds no id and is refused, so a --known that is accepted names at
        // least one provider.
        if (ids.empty())
            return "--known expects provider ids separated by commas";
        // The set is replaced, not extended: with --known given twice, only the ids of the last
        // one count.
        command.known = std::move(ids);
        return std::nullopt;
    };
    auto read = Words(words, 1).read({{"--known", known}, {"--now", timeOption(command.now)}});
    if (auto* problem = std::get_if<std::string>(&read))
        return UsageError{usage("decode", *problem, synopsis)};
    command.inputs = std::get<std::vector<std::string>>(read);
    if (command.inputs.empty())
        return UsageError{usage("decode", "expected at least one INPUT file", synopsis)};
    return command;
}

} // namespace

Parsed parse(const std::vector<std::string>& arguments, std::string_view version) {
    if (arguments.empty())
        return OpenWindow{};
    const std::string& command = arguments.front();
    bool wantsHelp = false;
    // A help request wins over mistakes in the other words, so "pair --bad --help" shows the help.
    // The scan stops at "--", after which "-h" is an ordinary positional word.
    for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i)
        wantsHelp = wantsHelp || isHelp(arguments[i]);
    if (isHelp(command))
        return ShowText{mainHelp};
    if (command == "--version")
        return ShowText{"tandrel " + std::string(version) + "\n"};
    if (command == "list") {
        if (wantsHelp)
            return ShowText{listHelp};
        // list does not go through Words: --json has to be the only word after it, and giving it
        // twice leads to the error below.
        if (arguments.size() == 2 && arguments[1] == "--json")
            return ListCommand{.json = true};
        if (arguments.size() > 1)
            return UsageError{
                usage("list", "expected no arguments but --json", "tandrel list [--json]")};
        return ListCommand{};
    }
    if (command == "recover") {
        if (wantsHelp)
            return ShowText{recoverHelp};
        if (arguments.size() > 1)
            return UsageError{usage("recover", "expected no arguments", "tandrel recover")};
        return RecoverCommand{};
    }
    if (command == "pair")
        return wantsHelp ? Parsed{ShowText{pairHelp}} : parsePair(arguments);
    if (command == "profile")
        return wantsHelp ? Parsed{ShowText{profileHelp}} : parseProfile(arguments);
    if (command == "decode")
        return wantsHelp ? Parsed{ShowText{decodeHelp}} : parseDecode(arguments);
    // The command is passed empty because the word is not one that has a help text, so the advice
    // is plain "tandrel --help".
    return UsageError{usage({},
                            "unknown command \"" + command +
                                "\"; expected list, pair, profile check, decode, recover, "
                                "--help or --version",
                            "tandrel [list | pair ID | profile check FILE | decode INPUT...]")};
}

std::optional<quotrix::Timestamp> parseTime(std::string_view text) {
    // ISO 8601 is tried first, since such a time begins with a digit as well and would pass the
    // test for a number of seconds.
    if (std::optional<quotrix::Timestamp> instant = quotrix::ContractTime::parseLenient(text))
        return instant;
    // The digit test keeps out signs, leading blanks and words such as "inf" and "nan", so a
    // negative number of seconds is not accepted.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    const std::optional<double> seconds = quotrix::parseCNumber(text);
    // A number may begin with a digit and still exceed the range of a double, as 1e999 does; an
    // infinite result is refused so that it never becomes a Timestamp.
    if (!seconds || !std::isfinite(*seconds))
        return std::nullopt;
    return quotrix::timestampFromSecondsSince1970(*seconds);
}

} // namespace tandrel::CommandLine
