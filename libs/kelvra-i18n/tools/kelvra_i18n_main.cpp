// kelvra-i18n: the translation lookup from a shell, and the table validator that CI runs.
//
//   kelvra-i18n t KEY                  text of KEY in the current language
//   kelvra-i18n tf KEY NAME=VALUE...   the same with placeholders filled
//     (t and tf take --app APP_ID to start in that program's language first, as the program would)
//   kelvra-i18n init APP_ID            pick the language as a program does at start; prints the row
//   kelvra-i18n choose APP_ID CODE     switch and remember; prints the row
//   kelvra-i18n current                the current row
//   kelvra-i18n languages              the language list
//   kelvra-i18n syslang TAG            the listed code for an OS language tag
//   kelvra-i18n check-tables           validate every table; exit 1 on a problem

#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "check.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace {

void print_row(const kelvra_i18n::LanguageRow& row) {
    fmt::print("{}\t{}\t{}\n", row.code, row.name, row.rtl ? "rtl" : "ltr");
}

int check_tables() {
    auto report = kelvra_i18n::check_embedded_tables();
    for (const auto& table : report.failed) {
        for (const auto& problem : table.problems) fmt::print("{}: {}\n", table.code, problem);
    }
    fmt::print("{} table{} checked, {} with problems\n", report.checked, report.checked == 1 ? "" : "s",
               report.failed.size());
    if (!report.missing.empty()) {
        std::string codes;
        for (auto code : report.missing) codes += fmt::format(" {}", code);
        fmt::print("no table yet ({}):{}\n", report.missing.size(), codes);
    }
    return report.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Kelvra translations: lookups and the table validator"};
    app.require_subcommand(1, 1);

    std::string key, app_id, code, tag;
    std::vector<std::string> pairs;

    std::string lookup_app;
    auto* t_cmd = app.add_subcommand("t", "text of a key in the current language");
    t_cmd->add_option("key", key)->required();
    t_cmd->add_option("--app", lookup_app, "start in this program's language first");
    auto* tf_cmd = app.add_subcommand("tf", "text of a key with its placeholders filled");
    tf_cmd->add_option("key", key)->required();
    tf_cmd->add_option("pairs", pairs, "NAME=VALUE, applied in order");
    tf_cmd->add_option("--app", lookup_app, "start in this program's language first");
    auto* init_cmd = app.add_subcommand("init", "pick the language as a program does at start");
    init_cmd->add_option("app_id", app_id)->required();
    auto* choose_cmd = app.add_subcommand("choose", "switch to a language and remember it");
    choose_cmd->add_option("app_id", app_id)->required();
    choose_cmd->add_option("code", code)->required();
    auto* current_cmd = app.add_subcommand("current", "the current language");
    auto* languages_cmd = app.add_subcommand("languages", "the language list");
    auto* syslang_cmd = app.add_subcommand("syslang", "the listed code for an OS language tag");
    syslang_cmd->add_option("tag", tag)->required();
    auto* check_cmd = app.add_subcommand("check-tables", "validate every translation table");

    CLI11_PARSE(app, argc, argv);
    if (!lookup_app.empty()) kelvra_i18n::init(lookup_app);

    if (t_cmd->parsed()) {
        fmt::print("{}\n", kelvra_i18n::t(key));
    } else if (tf_cmd->parsed()) {
        std::vector<kelvra_i18n::Arg> args;
        for (const auto& pair : pairs) {
            auto eq = pair.find('=');
            if (eq == std::string::npos) {
                fmt::print(stderr, "expected NAME=VALUE, got \"{}\"\n", pair);
                return 2;
            }
            args.emplace_back(std::string_view(pair).substr(0, eq), std::string_view(pair).substr(eq + 1));
        }
        fmt::print("{}\n", kelvra_i18n::tf(key, args));
    } else if (init_cmd->parsed()) {
        kelvra_i18n::init(app_id);
        print_row(kelvra_i18n::current_language());
    } else if (choose_cmd->parsed()) {
        kelvra_i18n::choose(app_id, code);
        print_row(kelvra_i18n::current_language());
    } else if (current_cmd->parsed()) {
        print_row(kelvra_i18n::current_language());
    } else if (languages_cmd->parsed()) {
        for (const auto& row : kelvra_i18n::languages()) print_row(row);
    } else if (syslang_cmd->parsed()) {
        fmt::print("{}\n", kelvra_i18n::language_for_os_tag(tag));
    } else if (check_cmd->parsed()) {
        return check_tables();
    }
    return 0;
}
