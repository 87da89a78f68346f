#pragma once
// Builds of the title kinds: the simple title, the data title with its poll thread, the template input
// with its animation thread and the live template with its poll and render threads.

#include "kelvra/core/error.hpp"
#include "kelvra/media/input/runtime.hpp"

namespace kelvra_media::input {

kelvra::Result<void> build_title(InputRuntime& self, const TitleSpec& spec);
kelvra::Result<void> build_data_title(InputRuntime& self, const SourceKind::DataTitle& kind);
kelvra::Result<void> build_template(InputRuntime& self, const SourceKind::Template& kind);
kelvra::Result<void> build_template_live(InputRuntime& self, const SourceKind::TemplateLive& kind);

}  // namespace kelvra_media::input
