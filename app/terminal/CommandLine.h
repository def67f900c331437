#pragma once

#include "kit/Timestamp.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The arguments of the `tandrel` executable: none opens the window, a subcommand works in the
// terminal. Parsing only reads the words; nothing here touches a file or a display.
namespace tandrel::CommandLine {

// Exit statuses of the terminal commands (the BSD sysexits values where one fits).
inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;       // an attempt or a write failed
inline constexpr int exitRejected = 2;      // a profile, reply or code was not accepted
inline constexpr int exitUsage = 64;        // the arguments were not what the command expects
inline constexpr int exitNoInput = 66;      // an input file could not be read
inline constexpr int exitNotInstalled = 69; // the tool of the account to pair is not installed
inline constexpr int exitInterrupted = 130;

struct OpenWindow {};

struct ListCommand {
    bool json = false; // one JSON object per account instead of aligned columns
};

// Puts back this computer's Claude Code session that an interrupted pairing left saved.
struct RecoverCommand {};

struct PairCommand {
    std::string id; // "claude-code", "codex" or an API-key profile's id
    std::optional<std::string> keyFile;
    std::optional<std::string> pngDirectory;
    bool keepPNG = false; // --keep: the PNG files stay after the codes are done or expire
    std::optional<std::string> accountName; // --name: what the phone calls the account
};

struct ProfileCheckCommand {
    std::string file;
    std::optional<std::string> replyFile;
    std::optional<quotrix::Timestamp> now;
};

struct DecodeCommand {
    std::optional<std::set<std::string>> known;
    std::optional<quotrix::Timestamp> now;
    std::vector<std::string> inputs;
};

// Text to print on standard output, then exit 0 (`--help`, `--version`).
struct ShowText {
    std::string text;
};

// What was wrong and what was expected; printed on standard error, then exit 64.
struct UsageError {
    std::string message;
};

using Parsed = std::variant<OpenWindow, ListCommand, RecoverCommand, PairCommand,
                            ProfileCheckCommand, DecodeCommand, ShowText, UsageError>;

// `arguments` without the program name.
Parsed parse(const std::vector<std::string>& arguments, std::string_view version);

// An ISO 8601 date-time ("2026-12-16T09:30:00Z", offsets and fractions allowed) or a number of
// seconds since 1970.
std::optional<quotrix::Timestamp> parseTime(std::string_view text);

} // namespace tandrel::CommandLine
