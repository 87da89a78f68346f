#pragma once
// GStreamer is started once per process, by whichever part of the library needs it first.

#include "kelvra/core/error.hpp"

namespace kelvra_media {

// Initialises GStreamer on the first call; every later call returns the first call's result at once.
// A program that wants to report a failure ("GStreamer: {}") calls it first, before any media work.
kelvra::Result<void> ensure_gst();

}  // namespace kelvra_media
