/*
 * Turns a file or a web address into a table and pairs the table's columns with template fields.
 * load gets the whole text, checks that it is UTF-8 and hands it to parse_text, which picks the
 * JSON or the CSV reader. Both readers end in the same Table shape, and failures travel back as
 * text in std::expected. mapping then decides which column fills which field, and values reads a
 * single row through those pairs. No state is kept here between calls.
 */
#include "datasource/datasource.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <nlohmann/json.hpp>

#include "kelvra/core/files.hpp"
#include "kelvra/net/http_client.hpp"
#include "kelvra/core/unicode.hpp"

namespace kelvra_5::datasource {

using nlohmann::json;

namespace {

bool blank(std::string_view s) { return kelvra::unicode::trim(s).empty(); }

// The form in which headers and field names are compared, so " Name " and "name" are equal.
std::string key_of(std::string_view s) { return kelvra::unicode::to_lower(kelvra::unicode::trim(s)); }

std::expected<std::string, std::string> fetch(const std::string& address, std::stop_token stop) {
    // The client watches an atomic flag, not a stop token, so the callback carries a stop request
    // over to it. The flag must be declared before the callback: destruction runs in reverse, and
    // the callback has to be gone before the flag it writes to.
    std::atomic<bool> stopped{false};
    std::stop_callback on_stop(stop, [&] { stopped = true; });
    kelvra::net::ClientOptions options{.timeout = std::chrono::seconds(10),
                                       .max_body = kMaxBody,
                                       .max_redirects = 5,
                                       .stop = &stopped};
    auto response = kelvra::net::http_get(std::string(kelvra::unicode::trim(address)), options);
    if (!response) return std::unexpected(response.error().text());
    // A response with an error status may still carry a body, such as an error page, which must
    // not be parsed as data.
    if (response->status >= 400) return std::unexpected(fmt::format("http status: {}", response->status));
    return std::move(response->body);
}

}  // namespace

std::vector<Pair> Table::mapping(const std::vector<std::string>& fields) const {
    std::vector<Pair> pairs;
    for (const std::string& field : fields) {
        const std::string want = key_of(field);
        // The first matching header wins when several are equal, and two fields with the same key
        // share one column.
        for (std::size_t i = 0; i < headers.size(); ++i)
            if (key_of(headers[i]) == want) {
                pairs.emplace_back(field, i);
                break;
            }
    }
    // One match by name is enough to turn off pairing by position. Fields a and b against headers
    // "B" and "C" give only b with column 0; against "X" and "Y" they give a with 0 and b with 1.
    if (!pairs.empty()) return pairs;
    for (std::size_t k = 0; k < std::min(headers.size(), fields.size()); ++k) pairs.emplace_back(fields[k], k);
    return pairs;
}

std::map<std::string, std::string> Table::values(const std::vector<std::string>& row, const std::vector<Pair>& pairs) {
    std::map<std::string, std::string> out;
    for (const auto& [field, column] : pairs) out[field] = column < row.size() ? row[column] : std::string();
    return out;
}

std::string Table::summary(std::size_t row) const {
    if (row >= rows.size()) return {};
    std::string out;
    int taken = 0;
    for (const std::string& c : rows[row]) {
        // Blank cells do not count towards the three: the cells "", "Ann", " ", "Chef" give "Ann ·
        // Chef".
        if (blank(c)) continue;
        if (taken++ > 0) out += " \u00b7 ";
        out += c;
        if (taken == 3) break;
    }
    return out;
}

// Reads the text one character at a time in two states, inside and outside quotes. Cells collect
// in current, finished cells in row, finished rows in rows; the first row that is not blank
// becomes the headers.
Table parse_csv(std::string_view text) {
    // The delimiter is the most frequent of comma, semicolon and tab on the first line; ties go to the
    // later one, so a line without any gives tab.
    std::string_view first = text.substr(0, text.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    char delimiter = ',';
    std::size_t best = 0;
    for (char c : {',', ';', '\t'}) {
        const auto n = static_cast<std::size_t>(std::ranges::count(first, c));
        // The >= gives a tie to the later candidate: "a,b;c" has one comma and one semicolon, so
        // semicolon is chosen.
        if (n >= best) {
            best = n;
            delimiter = c;
        }
    }

    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string current;
    bool quoted = false;
    auto end_cell = [&] {
        row.push_back(std::move(current));
        // A moved-from string has unspecified content, so it is cleared before the next cell
        // starts.
        current.clear();
    };
    auto plain = [&](char c) {
        // A quote opens a quoted cell only as its first character; in 5" it is kept as ordinary
        // text. Carriage returns outside quotes are dropped, which makes CRLF lines end like LF
        // ones.
        if (c == '"' && current.empty()) quoted = true;
        else if (c == delimiter) end_cell();
        else if (c == '\n') {
            end_cell();
            rows.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') current += c;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!quoted) {
            plain(c);
            continue;
        }
        if (c != '"') {
            // Inside quotes, delimiters and line breaks are plain content, so one cell may span
            // several lines.
            current += c;
            continue;
        }
        // A doubled quote inside quotes stands for one quote character: "a""b" in the text gives
        // a"b. The extra step skips the second one.
        if (i + 1 < text.size() && text[i + 1] == '"') {
            current += '"';
            ++i;
            continue;
        }
        quoted = false;
        // The character after the closing quote is handled at once as unquoted text, so a
        // delimiter or line end there closes the cell and other text is added to it.
        if (i + 1 < text.size()) plain(text[++i]);
    }
    // Finishes a last line that has no line end. After a final line end both are empty, and no
    // extra row is made.
    if (!current.empty() || !row.empty()) {
        end_cell();
        rows.push_back(std::move(row));
    }
    // Blank rows go before the headers are taken, so empty lines at the top cannot become the
    // header row.
    std::erase_if(rows, [](const auto& r) { return std::ranges::all_of(r, [](const std::string& c) { return blank(c); }); });
    if (rows.empty()) return {};
    Table t;
    // Headers are trimmed, while data cells keep their blanks.
    for (const std::string& h : rows.front()) t.headers.emplace_back(kelvra::unicode::trim(h));
    t.rows.assign(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
    return t;
}

std::string cell(const json& v) {
    if (v.is_null()) return {};
    // Taken directly, because dump would put the string in quotes.
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

std::optional<Table> parse_json(const json& v) {
    if (v.is_array()) {
        if (std::ranges::any_of(v, [](const json& e) { return e.is_object(); })) {
            Table t;
            // A first pass collects every key in the order first seen, so that the second can give
            // all rows the same columns. [{"a":1},{"b":2}] gives headers a and b with rows "1",""
            // and "","2". Elements that are not objects are skipped.
            for (const json& e : v) {
                if (!e.is_object()) continue;
                for (const auto& [name, _] : e.items())
                    if (std::ranges::find(t.headers, name) == t.headers.end()) t.headers.push_back(name);
            }
            for (const json& e : v) {
                if (!e.is_object()) continue;
                std::vector<std::string> row;
                for (const std::string& h : t.headers) row.push_back(e.contains(h) ? cell(e.at(h)) : std::string());
                t.rows.push_back(std::move(row));
            }
            return t;
        }
        // The empty test is needed because all_of holds for an empty array, which would otherwise
        // count as a table.
        if (!v.empty() && std::ranges::all_of(v, [](const json& e) { return e.is_array(); })) {
            Table t;
            for (const json& e : v) {
                std::vector<std::string> row;
                for (const json& c : e) row.push_back(cell(c));
                // The first inner array supplies the headers; comparing addresses identifies it
                // without a counter.
                if (&e == &v.front())
                    t.headers = std::move(row);
                else
                    t.rows.push_back(std::move(row));
            }
            return t;
        }
        // Arrays of plain values are not tables. For a caller searching an object, this result
        // means going on to the next member.
        return std::nullopt;
    }
    if (v.is_object()) {
        // Arrays directly inside win over anything nested deeper; members in byte order of their names.
        for (const auto& [_, member] : v.items())
            if (member.is_array())
                if (auto t = parse_json(member)) return t;
        // Reached only when no direct array gave a table. An array in member "z" therefore wins
        // over one nested inside "a", although "a" comes first by name.
        for (const auto& [_, member] : v.items())
            if (member.is_object())
                if (auto t = parse_json(member)) return t;
    }
    return std::nullopt;
}

std::expected<Table, std::string> parse_text(std::string_view text) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::string_view rest = kelvra::unicode::trim(text);
    // The trimmed view points into text, so the difference of the pointers is the offset of the
    // first non-blank character. For blank text the end is used, which leads to the CSV reader.
    const std::size_t start = rest.empty() ? text.size() : static_cast<std::size_t>(rest.data() - text.data());
    if (start < text.size() && (text[start] == '{' || text[start] == '[')) {
        json value;
        try {
            // Outside data nests no deeper than the suite's own reader allows.
            value = json::parse(text.substr(start), [](int depth, json::parse_event_t event, json&) {
                // The outermost container is reported at depth 0, so 127 levels pass and the 128th
                // throws. The exception ends parsing early and becomes the error text below.
                if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
                    depth >= kMaxDepth)
                    throw std::runtime_error(fmt::format("JSON nested deeper than {} levels", kMaxDepth));
                return true;
            });
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
        if (auto t = parse_json(value)) return std::move(*t);
        return std::unexpected(std::string(kNoTable));
    }
    // CSV gets the text untrimmed, since a leading tab can mean an empty first cell.
    return parse_csv(text);
}

std::expected<Table, std::string> load(const Source& source, std::stop_token stop) {
    std::string text;
    if (const auto* url = std::get_if<Url>(&source)) {
        auto body = fetch(url->address, stop);
        if (!body) return std::unexpected(body.error());
        text = std::move(*body);
    } else {
        // A local file is read without a size limit; kMaxBody applies to fetched bodies only.
        auto read = kelvra::files::read_all(std::get<Path>(source).path, std::numeric_limits<std::size_t>::max());
        if (!read) return std::unexpected(read.error().text());
        text = std::move(*read);
    }
    if (!kelvra::unicode::valid_utf8(text)) return std::unexpected(std::string(kNotUtf8));
    return parse_text(text);
}

}  // namespace kelvra_5::datasource
