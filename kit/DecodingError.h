#pragma once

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
template <typename T> class Decoded {
public:
    Decoded(T value) : state_(std::move(value)) {}
    Decoded(DecodingError error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

    const DecodingError& error() const {
        assert(!ok());
        return std::get<1>(state_);
    }

private:
    std::variant<T, DecodingError> state_;
};

} // namespace quotrix
