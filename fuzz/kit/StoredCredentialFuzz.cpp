// Stored credentials read from stored text, and the request headers they make. Input: one
// profile header line "Name: value", then the stored text. Properties: what `storedText` writes
// reads back equal (the OAuth expiry within rounding far outside real dates, since it is stored
// against another epoch); observed headers and a named header reach the request as stored.
#include "fuzz/FuzzSupport.h"
#include "kit/StoredCredential.h"

#include <cmath>

using namespace quotrix;
using tandrel::fuzz::require;

namespace {

bool sameExpiry(const std::optional<Timestamp>& a, const std::optional<Timestamp>& b) {
    if (!a || !b)
        return a == b;
    const double x = secondsSince1970(*a);
    const double y = secondsSince1970(*b);
    // Between these bounds the epoch shift is exact in a double (Sterbenz), so times read back
    // exactly; far outside them only to rounding.
    if (x >= storedTimeEpochSince1970 / 2 && x <= storedTimeEpochSince1970 * 2)
        return x == y;
    return std::fabs(x - y) <= 1e-9 * std::fmax(std::fabs(x), storedTimeEpochSince1970);
}

bool sameCredential(StoredCredential a, StoredCredential b) {
    if (!a.oauth || !b.oauth)
        return a == b;
    if (!sameExpiry(a.oauth->expiresAt, b.oauth->expiresAt))
        return false;
    a.oauth->expiresAt.reset();
    b.oauth->expiresAt.reset();
    return a == b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [headerLine, storedText] = tandrel::fuzz::firstLine(tandrel::fuzz::text(data, size));

    const StoredCredential credential = StoredCredential::fromStoredText(storedText);
    const StoredCredential reread = StoredCredential::fromStoredText(credential.storedText());
    require(sameCredential(reread, credential), "stored text reads back equal");

    HeaderMap profileHeaders = {{"Authorization", "Bearer {{credential}}"},
                                {"Accept", "application/json"}};
    if (const std::size_t colon = headerLine.find(':'); colon != std::string_view::npos)
        profileHeaders[std::string(headerLine.substr(0, colon))] =
            std::string(headerLine.substr(colon + 1));
    const HeaderMap request = credential.requestHeaders(profileHeaders);
    if (credential.observedHeaders && !credential.observedHeaders->empty()) {
        for (const auto& [name, value] : *credential.observedHeaders)
            require(request.at(name) == value, "observed headers are sent as observed");
    } else if (credential.header && !credential.header->empty()) {
        require(request.at(*credential.header) == credential.resolvedValue(),
                "the named header carries the resolved value");
    } else {
        require(request.size() == profileHeaders.size(), "profile headers are all sent");
    }
    return 0;
}
