/*
 * Starts the media library's headphone pipeline and turns the stage it failed at into an error
 * naming that step.
 */
#include "listen/listener.hpp"

#include <utility>

namespace kelvra_3::listen {

using kelvra_media::output::Headphones;

kelvra::Result<Listener> Listener::start() {
    Headphones::Stage stage{};
    auto started = Headphones::start(&stage);
    if (started) return Listener{std::move(*started)};
    kelvra::Error error = std::move(started.error());
    // Gst, Parse and Play keep the library's text under a context; Pipeline and Source replace it
    // with a fixed word.
    switch (stage) {
        case Headphones::Stage::Gst:
        case Headphones::Stage::Parse: return std::unexpected(std::move(error).context("listen pipeline"));
        case Headphones::Stage::Pipeline: return kelvra::fail("pipeline");
        case Headphones::Stage::Source: return kelvra::fail("src");
        case Headphones::Stage::Play: return std::unexpected(std::move(error).context("start listening"));
    }
    return std::unexpected(std::move(error));
}

}  // namespace kelvra_3::listen
