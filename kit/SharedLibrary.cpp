#include "kit/SharedLibrary.h"

#include <dlfcn.h>

namespace quotrix {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error_ = "cannot load " + soname_ + ": " + (reason != nullptr ? reason : "unknown reason");
    }
}

void* SharedLibrary::lookUp(const char* name) {
    void* found = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
    if (found == nullptr && error_.empty())
        error_ = soname_ + " lacks " + name;
    return found;
}

} // namespace quotrix
