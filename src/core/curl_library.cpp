// libcurl, loaded on the first call instead of when the program starts. Linked in, libcurl and the
// libraries it needs (TLS, LDAP, SSH, ...) are loaded and relocated before main in every process, about
// 25 ms of the desktop program's start on the way to its window, though the first HTTPS request comes
// long after. These are the entry points the HTTPS client uses, each passed to the library's own.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

struct Library {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

template <typename F>
bool find(void* handle, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(handle, name));
    return function != nullptr;
}

// Null when the library or one of its entry points is missing: then no transfer starts, and each
// call answers as libcurl does when it cannot start one.
const Library* library() {
    static Library loaded;
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        ok = handle && find(handle, "curl_global_init", loaded.global_init) &&
             find(handle, "curl_easy_init", loaded.easy_init) && find(handle, "curl_easy_setopt", loaded.easy_setopt) &&
             find(handle, "curl_easy_perform", loaded.easy_perform) &&
             find(handle, "curl_easy_cleanup", loaded.easy_cleanup) &&
             find(handle, "curl_easy_strerror", loaded.easy_strerror) &&
             find(handle, "curl_slist_append", loaded.slist_append) &&
             find(handle, "curl_slist_free_all", loaded.slist_free_all);
    });
    return ok ? &loaded : nullptr;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const Library* curl = library();
    return curl ? curl->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    const Library* curl = library();
    return curl ? curl->easy_init() : nullptr;
}

// The value's type follows from the option's number range, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const Library* curl = library();
    if (!curl) return CURLE_FAILED_INIT;
    va_list args;
    // The signature is libcurl's own, so the last named parameter is its enum; clang warns of any
    // enum there, and the enum's values all fit the int it is passed as.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
    va_start(args, option);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) rc = curl->easy_setopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT) rc = curl->easy_setopt(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T) rc = curl->easy_setopt(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB) rc = curl->easy_setopt(handle, option, va_arg(args, curl_off_t));
    else rc = curl->easy_setopt(handle, option, va_arg(args, void*));
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
    const Library* curl = library();
    return curl ? curl->easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
    if (const Library* curl = library()) curl->easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
    const Library* curl = library();
    return curl ? curl->easy_strerror(code) : "libcurl yüklenemedi";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const Library* curl = library();
    return curl ? curl->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const Library* curl = library()) curl->slist_free_all(list);
}

}  // extern "C"
