#include "kelvra/media/template/json.hpp"

#include "kelvra/core/files.hpp"
#include "kelvra/core/try.hpp"

namespace kelvra_media::tmpl {

namespace json = kelvra::json;

kelvra::Result<std::string> to_compact_json(const Template& t) { return json::write_compact(t); }
kelvra::Result<std::string> to_compact_json(const Layer& layer) { return json::write_compact(layer); }
kelvra::Result<std::string> to_compact_json(const LayerKind& kind) { return json::write_compact(kind); }
kelvra::Result<std::string> to_pretty_json(const Template& t) { return json::write_pretty(t); }

kelvra::Result<Layer> layer_from_json(std::string_view text) { return json::read<Layer>(text); }

kelvra::Result<Template> read_template_document(std::string_view text) { return json::read<Template>(text); }

kelvra::Result<Template> Template::from_json(std::string_view text) {
    auto t = read_template_document(text);
    // The tag is checked only after a complete read, so a broken document reports what broke it.
    if (t && t->format != kFormatTag) return kelvra::fail("not a Kelvra title");
    return t;
}

kelvra::Result<Template> Template::load(const std::filesystem::path& path) {
    return from_json(KELVRA_TRY(kelvra::files::read_all(path, kMaxTemplateFileBytes)));
}

kelvra::Result<void> Template::save(const std::filesystem::path& path) const {
    // Encoded in full before the file is touched: an unwritable path leaves the old file as it was.
    auto text = KELVRA_TRY(to_pretty_json(*this));
    return kelvra::files::write_atomic(path, text);
}

}  // namespace kelvra_media::tmpl
