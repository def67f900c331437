// JSON parsing, path evaluation and sums. Input: a path line, then the JSON document.
// Property: a parsed document written compactly parses back to an equal value, and writing
// that value again gives the same text.
#include "fuzz/FuzzSupport.h"
#include "kit/JSONPath.h"
#include "kit/JSONText.h"
#include "kit/JSONValue.h"

#include <cmath>

using namespace quotrix;
using tandrel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [path, document] = tandrel::fuzz::firstLine(tandrel::fuzz::text(data, size));

    (void)JSONValue(std::string(path)).numberValue();
    const Decoded<JSONValue> parsed = JSONValue::parse(document);
    if (!parsed)
        return 0;
    const JSONValue& root = *parsed;

    if (const std::optional<JSONValue> selected = ProfileExecutor::evaluate(path, root)) {
        (void)selected->numberValue();
        (void)selected->stringValue();
    }
    (void)ProfileExecutor::sum(path, root);

    const auto written = compactJSONText(root);
    require(written.ok(), "a parsed document can be written");
    const Decoded<JSONValue> reparsed = JSONValue::parse(*written);
    require(reparsed.ok(), "written text parses");
    require(*reparsed == root, "written text parses to an equal value");
    const auto rewritten = compactJSONText(*reparsed);
    require(rewritten.ok() && *rewritten == *written, "writing is stable");
    return 0;
}
