#pragma once
// One output: a recording, a stream, an HLS folder or a device fed with finished frames and mixed sound,
// each its own GStreamer pipeline with a status the caller polls.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kelvra/core/clock.hpp"
#include "kelvra/core/error.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/output/encoder.hpp"

typedef struct _GstElement GstElement;

namespace kelvra_media::output {

enum class Container { Mp4, Mkv };
inline constexpr std::array<std::string_view, 2> container_names{"Mp4", "Mkv"};

std::string_view container_name(Container container);
std::optional<Container> container_from_name(std::string_view name);

// Destinations.
struct Record {
    std::filesystem::path path;
    Container container = Container::Mp4;
    bool operator==(const Record&) const = default;
};
// rtmp://, rtmps:// or srt://; the key may be empty.
struct Stream {
    std::string url;
    std::string key;
    bool operator==(const Stream&) const = default;
};
struct Hls {
    std::filesystem::path dir;
    bool operator==(const Hls&) const = default;
};
// A V4L2 loopback device path such as /dev/video10.
struct VirtualCamera {
    std::string device;
    bool operator==(const VirtualCamera&) const = default;
};
struct Ndi {
    std::string name;
    bool operator==(const Ndi&) const = default;
};
using OutputTarget = std::variant<Record, Stream, Hls, VirtualCamera, Ndi>;

// Debug form, e.g. Record { path: "/x/a.mp4", container: Mp4 }; a stream key shows as ***.
std::string debug_text(const OutputTarget& target);

// The highest pixel count and side an output accepts (8K UHD).
inline constexpr std::uint32_t max_side = 7680;
inline constexpr std::uint64_t max_pixels = 7680ull * 4320ull;

struct OutputSettings {
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint32_t fps = 30;
    std::uint32_t bitrate_kbps = 6000;
    // Extra lag of a Stream target in whole seconds; 0 for none.
    std::uint32_t delay_secs = 0;
    Encoder encoder = Encoder::Cpu;
    bool operator==(const OutputSettings&) const = default;
};

struct Starting {
    bool operator==(const Starting&) const = default;
};
struct Running {
    bool operator==(const Running&) const = default;
};
struct Stopping {
    bool operator==(const Stopping&) const = default;
};
struct Stopped {
    bool operator==(const Stopped&) const = default;
};
// The translated explanation of what went wrong.
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
using OutputStatus = std::variant<Starting, Running, Stopping, Stopped, Failed>;

std::string_view status_name(const OutputStatus& status);

// Stopped or failed: the output's pipeline is done and its files are complete.
bool is_finished(const OutputStatus& status);

// The status shared by an output, its background threads and whoever watches it; it outlives the output.
class SharedStatus {
public:
    explicit SharedStatus(OutputStatus initial) : value_(std::move(initial)), since_(kelvra::steady_now()) {}
    OutputStatus get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // The status and the moment it took that value (for Stopped: when the output stopped).
    struct Stamped {
        OutputStatus status;
        kelvra::SteadyClock::time_point since;
    };
    Stamped stamped() const {
        std::lock_guard lock(mutex_);
        return Stamped{value_, since_};
    }
    void set(OutputStatus value) {
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
            since_ = kelvra::steady_now();
        }
        changed_.notify_all();
    }
    // Sets `to` only while the status is one of `From`; true when it did.
    template <typename... From>
    bool set_if(OutputStatus to) {
        {
            std::lock_guard lock(mutex_);
            if (!(std::holds_alternative<From>(value_) || ...)) return false;
            value_ = std::move(to);
            since_ = kelvra::steady_now();
        }
        changed_.notify_all();
        return true;
    }
    // Waits until the status is finished or `deadline` passes; true when it is finished.
    bool wait_finished(kelvra::SteadyClock::time_point deadline) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [this] { return is_finished(value_); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    OutputStatus value_;
    kelvra::SteadyClock::time_point since_;
};

// Waits, `limit` in all, until every one of the statuses is finished; true when they all are. Outputs
// that were asked to stop need this before the program ends: a muxer writes its index only after the
// end of stream has gone through.
bool wait_finished(std::span<const std::shared_ptr<SharedStatus>> statuses, std::chrono::milliseconds limit);

// Escapes a value for a double-quoted place in a pipeline description: \ becomes \\, then " becomes \".
std::string quote(std::string_view text);

// The full pipeline description of a target (pure: creates no folder and checks no device).
kelvra::Result<std::string> describe(const OutputTarget& target, const OutputSettings& settings,
                                     const FactoryExists& exists = gst_factory_exists);

// The texts that must never reach a log or a shown message: the stream key and an SRT passphrase.
std::vector<std::string> secrets_of(const OutputTarget& target);

class Output {
public:
    // Builds and starts the pipeline; the output is Starting when this returns. Errors are one line.
    static kelvra::Result<Output> start_with(OutputTarget target, OutputSettings settings,
                                             const FactoryExists& exists = gst_factory_exists);

    Output(Output&&) noexcept;
    Output& operator=(Output&&) noexcept;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    // Does what stop() does, so a recording is finished even when the owner forgot to stop it, and waits
    // (5 seconds at most) until the output is Stopped, so the file is whole once the drop returns.
    ~Output();

    // Queues one frame (exactly width x height; others are dropped) and interleaved stereo 48 kHz sound.
    // Never blocks; ignored unless Starting or Running.
    void push(const std::shared_ptr<const frame::Frame>& frame, std::span<const float> samples);
    // Sends end-of-stream and returns at once; the status becomes Stopped once the pipeline drained, or
    // after 5 seconds at the latest.
    // Stamps every picture pushed from now on this much later against the sound: for a producer whose
    // pictures are on average that much older than the sound pushed with them. Call before the first push.
    void delay_pictures(std::chrono::nanoseconds delay);
    void stop();

    const OutputTarget& target() const;
    kelvra::SteadyClock::time_point started() const;
    const std::shared_ptr<SharedStatus>& status() const;
    // The pipeline itself, borrowed; for inspection.
    GstElement* pipeline() const;

private:
    struct Inner;
    explicit Output(std::unique_ptr<Inner> inner);
    void release();
    std::unique_ptr<Inner> inner_;
};

}  // namespace kelvra_media::output

template <>
struct fmt::formatter<kelvra_media::output::Container> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(kelvra_media::output::Container c, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvra_media::output::container_name(c), ctx);
    }
};

template <>
struct fmt::formatter<kelvra_media::output::OutputTarget> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const kelvra_media::output::OutputTarget& t, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvra_media::output::debug_text(t), ctx);
    }
};
