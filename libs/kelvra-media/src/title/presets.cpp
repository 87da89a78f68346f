/*
 * Builds the ready-made title templates and offers them as a keyed list. Each builder assembles
 * layers from small helpers, places them on a 1920x1080 canvas and gives each an entrance and an
 * exit animation, with delays that stagger the parts. Layers with a field name take their text
 * from the field values and use the text given here as a fallback; an empty field name makes the
 * text fixed. Rectangles are listed ahead of the text laid over them. Every call builds new
 * templates, so callers may edit what they receive.
 */
#include "kelvra/media/title/presets.hpp"

#include <utility>

namespace kelvra_media::title {

using tmpl::Align;
using tmpl::Anim;
using tmpl::AnimKind;
using tmpl::Box2;
using tmpl::ClockMode;
using tmpl::Color;
using tmpl::Layer;
using tmpl::Template;

namespace {

// Replaces both animations and returns the layer, so it can wrap a helper call inside a layer
// list. The argument is taken by value: temporaries move in, and a named layer needs std::move to
// avoid a copy.
Layer animated(Layer layer, Anim in, Anim out) {
    layer.anim_in = in;
    layer.anim_out = out;
    return layer;
}

Layer rect_layer(std::string name, Box2 bounds, Color color, float radius = 0.0f) {
    tmpl::Rect rect;
    rect.color = color;
    rect.radius = radius;
    return Layer{std::move(name), bounds, std::move(rect)};
}

// Starts from a plain rectangle, whose colour is the gradient's first colour, and adds the second
// colour and the angle. The std::get cannot fail here because rect_layer always stores a Rect.
Layer gradient_layer(std::string name, Box2 bounds, Color color, Color to, float angle) {
    Layer layer = rect_layer(std::move(name), bounds, color);
    std::get<tmpl::Rect>(layer.kind).gradient = tmpl::Gradient{to, angle};
    return layer;
}

// Works on text layers only: std::get throws std::bad_variant_access for any other kind, clocks
// and tickers included. The reference points into the layer, so style changes must be made before
// the layer is moved into a list.
tmpl::TextStyle& style_of(Layer& layer) { return std::get<tmpl::Text>(layer.kind).style; }

// The braced lists passed in are copied into the vector element by element, even where a layer was
// moved into the list, so Layer has to stay copyable.
Template make(std::string name, std::vector<Layer> layers) {
    Template t;
    t.name = std::move(name);
    t.layers = std::move(layers);
    return t;
}

// Palette shared by the presets. White and mist are for text on dark or coloured areas, ink for
// text on the near-white 250, 250, 250 bars.
constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kInk{20, 20, 25, 255};
constexpr Color kNavy{16, 20, 32, 225};
constexpr Color kBlue{47, 124, 246, 255};
constexpr Color kRed{210, 30, 40, 255};
constexpr Color kMist{215, 220, 230, 255};

Anim fade(float d, float delay) { return {AnimKind::Fade, d, delay}; }

// The accent spans x 112 to 126 and leaves a 4-pixel gap before the bar at 130. Both texts start
// at 160, 30 pixels inside the bar, and stack without overlap: 835 to 905, then 905 to 955, within
// the bar's 820 to 970. Entrance delays of 0, 0.15, 0.45 and 0.6 bring in accent, bar, name and
// role in turn; on exit the texts have no delay and the accent has the longest.
Template lower_third() {
    return make("Lower third",
                {
                    animated(rect_layer("Bar", {130, 820, 900, 150}, kNavy, 8), {AnimKind::WipeLeft, 0.5f, 0.15f},
                             {AnimKind::WipeLeft, 0.4f, 0.1f}),
                    animated(rect_layer("Accent", {112, 820, 14, 150}, kBlue), {AnimKind::SlideBottom, 0.4f, 0.0f},
                             fade(0.3f, 0.3f)),
                    animated(text_layer("Name", "Name", "Nome Sobrenome", {160, 835, 850, 70}, 58, true, kWhite,
                                        Align::Start),
                             fade(0.4f, 0.45f), fade(0.25f, 0.0f)),
                    animated(text_layer("Role", "Role", "Repórter · Kelvra", {160, 905, 850, 50}, 36, false, kMist,
                                        Align::Start),
                             fade(0.4f, 0.6f), fade(0.25f, 0.0f)),
                });
}

Template breaking() {
    // The label and its text share these animations as well as their x and width, so they move as
    // one piece. Change them together or the text will drift off its red box.
    const Anim label_in{AnimKind::SlideLeft, 0.4f, 0.0f};
    const Anim label_out{AnimKind::SlideLeft, 0.4f, 0.2f};
    // The label ends at x 360, where the bar starts, and 360 + 1560 reaches the right edge at
    // 1920. Text boxes start 15 pixels below the bar's top and end 15 above its bottom (895 to 975
    // within 880 to 990). "AO VIVO" has no field name, so field values cannot change it.
    return make("Breaking news",
                {
                    animated(rect_layer("Label", {0, 880, 360, 110}, kRed), label_in, label_out),
                    animated(text_layer("Label text", "", "AO VIVO", {0, 895, 360, 80}, 52, true, kWhite,
                                        Align::Center),
                             label_in, label_out),
                    animated(rect_layer("Bar", {360, 880, 1560, 110}, {250, 250, 250, 240}),
                             {AnimKind::WipeLeft, 0.5f, 0.3f}, {AnimKind::WipeLeft, 0.4f, 0.0f}),
                    animated(text_layer("Headline", "Headline", "Manchete principal aqui", {400, 895, 1480, 80}, 54,
                                        true, kInk, Align::Start),
                             fade(0.4f, 0.7f), fade(0.2f, 0.0f)),
                });
}

Template score_bug() {
    const Anim in = fade(0.4f, 0.0f), out = fade(0.4f, 0.0f);
    // The plate runs from x 80 to 640 and the score box from 290 to 430, so both are centred on
    // 360. The team names mirror each other around it, 100 to 280 and 440 to 620, the away side
    // aligned to its end. All parts share one fade, so the bug appears and leaves as a unit.
    return make("Score bug",
                {
                    animated(rect_layer("Back", {80, 60, 560, 80}, kNavy, 10), in, out),
                    animated(text_layer("Home", "Home", "CASA", {100, 72, 180, 56}, 40, true, kWhite, Align::Start),
                             in, out),
                    animated(rect_layer("Score box", {290, 68, 140, 64}, kBlue, 8), in, out),
                    animated(text_layer("Score", "Score", "2 - 1", {290, 72, 140, 56}, 42, true, kWhite,
                                        Align::Center),
                             in, out),
                    animated(text_layer("Away", "Away", "VISIT", {440, 72, 180, 56}, 40, true, kWhite, Align::End),
                             in, out),
                });
}

Template full_screen() {
    Layer subtitle =
        text_layer("Subtitle", "Subtitle", "Kelvra", {160, 640, 1600, 80}, 48, false, {190, 200, 220, 255},
                   Align::Center);
    // The style is set on the named layer first, because the layer is moved into the list below.
    style_of(subtitle).letter_spacing = 6.0f;
    // The line is centred on the canvas (760 + 400 / 2 = 960) and sits between the title, which
    // ends at y 580, and the subtitle, which starts at 640. On exit the contents go without delay
    // while the background waits 0.3, so the text does not outlast its backdrop.
    return make("Full screen",
                {
                    animated(gradient_layer("Background", {0, 0, 1920, 1080}, {12, 16, 28, 255}, {30, 50, 90, 255}, 90),
                             fade(0.6f, 0.0f), fade(0.6f, 0.3f)),
                    animated(rect_layer("Line", {760, 600, 400, 8}, kBlue, 4), {AnimKind::Scale, 0.5f, 0.5f},
                             fade(0.3f, 0.0f)),
                    animated(text_layer("Title", "Title", "Já voltamos", {160, 420, 1600, 160}, 120, true, kWhite,
                                        Align::Center),
                             {AnimKind::SlideBottom, 0.6f, 0.3f}, fade(0.3f, 0.0f)),
                    animated(std::move(subtitle), fade(0.5f, 0.8f), fade(0.3f, 0.0f)),
                });
}

// The radius of 35 is half the tag's height of 70, which gives fully rounded ends; keep that ratio
// if the height changes. The text box leaves 10 pixels above and below, and its entrance is
// delayed by 0.25 so that the tag starts first.
Template corner() {
    return make("Corner tag",
                {
                    animated(rect_layer("Tag", {1500, 60, 340, 70}, {16, 20, 32, 200}, 35),
                             {AnimKind::Scale, 0.35f, 0.0f}, {AnimKind::Scale, 0.3f, 0.0f}),
                    animated(text_layer("Text", "Text", "Kelvra", {1500, 70, 340, 50}, 36, true, kWhite,
                                        Align::Center),
                             fade(0.3f, 0.25f), fade(0.2f, 0.0f)),
                });
}

Template news_ticker() {
    const Anim in{AnimKind::SlideBottom, 0.4f, 0.0f};
    const Anim out{AnimKind::SlideBottom, 0.4f, 0.0f};
    // The ticker is filled in by hand and must be complete before it is moved into its layer. Its
    // speed is scaled by output width in the renderer, so 150 here becomes 100 pixels per unit of
    // time at 1280 wide.
    tmpl::Ticker ticker;
    ticker.field = "Ticker";
    ticker.text = "Primeira notícia do dia | Segunda notícia | Terceira notícia";
    ticker.size = 40;
    ticker.bold = true;
    ticker.color = kInk;
    ticker.shadow = false;
    ticker.speed = 150;
    ticker.separator = tmpl::ticker_separator();
    ticker.direction = tmpl::TickerDirection::Left;
    // The ticker's box starts at x 280, 20 pixels clear of the label that ends at 260, and stops
    // at 1900, 20 short of the right edge. The bar and the label share their slides; the ticker
    // fades in after a delay of 0.4.
    return make("News ticker",
                {
                    animated(rect_layer("Bar", {0, 990, 1920, 70}, {250, 250, 250, 245}), in, out),
                    animated(rect_layer("Label", {0, 990, 260, 70}, kRed), in, out),
                    animated(text_layer("Label text", "", "NOTÍCIAS", {0, 995, 260, 60}, 38, true, kWhite,
                                        Align::Center),
                             in, out),
                    animated(Layer{"Ticker", {280, 995, 1620, 60}, std::move(ticker)}, fade(0.3f, 0.4f),
                             fade(0.2f, 0.0f)),
                });
}

// The braced look is size, colour, alignment, bold, an order that differs from the arguments of
// text_layer. The box ends at x 1870, 50 pixels from the right edge, the same as its distance from
// the top, and the clock's box leaves 8 pixels above and below.
Template clock() {
    return make("Clock",
                {
                    animated(rect_layer("Back", {1620, 50, 250, 80}, kNavy, 12), fade(0.3f, 0.0f), fade(0.3f, 0.0f)),
                    animated(clock_layer("Clock", "Clock", {1620, 58, 250, 64}, {48, kWhite, Align::Center, true},
                                         ClockMode::TimeOfDay, "HH:MM:SS", 0),
                             fade(0.3f, 0.1f), fade(0.2f, 0.0f)),
                });
}

Template scoreboard() {
    const Anim out = fade(0.2f, 0.0f);
    Layer period = text_layer("Period", "Period", "1º TEMPO", {60, 135, 200, 40}, 26, true, kInk, Align::Center);
    style_of(period).letter_spacing = 2.0f;
    // The two scores are separate fields in equal 70-pixel boxes, 290 to 360 and 380 to 450. The
    // dash is centred at 370, the middle of the score box, and its 30-pixel box reaches 5 pixels
    // into each score's box. The period plate starts at y 134, exactly where the main plate ends
    // (50 + 84). On exit the plate waits 0.15 while everything on it starts to fade at once.
    return make("Scoreboard",
                {
                    animated(rect_layer("Back", {60, 50, 760, 84}, kNavy, 10), {AnimKind::WipeLeft, 0.45f, 0.0f},
                             {AnimKind::WipeRight, 0.4f, 0.15f}),
                    animated(rect_layer("Home colour", {60, 50, 12, 84}, kBlue), fade(0.3f, 0.2f), out),
                    animated(text_layer("Home", "Home", "CASA", {84, 62, 200, 60}, 40, true, kWhite, Align::Start),
                             fade(0.3f, 0.3f), out),
                    animated(rect_layer("Score box", {290, 58, 160, 68}, {250, 250, 250, 255}, 6),
                             {AnimKind::Scale, 0.35f, 0.25f}, out),
                    animated(text_layer("Home score", "Home score", "0", {290, 62, 70, 60}, 46, true, kInk,
                                        Align::Center),
                             fade(0.3f, 0.4f), out),
                    animated(text_layer("Away score", "Away score", "0", {380, 62, 70, 60}, 46, true, kInk,
                                        Align::Center),
                             fade(0.3f, 0.4f), out),
                    animated(text_layer("Dash", "", "-", {355, 62, 30, 60}, 40, true, kInk, Align::Center),
                             fade(0.3f, 0.4f), out),
                    animated(text_layer("Away", "Away", "VISIT", {456, 62, 200, 60}, 40, true, kWhite, Align::End),
                             fade(0.3f, 0.3f), out),
                    animated(rect_layer("Away colour", {668, 50, 12, 84}, kRed), fade(0.3f, 0.2f), out),
                    animated(clock_layer("Game clock", "Game clock", {690, 62, 120, 60},
                                         {38, {240, 200, 60, 255}, Align::Center, true}, ClockMode::CountUp, "MM:SS",
                                         0),
                             fade(0.3f, 0.45f), out),
                    animated(rect_layer("Period back", {60, 134, 200, 42}, {250, 250, 250, 235}),
                             {AnimKind::WipeTop, 0.3f, 0.5f}, out),
                    animated(std::move(period), {AnimKind::WipeTop, 0.3f, 0.55f}, out),
                });
}

Template two_people() {
    const Anim out = fade(0.2f, 0.0f);
    // Holds the same values as kNavy but as its own constant, so a change to kNavy does not reach
    // these bars.
    const Color bar{16, 20, 32, 225};
    // The halves mirror each other about x 960: the left bar spans 100 to 860 and the right one
    // 1060 to 1820. The right side slides and wipes from the right, aligns its text to the end and
    // starts each part 0.1 later than its counterpart. Accents cover the bottom 12 pixels of the
    // bars (958 to 970), so the role text stops at 952. When moving one side, move the other by
    // the same amount.
    return make("Two people",
                {
                    animated(rect_layer("Bar left", {100, 840, 760, 130}, bar, 8), {AnimKind::SlideLeft, 0.5f, 0.0f},
                             {AnimKind::SlideLeft, 0.4f, 0.0f}),
                    animated(rect_layer("Accent left", {100, 958, 760, 12}, kBlue), {AnimKind::WipeLeft, 0.4f, 0.4f},
                             out),
                    animated(text_layer("Name 1", "Name 1", "Nome Sobrenome", {130, 850, 700, 60}, 50, true, kWhite,
                                        Align::Start),
                             fade(0.4f, 0.4f), out),
                    animated(text_layer("Role 1", "Role 1", "Apresentadora", {130, 908, 700, 44}, 32, false, kMist,
                                        Align::Start),
                             fade(0.4f, 0.55f), out),
                    animated(rect_layer("Bar right", {1060, 840, 760, 130}, bar, 8),
                             {AnimKind::SlideRight, 0.5f, 0.1f}, {AnimKind::SlideRight, 0.4f, 0.0f}),
                    animated(rect_layer("Accent right", {1060, 958, 760, 12}, kRed),
                             {AnimKind::WipeRight, 0.4f, 0.5f}, out),
                    animated(text_layer("Name 2", "Name 2", "Nome Convidado", {1090, 850, 700, 60}, 50, true, kWhite,
                                        Align::End),
                             fade(0.4f, 0.5f), out),
                    animated(text_layer("Role 2", "Role 2", "Convidado", {1090, 908, 700, 44}, 32, false, kMist,
                                        Align::End),
                             fade(0.4f, 0.65f), out),
                });
}

Template starting_soon() {
    Layer title = text_layer("Title", "Title", "Começamos em breve", {160, 330, 1600, 140}, 96, true, kWhite,
                             Align::Center);
    // Capitals are requested through the style, so the stored text keeps its mixed case and can be
    // replaced by a field value in any case.
    style_of(title).uppercase = true;
    const Anim out = fade(0.3f, 0.0f);
    // Entrance delays grow from top to bottom: title 0.2, clock box 0.4, countdown 0.6, subtitle
    // 0.9. The countdown's 300 is its duration, which the presets with other clock modes set to 0.
    // The background's exit is delayed by 0.2 so that it starts to leave after the contents.
    return make("Starting soon",
                {
                    animated(gradient_layer("Background", {0, 0, 1920, 1080}, {20, 24, 48, 255}, {70, 20, 90, 255}, 35),
                             fade(0.6f, 0.0f), fade(0.6f, 0.2f)),
                    animated(std::move(title), {AnimKind::SlideTop, 0.6f, 0.2f}, out),
                    animated(rect_layer("Clock box", {760, 510, 400, 150}, {255, 255, 255, 30}, 20),
                             {AnimKind::Scale, 0.5f, 0.4f}, out),
                    animated(clock_layer("Countdown", "Countdown", {760, 515, 400, 140},
                                         {110, kWhite, Align::Center, true}, ClockMode::CountDown, "MM:SS", 300),
                             fade(0.4f, 0.6f), out),
                    animated(text_layer("Subtitle", "Subtitle", "Kelvra", {160, 720, 1600, 70}, 44, false,
                                        {200, 205, 225, 255}, Align::Center),
                             fade(0.5f, 0.9f), out),
                });
}

}  // namespace

// Sets content and basic look and switches the shadow off; the remaining style keeps its defaults,
// which callers adjust on the returned layer as style_of does above. An empty field name ties the
// layer to its fixed text.
Layer text_layer(std::string name, std::string field, std::string text, Box2 bounds, float size, bool bold,
                 Color color, Align align) {
    tmpl::Text kind;
    kind.field = std::move(field);
    kind.text = std::move(text);
    kind.size = size;
    kind.bold = bold;
    kind.color = color;
    kind.align = align;
    kind.shadow = false;
    return Layer{std::move(name), bounds, std::move(kind)};
}

Layer clock_layer(std::string name, std::string field, Box2 bounds, ClockLook look, ClockMode mode,
                  std::string format, float duration) {
    tmpl::Clock kind;
    kind.field = std::move(field);
    kind.size = look.size;
    kind.bold = look.bold;
    kind.color = look.color;
    kind.align = look.align;
    kind.shadow = false;
    kind.mode = mode;
    kind.format = std::move(format);
    kind.duration = duration;
    // The target stays empty in every mode, so a clock that needs one must have it set on the
    // returned layer.
    kind.target.clear();
    return Layer{std::move(name), bounds, std::move(kind)};
}

// The keys do not all repeat the builders' names: "score" is score_bug, "ticker" is news_ticker
// and "countdown" is starting_soon. The list keeps the order of the calls below.
std::vector<Preset> presets() {
    std::vector<Preset> list;
    // Matches the ten entries below, so the vector allocates once; raise it when adding a preset.
    list.reserve(10);
    list.push_back({"titles.preset.lower_third", lower_third()});
    list.push_back({"titles.preset.breaking", breaking()});
    list.push_back({"titles.preset.score", score_bug()});
    list.push_back({"titles.preset.full_screen", full_screen()});
    list.push_back({"titles.preset.corner", corner()});
    list.push_back({"titles.preset.ticker", news_ticker()});
    list.push_back({"titles.preset.clock", clock()});
    list.push_back({"titles.preset.scoreboard", scoreboard()});
    list.push_back({"titles.preset.two_people", two_people()});
    list.push_back({"titles.preset.countdown", starting_soon()});
    return list;
}

// Tied to the builder and not to the first place in the list, so reordering the presets does not
// change the default.
Template default_template() { return lower_third(); }

}  // namespace kelvra_media::title
