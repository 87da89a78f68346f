// The picture and sound soak: the studio engine plays the flash and beep clip on program with three
// more inputs and an overlay for MINUTES, records the program, and reports from the recording what a
// viewer would notice: flashes and beeps missing or doubled, the sound's offset against the picture at
// start, middle and end and its drift, periods the mixer dropped, and resident memory every 10 s.
//
//   soak_av MINUTES [--stalls] [--size 1280x720] [--keep DIR]
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "av_soak.hpp"

int main(int argc, char** argv) {
    CLI::App app{"Plays, records and measures the program for a number of minutes."};
    double minutes = 1.0;
    bool stalls = false;
    std::string size = "1280x720";
    std::string keep;
    app.add_option("minutes", minutes, "minutes to run")->check(CLI::PositiveNumber);
    app.add_flag("--stalls", stalls, "hold the mixer thread for 300 ms every 20 s, five times");
    app.add_option("--size", size, "canvas size, WxH");
    app.add_option("--keep", keep, "folder for the clip and the recording (kept afterwards)");
    CLI11_PARSE(app, argc, argv);

    soak::Options o;
    o.minutes = minutes;
    o.stalls = stalls;
    unsigned w = 0, h = 0;
    if (std::sscanf(size.c_str(), "%ux%u", &w, &h) != 2 || w < 16 || h < 16) {
        fmt::print(stderr, "--size must be WxH\n");
        return 2;
    }
    o.canvas = {w, h, 30};
    namespace fs = std::filesystem;
    fs::path dir = keep.empty() ? fs::temp_directory_path() / fmt::format("kelvra-soak-{}", ::getpid()) : fs::path(keep);
    fs::create_directories(dir);
    o.dir = dir;
    o.log = [](std::string_view line) { fmt::print("{}\n", line), std::fflush(stdout); };
    const auto report = soak::run(o);
    fmt::print("{}", report.text());
    if (keep.empty()) fs::remove_all(dir);
    return report.error.empty() ? 0 : 1;
}
