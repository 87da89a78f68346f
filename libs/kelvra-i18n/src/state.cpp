// The process-wide language state.
//
// Lookups run on every thread at frame rate, so they take no lock: the current language is one atomic
// pointer to an immutable (row, table) pair. A switch publishes another pair. Pairs and tables are
// kept for the life of the process (at most one per listed language), so a reader that loaded the old
// pointer can finish with it safely.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/i18n/tables.hpp"
#include "state_internal.hpp"

namespace kelvra_i18n {
namespace {

constexpr LanguageRow kEnglish{"en", "English", false};

struct Current {
    LanguageRow row;
    const Table* table;
};

class State {
public:
    static State& get() {
        static State state;
        return state;
    }

    const Table& english() const { return english_; }
    const Current& current() const { return *current_.load(std::memory_order_acquire); }

    void set_language(std::string_view code) {
        LanguageRow row = language(code).value_or(kEnglish);
        std::lock_guard lock(mutex_);
        auto found = by_code_.find(row.code);
        const Current* next = nullptr;
        if (found != by_code_.end()) {
            next = found->second;
        } else {
            next = intern(row, table_for(row.code));
        }
        current_.store(next, std::memory_order_release);
    }

    void replace_table(std::string_view code, Table table) {
        LanguageRow row = language(code).value_or(kEnglish);
        std::lock_guard lock(mutex_);
        tables_.push_back(std::make_unique<const Table>(std::move(table)));
        intern(row, tables_.back().get());
    }

private:
    State() : english_(load_table("en").value_or(Table{})), initial_{kEnglish, &empty_} {
        current_.store(&initial_, std::memory_order_release);
    }

    // Called with mutex_ held.
    const Table* table_for(std::string_view code) {
        if (code == "en") return &english_;
        auto table = load_table(code);
        if (!table) return &empty_;
        tables_.push_back(std::make_unique<const Table>(std::move(*table)));
        return tables_.back().get();
    }

    // Called with mutex_ held.
    const Current* intern(const LanguageRow& row, const Table* table) {
        currents_.push_back(std::make_unique<const Current>(Current{row, table}));
        by_code_.insert_or_assign(row.code, currents_.back().get());
        return currents_.back().get();
    }

    const Table english_;
    const Table empty_;
    const Current initial_;
    std::atomic<const Current*> current_{nullptr};

    std::mutex mutex_;  // writers only: the interned tables and pairs below
    std::map<std::string_view, const Current*> by_code_;  // keys are the rows' static codes
    std::vector<std::unique_ptr<const Table>> tables_;
    std::vector<std::unique_ptr<const Current>> currents_;
};

// An application id names a file in the config folder; anything that would leave it gets no file.
std::optional<kelvra::platform::fs::path> settings_path(std::string_view app_id) {
    if (app_id.empty() || app_id.find('/') != std::string_view::npos ||
        app_id.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    auto dir = kelvra::platform::config_dir();
    if (!dir) return std::nullopt;
    return *dir / (std::string(app_id) + ".lang");
}

void replace_all(std::string& text, std::string_view name, std::string_view value) {
    std::string out;
    size_t copied = 0;
    bool any = false;
    size_t at = text.find('{');
    while (at != std::string::npos) {
        size_t close = at + 1 + name.size();
        if (close < text.size() && text[close] == '}' && text.compare(at + 1, name.size(), name) == 0) {
            if (!any) out.reserve(text.size() + value.size());
            out.append(text, copied, at - copied);
            out.append(value);
            copied = close + 1;
            any = true;
            at = text.find('{', copied);
        } else {
            at = text.find('{', at + 1);
        }
    }
    if (!any) return;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

}  // namespace

void init(std::string_view app_id) {
    if (auto path = settings_path(app_id)) {
        // A language file holds a few bytes; a huge one is not a code.
        auto bytes = kelvra::files::read_all(*path, 64 * 1024);
        if (bytes && kelvra::unicode::valid_utf8(*bytes)) {
            if (auto row = language(kelvra::unicode::trim(*bytes))) {
                State::get().set_language(row->code);
                return;
            }
        }
    }
    State::get().set_language(system_language());
}

void choose(std::string_view app_id, std::string_view code) {
    State::get().set_language(code);
    auto path = settings_path(app_id);
    if (!path) return;
    // Failing to remember the choice must not stop the switch.
    (void)kelvra::files::write_atomic(*path, code);
}

LanguageRow current_language() { return State::get().current().row; }

std::string t(std::string_view key) {
    const State& state = State::get();
    const Table& table = *state.current().table;
    if (!table.empty()) {
        if (auto it = table.find(key); it != table.end()) return it->second;
    }
    const Table& english = state.english();
    if (&english != &table) {
        if (auto it = english.find(key); it != english.end()) return it->second;
    }
    return std::string(key);
}

std::string fill(std::string_view text, std::span<const Arg> pairs) {
    std::string out(text);
    for (const Arg& pair : pairs) replace_all(out, pair.name, pair.value);
    return out;
}

std::string fill(std::string_view text, std::initializer_list<Arg> pairs) {
    return fill(text, std::span<const Arg>(pairs.begin(), pairs.size()));
}

std::string tf(std::string_view key, std::span<const Arg> pairs) {
    std::string out = t(key);
    for (const Arg& pair : pairs) replace_all(out, pair.name, pair.value);
    return out;
}

std::string tf(std::string_view key, std::initializer_list<Arg> pairs) {
    return tf(key, std::span<const Arg>(pairs.begin(), pairs.size()));
}

std::string Arg::shortest(float v) { return fmt::format("{}", v); }
std::string Arg::shortest(double v) { return fmt::format("{}", v); }

namespace detail {
void replace_table_for_tests(std::string_view code, Table table) {
    State::get().replace_table(code, std::move(table));
}
void set_language(std::string_view code) { State::get().set_language(code); }
}  // namespace detail

}  // namespace kelvra_i18n
