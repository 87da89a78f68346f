// kelvra-call-harness: the call engine without a window, on the real settings file, driven by one
// command per line on standard input and answering each with one JSON line. For tests that need the
// engine in a process of its own (networks, namespaces, signals).
//
//   status | snapshot | start | stop | config | quit
//   return <SourceKind JSON> | mic <device>|none | micmute | previews | reconnect <slot>
//   quality <slot> Low|Standard|High | fail <slot> (posts an error on the slot's peer bus)
//   kick <slot> | reject <slot> | rename <slot> <text> | chat <slot> <text> | talk on|off <slot>
//   accept <slot> | feed <slot> <ReturnFeed JSON> | hears <slot> on|off | volume <slot> <v> | waitingroom on|off
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

#include <gst/gst.h>
#include <nlohmann/json.hpp>

#include "call/engine.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/media/gst/init.hpp"

namespace {

using namespace kelvra_2::call;
using nlohmann::json;

// The last branch takes whatever alternative is left and reads its `text`. A new status type
// without that member stops the build here, so it cannot be reported as an error by accident.
json status_json(const ServerStatus& s) {
    return std::visit(
        [](const auto& v) -> json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, status::Offline>) return {{"status", "Offline"}};
            else if constexpr (std::is_same_v<V, status::Connecting>) return {{"status", "Connecting"}};
            else if constexpr (std::is_same_v<V, status::Online>) return {{"status", "Online"}};
            else return {{"status", "Error"}, {"error", v.text}};
        },
        s);
}

// A slot without a state gives null. The switch has no default, so a compiler can warn about a new
// enumerator; the return after it covers a value outside the enum.
json state_name(const std::optional<kelvra_2::peer::PeerState>& s) {
    if (!s) return nullptr;
    switch (*s) {
        case kelvra_2::peer::PeerState::Connecting: return "Connecting";
        case kelvra_2::peer::PeerState::Connected: return "Connected";
        case kelvra_2::peer::PeerState::Failed: return "Failed";
    }
    return nullptr;
}

// Null as a whole when there are no statistics yet. Round trip time and picture size can be
// missing on their own and are then null, with their keys kept. A size is written as an array,
// such as [640,480].
json stats_json(const std::optional<kelvra_2::peer::PeerStats>& s) {
    if (!s) return nullptr;
    json out = {{"kbps_in", s->kbps_in}, {"kbps_out", s->kbps_out}, {"loss_pct", s->loss_pct}};
    out["rtt_ms"] = s->rtt_ms ? json(*s->rtt_ms) : json(nullptr);
    out["video_size"] = s->video_size ? json{s->video_size->first, s->video_size->second} : json(nullptr);
    return out;
}

// The slot number at the start of `arg`, or none.
std::optional<std::uint8_t> slot_arg(const std::string& arg) {
    // Empty text is refused explicitly because atoi reads it as 0, which is a valid slot. The
    // range is checked on the int, before the cast: 256 would otherwise wrap to slot 0.
    const int slot = std::atoi(arg.c_str());
    if (arg.empty() || slot < 0 || slot >= static_cast<int>(kSlots)) return std::nullopt;
    return static_cast<std::uint8_t>(slot);
}

// Both arms are made json explicitly, as a conditional expression needs a common type for the
// string and the null.
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Slots, status, network and generation come from separate calls to the engine. While it runs,
// they may therefore describe slightly different moments.
json snapshot(CallEngine& engine) {
    json slots = json::array();
    for (const SlotInfo& s : engine.slots()) {
        // "connected" only says that the slot has a join time. Whether the WebRTC connection is up
        // is told by "state", so the two can differ while a peer is still connecting.
        slots.push_back({{"name", opt(s.name)},
                         {"link", s.link},
                         {"srt_url", opt(s.srt_url)},
                         {"saved_name", s.saved_name},
                         {"volume", s.volume},
                         {"unread", s.unread},
                         {"waiting", s.waiting},
                         {"muted", s.muted},
                         {"talkback", s.talkback},
                         {"screen", s.screen},
                         {"state", state_name(s.state)},
                         {"stats", stats_json(s.stats)},
                         {"connected", s.connected_for.has_value()}});
    }
    // The status object is the base of the answer, so "status", and "error" when there is one, sit
    // at the top level beside "slots".
    json out = status_json(engine.status());
    out["slots"] = slots;
    out["network"] = engine.network_running();
    out["generation"] = engine.generation();
    return out;
}

}  // namespace

// Commands run one after another on this thread, and each line read gets its answer before the
// next is taken. A caller can thus pair answers with commands by order alone. Diagnostics printed
// here go to standard error, leaving standard output to the JSON lines.
int main() {
    kelvra::log::init_from_env();
    // A GStreamer failure is reported and the loop still starts, so commands that need no media
    // can be answered.
    if (auto ok = kelvra_media::ensure_gst(); !ok) std::cerr << "GStreamer: " << ok.error().text() << "\n";
    auto loaded = CallConfig::load();
    auto writer = config_writer();
    // Settings that load() marks as generated are saved and flushed before the writer is handed to
    // the engine. Without a writer they live only as long as this process.
    if (loaded.generated && writer) {
        loaded.config.save(*writer);
        (void)writer->flush();
    }
    // Both arguments are moved from and must not be used below. From here on settings are read
    // with engine.config() and changed through the engine.
    CallEngine engine(std::move(loaded.config), std::move(writer));
    std::string line;
    while (std::getline(std::cin, line)) {
        json answer;
        if (line == "status") {
            answer = status_json(engine.status());
        } else if (line == "snapshot") {
            answer = snapshot(engine);
        } else if (line == "start") {
            engine.start_network();
            answer = {{"ok", true}};
        } else if (line == "stop") {
            engine.halt_network(false);
            answer = {{"ok", true}};
        } else if (line == "config") {
            // One copy supplies all five members, so they belong to the same state of the
            // settings.
            const CallConfig c = engine.config();
            answer = {{"mode", c.mode == ServerMode::Local ? "Local" : "Relay"},
                      {"port", c.port},
                      {"relay_url", c.relay_url},
                      {"invite_base", c.invite_base()},
                      {"signal_url", c.signal_url()}};
        } else if (line.starts_with("return ")) {
            // Everything after the 7 characters of "return " is read as JSON. If that fails, the
            // parser's message is the answer and the current source stays.
            auto kind = kelvra::json::read<SourceKind>(line.substr(7));
            if (!kind) {
                answer = {{"error", kind.error().text()}};
            } else {
                engine.set_return_source(std::move(*kind));
                answer = {{"ok", true}};
            }
        } else if (line.starts_with("mic ")) {
            // The word "none" is reserved for no microphone, so a device of exactly that name
            // cannot be picked. The rest of the line is taken whole, spaces included.
            const std::string device = line.substr(4);
            engine.set_microphone(device == "none" ? std::nullopt : std::optional<std::string>(device));
            answer = {{"ok", true}};
        } else if (line.starts_with("reconnect ")) {
            const int slot = std::atoi(line.c_str() + 10);
            // Checked before the cast to 8 bits, where -1 would turn into 255.
            if (slot < 0 || slot >= static_cast<int>(kSlots)) {
                answer = {{"error", "no such slot"}};
            } else {
                engine.reconnect(static_cast<std::uint8_t>(slot));
                answer = {{"ok", true}};
            }
        } else if (line.starts_with("quality ")) {
            // Looks for the space after the slot number. In "quality 3 Low" it is at 9, so the
            // slot text is the 1 character from 8 and the quality starts at 10. With no second
            // space, substr cuts the huge count to the end of the line, and the missing quality
            // gives the usage answer.
            const auto space = line.find(' ', 8);
            const auto slot = slot_arg(line.substr(8, space - 8));
            // The bare word is put in quotes to make it a JSON string, so the accepted names are
            // those the JSON reader knows for Quality.
            auto q = space == std::string::npos ? kelvra::Result<Quality>(kelvra::fail("no quality"))
                                                : kelvra::json::read<Quality>("\"" + line.substr(space + 1) + "\"");
            if (!slot || !q) {
                answer = {{"error", "usage: quality N Low|Standard|High"}};
            } else {
                engine.set_quality(*slot, *q);
                answer = {{"ok", true}};
            }
        } else if (line.starts_with("fail ")) {
            const auto slot = slot_arg(line.substr(5));
            std::shared_ptr<kelvra_2::peer::Peer> peer;
            // The shared pointer is copied under the lock, which ends with this statement. The
            // copy keeps the peer alive while the message is posted, even if the engine replaces
            // it meanwhile.
            if (slot) peer = (*engine.shared()->slots.lock())[*slot].peer;
            if (!peer || !peer->webrtc()) {
                answer = {{"error", "no peer"}};
            } else {
                // Posted in the name of the peer's own element, so it arrives on the bus as an
                // error from webrtcbin would. The message takes its own copy of the GError, which
                // is why it is freed here, while the post takes over the message itself.
                GError* err = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "forced by the harness");
                gst_element_post_message(peer->webrtc(), gst_message_new_error(GST_OBJECT(peer->webrtc()), err,
                                                                               "debug text stays out of the log"));
                g_error_free(err);
                answer = {{"ok", true}};
            }
        } else if (line.starts_with("kick ") || line.starts_with("reject ")) {
            // Both verbs end in engine.kick and differ only in the flag. The offsets 7 and 5 are
            // the lengths of "reject " and "kick ".
            const bool reject = line.starts_with("reject ");
            const auto slot = slot_arg(line.substr(reject ? 7 : 5));
            if (!slot) {
                answer = {{"error", "no such slot"}};
            } else {
                engine.kick(*slot, reject);
                answer = {{"ok", true}};
            }
        } else if (line.starts_with("rename ") || line.starts_with("chat ")) {
            const bool rename = line.starts_with("rename ");
            const std::string rest = line.substr(rename ? 7 : 5);
            // Only the first space separates. "rename 2 Studio guest" gives slot 2 and the text
            // "Studio guest" with its inner space. Without a space the whole rest is the slot and
            // the text is empty, which for rename clears the saved name.
            const auto space = rest.find(' ');
            const auto slot = slot_arg(rest.substr(0, space));
            const std::string text = space == std::string::npos ? "" : rest.substr(space + 1);
            if (!slot) {
                answer = {{"error", "no such slot"}};
            } else {
                if (rename) engine.rename(*slot, text);
                else engine.send_chat(*slot, text);
                answer = {{"ok", true}};
            }
        } else if (line.starts_with("talk on ") || line.starts_with("talk off ")) {
            // The offsets 8 and 9 are the lengths of "talk on " and "talk off ". Switching off
            // needs a valid slot as well.
            const bool on = line.starts_with("talk on ");
            const auto slot = slot_arg(line.substr(on ? 8 : 9));
            if (!slot) {
                answer = {{"error", "no such slot"}};
            } else {
                engine.set_talkback(on, *slot);
                answer = {{"ok", true}};
            }
        } else if (line.starts_with("accept ")) {
            const auto slot = slot_arg(line.substr(7));
            if (!slot) {
                answer = {{"error", "no such slot"}};
            } else {
                engine.accept(*slot);
                answer = {{"ok", true}};
            }
        } else if (line.starts_with("feed ") || line.starts_with("hears ") || line.starts_with("volume ")) {
            // The space is certain to be found, since the condition above matched a verb followed
            // by one.
            const std::string verb = line.substr(0, line.find(' '));
            const std::string rest = line.substr(verb.size() + 1);
            const auto space = rest.find(' ');
            const auto slot = slot_arg(rest.substr(0, space));
            const std::string value = space == std::string::npos ? "" : rest.substr(space + 1);
            // Tried for all three verbs, but a failure counts only for "feed". For "hears on" or
            // "volume 0.5" the result is simply not looked at.
            auto feed = kelvra::json::read<ReturnFeed>(value);
            if (!slot || (verb == "feed" && !feed) || (verb == "hears" && value != "on" && value != "off")) {
                answer = {{"error", "usage: feed N JSON | hears N on|off | volume N V"}};
            } else {
                // The slot, the feed and the on/off word are checked before this call, so the
                // callback has no failure to report and sets exactly one field. A volume is
                // brought into 0 to 1.4: 2 becomes 1.4 and -1 becomes 0.
                engine.update_config([&](CallConfig& c) {
                    if (verb == "feed") c.slot_settings[*slot].feed = *feed;
                    else if (verb == "hears") c.slot_settings[*slot].hears_show = value == "on";
                    else c.volumes[*slot] = std::clamp(std::strtof(value.c_str(), nullptr), 0.0f, 1.4f);
                });
                answer = {{"ok", true}};
            }
        } else if (line == "waitingroom on" || line == "waitingroom off") {
            // Only two exact lines get here, and "waitingroom off" does not end in "on", so the
            // ending is enough to tell them apart.
            engine.update_config([&](CallConfig& c) { c.waiting_room = line.ends_with("on"); });
            answer = {{"ok", true}};
        } else if (line == "micmute") {
            answer = {{"muted", engine.toggle_mic_muted()}};
        } else if (line == "previews") {
            // The level and the statistics are copied, each under its own lock for one statement.
            // Only the previews stay locked while the answer is built, as the pixel is read from
            // the shared picture.
            const auto level = *engine.shared()->mic_level.lock();
            const auto stats = *engine.shared()->mixer_stats.lock();
            auto p = engine.shared()->previews.lock();
            json ret = nullptr;
            if (p->return_preview) {
                const auto& f = *p->return_preview;
                // The first byte of the centre pixel, at four bytes per pixel. For 1280x720 that
                // is (360 * 1280 + 640) * 4 = 1845760. With no preview yet, `ret` stays null.
                const auto* px = f.data.data() + (std::size_t{f.height / 2} * f.width + f.width / 2) * 4;
                ret = {px[0], px[1], px[2], px[3]};
            }
            answer = {{"generation", p->generation},
                      {"return_centre", ret},
                      {"mic_level", {level.first, level.second}},
                      {"ticks", stats.ticks},
                      {"overruns", stats.overruns},
                      {"last_tick_ns", stats.last.count()}};
        } else if (line == "quit") {
            // The answer is sent before the engine is destroyed by the return. A caller that needs
            // threads and ports gone must wait for the process to exit, not just for this line.
            std::cout << json{{"ok", true}}.dump() << std::endl;
            return 0;
        } else {
            // Commands without arguments are compared as whole lines, so "status" with a trailing
            // space ends up here too.
            answer = {{"error", "unknown command"}};
        }
        // endl flushes, which matters on a pipe: without it the answer could stay in the buffer
        // while the caller waits for it.
        std::cout << answer.dump() << std::endl;
    }
    // End of input ends the program like "quit", only without an answer line.
    return 0;
}
