// libcurl, loaded when it is first used.
//
// Linking libcurl pulls its whole dependency tree (TLS, Kerberos, LDAP,
// SSH, HTTP/2, IDN, ...) into every start of the program, about 10 ms on a
// typical machine, although most commands never make a request. This file
// defines the libcurl entry points the program uses; each one opens
// libcurl.so.4 on first call and forwards to the real function. Programs link
// this instead of libcurl; only the headers come from libcurl's package.
//
// When the library cannot be loaded, the entry points fail the way libcurl
// reports failures (a null handle, CURLE_FAILED_INIT), so callers see an
// ordinary error.
// The entry points below are plain functions: no type-checking macros.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

void* library() {
  static void* handle = [] {
    void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) h = dlopen("libcurl.so", RTLD_NOW | RTLD_LOCAL);
    return h;
  }();
  return handle;
}

template <typename Fn>
Fn lookup(const char* name) {
  void* h = library();
  return h ? reinterpret_cast<Fn>(dlsym(h, name)) : nullptr;
}

// The real function named `name` with the type of the declaration `decl`.
#define ORVANE_CURL_REAL(decl, name)                                  \
  static const auto real = lookup<decltype(&decl)>(name);

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  ORVANE_CURL_REAL(curl_global_init, "curl_global_init");
  return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  ORVANE_CURL_REAL(curl_easy_init, "curl_easy_init");
  return real ? real() : nullptr;
}

// Every option takes exactly one argument whose type the option's number
// range names: long, object pointer, function pointer or curl_off_t.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  ORVANE_CURL_REAL(curl_easy_setopt, "curl_easy_setopt");
  if (!real) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  int opt = static_cast<int>(option);
  if (opt < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(curl, option, va_arg(ap, long));
  } else if (opt < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = real(curl, option, va_arg(ap, void*));
  } else if (opt < CURLOPTTYPE_OFF_T) {
    rc = real(curl, option, va_arg(ap, void (*)(void)));
  } else if (opt < CURLOPTTYPE_BLOB) {
    rc = real(curl, option, va_arg(ap, curl_off_t));
  } else {
    rc = real(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

// Every query takes one pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  ORVANE_CURL_REAL(curl_easy_getinfo, "curl_easy_getinfo");
  if (!real) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = real(curl, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* curl) {
  ORVANE_CURL_REAL(curl_easy_perform, "curl_easy_perform");
  return real ? real(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl) {
  ORVANE_CURL_REAL(curl_easy_cleanup, "curl_easy_cleanup");
  if (real) real(curl);
}

const char* curl_easy_strerror(CURLcode code) {
  ORVANE_CURL_REAL(curl_easy_strerror, "curl_easy_strerror");
  return real ? real(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* s) {
  ORVANE_CURL_REAL(curl_slist_append, "curl_slist_append");
  return real ? real(list, s) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  ORVANE_CURL_REAL(curl_slist_free_all, "curl_slist_free_all");
  if (real) real(list);
}

void curl_free(void* p) {
  ORVANE_CURL_REAL(curl_free, "curl_free");
  if (real) real(p);
}

CURLM* curl_multi_init(void) {
  ORVANE_CURL_REAL(curl_multi_init, "curl_multi_init");
  return real ? real() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* e) {
  ORVANE_CURL_REAL(curl_multi_add_handle, "curl_multi_add_handle");
  return real ? real(m, e) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* e) {
  ORVANE_CURL_REAL(curl_multi_remove_handle, "curl_multi_remove_handle");
  return real ? real(m, e) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  ORVANE_CURL_REAL(curl_multi_perform, "curl_multi_perform");
  return real ? real(m, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd extra[], unsigned int n, int timeout_ms, int* ret) {
  ORVANE_CURL_REAL(curl_multi_poll, "curl_multi_poll");
  return real ? real(m, extra, n, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* m) {
  ORVANE_CURL_REAL(curl_multi_wakeup, "curl_multi_wakeup");
  return real ? real(m) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  ORVANE_CURL_REAL(curl_multi_info_read, "curl_multi_info_read");
  return real ? real(m, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* m) {
  ORVANE_CURL_REAL(curl_multi_cleanup, "curl_multi_cleanup");
  return real ? real(m) : CURLM_INTERNAL_ERROR;
}

const char* curl_multi_strerror(CURLMcode code) {
  ORVANE_CURL_REAL(curl_multi_strerror, "curl_multi_strerror");
  return real ? real(code) : "libcurl could not be loaded";
}

CURLU* curl_url(void) {
  ORVANE_CURL_REAL(curl_url, "curl_url");
  return real ? real() : nullptr;
}

void curl_url_cleanup(CURLU* u) {
  ORVANE_CURL_REAL(curl_url_cleanup, "curl_url_cleanup");
  if (real) real(u);
}

CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* content, unsigned int flags) {
  ORVANE_CURL_REAL(curl_url_set, "curl_url_set");
  return real ? real(u, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** content, unsigned int flags) {
  ORVANE_CURL_REAL(curl_url_get, "curl_url_get");
  return real ? real(u, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
  ORVANE_CURL_REAL(curl_url_strerror, "curl_url_strerror");
  return real ? real(code) : "libcurl could not be loaded";
}

}  // extern "C"
