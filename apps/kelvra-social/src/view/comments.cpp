// The centre panel: tab buttons, search and export, and the feed or favourites list of comment cards.

#include <algorithm>

#include "app/app.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/widgets.hpp"

namespace kelvra_4 {

using namespace kelvra_ui;
using kelvra_i18n::t;
using kelvra_i18n::tf;
using view::label;

namespace {

// The two limits count the cards built, not the comments looked at, so a search can still reach a
// match deep in a long list.
constexpr std::size_t kFeedCards = 200;
constexpr std::size_t kFavouriteCards = 300;

// Works on single bytes, so a letter stored as several UTF-8 bytes is not folded as a letter. The
// lambda takes unsigned char because tolower is undefined for negative values, which bytes above
// 127 would be where char is signed.
std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// `query` must already be in lower case, as only the comment's side is lowered here;
// `comment_list` does that once for the whole list. The text and the author are searched, the
// username is not.
bool matches(const model::Comment& c, const std::string& query) {
    if (query.empty()) return true;
    return lower(c.text).find(query) != std::string::npos || lower(c.author).find(query) != std::string::npos;
}

Element tab_button(std::string text, Tab tab, Tab current) {
    // The key comes from the enum value and not from the caption, because the captions of the feed
    // and favourites tabs change with their counts.
    return keyed(fmt::format("tab-{}", static_cast<int>(tab)),
                 view::small_button(std::move(text), Message{msg::ShowTab{tab}},
                                    tab == current ? ButtonStyle::Primary : ButtonStyle::Secondary, 13));
}

}  // namespace

// Draws the picture when the comment names one and `avatars` holds it. In both other cases, no
// picture named or none in the map yet, it falls through to the initials on the platform's colour.
// A radius of half the size makes either form a circle.
Element App::avatar(const model::Comment& c, float size) const {
    if (c.avatar) {
        if (auto it = avatars.find(*c.avatar); it != avatars.end())
            return Image{.handle = it->second, .fit = ContentFit::Fill, .width = Fixed(size), .height = Fixed(size),
                         .radius = size / 2};
    }
    // The initials scale with the circle: a size of 34 gives text of 13.6.
    return Container{.content = Text{.content = c.initials(), .size = 0.4f * size, .line_height = 1.3f,
                                     .color = view::kWhite},
                     .width = Fixed(size),
                     .height = Fixed(size),
                     .align_x = Align::Center,
                     .align_y = Align::Center,
                     .style = ContainerStyle{.background = view::platform_color(c.platform), .radius = size / 2}};
}

// The comment itself does not say whether it is queued, on air, pinned or a favourite. Those
// states are looked up by id in the app's lists, so a card agrees with them at each build.
Element App::comment_card(const model::Comment& c, bool favourites_tab) const {
    const bool queued = std::ranges::any_of(queue, [&](const auto& q) { return q.id == c.id; });
    const bool aired = on_air && on_air->id == c.id;
    const bool is_pinned = pinned.contains(c.id);
    const bool favourite = std::ranges::any_of(favourites, [&](const auto& f) { return f.id == c.id; });

    Children header{view::badge(c.platform), label(c.author, 13)};
    // The username is added only when it tells more than the author's name already does.
    if (!c.username.empty() && c.username != c.author) header.push_back(label(c.username, 11, view::kMuted));
    if (c.photo) header.push_back(label("🖼", 11, view::kMuted));
    header.push_back(horizontal_space());
    header.push_back(label(c.time, 11, view::kMuted));
    header.push_back(keyed("pin", view::icon_button("📌", is_pinned, t("social.pin"), msg::Op{"pin", c.id})));
    header.push_back(keyed("favourite", view::icon_button(favourite ? "★" : "☆", favourite, t("social.favourite"),
                                                          msg::Op{"favourite", c.id})));
    // Cards on the favourites tab leave out both block and dismiss.
    if (!favourites_tab)
        header.push_back(keyed("block", view::icon_button("⊘", false, t("social.block_user"), msg::Op{"block", c.id})));
    Row head = dir_row(std::move(header));
    head.spacing = 6;
    head.align_y = Align::Center;
    head.width = Fill;

    // A queued comment keeps its button, which still sends "approve"; the caption and the style
    // alone show that it is in the queue.
    Children actions{
        keyed("approve", queued ? view::small_button(t("social.queued"), msg::Op{"approve", c.id}, ButtonStyle::Success)
                                : view::small_button(t("social.to_queue"), msg::Op{"approve", c.id}, ButtonStyle::Secondary)),
        keyed("air", view::small_button(t("social.air_now"), msg::Op{"air", c.id},
                                        aired ? ButtonStyle::Danger : ButtonStyle::Primary)),
        horizontal_space()};
    if (!favourites_tab) actions.push_back(keyed("dismiss", view::small_button("✕", msg::Op{"dismiss", c.id}, ButtonStyle::Text, 11)));
    Row act = dir_row(std::move(actions));
    act.spacing = 6;
    act.width = Fill;

    Element body = Text{.content = c.text, .size = 14, .line_height = 1.3f, .width = Fill, .wrap = true};
    Column content{.children = {std::move(head), std::move(body), std::move(act)}, .spacing = 4, .width = Fill};
    Row whole = dir_row({avatar(c, 34), std::move(content)});
    whole.spacing = 8;
    whole.width = Fill;
    // On air takes precedence over pinned when a comment is both.
    const Color highlight = aired ? view::kOnAir : is_pinned ? view::kPinned : Color{0, 0, 0, 0};
    return keyed(std::to_string(c.id), Container{.content = std::move(whole),
                                                 .padding = Padding(8),
                                                 .width = Fill,
                                                 .style = view::comment_card(highlight)});
}

// Builds the cards of the open tab, filtered by the search text. An empty search matches every
// comment.
Element App::comment_list() const {
    const std::string query = lower(filter);
    const bool fav = tab == Tab::Favourites;
    Children cards;
    if (fav) {
        for (const auto& c : favourites) {
            if (cards.size() >= kFavouriteCards) break;
            if (matches(c, query)) cards.push_back(comment_card(c, true));
        }
    } else {
        // Two passes over the feed put the pinned comments first and keep the feed's order within
        // each group. They share one limit: three pinned matches leave room for 197 others.
        for (const auto& c : feed) {
            if (cards.size() >= kFeedCards) break;
            if (pinned.contains(c.id) && matches(c, query)) cards.push_back(comment_card(c, false));
        }
        for (const auto& c : feed) {
            if (cards.size() >= kFeedCards) break;
            if (!pinned.contains(c.id) && matches(c, query)) cards.push_back(comment_card(c, false));
        }
    }
    // This also appears when the list has comments but the search matches none of them.
    if (cards.empty())
        return keyed("empty", label(t(fav ? "social.empty_favourites" : "social.empty_feed"), 12, view::kMuted));
    return keyed("comment-list",
                 Scrollable{.content = Column{.children = std::move(cards), .spacing = 6,
                                              .padding = Padding(0, 12, 0, 0), .width = Fill},
                            .scrollbar_width = 10,
                            .width = Fill,
                            .height = Fill});
}

Element App::centre_panel() const {
    // The counts are those of the full lists, before the search and the card limit: a feed of 500
    // shows 500 here while at most 200 cards are drawn.
    Children tabs{tab_button(tf("social.feed", {{"n", std::to_string(feed.size())}}), Tab::Feed, tab),
                  tab_button(tf("social.favourites", {{"n", std::to_string(favourites.size())}}), Tab::Favourites, tab),
                  tab_button(t("social.poll"), Tab::Poll, tab), tab_button(t("social.style"), Tab::Style, tab),
                  horizontal_space()};
    if (tab == Tab::Feed || tab == Tab::Favourites) {
        // Both list tabs read and write the same `filter`, so they share one search text.
        tabs.push_back(keyed("search", TextInput{.id = "social-search",
                                                 .value = filter,
                                                 .placeholder = t("social.search"),
                                                 .on_input = [](std::string s) { return Msg(Message{msg::Filter{std::move(s)}}); },
                                                 .size = 12,
                                                 .width = Fixed(180)}));
        // The message says which list to export and nothing about the search.
        tabs.push_back(keyed("export", view::small_button(t("social.export_csv"),
                                                          msg::Export{tab == Tab::Feed ? ExportList::Feed : ExportList::Favourites},
                                                          ButtonStyle::Secondary)));
    }
    Row tab_row = dir_row(std::move(tabs));
    tab_row.spacing = 6;
    tab_row.align_y = Align::Center;
    tab_row.width = Fill;
    Element content;
    // There is no default case, so a tab added to the enum needs its own case here or the panel
    // gets an empty element.
    switch (tab) {
        case Tab::Feed:
        case Tab::Favourites: content = comment_list(); break;
        case Tab::Poll: content = poll_view(); break;
        case Tab::Style: content = style_view(); break;
    }
    return view::panel(Column{.children = {std::move(tab_row), std::move(content)}, .spacing = 8, .width = Fill, .height = Fill},
                       Fill);
}

}  // namespace kelvra_4
