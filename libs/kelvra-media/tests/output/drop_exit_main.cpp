// Records to an MP4 file, drops the output while it runs and ends the process at once, with no exit
// handlers: what is on disk then is all a crashing or hurried program would leave.
//   kelvra-output-drop-exit <file.mp4> <frames>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kelvra/media/output/output.hpp"

int main(int argc, char** argv) {
    namespace out = kelvra_media::output;
    using kelvra_media::frame::Frame;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file.mp4> <frames>\n", argv[0]);
        return 2;
    }
    const int frames = std::atoi(argv[2]);
    const out::OutputSettings settings{.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 800};
    {
        auto output = out::Output::start_with(out::Record{argv[1], out::Container::Mp4}, settings);
        if (!output) {
            std::fprintf(stderr, "%s\n", output.error().text().c_str());
            return 1;
        }
        const std::vector<float> sound(2 * 48000 / 30, 0.25f);
        for (int i = 0; i < frames; ++i) {
            const std::uint32_t grey = static_cast<std::uint32_t>(i * 8 % 256);
            output->push(std::make_shared<const Frame>(Frame::solid(320, 240, 0xff000000 | grey * 0x010101)), sound);
        }
    }
    ::_exit(0);
}
