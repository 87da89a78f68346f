#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/output/encoder.hpp"

namespace kelvra_media::output {

std::string friendly_error(std::string_view message) {
    if (auto key = error_key(message)) return kelvra_i18n::t(*key);
    // The message as given, not lower-cased, so the user can quote it.
    return kelvra_i18n::tf("output.err.other", {{"error", message}});
}

}  // namespace kelvra_media::output
