#include "service/XmlNode.h"

#include <libxml/xmlsave.h>

#include <memory>
#include <new>

namespace {

struct TXmlBufferFree {
    void operator()(xmlBuffer* buffer) const noexcept { xmlBufferFree(buffer); }
};
using TXmlBufferPtr = std::unique_ptr<xmlBuffer, TXmlBufferFree>;

TXmlBufferPtr NewBuffer() {
    TXmlBufferPtr buffer(xmlBufferCreate());
    if (!buffer) throw std::bad_alloc();
    return buffer;
}

void AppendNodeXml(xmlBuffer* buffer, const xmlNode* node) {
    if (xmlNodeDump(buffer, node->doc, const_cast<xmlNode*>(node), 0, 0) < 0) {
        throw std::bad_alloc();
    }
}

std::string BufferText(const xmlBuffer* buffer) {
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                       static_cast<size_t>(xmlBufferLength(buffer)));
}

}  // namespace

const xmlAttr* FindUnprefixedAttribute(const xmlNode* element, std::string_view name) {
    for (const xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
        if (attribute->ns == nullptr && XmlText(attribute->name) == name) return attribute;
    }
    return nullptr;
}

std::string AttributeValue(const xmlAttr* attribute) {
    const xmlNode* first = attribute->children;
    if (first == nullptr) return {};
    if (first->next == nullptr && first->type == XML_TEXT_NODE) {
        return std::string(XmlText(first->content));
    }
    xmlChar* joined = xmlNodeListGetString(attribute->doc, first, 1);
    std::string value(XmlText(joined));
    xmlFree(joined);
    return value;
}

std::string NodeXml(const xmlNode* node) {
    TXmlBufferPtr buffer = NewBuffer();
    AppendNodeXml(buffer.get(), node);
    return BufferText(buffer.get());
}

std::string ChildrenXml(const xmlNode* parent) {
    TXmlBufferPtr buffer = NewBuffer();
    for (const xmlNode* child = parent->children; child; child = child->next) {
        AppendNodeXml(buffer.get(), child);
    }
    return BufferText(buffer.get());
}
