#pragma once
// Builds of the kinds whose sources live in other parts of the library: capture devices (devices.cpp),
// presentations and web pages (web_kinds.cpp). build() hands each its kind.

#include <memory>

#include "kelvra/core/error.hpp"
#include "kelvra/media/input/runtime.hpp"

namespace kelvra_media::input {

// A camera pipeline, with the named microphone when there is one and it can be found.
kelvra::Result<void> build_camera(InputRuntime& self, const SourceKind::Camera& kind);
// A sound-only pipeline from the named capture device.
kelvra::Result<void> build_microphone(InputRuntime& self, const SourceKind::Microphone& kind);
// Renders the slides, then runs the slide loop until the input stops; holds the input weakly meanwhile.
kelvra::Result<void> build_presentation(std::shared_ptr<InputRuntime> self, const SourceKind::Presentation& kind);
// Runs the web page until the input stops or the browser fails; holds the input weakly meanwhile.
kelvra::Result<void> build_browser(std::shared_ptr<InputRuntime> self, const SourceKind::Browser& kind);

}  // namespace kelvra_media::input
