#pragma once

#include <curl/curl.h>
#include <string>

// libcurl, loaded on the first request or URL that needs it rather than when the program starts:
// it brings some thirty libraries of its own that the window's first frame must not wait for.
// The table holds the few functions this library calls, each named as libcurl names it without
// the "curl_" prefix and typed as the installed header declares it.
namespace quotrix::Curl {

struct Library {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_free) free;
};

// The library, loaded and globally initialised once (thread-safely); null when it cannot be
// loaded, and then `loadError` says why.
const Library* library();
const std::string& loadError();

} // namespace quotrix::Curl
