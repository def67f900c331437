/*
 * Loads libcurl at run time, fills a table with its functions and initialises it. library and
 * loadError share one stored outcome, so whichever is called first does the loading. A failure is
 * stored too, and later calls report it again without another try.
 */
#include "kit/CurlLibrary.h"

#include "kit/SharedLibrary.h"

#include <optional>

namespace quotrix::Curl {
namespace {

// Holds either a library and an empty error, or no library and the reason.
struct Loaded {
    std::optional<Library> library;
    std::string error;
};

Loaded load() {
    // The soname every libcurl 7 and 8 carries; the package depends on the library holding it.
    SharedLibrary shared("libcurl.so.4");
    Library api{};
    // Kept out of the table because it is called only here.
    decltype(&curl_global_init) globalInit = nullptr;
    // The chain stops at the first function that does not bind, and one miss rejects the whole
    // table, so callers need not test single entries.
    const bool bound =
        shared.bind("curl_easy_init", api.easy_init) &&
        shared.bind("curl_easy_cleanup", api.easy_cleanup) &&
        shared.bind("curl_easy_setopt", api.easy_setopt) &&
        shared.bind("curl_easy_getinfo", api.easy_getinfo) &&
        shared.bind("curl_multi_init", api.multi_init) &&
        shared.bind("curl_multi_cleanup", api.multi_cleanup) &&
        shared.bind("curl_multi_add_handle", api.multi_add_handle) &&
        shared.bind("curl_multi_remove_handle", api.multi_remove_handle) &&
        shared.bind("curl_multi_perform", api.multi_perform) &&
        shared.bind("curl_multi_poll", api.multi_poll) &&
        shared.bind("curl_multi_wakeup", api.multi_wakeup) &&
        shared.bind("curl_multi_info_read", api.multi_info_read) &&
        shared.bind("curl_slist_append", api.slist_append) &&
        shared.bind("curl_slist_free_all", api.slist_free_all) &&
        shared.bind("curl_url", api.url) && shared.bind("curl_url_cleanup", api.url_cleanup) &&
        shared.bind("curl_url_set", api.url_set) && shared.bind("curl_url_get", api.url_get) &&
        shared.bind("curl_free", api.free) && shared.bind("curl_global_init", globalInit);
    if (!bound)
        return {std::nullopt, shared.error()};
    // Runs before the table is handed out, so no handle can be created ahead of global
    // initialisation.
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return {std::nullopt, "libcurl.so.4 does not initialise"};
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
