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

// The outcome of a decoder: the decoded value or the first decoding error.
template <typename T> using Decoded = Result<T, DecodingError>;

} // namespace quotrix
