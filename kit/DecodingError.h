#pragma once

#include "kit/Result.h"

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace quotrix {

// Why a JSON document could not be decoded into one of the library's records. Decoders stop
// at the first problem; `codingPath` names where it was found ("quotas[0].limit", "" for the
// document itself).
struct DecodingError {
    enum class Kind {
        keyNotFound,   // a required key is missing
        typeMismatch,  // a value has the wrong JSON type
        dataCorrupted, // the value has the right type but is not acceptable
    };

    Kind kind = Kind::dataCorrupted;
    std::string codingPath;
    std::string message;

    friend bool operator==(const DecodingError&, const DecodingError&) = default;
};

// "key not found at quotas[0].limit: No value associated with key \"limit\"."; the message is
// the decoder's own, the path is left out for the document itself.
inline std::string describe(const DecodingError& error) {
    std::string text = error.kind == DecodingError::Kind::keyNotFound    ? "key not found"
                       : error.kind == DecodingError::Kind::typeMismatch ? "type mismatch"
                                                                         : "data corrupted";
    if (!error.codingPath.empty())
        text += " at " + error.codingPath;
    return text + ": " + error.message;
}

// The outcome of a decoder: the decoded value or the first decoding error.
template <typename T> using Decoded = Result<T, DecodingError>;

} // namespace quotrix
