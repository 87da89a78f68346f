#include "sources/xml.hpp"

#include <climits>
#include <memory>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "kelvra/core/unicode.hpp"

namespace kelvra_4::sources {

namespace {

// Feeds come from anywhere: a document must never make the parser read a local file or fetch a URL
// (external entities, external DTD subsets).
xmlParserInputPtr refuse_external(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void init_parser() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuse_external);
    });
}

struct FirstError {
    std::string message;
};

void keep_first(void* data, xmlErrorPtr error) {
    auto* first = static_cast<FirstError*>(data);
    if (!first->message.empty() || !error || error->level < XML_ERR_ERROR || !error->message) return;
    std::string line = error->message;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    first->message = std::string(kelvra::unicode::trim(line));
}

std::string attribute_value(xmlAttrPtr attr) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> value(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr)),
                                                      xmlFree);
    return value ? reinterpret_cast<const char*>(value.get()) : "";
}

// The parser bounds the depth of a document (256 levels without its "huge" option), which bounds this
// recursion too.
XmlNode convert(xmlNodePtr element) {
    XmlNode out;
    out.name = reinterpret_cast<const char*>(element->name);
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (!a->ns) out.attributes.emplace_back(reinterpret_cast<const char*>(a->name), attribute_value(a));
    for (xmlNodePtr n = element->children; n; n = n->next) {
        switch (n->type) {
        case XML_ELEMENT_NODE:
            out.children.push_back(convert(n));
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: {
            const char* content = n->content ? reinterpret_cast<const char*>(n->content) : "";
            if (!out.children.empty() && out.children.back().is_text)
                out.children.back().text += content;
            else
                out.children.push_back(XmlNode{.is_text = true, .text = content});
            break;
        }
        default:  // comments, processing instructions, unexpanded entity references
            break;
        }
    }
    return out;
}

}  // namespace

const std::string* XmlNode::attribute(std::string_view key) const {
    for (const auto& [k, v] : attributes)
        if (k == key) return &v;
    return nullptr;
}

kelvra::Result<XmlNode> parse_xml(std::string_view text) {
    init_parser();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return kelvra::fail("document too large");
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!ctxt) return kelvra::fail("out of memory");

    FirstError first;
    // The handler is per thread in libxml2; put back whatever was there.
    void* old_data = xmlStructuredErrorContext;
    xmlStructuredErrorFunc old_handler = xmlStructuredError;
    xmlSetStructuredErrorFunc(&first, keep_first);
    // Entities are substituted (within the parser's amplification limits); nothing is fetched.
    const int options = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR |
                        XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options),
        xmlFreeDoc);
    xmlSetStructuredErrorFunc(old_data, old_handler);

    if (!doc || !ctxt->wellFormed) {
        if (!first.message.empty()) return kelvra::fail(first.message);
        return kelvra::fail("the document is not well-formed XML");
    }
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    if (!root) return kelvra::fail("the document has no root element");
    return convert(root);
}

}  // namespace kelvra_4::sources
