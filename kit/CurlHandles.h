#pragma once

#include "kit/CurlLibrary.h"

#include <memory>

// Owners of what libcurl hands out, each released by the function libcurl names for it. A handle
// exists only once the library has loaded, so the releases find it loaded.
namespace quotrix::Curl {

template <auto Library::* release> struct Release {
    template <typename T> void operator()(T* owned) const { (library()->*release)(owned); }
};

using Easy = std::unique_ptr<CURL, Release<&Library::easy_cleanup>>;
using Multi = std::unique_ptr<CURLM, Release<&Library::multi_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, Release<&Library::slist_free_all>>;
using URLHandle = std::unique_ptr<CURLU, Release<&Library::url_cleanup>>;
using Text = std::unique_ptr<char, Release<&Library::free>>;

} // namespace quotrix::Curl
