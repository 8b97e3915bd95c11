// The bare twin of libkestrova.so for the load figures: a shared library that needs what the
// library's core truly needs (libcurl, ICU, SQLite, libplist, fontconfig, libpng, libuuid and the
// C++ runtime) and holds nothing of its own but this table. One entry point of each is referenced,
// so that every one of them stays among its NEEDED entries.

#include <curl/curl.h>
#include <fontconfig/fontconfig.h>
#include <plist/plist.h>
#include <png.h>
#include <sqlite3.h>
#include <unicode/ucal.h>
#include <unicode/uloc.h>
#include <uuid/uuid.h>

namespace {

template <class F>
const void* entry(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) const void* kestrovaLoadTwinEntries[] = {
    entry(&curl_easy_init),  entry(&uloc_getDefault),      entry(&ucal_open),
    entry(&sqlite3_open_v2), entry(&plist_from_memory),    entry(&FcInitLoadConfigAndFonts),
    entry(&png_sig_cmp),     entry(&uuid_generate_random),
};
}
