/*
 * Maps a source kind to its fixed name and to a default name taken from its own fields or from a
 * translated text. The fixed name is a table lookup by the variant's index; the default name comes
 * from a visitor.
 */
#include "kelvra/media/input/source_kind.hpp"

#include <type_traits>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/input/path_text.hpp"

namespace kelvra_media::input {

// Checks the count only: a kind added without a name stops the build, but the table must also
// follow the variant's order.
static_assert(std::variant_size_v<source::Variant> == kSourceKindNames.size());

std::string_view name(TitleLayout v) {
    // A value outside the table, which a cast can produce, gives an empty name instead of a read
    // past the end.
    auto i = static_cast<size_t>(v);
    return i < kTitleLayoutNames.size() ? kTitleLayoutNames[i] : std::string_view{};
}

std::string_view SourceKind::kind_name() const {
    // index() is variant_npos in this state and must not reach the table.
    if (valueless_by_exception()) return {};
    return kSourceKindNames[index()];
}

namespace {

std::string file_name_or(const std::filesystem::path& p, std::string_view fallback_key) {
    // A path such as / or one ending in .. has no final component and gets the translated text.
    if (auto name = final_component_text(p)) return *name;
    return kelvra_i18n::t(fallback_key);
}

// Drops the last extension: /a/news.json gives news, while .json stays whole because its only dot
// comes first.
std::string stem_or(const std::filesystem::path& p, std::string_view fallback_key) {
    if (auto stem = stem_text(p)) return *stem;
    return kelvra_i18n::t(fallback_key);
}

struct DefaultName {
    std::string operator()(const source::Camera& k) const { return k.device; }
    std::string operator()(const source::Microphone& k) const { return k.device; }
    std::string operator()(const source::File& k) const { return file_name_or(k.path, "studio.input.file"); }
    std::string operator()(const source::Stream& k) const { return k.url; }
    std::string operator()(const source::Image& k) const { return file_name_or(k.path, "studio.input.file"); }
    std::string operator()(const source::Color&) const { return kelvra_i18n::t("studio.input.color"); }
    std::string operator()(const source::TestPattern&) const { return kelvra_i18n::t("studio.input.test_pattern"); }
    std::string operator()(const TitleSpec& k) const { return k.headline; }
    std::string operator()(const source::DataTitle&) const { return kelvra_i18n::t("studio.input.data_title"); }
    std::string operator()(const source::Template& k) const { return stem_or(k.path, "studio.input.title"); }
    std::string operator()(const source::TemplateLive&) const {
        return kelvra_i18n::t("studio.input.template_live");
    }
    std::string operator()(const source::Screen&) const { return kelvra_i18n::t("studio.input.screen"); }
    std::string operator()(const source::SystemAudio&) const { return kelvra_i18n::t("studio.input.system_audio"); }
    std::string operator()(const source::Playlist&) const { return kelvra_i18n::t("studio.input.playlist"); }
    std::string operator()(const source::Presentation& k) const {
        return stem_or(k.path, "studio.input.presentation");
    }
    std::string operator()(const source::Browser& k) const { return k.url; }
};

}  // namespace

std::string SourceKind::default_name() const {
    // std::visit would throw on a valueless variant.
    if (valueless_by_exception()) return {};
    return std::visit(DefaultName{}, variant());
}

}  // namespace kelvra_media::input
