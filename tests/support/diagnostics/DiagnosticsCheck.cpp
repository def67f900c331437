// The test suite's last test: fails when any recorded diagnostic line contains any secret a test
// registered. Usage: diagnostics_check <record folder>. Offending lines are shown with the
// secret masked.
#include "tests/support/Secrets.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tandrel::test::unescapeRecord;

namespace {

// Serves for registered secrets and diagnostic lines alike. The file name and the line number,
// counted from 1, let a report say where a text came from.
struct Record {
    std::string file;
    std::size_t number = 0;
    std::string text;
};

// Gathers the lines of each file named prefix, dash, anything, ".txt": with "lines" as prefix,
// "lines-412.txt" is read and "secrets-412.txt" is passed over. A folder that doesn't exist gives
// an empty list, not an error. Each line goes through unescapeRecord, so comparisons work on the
// unescaped text.
std::vector<Record> readRecords(const fs::path& folder, const std::string& prefix) {
    std::vector<Record> records;
    if (!fs::is_directory(folder))
        return records;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix + "-") || !name.ends_with(".txt"))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        for (std::size_t number = 1; std::getline(in, line); ++number)
            records.push_back({name, number, unescapeRecord(line)});
    }
    return records;
}

std::string masked(std::string line, const std::string& secret) {
    for (std::size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at))
        line.replace(at, secret.size(), "<secret>");
    return line;
}

} // namespace

// Exits with 2 on wrong usage, 1 when something leaked and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: diagnostics_check <record folder>\n";
        return 2;
    }
    const fs::path folder = argv[1];
    // Every test process registers its secrets afresh; check each distinct one once.
    std::vector<Record> secrets;
    std::set<std::string> seen;
    // A secret found in several files keeps the file read first, and directory order is
    // unspecified. The set takes its own copy of the text, so the record can still be moved
    // afterwards.
    for (Record& secret : readRecords(folder, "secrets"))
        if (seen.insert(secret.text).second)
            secrets.push_back(std::move(secret));
    const std::vector<Record> lines = readRecords(folder, "lines");

    std::size_t leaks = 0;
    for (const Record& line : lines) {
        for (const Record& secret : secrets) {
            if (secret.text.size() < tandrel::test::shortestCheckedSecret ||
                line.text.find(secret.text) == std::string::npos)
                continue;
            // Counts pairs of line and secret: one line holding two different secrets adds 2 and
            // is printed twice.
            ++leaks;
            std::cout << "LEAK: " << line.file << " line " << line.number
                      << " carries a secret registered in " << secret.file << ": "
                      << masked(line.text, secret.text) << "\n";
        }
    }
    std::cout << "checked " << lines.size() << " diagnostic lines against " << secrets.size()
              << " distinct registered secrets: "
              << (leaks == 0 ? "no secret found" : "SECRETS FOUND") << "\n";
    return leaks == 0 ? 0 : 1;
}
