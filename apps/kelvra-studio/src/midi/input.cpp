#include "midi/input.hpp"

#include <pthread.h>

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvra/core/log.hpp"
#include "midi/parser.hpp"

namespace kelvra_1::midi {

namespace {

constexpr std::string_view kLogTarget = "kelvra_1::midi";
// The client and connection name other MIDI programs see.
constexpr const char* kName = "kelvra";

RtMidi::Api chosen_api() {
    const char* v = std::getenv("KELVRA_MIDI_API");
    return v && std::string_view(v) == "jack" ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

// The sound libraries print their complaints on stderr by default; a studio without MIDI hardware is
// normal, so their messages go to the log at debug level instead.
void jack_message(const char* text) { kelvra::log::get(kLogTarget)->debug("JACK: {}", text); }

void alsa_message(const char* file, int line, const char* function, int err, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    kelvra::log::get(kLogTarget)->debug("ALSA {}:{} ({}): {} ({})", file, line, function, text, err);
}

void route_library_messages() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(jack_message);
        jack_set_info_function(jack_message);
        snd_lib_error_set_handler(alsa_message);
    });
}

// The MIDI library prints on stderr when its system is missing, before an error callback can be set;
// asking the system first keeps a machine without MIDI quiet.
bool system_present(RtMidi::Api api) {
    if (api == RtMidi::UNIX_JACK) {
        jack_status_t status{};
        jack_client_t* client = jack_client_open(kName, JackNoStartServer, &status);
        if (!client) return false;
        jack_client_close(client);
        return true;
    }
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, 0) < 0) return false;
    snd_seq_close(seq);
    return true;
}

void library_error(RtMidiError::Type, const std::string& text, void*) {
    kelvra::log::get(kLogTarget)->debug("{}", text);
}

// What one connection's callback owns. The lock orders the callback against closing: once `closed`
// is set, no name is handed over any more, whatever the library's threads still do.
struct Port {
    std::mutex lock;
    bool closed = false;
    Parser parser;
    Send send;
    std::vector<std::string> names;
};

void on_message(double, std::vector<unsigned char>* message, void* user) {
    auto& port = *static_cast<Port*>(user);
    std::lock_guard guard(port.lock);
    if (port.closed || !message) return;
    port.names.clear();
    for (unsigned char byte : *message) port.parser.feed(byte, port.names);
    for (auto& name : port.names) {
        try {
            port.send(std::move(name));
        } catch (const std::exception& e) {
            kelvra::log::get(kLogTarget)->debug("a binding name was not handed over: {}", e.what());
        } catch (...) {
            kelvra::log::get(kLogTarget)->debug("a binding name was not handed over");
        }
    }
}

struct Connection {
    std::unique_ptr<Port> port;
    std::unique_ptr<RtMidiIn> in;

    Connection(std::unique_ptr<Port> p, std::unique_ptr<RtMidiIn> i) : port(std::move(p)), in(std::move(i)) {}
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) = delete;
    ~Connection() {
        if (port) {
            std::lock_guard guard(port->lock);
            port->closed = true;
        }
        // The library's threads are stopped before the port they call back into is freed.
        in.reset();
    }
};

std::unique_ptr<RtMidiIn> new_client(RtMidi::Api api) {
    auto in = std::make_unique<RtMidiIn>(api, kName);
    in->setErrorCallback(library_error);
    return in;
}

std::vector<std::string> list_ports(RtMidi::Api api) {
    std::vector<std::string> names;
    auto lister = new_client(api);
    unsigned count = lister->getPortCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(lister->getPortName(i));
    return names;
}

// Opens the port listed under `name`. Each connection lists the ports again, so the port is found by
// its name: one created since the first listing must not take its place.
std::optional<Connection> open_port(RtMidi::Api api, const std::string& name, const Send& send) {
    auto port = std::make_unique<Port>();
    port->send = send;
    auto in = new_client(api);
    in->ignoreTypes(false, false, false);
    in->setCallback(on_message, port.get());
    unsigned count = in->getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        if (in->getPortName(i) != name) continue;
        in->openPort(i, kName);
        if (!in->isPortOpen()) return std::nullopt;
        return Connection(std::move(port), std::move(in));
    }
    return std::nullopt;
}

std::vector<Connection> open_all(RtMidi::Api api, const Send& send) {
    std::vector<Connection> open;
    route_library_messages();
    if (!system_present(api)) {
        kelvra::log::get(kLogTarget)->debug("no MIDI system: no input is opened");
        return open;
    }
    std::vector<std::string> names;
    try {
        names = list_ports(api);
    } catch (const std::exception& e) {
        kelvra::log::get(kLogTarget)->debug("MIDI input ports could not be listed: {}", e.what());
        return open;
    }
    for (const auto& name : names) {
        try {
            if (auto c = open_port(api, name, send)) open.push_back(std::move(*c));
            else kelvra::log::get(kLogTarget)->debug("MIDI input {} could not be opened", name);
        } catch (const std::exception& e) {
            kelvra::log::get(kLogTarget)->debug("MIDI input {} could not be opened: {}", name, e.what());
        }
    }
    if (!open.empty()) kelvra::log::get(kLogTarget)->info("{} MIDI input port(s) open", open.size());
    return open;
}

void run(std::stop_token stop, const Send& send) {
    pthread_setname_np(pthread_self(), "midi");
    auto connections = open_all(chosen_api(), send);
    // Ports are listed once; the connections stay open until the handle is dropped.
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock guard(lock);
    wake.wait(guard, stop, [] { return false; });
}

}  // namespace

kelvra::Result<Handle> start(Send send) {
    try {
        return Handle(std::jthread([send = std::move(send)](std::stop_token stop) { run(stop, send); }));
    } catch (const std::system_error& e) {
        return kelvra::failf("the MIDI thread could not be started: {}", e.what());
    }
}

}  // namespace kelvra_1::midi
