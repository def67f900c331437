#include "kit/CurlLibrary.h"

#include <dlfcn.h>
#include <optional>

namespace quotrix::Curl {
namespace {

// The soname every libcurl 7 and 8 carries; the package depends on the library that provides it.
constexpr const char* soname = "libcurl.so.4";

struct Loaded {
    std::optional<Library> library;
    std::string error;
};

template <typename Function> bool bind(void* handle, const char* name, Function& target) {
    target = reinterpret_cast<Function>(dlsym(handle, name));
    return target != nullptr;
}

Loaded load() {
    // Never closed: handles and callbacks of the library live until the process exits.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return {std::nullopt, std::string("cannot load ") + soname + ": " +
                                  (reason != nullptr ? reason : "unknown reason")};
    }
    Library api{};
#define TANDREL_CURL_BIND(name)                                                                    \
    if (!bind(handle, "curl_" #name, api.name))                                                    \
        return {std::nullopt, std::string(soname) + " lacks curl_" #name};
    TANDREL_CURL_BIND(easy_init)
    TANDREL_CURL_BIND(easy_cleanup)
    TANDREL_CURL_BIND(easy_setopt)
    TANDREL_CURL_BIND(easy_getinfo)
    TANDREL_CURL_BIND(multi_init)
    TANDREL_CURL_BIND(multi_cleanup)
    TANDREL_CURL_BIND(multi_add_handle)
    TANDREL_CURL_BIND(multi_remove_handle)
    TANDREL_CURL_BIND(multi_perform)
    TANDREL_CURL_BIND(multi_poll)
    TANDREL_CURL_BIND(multi_wakeup)
    TANDREL_CURL_BIND(multi_info_read)
    TANDREL_CURL_BIND(slist_append)
    TANDREL_CURL_BIND(slist_free_all)
    TANDREL_CURL_BIND(url)
    TANDREL_CURL_BIND(url_cleanup)
    TANDREL_CURL_BIND(url_set)
    TANDREL_CURL_BIND(url_get)
    TANDREL_CURL_BIND(free)
#undef TANDREL_CURL_BIND
    decltype(&curl_global_init) globalInit = nullptr;
    if (!bind(handle, "curl_global_init", globalInit) ||
        globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return {std::nullopt, std::string(soname) + " does not initialise"};
    return {api, {}};
}

const Loaded& loaded() {
    static const Loaded once = load();
    return once;
}

} // namespace

const Library* library() {
    const Loaded& state = loaded();
    return state.library ? &*state.library : nullptr;
}

const std::string& loadError() {
    return loaded().error;
}

} // namespace quotrix::Curl
