#pragma once
// A small XML tree for reading web feeds: elements by local name (prefixes and namespace URIs are
// dropped), attributes without a namespace, and text with character data and CDATA sections merged.
// Document type declarations are accepted, but nothing they name outside the document is ever
// loaded, and entity expansion stays within the parser's default limits.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvra/core/error.hpp"

namespace kelvra_4::sources {

struct XmlNode {
    bool is_text = false;
    std::string name;  // an element's local name; empty for text
    std::string text;  // a text node's characters
    std::vector<std::pair<std::string, std::string>> attributes;  // only those without a namespace
    std::vector<XmlNode> children;

    // The value of an attribute without a namespace; none when absent.
    const std::string* attribute(std::string_view key) const;
    bool operator==(const XmlNode&) const = default;
};

// The root element of a UTF-8 document, whatever encoding the document declares. A document that is
// not well-formed fails with the parser's first error message, on one line.
kelvra::Result<XmlNode> parse_xml(std::string_view text);

}  // namespace kelvra_4::sources
