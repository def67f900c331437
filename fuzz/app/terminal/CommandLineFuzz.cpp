// The terminal command line. Input: the words, separated by line feeds. Properties: parsing
// never fails other than as a usage error with a message; a parsed command keeps its words as
// given (an account id, files, a PNG folder); --keep comes only with --png; a time given with
// --now is a finite instant.
#include "app/terminal/CommandLine.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>

using namespace tandrel::CommandLine;
using tandrel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words;
    std::string_view rest = tandrel::fuzz::text(data, size);
    while (!rest.empty()) {
        const auto [word, after] = tandrel::fuzz::firstLine(rest);
        words.emplace_back(word);
        rest = after;
    }
    const Parsed parsed = parse(words, "1.0");
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        require(!error->message.empty(), "a usage error says what was wrong");
    } else if (const auto* pair = std::get_if<PairCommand>(&parsed)) {
        require(!words.empty() && words.front() == "pair", "pair comes from the pair word");
        require(!pair->keepPNG || pair->pngDirectory, "--keep only with --png");
        require(!pair->pngDirectory || !pair->pngDirectory->empty(), "a PNG folder is named");
    } else if (const auto* check = std::get_if<ProfileCheckCommand>(&parsed)) {
        require(!check->file.empty() || words.size() > 2, "a profile file is named");
        if (check->now)
            require(std::isfinite(quotrix::secondsSince1970(*check->now)), "times are finite");
    } else if (const auto* decode = std::get_if<DecodeCommand>(&parsed)) {
        require(!decode->inputs.empty(), "decode has inputs");
        require(!decode->known || !decode->known->empty(), "--known names ids");
    } else if (std::holds_alternative<OpenWindow>(parsed)) {
        require(words.empty(), "only no words opens the window");
    }
    for (const std::string& word : words)
        (void)parseTime(word);
    return 0;
}
