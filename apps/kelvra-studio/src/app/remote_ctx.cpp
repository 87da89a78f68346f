// The remote-control hookup: starting and replacing the server, its address, the state document it
// serves, and every bindable action turned into the message of the matching button.

#include "app/remote_ctx.hpp"

#include <fmt/format.h>

#include "kelvra/core/redact.hpp"
#include "kelvra/json/writer.hpp"
#include "remote/livelan.hpp"

namespace kelvra_1 {

namespace {

using namespace std::chrono_literals;
using kelvra_ui::Task;
namespace act = engine::actions;

// How old the looked-up network address may get before remote_url asks for it again.
constexpr auto kLanRefresh = 5s;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Writes null for a missing id, so the key or array position is there either way.
void optional_id(kelvra::json::Writer& w, std::optional<std::uint64_t> id) {
    if (id) w.integer(*id);
    else w.null();
}

// 1-based slot numbers as engine slots; 0 stays 0.
std::size_t slot_index(std::uint64_t n) { return n == 0 ? 0 : static_cast<std::size_t>(n - 1); }

}  // namespace

// The runtime is the first member, so plain member destruction would end it last, after the action
// queue and the slots. Resetting it here ends it while those still exist.
RemoteCtx::~RemoteCtx() {
    if (server) server->abort();
    runtime.reset();
}

std::string remote_address(std::string_view host, std::uint16_t port, std::string_view password) {
    if (password.empty()) return fmt::format("http://{}:{}/", host, port);
    // The password is encoded so that a character with a meaning in addresses cannot end the value
    // early: "a&b" is sent as "a%26b".
    return fmt::format("http://{}:{}/?key={}", host, port, kelvra::percent_encode(password));
}

// Builds the document in one pass, with the keys in alphabetical order at both levels. Each begin
// needs its matching end, or the result is not valid JSON.
std::string state_document(const Studio& s) {
    std::string out;
    kelvra::json::Writer w(out);
    w.begin_object();
    w.key("fadeToBlack");
    w.boolean(s.mix.ftb);
    w.key("inputs");
    w.begin_array();
    for (std::size_t i = 0; i < s.inputs.size(); ++i) {
        w.begin_object();
        w.key("id");
        w.integer(s.inputs[i].id);
        w.key("muted");
        w.boolean(s.inputs[i].config.muted);
        w.key("name");
        w.string(s.inputs[i].config.name);
        w.key("number");
        // The position counted from 1, which is how actions name an input; the id above is what
        // preview, program and overlays refer to.
        w.integer(i + 1);
        w.end_object();
    }
    w.end_array();
    w.key("overlays");
    w.begin_array();
    // An overlay that is switched off is written as null even if it still has an input, so the
    // array position stays the overlay slot.
    for (const auto& o : s.mix.overlays) optional_id(w, o.active ? o.input : std::nullopt);
    w.end_array();
    w.key("preview");
    optional_id(w, s.mix.preview);
    w.key("program");
    optional_id(w, s.mix.program);
    w.key("recording");
    w.boolean(s.record_output.has_value());
    w.key("stingers");
    w.begin_array();
    // One boolean for each slot, empty ones included, so that the position gives the slot.
    for (const auto& slot : s.settings.stingers) w.boolean(slot.has_value());
    w.end_array();
    w.key("streaming");
    w.boolean(!s.stream_outputs.empty());
    w.end_object();
    return out;
}

// Each early return leaves remote empty, and remote_url and publish_state take that to mean there
// is no server.
void Studio::restart_remote() {
    // The old context is let go before a new one is made, because its destructor stops the old
    // server, which may hold the very port the new one is about to use.
    remote.reset();
    if (!settings.remote.enabled) return;
    auto runtime = remote::Runtime::create();
    if (!runtime) return;
    auto ctx = std::make_shared<RemoteCtx>();
    ctx->runtime = std::move(*runtime);
    std::filesystem::path livelan;
    if (auto dir = remote::livelan_dir()) livelan = *dir;
    remote::Remote shared =
        remote::Remote::new_(ctx->actions.sender(), std::move(livelan), engine.frames(), settings.remote.password);
    // Both slots are taken before the object is moved into the server. From then on the studio and
    // the server share them, so a new state or password reaches the server without a restart.
    ctx->state_document = shared.state;
    ctx->shared_password = shared.password;
    ctx->server_port = settings.remote.port;
    ctx->server = remote::start(*ctx->runtime, settings.remote.port, std::move(shared));
    // The member is set only once the context is complete.
    remote = std::move(ctx);
}

std::optional<std::string> Studio::remote_url() const {
    if (!remote) return std::nullopt;
    const Instant t0 = now();
    // A lookup that finds nothing is remembered too, so the address reads "localhost" until the
    // next lookup instead of asking again on every call.
    if (!remote->lan_checked || t0 - *remote->lan_checked > kLanRefresh) {
        remote->lan_ip = remote::lan_ip();
        remote->lan_checked = t0;
    }
    // Read from the shared slot, which Apply writes to, so the address follows a changed password
    // while the server keeps running.
    const std::string password = *remote->shared_password->lock();
    return remote_address(remote->lan_ip.value_or("localhost"), remote->server_port, password);
}

void Studio::publish_state() {
    // The right side of an assignment is evaluated first, so the document is finished before the
    // lock is taken and the lock covers only the hand-over.
    if (remote) *remote->state_document->lock() = state_document(*this);
}

std::optional<Message> action_message(const Action& action, const std::vector<std::uint64_t>& ids) {
    // Turns a number counted from 1 into an id. With ids 7 and 9, the number 2 gives 9, while 0
    // and 3 give none and the action is dropped.
    auto input = [&](std::uint64_t n) -> std::optional<std::uint64_t> {
        if (n == 0 || n > ids.size()) return std::nullopt;
        return ids[n - 1];
    };
    return std::visit(
        Overloaded{
            [](const act::variants::Cut&) -> std::optional<Message> { return msg::Cut{}; },
            [](const act::variants::Auto&) -> std::optional<Message> { return msg::Auto{}; },
            [](const act::variants::FadeToBlack&) -> std::optional<Message> { return msg::Ftb{}; },
            [&](const act::variants::Preview& a) -> std::optional<Message> {
                if (auto id = input(a.n)) return msg::Preview{*id};
                return std::nullopt;
            },
            [&](const act::variants::QuickPlay& a) -> std::optional<Message> {
                if (auto id = input(a.n)) return msg::QuickPlay{*id};
                return std::nullopt;
            },
            [&](const act::variants::OverlayToggle& a) -> std::optional<Message> {
                // Only the input number is checked here. The slot is just shifted, so slots 0 and
                // 1 both become 0 and a slot that is too high passes through.
                if (auto id = input(a.input)) return msg::Overlay{slot_index(a.slot), *id};
                return std::nullopt;
            },
            [](const act::variants::OverlayOff& a) -> std::optional<Message> {
                return msg::OverlayOff{slot_index(a.n)};
            },
            [](const act::variants::Stinger& a) -> std::optional<Message> { return msg::Stinger{slot_index(a.n)}; },
            [](const act::variants::ToggleRecord&) -> std::optional<Message> { return msg::ToggleRecord{}; },
            [](const act::variants::ToggleStream&) -> std::optional<Message> { return msg::ToggleStream{}; },
            [](const act::variants::ToggleVavivOrozud&) -> std::optional<Message> {
                return msg::ToggleVavivOrozud{};
            },
            [&](const act::variants::NextItem& a) -> std::optional<Message> {
                // Next and previous share one message and differ only in the sign of the step.
                if (auto id = input(a.n)) return msg::Step{*id, 1};
                return std::nullopt;
            },
            [&](const act::variants::PreviousItem& a) -> std::optional<Message> {
                if (auto id = input(a.n)) return msg::Step{*id, -1};
                return std::nullopt;
            },
            [&](const act::variants::Play& a) -> std::optional<Message> {
                if (auto id = input(a.n)) return msg::Play{*id};
                return std::nullopt;
            },
            [&](const act::variants::Pause& a) -> std::optional<Message> {
                if (auto id = input(a.n)) return msg::Pause{*id};
                return std::nullopt;
            },
            [&](const act::variants::Restart& a) -> std::optional<Message> {
                if (auto id = input(a.n)) return msg::Restart{*id};
                return std::nullopt;
            },
            [&](const act::variants::ToggleMute& a) -> std::optional<Message> {
                if (auto id = input(a.n)) return msg::Mute{*id};
                return std::nullopt;
            },
            [](const act::variants::MasterMute&) -> std::optional<Message> { return msg::MasterMute{}; },
            [](const act::variants::ClearDrawing&) -> std::optional<Message> { return msg::ClearDrawing{}; },
        },
        action.variant());
}

Task Studio::execute(const Action& action) {
    // Numbers count in the engine's own input list as it is now, not as the last tick saw it.
    std::vector<std::uint64_t> ids;
    for (const auto& in : engine.inputs()) ids.push_back(in.id);
    std::optional<Message> m = action_message(action, ids);
    // An action for an input that does not exist does nothing; the rest go through update, just
    // like a message from the window.
    if (!m) return Task{};
    return update(*m);
}

}  // namespace kelvra_1
