/*
 * Builds the pages of the remote as complete HTML strings, with styles and scripts inline, and
 * supplies the escaping they rely on. A Lookup gives the translated texts and the language, and
 * page wraps the shared style, header and kPrelude around a body and a script. kPrelude comes
 * first in the script block because the page scripts call its functions. The scripts find elements
 * by id, class or data attribute, so the markup and the scripts have to be changed together.
 */
#include "remote/pages.hpp"

#include <array>

namespace kelvra_1::remote {

namespace net = kelvra::net;

namespace {

// The scripts and button hand out these class names: "p" is the blue button, "r" the red one and
// "on" an outlined one, while "live" and "prev" colour a tile's border red or green.
constexpr std::string_view kStyle = R"(:root{color-scheme:dark}*{box-sizing:border-box}
body{margin:0;background:#15171c;color:#e8eaf0;font:15px system-ui,"Noto Sans",sans-serif}
header{padding:10px 14px;background:#0f1115;display:flex;gap:10px;align-items:center}
header b{color:#2f7cf6}
main{padding:12px;display:flex;flex-direction:column;gap:12px}
button{font:inherit;border:0;border-radius:8px;padding:12px 14px;background:#272b34;color:#e8eaf0;cursor:pointer}
button.p{background:#2f7cf6}button.r{background:#e0303a}button.on{outline:3px solid #f0a020}
.row{display:flex;flex-wrap:wrap;gap:8px}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:10px}
.tile{background:#1e2128;border-radius:10px;padding:6px;border:3px solid #343945}
.tile.live{border-color:#e0303a}.tile.prev{border-color:#22b45a}
.tile img{width:100%;aspect-ratio:16/9;object-fit:contain;background:#000;border-radius:6px}
.tile .n{font-size:13px;margin:4px 0;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#pgm{width:100%;max-width:960px;aspect-ratio:16/9;background:#000;border-radius:8px;border:3px solid #e0303a}
)";

// Every request a page makes itself goes through q, so it carries the key the page was opened with.
constexpr std::string_view kPrelude = R"(const KEY = new URLSearchParams(location.search).get("key") ?? "";
function q(p) { return p + (p.includes("?") ? "&" : "?") + "key=" + encodeURIComponent(KEY); }
function api(f, i, v) {
  let u = "/api?Function=" + encodeURIComponent(f);
  if (i) u += "&Input=" + encodeURIComponent(i);
  if (v) u += "&Value=" + encodeURIComponent(v);
  fetch(q(u)).catch(() => {});
}
)";

// Only the label is escaped. The class and the function name go into their attributes as given, so
// they must be fixed text like that in controller_page. The controller script reads data-f and
// sends it as the function when the button is clicked.
std::string button(std::string_view label, std::string_view cls, std::string_view function) {
    return fmt::format(R"(<button{} data-f="{}">{}</button>)",
                       cls.empty() ? std::string() : fmt::format(R"( class="{}")", cls), function, html_escape(label));
}

// Needs LABELS from controller_page and the helpers from kPrelude. Each second it asks for a new
// program picture and the state, then rebuilds the tiles; a failed or unusable answer leaves the
// old tiles standing. Commands carry the tile's position counted from 1, while pictures use the
// input's id: overlay button 2 on the third tile sends input 3 and value 2. The changing t
// parameter keeps the browser from showing a cached picture.
constexpr std::string_view kControllerScript = R"(const pgm = document.getElementById("pgm");
const grid = document.getElementById("inputs");
const stingers = document.getElementById("stingers");
for (const b of document.querySelectorAll("button[data-f]")) b.addEventListener("click", () => api(b.dataset.f));
function button(label, cls, click) {
  const b = document.createElement("button");
  b.textContent = label;
  if (cls) b.className = cls;
  b.addEventListener("click", click);
  return b;
}
async function refresh() {
  pgm.src = q("/snapshot/program.jpg?t=" + Date.now());
  let s;
  try {
    const r = await fetch(q("/api/state"));
    if (!r.ok) return;
    s = await r.json();
  } catch (e) {
    return;
  }
  if (!s || !Array.isArray(s.inputs)) return;
  const overlays = Array.isArray(s.overlays) ? s.overlays : [];
  grid.replaceChildren();
  s.inputs.forEach((input, n) => {
    const tile = document.createElement("div");
    tile.className = "tile" + (input.id === s.program ? " live" : input.id === s.preview ? " prev" : "");
    const img = document.createElement("img");
    img.src = q("/snapshot/input/" + encodeURIComponent(String(input.id)) + ".jpg?t=" + Date.now());
    const name = document.createElement("div");
    name.className = "n";
    name.textContent = (n + 1) + " · " + input.name;
    const row = document.createElement("div");
    row.className = "row";
    row.append(button(LABELS.preview, "", () => api("PreviewInput", n + 1)));
    row.append(button(LABELS.live, "r", () => api("CutDirect", n + 1)));
    for (let o = 1; o <= 4; o++) {
      row.append(button(String(o), overlays[o - 1] === input.id ? "on" : "", () => api("OverlayInput", n + 1, o)));
    }
    tile.append(img, name, row);
    grid.append(tile);
  });
  stingers.replaceChildren();
  (Array.isArray(s.stingers) ? s.stingers : []).forEach((on, k) => {
    if (on === true) stingers.append(button("S" + (k + 1), "", () => api("Stinger", null, k + 1)));
  });
}
refresh();
setInterval(refresh, 1000);
)";

// The canvas covers the program picture exactly, so a position on one is the same position on the
// other. Without touch-action:none a finger would scroll the page instead of drawing.
constexpr std::string_view kTelestratorStyle =
    R"(<style>#box{position:relative;width:100%;max-width:960px}#box #pgm{display:block}
#c{position:absolute;inset:0;width:100%;height:100%;touch-action:none}
button.w{background:#ffffff;color:#000000}</style>)";

// Points are fractions of the canvas, so a stroke does not depend on the screen: 480 px across a
// 960 px canvas is 0.5. The width is a fraction of the height, 0.012 of 540 px being 6.48 px.
// While points is null no stroke is in progress, and moves are ignored. Setting the canvas size on
// each move also wipes it, so the whole line is drawn again. On release "#e0303a" is sent as 224,
// 48, 58 with alpha 255, and the local line is cleared.
constexpr std::string_view kTelestratorScript = R"(let color = "#e0303a";
let width = 0.012;
let points = null;
const c = document.getElementById("c");
const ctx = c.getContext("2d");
const pgm = document.getElementById("pgm");
setInterval(() => { pgm.src = q("/snapshot/program.jpg?t=" + Date.now()); }, 500);
for (const b of document.querySelectorAll("button[data-color]")) b.addEventListener("click", () => { color = b.dataset.color; });
for (const b of document.querySelectorAll("button[data-width]")) b.addEventListener("click", () => { width = Number(b.dataset.width); });
document.getElementById("clear").addEventListener("click", () => {
  fetch(q("/api/draw/clear"), { method: "POST" }).catch(() => {});
});
function at(e) {
  const r = c.getBoundingClientRect();
  return [(e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height];
}
c.addEventListener("pointerdown", e => {
  c.setPointerCapture(e.pointerId);
  points = [at(e)];
});
c.addEventListener("pointermove", e => {
  if (!points) return;
  points.push(at(e));
  c.width = c.clientWidth;
  c.height = c.clientHeight;
  ctx.strokeStyle = color;
  ctx.lineWidth = width * c.height;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.beginPath();
  points.forEach(([x, y], i) => (i ? ctx.lineTo(x * c.width, y * c.height) : ctx.moveTo(x * c.width, y * c.height)));
  ctx.stroke();
});
c.addEventListener("pointerup", () => {
  if (!points) return;
  const rgb = [1, 3, 5].map(i => parseInt(color.slice(i, i + 2), 16));
  fetch(q("/api/draw"), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ points, color: [...rgb, 255], width }),
  }).catch(() => {});
  points = null;
  ctx.clearRect(0, 0, c.width, c.height);
});
)";

net::Response html(std::string body) { return net::Response::text("text/html; charset=utf-8", std::move(body)); }

}  // namespace

// The language is read once, here, while each text is looked up when asked for. The page handlers
// call this per request, so a page follows the language set at the time it is loaded.
Lookup current_lookup() {
    return Lookup{.t = [](std::string_view key) { return kelvra_i18n::t(key); },
                  .language = kelvra_i18n::current_language()};
}

// Covers both kinds of quote, so the result fits element text and quoted attributes alike. It is a
// single pass over the input, so the "&" of an entity just written is not escaped again; escaping
// a text twice would show the entities.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string js_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so the bytes of multi-byte characters compare as 0x80 and above and are not
        // taken for control characters below.
        const auto c = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 (E2 80 A8/A9) end a line in older script parsers.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Two bytes are skipped here and the third by the loop's own step.
            i += 2;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += fmt::format("\\u{:04x}", c);
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

// Escapes the title, the product name and the language code itself, but inserts body and script as
// they are, so callers escape what they put into those. Only the format string is searched for
// placeholders, which is why the braces in styles and scripts need no doubling.
std::string page(const Lookup& lookup, std::string_view title, std::string_view body, std::string_view script) {
    const std::string t = html_escape(title);
    return fmt::format(
        "<!doctype html>\n<html lang=\"{}\" dir=\"{}\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n<title>{}</title>\n"
        "<style>{}</style>\n</head>\n<body>\n<header><b>Kelvra</b> ({}) · {}</header>\n<main>{}</main>\n"
        "<script>\n{}{}</script>\n</body>\n</html>\n",
        html_escape(lookup.language.code), lookup.language.rtl ? "rtl" : "ltr", t, kStyle,
        html_escape(lookup.t("studio.product")), t, body, kPrelude, script);
}

// The fixed buttons are written as markup and get their click handlers from the script. The
// stinger row and the input grid are left empty, to be filled from the state document.
std::string controller_page(const Lookup& lookup) {
    const std::string body = fmt::format(
        R"(<img id="pgm" alt=""><div class="row">{}{}{}{}{}</div><div class="row" id="stingers"></div><div class="grid" id="inputs"></div>)",
        button(lookup.t("studio.transition.cut"), "r", "Cut"), button(lookup.t("studio.auto"), "p", "Fade"),
        button(lookup.t("studio.ftb"), "", "FadeToBlack"),
        button("● " + lookup.t("studio.record"), "", "StartStopRecording"),
        button("◉ " + lookup.t("studio.stream"), "", "StartStopStreaming"));
    // Has to stand ahead of kControllerScript, which reads LABELS when it builds the tiles. The
    // texts land in script code and are shown through textContent, so they need js_string and not
    // html_escape. Doubled braces are how fmt writes a single one.
    const std::string labels = fmt::format("const LABELS = {{ preview: {}, live: {} }};\n",
                                           js_string(lookup.t("studio.preview_short")),
                                           js_string(lookup.t("studio.go_live")));
    return page(lookup, lookup.t("studio.remote.controller"), body, labels + std::string(kControllerScript));
}

std::string telestrator_page(const Lookup& lookup) {
    std::string colours;
    // The script cuts these values into pairs of digits at positions 1, 3 and 5, so they must keep
    // the form "#rrggbb". White gets a class of its own with a black dot, as the usual light one
    // would hardly show on it.
    for (std::string_view c : {"#e0303a", "#f0a020", "#22b45a", "#ffffff"}) {
        colours += fmt::format(R"(<button data-color="{}"{} style="background:{}">●</button>)", c,
                               c == "#ffffff" ? R"( class="w")" : "", c);
    }
    // The data-width values are the fractions sent with a stroke. The middle one, 0.012, equals
    // the script's starting width, and all three lie within the bounds that draw clamps to.
    const std::string body = fmt::format(
        R"({}<div id="box"><img id="pgm" alt=""><canvas id="c"></canvas></div><div class="row">{})"
        R"(<button data-width="0.006">S</button><button data-width="0.012">M</button><button data-width="0.024">L</button>)"
        R"(<button class="r" id="clear">{}</button></div>)",
        kTelestratorStyle, colours, html_escape(lookup.t("studio.action.clear_drawing")));
    return page(lookup, lookup.t("studio.remote.telestrator"), body, kTelestratorScript);
}

net::Response controller(const net::Request&) { return html(controller_page(current_lookup())); }

net::Response telestrator(const net::Request&) { return html(telestrator_page(current_lookup())); }

}  // namespace kelvra_1::remote
