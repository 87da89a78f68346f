// Presentation and web-page inputs: the slide pictures and the browser come from the web part of the
// library; this side wires them to the runtime's stop flag, frame slot and slide loop.
#include "internal.hpp"
#include "kind_builds.hpp"
#include "kelvra/media/sinks/handlers.hpp"
#include "kelvra/media/web/browser.hpp"
#include "kelvra/media/web/slides.hpp"

namespace kelvra_media::input {

kelvra::Result<void> build_presentation(std::shared_ptr<InputRuntime> self, const SourceKind::Presentation& kind) {
    const auto width = self->width;
    const auto height = self->height;
    const std::shared_ptr<StopFlag> stop = self->stop;
    // Converting can take minutes: an owner that drops the input meanwhile must end it, not wait for it.
    std::weak_ptr<InputRuntime> weak = self;
    self.reset();
    auto slides = render_slides(kind.path, width, height, &stop->flag());
    if (!slides) return std::unexpected(slides.error());
    return run_slides(std::move(weak), std::move(*slides));
}

kelvra::Result<void> build_browser(std::shared_ptr<InputRuntime> self, const SourceKind::Browser& kind) {
    const auto width = self->width;
    const auto height = self->height;
    const std::shared_ptr<StopFlag> stop = self->stop;
    const FrameCallback on_frame = sinks::input_frame_handler(self->weak_from_this(), &InputRuntime::frame);
    // The page runs for the input's whole life; only its frames reach the input, and only while it exists.
    self.reset();
    return BrowserSource::run(kind.url, kind.transparent, width, height, stop->flag(), on_frame);
}

}  // namespace kelvra_media::input
