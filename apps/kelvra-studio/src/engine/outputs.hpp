#pragma once
// The engine's running outputs: which picture and which bus each one receives, and the rules for
// listing them and for dropping the ones that are done.

#include <chrono>
#include <cstdint>
#include <variant>
#include <vector>

#include "kelvra/core/clock.hpp"
#include "kelvra/media/output/output.hpp"

namespace kelvra_1::engine {

namespace output = kelvra_media::output;

// Which picture an output receives.
namespace feed {
struct Program {
    bool operator==(const Program&) const = default;
};
// The multiview picture, or the program in a frame where none was composed.
struct Multiview {
    bool operator==(const Multiview&) const = default;
};
// One input's own picture and sound.
struct Input {
    std::uint64_t input = 0;
    bool operator==(const Input&) const = default;
};
}  // namespace feed
using OutputFeed = std::variant<feed::Program, feed::Multiview, feed::Input>;

struct OutputSlot {
    OutputFeed feed;
    output::Output output;
    std::uint64_t id = 0;
    std::uint32_t bus = 0;  // 0 (master) to 7
};

// One output as the window lists it.
struct OutputInfo {
    OutputFeed feed;
    output::OutputStatus status;
    output::OutputTarget target;
    std::chrono::nanoseconds elapsed{0};  // since the output was started; zero if the clock reads earlier
    std::uint64_t id = 0;
    bool operator==(const OutputInfo&) const = default;
};

// A slot stays listed until more than one second has passed since it stopped, so the window sees every
// stop, even that of a recording that ends at once.
bool keep_output(const output::OutputStatus& status, std::chrono::nanoseconds since_change);

// Takes out the slots `keep_output` gives up, in order; the caller releases them outside its lock.
std::vector<OutputSlot> prune_outputs(std::vector<OutputSlot>& slots, kelvra::SteadyClock::time_point now);

std::vector<OutputInfo> output_infos(const std::vector<OutputSlot>& slots, kelvra::SteadyClock::time_point now);

// Starting or running; stopping, stopped and failed outputs do not count.
bool is_active(const output::OutputStatus& status);

}  // namespace kelvra_1::engine
