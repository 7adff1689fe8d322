#pragma once
// libcurl, loaded with the dynamic loader the first time a request is sent
// (or a reference resolved against a URL): it brings some thirty libraries
// with it, which a program or command that sends nothing then never loads.
// Only this layer's own sources include it.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

namespace platform::curl {

struct Api {
    decltype(&::curl_global_init) globalInit;
    decltype(&::curl_easy_init) easyInit;
    decltype(&::curl_easy_setopt) easySetopt;
    decltype(&::curl_multi_init) multiInit;
    decltype(&::curl_multi_add_handle) multiAddHandle;
    decltype(&::curl_multi_perform) multiPerform;
    decltype(&::curl_multi_poll) multiPoll;
    decltype(&::curl_multi_info_read) multiInfoRead;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle;
    decltype(&::curl_multi_cleanup) multiCleanup;
    decltype(&::curl_easy_cleanup) easyCleanup;
    decltype(&::curl_easy_getinfo) easyGetinfo;
    decltype(&::curl_easy_strerror) easyStrerror;
    decltype(&::curl_slist_append) slistAppend;
    decltype(&::curl_slist_free_all) slistFreeAll;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) urlCleanup;
    decltype(&::curl_url_set) urlSet;
    decltype(&::curl_url_get) urlGet;
    decltype(&::curl_free) free;
};

// The library's entry points, loaded once (and libcurl's global set-up done
// once). Throws NetError when the library can't be loaded.
const Api& api();

}  // namespace platform::curl
