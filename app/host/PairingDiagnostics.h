#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The one diagnostic log of pairing attempts. Every line reads "[<identifier>] [<code>] <message>"
// and goes to the system log (syslog, collected by journald) under the application id, plus to
// a replaceable line sink that tests read. When the environment names a file in
// `copyFileVariable` at the first line, every line is also appended to that file (created 0600),
// one per file line with backslash, line feed and carriage return escaped as \\, \n and \r:
// a copy of the log for machines where the system log is out of reach. Lines carry codes,
// states, exit statuses and command names only, never credential material. Safe to use from
// any thread; logging never fails.
namespace tandrel::PairingDiagnostics {

// Reverse-DNS id the system log files these lines under; category "Pairing".
inline constexpr std::string_view applicationID = "com.quotrix.Tandrel";
inline constexpr std::string_view category = "Pairing";
// Environment variable naming the file that receives a copy of every line.
inline constexpr const char* copyFileVariable = "TANDREL_DIAGNOSTICS_FILE";
// Identifier of the low-level store-update failure line, which belongs to no attempt.
inline constexpr std::string_view systemIdentifier = "SYSTEM";

// Receives every complete line (without a trailing line break), on the logging thread.
using LineSink = std::function<void(const std::string& line)>;

// Writes one line "[identifier] [code] message".
void log(std::string_view identifier, std::string_view code, std::string_view message);

// A fresh attempt identifier: 8 uppercase hexadecimal digits, the start of a random UUID.
std::string newAttemptID();

// The exact text of one line.
std::string formatLine(std::string_view identifier, std::string_view code,
                       std::string_view message);

// How one line is written to the copy file: backslash, line feed and carriage return escaped.
// Inline, so that readers of the file need not link the diagnostics.
inline std::string copyFileRecord(std::string_view line) {
    std::string record;
    record.reserve(line.size());
    for (char c : line) {
        if (c == '\\')
            record += "\\\\";
        else if (c == '\n')
            record += "\\n";
        else if (c == '\r')
            record += "\\r";
        else
            record += c;
    }
    return record;
}

// Appends `record` to the copy file at `path` in one write, creating it 0600. The file is
// opened without following a symbolic link and used only when it is a regular file of this
// user that nobody else may read or write; otherwise nothing is written and the reason returned.
std::optional<std::string> appendToCopyFile(const std::string& path, std::string_view record);

// Installs `sink` to receive every later line in addition to the system log; an empty sink
// removes it. Returns the sink it replaces.
LineSink replaceSink(LineSink sink);

} // namespace tandrel::PairingDiagnostics
