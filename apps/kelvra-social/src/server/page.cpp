/*
 * Fills the placeholders of a page template with translated labels, text direction and language
 * code, reading the current language on every call.
 */
#include "server/page.hpp"

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/json/json.hpp"
#include "model/text.hpp"

namespace kelvra_4::server {

std::string labels_object(const std::map<std::string, std::string>& labels) {
    kelvra::json::Value::Object object;
    for (const auto& [key, text] : labels) object.emplace(key, text);
    auto written = kelvra::json::write_compact(kelvra::json::Value(std::move(object)));
    // A failed write still gives the page a valid, empty object.
    if (!written) return "{}";
    // JSON allows "\/" for "/", so the parsed labels keep their text.
    return model::replace_all(std::move(*written), "</", "<\\/");
}

std::string fill_page(std::string_view page, std::span<const std::string_view> label_keys) {
    std::map<std::string, std::string> labels;
    for (std::string_view key : label_keys)
        labels.emplace(std::string(key), kelvra_i18n::t(std::string("social.web.") + std::string(key)));
    const auto language = kelvra_i18n::current_language();
    // Labels go in first, so the two later replacements also run over the label texts.
    std::string out = model::replace_all(std::string(page), "__LABELS__", labels_object(labels));
    out = model::replace_all(std::move(out), "__DIR__", language.rtl ? "rtl" : "ltr");
    return model::replace_all(std::move(out), "__LANG__", language.code);
}

}  // namespace kelvra_4::server
