/*
 * Builds the whole export in memory as one string and leaves saving it to the caller. Each comment
 * becomes a row, each value passes through the escaping step, and both public overloads share one
 * template, so a deque and a span give the same text. Rows keep the order of the list.
 */
#include "export/csv.hpp"

namespace kelvra_4::export_ {

std::string field(std::string_view text) {
    std::string out;
    if (!text.empty()) {
        const char c = text.front();
        // Tab and carriage return lead formulas too in common spreadsheets.
        if (c == '=' || c == '-' || c == '+' || c == '@' || c == '\t' || c == '\r') out.push_back('\'');
    }
    // The apostrophe goes in before the quoting test, so it ends up inside the quotes: =1,2
    // becomes '=1,2 and then "'=1,2".
    out.append(text);
    if (out.find_first_of(",\"\r\n") == std::string::npos) return out;
    std::string quoted = "\"";
    for (char c : out) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

namespace {

void row(std::string& out, const model::Comment& c, bool favourite) {
    // The order must match kHeader. An absent picture or photo still yields an empty field, so the
    // columns stay aligned.
    const std::string_view fields[] = {c.time,
                                       model::display_name(c.platform),
                                       c.author,
                                       c.username,
                                       c.text,
                                       c.avatar ? std::string_view(*c.avatar) : std::string_view(),
                                       c.photo ? std::string_view(*c.photo) : std::string_view(),
                                       favourite ? std::string_view("yes") : std::string_view()};
    bool first = true;
    for (auto f : fields) {
        if (!first) out.push_back(',');
        first = false;
        out += field(f);
    }
    out += "\r\n";
}

template <class List>
std::string build(const List& comments, const IsFavourite& favourite) {
    std::string out = "\xEF\xBB\xBF";
    out += kHeader;
    out += "\r\n";
    // An empty function object would throw when called, so it is tested first and then marks
    // nothing.
    for (const auto& c : comments) row(out, c, favourite && favourite(c));
    return out;
}

}  // namespace

std::string to_csv(const std::deque<model::Comment>& comments, const IsFavourite& favourite) {
    return build(comments, favourite);
}
std::string to_csv(std::span<const model::Comment> comments, const IsFavourite& favourite) {
    return build(comments, favourite);
}

}  // namespace kelvra_4::export_
