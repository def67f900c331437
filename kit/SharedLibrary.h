#pragma once

#include <string>

// A C library opened by its soname when first needed instead of linked, so that a program does
// not pay for loading it (and everything it brings) before it is used.
namespace quotrix {

class SharedLibrary {
public:
    // Opens the library, never to close it: what it hands out may live until the process exits.
    explicit SharedLibrary(const char* soname);

    // Why it did not open, or the first function it lacks; empty while all is well.
    const std::string& error() const { return error_; }

    // Sets `target` to the function named `name`; false (and `error` set) when there is none,
    // as always when the library did not open.
    template <typename Function> bool bind(const char* name, Function& target) {
        target = reinterpret_cast<Function>(lookUp(name));
        return target != nullptr;
    }

private:
    void* lookUp(const char* name);

    std::string soname_;
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace quotrix
