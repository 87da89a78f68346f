#pragma once
// What the input's pieces share inside the library: the build by kind, the pipeline helpers and the
// threads that serve an input.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "kelvra/core/error.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/media/gst/gst_ptr.hpp"
#include "kelvra/media/gst/init.hpp"
#include "kelvra/media/input/runtime.hpp"

namespace kelvra_media::input {

inline constexpr std::string_view kLogTarget = "kelvra_media::input";

// A thread of the library's list named `name`, counted by input_threads_running() for as long as `body`
// runs. False when no thread could be had (the body is then dropped unrun).
bool spawn_counted(std::string_view name, std::move_only_function<void()> body);

// Kinds built on a thread of their own (their build may block).
bool builds_on_thread(const SourceKind& kind);

// Turns the kind into a running source. For list kinds it returns only when the input stops; they
// hold the runtime weakly meanwhile, so `self` is handed over rather than kept.
kelvra::Result<void> build(std::shared_ptr<InputRuntime> self, const SourceKind& kind);

// Logs "input failed: {}" once and keeps the text as the input's error.
void report_build_failure(InputRuntime& self, const kelvra::Error& error);

// ---- pipeline helpers
// A new pipeline, owned until it is handed to run(); dropped before that, it goes to NULL first.
struct NewPipeline {
    GstPtr<GstElement> p = GstPtr<GstElement>::sink(gst_pipeline_new(nullptr));
    NewPipeline() = default;
    NewPipeline(const NewPipeline&) = delete;
    ~NewPipeline() {
        if (p) gst_element_set_state(p.get(), GST_STATE_NULL);
    }
    GstPtr<GstElement> release() { return std::move(p); }
};

kelvra::Result<void> attach_video(InputRuntime& self, GstElement* pipeline, GstElement* source);
kelvra::Result<void> attach_audio(InputRuntime& self, GstElement* pipeline, GstElement* source);
// Sets PLAYING, starts the bus watch and stores the pipeline.
kelvra::Result<void> run(InputRuntime& self, GstPtr<GstElement> pipeline);
kelvra::Result<void> build_playbin(InputRuntime& self, const std::string& uri, bool paused);
// A playbin for `uri` whose sinks feed the runtime.
kelvra::Result<GstPtr<GstElement>> make_playbin(InputRuntime& self, const std::string& uri);
kelvra::Result<std::string> file_uri(const std::filesystem::path& path);

// ---- threads
// The bus watch of one pipeline the input runs itself.
void watch(InputRuntime& self, GstElement* pipeline);
// The playlist loop; returns when the input stops or is gone.
kelvra::Result<void> run_playlist(std::weak_ptr<InputRuntime> weak, std::vector<std::filesystem::path> items,
                                  std::uint32_t image_secs, bool looping);
// The slide loop over pictures already on disk; returns when the input stops or is gone.
kelvra::Result<void> run_slides(std::weak_ptr<InputRuntime> weak, std::vector<std::filesystem::path> slides);

// GStreamer's own texts, kept word for word.
inline constexpr std::string_view kStateChangeFailed = "Element failed to change its state";
inline constexpr std::string_view kAddFailed = "Failed to add element";
inline constexpr std::string_view kAddManyFailed = "Failed to add elements";

}  // namespace kelvra_media::input
