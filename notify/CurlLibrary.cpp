/*
 * Loads libcurl with dlopen and fills a table with the addresses of the functions the program
 * calls. Whichever public function is called first triggers the load, and later calls from any
 * thread share its stored result. loadCurl reports a failure, while curl hands out the table
 * unchecked, so loadCurl has to succeed first.
 */
#include "notify/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace wardkeep {

namespace {

// The soname Debian's libcurl4 packages (OpenSSL and GnuTLS builds alike) install.
constexpr char SoName[] = "libcurl.so.4";

struct Loaded
{
    CurlLibrary library{};
    bool ok = false;
    QString why;
};

Loaded load()
{
    Loaded loaded;
    // RTLD_NOW makes an unresolved function fail here, where it can be reported, not in the middle
    // of a transfer.
    void* handle = ::dlopen(SoName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loaded.why = QString::fromLocal8Bit(::dlerror());
        return loaded;
    }
    bool complete = true;
    const auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
        // A missing name does not stop the binding: with two missing, why names the later one.
        if (!slot) {
            complete = false;
            loaded.why =
                QStringLiteral("%1 has no %2").arg(QString::fromLatin1(SoName), QString::fromLatin1(name));
        }
    };
    CurlLibrary& l = loaded.library;
    bind(l.global_init, "curl_global_init");
    bind(l.easy_init, "curl_easy_init");
    bind(l.easy_setopt, "curl_easy_setopt");
    bind(l.easy_getinfo, "curl_easy_getinfo");
    bind(l.easy_strerror, "curl_easy_strerror");
    bind(l.easy_cleanup, "curl_easy_cleanup");
    bind(l.multi_init, "curl_multi_init");
    bind(l.multi_add_handle, "curl_multi_add_handle");
    bind(l.multi_remove_handle, "curl_multi_remove_handle");
    bind(l.multi_perform, "curl_multi_perform");
    bind(l.multi_poll, "curl_multi_poll");
    bind(l.multi_wakeup, "curl_multi_wakeup");
    bind(l.multi_info_read, "curl_multi_info_read");
    bind(l.multi_cleanup, "curl_multi_cleanup");
    bind(l.slist_append, "curl_slist_append");
    bind(l.slist_free_all, "curl_slist_free_all");
    // Kept loaded for the life of the program: transfers may still run on
    // worker threads when anything would think of unloading it.
    if (!complete)
        return loaded;
    l.global_init(CURL_GLOBAL_DEFAULT);
    loaded.ok = true;
    return loaded;
}

const Loaded& loadedOnce()
{
    static std::once_flag once;
    static Loaded loaded;
    // A failed load is kept too, so it is not tried again until the program restarts.
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

} // namespace

const CurlLibrary* loadCurl(QString* why)
{
    const Loaded& loaded = loadedOnce();
    // On success why is left untouched.
    if (!loaded.ok && why)
        *why = loaded.why;
    return loaded.ok ? &loaded.library : nullptr;
}

const CurlLibrary& curl()
{
    // After a failed load some or all of these pointers are null.
    return loadedOnce().library;
}

} // namespace wardkeep
