/*
 * Opens libcurl at run time and fills a table with its functions, which the HTTP client calls
 * through. The first call to api() opens the library, looks up each function, runs the global
 * set-up and keeps the table; later calls return that same table.
 */
#include "platform/net/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/net/HttpClient.h"

namespace platform::curl {

namespace {
constexpr const char* libraryName = "libcurl.so.4";

// The function type is deduced from the table field passed in, so the cast takes its signature
// from curl's own header.
template <class Function>
void resolve(void* handle, const char* name, Function& into) {
    into = reinterpret_cast<Function>(::dlsym(handle, name));
    // A libcurl without curl_multi_poll, say, is refused here by name instead of crashing on a
    // null pointer mid-request.
    if (!into) throw NetError(UrlErrorCode::unknown, std::string("Can't use ") + libraryName + ": it lacks " + name);
}

Api load() {
    // RTLD_LOCAL keeps libcurl's symbols from resolving those of libraries loaded later. The
    // handle stays open because the table points into the library.
    void* handle = ::dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Read once into a variable, since dlerror clears its message when called.
        const char* why = ::dlerror();
        throw NetError(UrlErrorCode::unknown,
                       std::string("Can't load ") + libraryName + " (" + (why ? why : "unknown reason") +
                           "); install libcurl 4");
    }
    Api api{};
    resolve(handle, "curl_global_init", api.globalInit);
    resolve(handle, "curl_easy_init", api.easyInit);
    resolve(handle, "curl_easy_setopt", api.easySetopt);
    resolve(handle, "curl_multi_init", api.multiInit);
    resolve(handle, "curl_multi_add_handle", api.multiAddHandle);
    resolve(handle, "curl_multi_perform", api.multiPerform);
    resolve(handle, "curl_multi_poll", api.multiPoll);
    resolve(handle, "curl_multi_info_read", api.multiInfoRead);
    resolve(handle, "curl_multi_remove_handle", api.multiRemoveHandle);
    resolve(handle, "curl_multi_cleanup", api.multiCleanup);
    resolve(handle, "curl_easy_cleanup", api.easyCleanup);
    resolve(handle, "curl_easy_getinfo", api.easyGetinfo);
    resolve(handle, "curl_easy_strerror", api.easyStrerror);
    resolve(handle, "curl_slist_append", api.slistAppend);
    resolve(handle, "curl_slist_free_all", api.slistFreeAll);
    resolve(handle, "curl_url", api.url);
    resolve(handle, "curl_url_cleanup", api.urlCleanup);
    resolve(handle, "curl_url_set", api.urlSet);
    resolve(handle, "curl_url_get", api.urlGet);
    resolve(handle, "curl_free", api.free);
    // Before any other call, once for the process (not thread-safe in libcurl).
    api.globalInit(CURL_GLOBAL_DEFAULT);
    return api;
}
}  // namespace

const Api& api() {
    // A failed load is tried again on the next use, and reported each time.
    static std::mutex mutex;
    static std::optional<Api> loaded;
    // Held during the load, so threads racing to the first use share one set-up.
    std::lock_guard lock(mutex);
    if (!loaded) loaded = load();
    // Usable after the lock is released, as a stored table is never replaced.
    return *loaded;
}

}  // namespace platform::curl
