/*
 * Picks a source's one-line label by visiting its variant; keys and access tokens are left out of
 * it.
 */
#include "model/source.hpp"

#include <fmt/format.h>

namespace kelvra_4::model {

std::string SourceConfig::summary() const {
    struct Label {
        std::string operator()(const Twitch& s) const {
            // "##live" gives "#live"; a name that is empty or all '#' gives "#", since substr
            // would throw on npos.
            auto first = s.channel.find_first_not_of('#');
            return "#" + (first == std::string::npos ? std::string() : s.channel.substr(first));
        }
        std::string operator()(const YouTube& s) const { return s.video; }
        std::string operator()(const Facebook& s) const { return s.live_video_id; }
        std::string operator()(const Bluesky& s) const { return s.query; }
        std::string operator()(const Kick& s) const { return s.channel; }
        std::string operator()(const Rss& s) const { return s.url; }
        std::string operator()(const Irc& s) const { return fmt::format("{} @ {}", s.channel, s.server); }
    };
    // There is no catch-all overload, so a new variant without a label does not compile.
    return std::visit(Label{}, variant());
}

}  // namespace kelvra_4::model
