#pragma once

#include <curl/curl.h>
#include <memory>

// Owners of what libcurl hands out, each released by the function libcurl names for it.
namespace quotrix::Curl {

template <auto release> struct Release {
    template <typename T> void operator()(T* owned) const { release(owned); }
};

using Easy = std::unique_ptr<CURL, Release<curl_easy_cleanup>>;
using Multi = std::unique_ptr<CURLM, Release<curl_multi_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, Release<curl_slist_free_all>>;
using URLHandle = std::unique_ptr<CURLU, Release<curl_url_cleanup>>;
using Text = std::unique_ptr<char, Release<curl_free>>;

} // namespace quotrix::Curl
