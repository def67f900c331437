#pragma once

#include <cassert>
#include <ostream>
#include <utility>
#include <variant>

namespace quotrix {

// The outcome of an operation that reads outside input: a value, or the reason there is none.
// `T` and `E` must be different types.
template <typename T, typename E> class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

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

    const E& error() const {
        assert(!ok());
        return std::get<1>(state_);
    }

    friend bool operator==(const Result&, const Result&) = default;

private:
    std::variant<T, E> state_;
};

// Test and log output of either side; needs `<<` for both `T` and `E`.
template <typename T, typename E>
std::ostream& operator<<(std::ostream& out, const Result<T, E>& result) {
    if (result.ok())
        return out << result.value();
    return out << result.error();
}

} // namespace quotrix
