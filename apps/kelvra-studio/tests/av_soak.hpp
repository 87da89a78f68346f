#pragma once
// A long run of the studio engine as a show would use it: the flash and beep clip looping as a File
// input on program, three more inputs and an overlay, the program recorded. Afterwards the recording is
// read back and every flash is paired with its beep, so the report says whether picture and sound stayed
// in step, what went missing, and how memory behaved. Shared by the soak benchmark and its short form
// in the tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/config.hpp"

namespace soak {

struct Options {
    double minutes = 1.0;
    kelvra_1::engine::VideoSettings canvas{1280, 720, 30};
    // Length of the looped clip; the loop's seams are part of what is measured.
    double clip_secs = 60.0;
    // Holds the mixer thread for 300 ms every 20 s, five times at most.
    bool stalls = false;
    std::filesystem::path dir;
    // Progress lines while it runs (memory every 10 s); none when empty.
    std::function<void(std::string_view)> log;
};

struct Report {
    std::string error;  // set when the run or the analysis could not be done
    double seconds = 0.0;           // length of the recording read back
    double warm_up = 2.0;           // seconds at the start not held against the run
    std::size_t flashes = 0;
    std::size_t beeps = 0;
    std::size_t paired = 0;
    std::size_t missing_flashes = 0;  // after warm-up: seconds with no flash
    std::vector<double> lone_flashes;  // after warm-up: flashes without a beep
    std::vector<double> lone_beeps;    // after warm-up: beeps without a flash
    std::size_t doubled = 0;
    double offset_start_ms = 0.0, offset_middle_ms = 0.0, offset_end_ms = 0.0;
    double drift_ms_per_min = 0.0;
    double max_abs_offset_ms = 0.0;        // after warm-up, away from forced stalls
    double median_offset_ms = 0.0;         // after warm-up
    double share_within_frame = 0.0;       // of the pairs after warm-up, within one frame period
    std::vector<double> recovery_ms;       // per forced stall: the offset of the first pair over 1 s after it
    std::uint64_t dropped_periods = 0;
    std::vector<std::pair<double, long>> memory_kb;  // (seconds into the run, resident KiB)

    // Every flash and beep after warm-up present and paired within `tolerance_ms`.
    bool all_paired_within(double tolerance_ms) const;
    std::string text() const;
};

Report run(const Options& options);

}  // namespace soak
