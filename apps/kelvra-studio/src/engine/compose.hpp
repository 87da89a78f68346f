#pragma once
// Building the program picture: the program input placed on the canvas, a timed transition or the
// T-bar mix, the overlay slots, a stinger clip, the telestrator drawing and fade to black. Pure
// picture work on shared frames; the mixer decides what goes in.

#include <memory>
#include <optional>
#include <vector>

#include "model/config.hpp"
#include "engine/shared.hpp"
#include "engine/strokes.hpp"

namespace kelvra_1::engine {

using kelvra_media::frame::Rect;

// Where an overlay of this position is drawn, in fractions of the canvas.
Rect overlay_rect(OverlayPosition position);

// The picture as the base of a canvas of width x height: its bytes as they are when it has the
// canvas size (transparent pixels stay transparent), else stretched over opaque black.
Frame placed(const Frame& picture, std::uint32_t width, std::uint32_t height);

// A timed transition at progress p (0 to 1) from one picture to the other, on a canvas of width x
// height. Cut dissolves like Fade; it never runs as a timed transition anyway.
Frame transition_frame(TransitionKind kind, const Frame& from, const Frame& to, float p, std::uint32_t width,
                       std::uint32_t height);

struct ProgramLayers {
    FrameRef base;  // the program input's picture; none shows black
    struct Timed {
        TransitionKind kind = TransitionKind::Fade;
        FrameRef from;  // none shows black
        FrameRef to;    // none shows black
        float p = 0.0f;
    };
    // A running timed transition replaces the base.
    std::optional<Timed> transition;
    struct Manual {
        FrameRef preview;  // none shows black
        float position = 0.0f;
    };
    // The T-bar mix from the base toward the preview, when no timed transition runs.
    std::optional<Manual> tbar;
    struct Overlay {
        FrameRef picture;
        Rect rect;
        float opacity = 0.0f;
    };
    std::vector<Overlay> overlays;  // in slot order, a later one over an earlier one
    FrameRef stinger;               // the clip's picture over the whole canvas
    std::shared_ptr<const StrokeRaster> strokes;
    float ftb_level = 0.0f;  // 0 shows the picture, 1 black; alpha is kept
};

// The program picture at the size of `black`, the canvas's opaque black picture. When nothing is drawn
// over a canvas-sized base, the base itself is the program: it is shared, not copied.
FrameRef compose_program(const ProgramLayers& layers, const FrameRef& black);

}  // namespace kelvra_1::engine
