#include "sources/outside_json.hpp"

namespace kelvra_4::sources {

kelvra::Result<nlohmann::json> read_outside_json(std::string_view text) {
    // The callback sees every value as it starts; refusing to go deeper than the bound needs no second
    // pass over the text.
    bool too_deep = false;
    auto bound = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= kMaxJsonDepth)
            too_deep = true;
        return !too_deep;
    };
    try {
        nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), bound);
        if (too_deep) return kelvra::failf("JSON nested deeper than {} levels", kMaxJsonDepth);
        return value;
    } catch (const nlohmann::json::exception& e) {
        if (too_deep) return kelvra::failf("JSON nested deeper than {} levels", kMaxJsonDepth);
        return kelvra::fail(e.what());
    }
}

}  // namespace kelvra_4::sources
