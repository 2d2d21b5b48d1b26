#pragma once

#include <curl/curl.h>

#include <QString>

namespace wardkeep {

// libcurl, loaded the first time a mail goes out rather than when the program
// starts: it brings some thirty libraries (TLS, compression, Kerberos, LDAP)
// that a watcher which never mails would map and relocate at every start.
struct CurlLibrary
{
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// The loaded library, initialised once; null when it cannot be loaded, with
// the reason in why. Safe to call from any thread.
const CurlLibrary* loadCurl(QString* why = nullptr);

// The library once loadCurl has succeeded.
const CurlLibrary& curl();

} // namespace wardkeep
