/*
 * Starts GStreamer at most once and gives every caller the same stored result; simultaneous
 * callers wait for the first attempt, and a failure is never retried.
 */
#include "kelvra/media/gst/init.hpp"

#include <mutex>

#include <gst/gst.h>

namespace kelvra_media {

kelvra::Result<void> ensure_gst() {
    static std::once_flag once;
    static kelvra::Result<void> result;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (gst_is_initialized() || gst_init_check(nullptr, nullptr, &error)) return;
        result = kelvra::fail(error && error->message ? error->message : "unknown error");
        if (error) g_error_free(error);
    });
    return result;
}

}  // namespace kelvra_media
