// What the response reader needs of a libxml2 node, in the terms it compares: local names,
// namespace URIs, unprefixed attributes, texts and the XML of a node.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

#include "common/AsciiText.h"

inline std::string_view XmlText(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

inline bool IsElement(const xmlNode* node) {
    return node->type == XML_ELEMENT_NODE;
}

// libxml2 keeps the prefix apart, so an element's name is its local name.
inline std::string_view LocalName(const xmlNode* element) {
    return XmlText(element->name);
}

// Empty when the element is in no namespace.
inline std::string_view NamespaceURI(const xmlNode* element) {
    return element->ns ? XmlText(element->ns->href) : std::string_view();
}

// The attribute written exactly as `name`, without a prefix; never a prefixed one.
const xmlAttr* FindUnprefixedAttribute(const xmlNode* element, std::string_view name);

// The attribute's value with its references expanded.
std::string AttributeValue(const xmlAttr* attribute);

// The node serialised as XML: its own markup as libxml2 writes it, no indentation, namespace
// declarations only where the element itself carries them.
std::string NodeXml(const xmlNode* node);

// The serialisations of every child of `parent`, one after the other, in document order.
std::string ChildrenXml(const xmlNode* parent);
