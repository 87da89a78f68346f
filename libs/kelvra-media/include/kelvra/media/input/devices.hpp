#pragma once
// Capture devices, by display name: one process-wide GStreamer device monitor watching cameras and sound
// sources, started once on a thread named "devices". Display names are the only device identifiers kept
// in settings; create_element turns a name back into a source element when an input starts.
//
// On Linux the v4l2 and PulseAudio providers supply the devices (PipeWire's pulse server included);
// PipeWire's and libcamera's own providers are switched off so no device shows up twice.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gst/gst.h>

#include "kelvra/core/error.hpp"
#include "kelvra/media/gst/gst_ptr.hpp"

namespace kelvra_media::input::devices {

inline constexpr std::string_view kVideoSource = "Video/Source";
inline constexpr std::string_view kAudioSource = "Audio/Source";

using DevicePtr = GstPtr<GstDevice>;
using ElementPtr = GstPtr<GstElement>;

// Starts the "devices" thread unless it was started before in this process; returns without waiting for
// the monitor. Without GStreamer initialised the thread ends at once and the monitor never becomes ready.
void init();
// The monitor has started. Never starts it.
bool ready();
// Starts the monitor if needed and waits up to `timeout` for it, or until `stop` is raised; says whether
// it is ready.
bool wait_ready(std::chrono::milliseconds timeout, const std::atomic<bool>* stop = nullptr);

// The devices of a class ("Video/Source", "Audio/Source") in the monitor's order; none before it is ready.
std::vector<DevicePtr> devices(std::string_view device_class);
// Their display names for pickers: first occurrence of a name wins, sources marked as monitors of sound
// outputs are left out. Never waits: empty until the monitor is ready.
std::vector<std::string> list(std::string_view device_class);
// The source element of the first device of the class named exactly `name`, after waiting up to 10 s for
// the monitor (less once `stop` is raised). "device not found: {name}" when there is none.
kelvra::Result<ElementPtr> create_element(std::string_view name, std::string_view device_class,
                                          const std::atomic<bool>* stop = nullptr);
// The sound source whose name shares the most words with the camera's; none when nothing shares a word.
std::optional<std::string> matching_microphone(std::string_view camera);

// ---- the word matching on its own
// Lower-cased words of a name: pieces between non-alphanumeric characters, at least 3 bytes long, stop
// words ("usb", "the", "v4l2", "video", "audio", "camera", "webcam") left out.
std::vector<std::string> words(std::string_view name);
// The candidate with the most words among the camera's (the later one on a tie), if that is at least one.
std::optional<std::string> best_match(std::string_view camera, const std::vector<std::string>& candidates);

}  // namespace kelvra_media::input::devices
