// Records an MP4 file at the frame rate, as the mixer feeds it, until it is killed or `seconds` have
// passed (then it stops cleanly). Once the first frame is pushed it creates `<file>.started`, so a test
// knows from when to count.
//   kelvra-output-record-paced <file.mp4> <seconds>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvra/media/output/output.hpp"

int main(int argc, char** argv) {
    namespace out = kelvra_media::output;
    using kelvra_media::frame::Frame;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file.mp4> <seconds>\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const int frames = std::atoi(argv[2]) * 30;
    const out::OutputSettings settings{.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 800};
    auto output = out::Output::start_with(out::Record{file, out::Container::Mp4}, settings);
    if (!output) {
        std::fprintf(stderr, "%s\n", output.error().text().c_str());
        return 1;
    }
    const std::vector<float> sound(2 * 48000 / 30, 0.25f);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000LL / 30));
        const auto grey = static_cast<std::uint32_t>(i * 8 % 256);
        output->push(std::make_shared<const Frame>(Frame::solid(320, 240, 0xff000000 | grey * 0x010101)), sound);
        if (i == 0) std::ofstream(file + ".started");
    }
    output->stop();
    return 0;
}
