/*
 * Turns a parsed SOAP envelope into values in the call context or into an exception. One
 * TResponseReader walks the tree in document order: it checks the root, then reads Header entries
 * and the first element of the Body, which is either raised as a fault or read as the operation.
 * The result element is looked up before anything is stored, so a response without one changes
 * nothing in the context. Header entries, results and out parameters that carry an href are
 * swapped for the element with that id.
 */
#include "service/SoapResponse.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "common/AsciiText.h"
#include "common/Exceptions.h"
#include "common/IntegerText.h"
#include "service/XmlDocument.h"
#include "service/XmlNode.h"
#include "text/WideText.h"

namespace {

constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

// "#" + id -> element, letter case ignored; the first element to claim a key keeps it.
class TReferenceMap {
  public:
    explicit TReferenceMap(const std::vector<std::pair<std::string, xmlNode*>>& idElements) {
        for (const auto& [id, element] : idElements)
            map_.emplace(AsciiLowerCase("#" + id), element);
    }
    // The key includes the "#": an id of "Part1" is stored as "#part1", so an href of "#PART1"
    // finds it, while "Part1" without the sign finds nothing.
    xmlNode* Find(std::string_view href) const {
        if (map_.empty()) return nullptr;
        const auto it = map_.find(AsciiLowerCase(href));
        return it == map_.end() ? nullptr : it->second;
    }
    void Clear() { map_.clear(); }

  private:
    std::unordered_map<std::string, xmlNode*> map_;
};

// Empties the map when the operation element has been read, however that ends.
class TClearOnExit {
  public:
    explicit TClearOnExit(TReferenceMap& map) : map_(map) {}
    ~TClearOnExit() { map_.Clear(); }
    TClearOnExit(const TClearOnExit&) = delete;
    TClearOnExit& operator=(const TClearOnExit&) = delete;

  private:
    TReferenceMap& map_;
};

xmlNode* FirstElementChild(const xmlNode* parent) {
    for (xmlNode* child = parent->children; child; child = child->next) {
        if (IsElement(child)) return child;
    }
    return nullptr;
}

// Splits at commas and semicolons, and the end of the text closes the last name: "a;b,c" gives
// "a", "b" and "c". Nothing is trimmed, and an empty text gives one empty name, which no element
// matches. The views point into the text behind `names`, which must outlive the list.
std::vector<std::string_view> SplitNames(std::string_view names) {
    std::vector<std::string_view> list;
    size_t start = 0;
    for (size_t i = 0; i <= names.size(); ++i) {
        if (i == names.size() || names[i] == ',' || names[i] == ';') {
            list.push_back(names.substr(start, i - start));
            start = i + 1;
        }
    }
    return list;
}

// The text of a fault element: its only text or CDATA child, or nothing when it has no children.
std::string_view SingleText(const xmlNode* element) {
    const xmlNode* child = element->children;
    if (child == nullptr) return {};
    if (child->next == nullptr &&
        (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)) {
        return XmlText(child->content);
    }
    throw EXMLDocError("Element does not contain a single text node");
}

// A value as text: the one text child as parsed, nothing for no children, otherwise the markup
// of all children. The view points into the tree or into `markup`.
std::string_view ValueText(const xmlNode* element, std::string& markup) {
    const xmlNode* child = element->children;
    if (child == nullptr) return {};
    // A lone CDATA child is not taken here, unlike in SingleText: it goes through the markup path.
    if (child->next == nullptr && child->type == XML_TEXT_NODE) return XmlText(child->content);
    markup = ChildrenXml(element);
    return markup;
}

// Narrow text is UTF-8, whose bytes up to 0x20 are exactly the UTF-16 units up to U+0020, so
// trimming the narrow text trims the same characters.
std::string_view TrimControlsAndBlanks(std::string_view text) {
    // Without the cast, a signed char would make bytes from 0x80 up negative, and non-ASCII
    // characters at either end would be trimmed away.
    auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
    return text;
}

struct TOutParameter {
    size_t Index;          // the parameter's slot in the call context
    std::string ExtName;   // the element name that carries it
    bool Written = false;  // a later element of the same name is ignored
};

class TResponseReader {
  public:
    TResponseReader(const TInvokableClassRegistry& registry, const TIntfMetaData& intf,
                    const TIntfMethEntry& method, TInvContext& context, const TParsedXml& parsed)
        : registry_(registry),
          intf_(intf),
          method_(method),
          context_(context),
          doc_(parsed.Doc.get()),
          references_(parsed.IdElements) {}

    void Read() {
        const xmlNode* root = xmlDocGetRootElement(doc_);
        if (root == nullptr) throw ESOAPDomConvertError("Invalid SOAP Response");
        if (LocalName(root) != "Envelope" || NamespaceURI(root) != kSoapEnvelopeNamespace) {
            throw ESOAPDomConvertError("DocumentElement " + std::string(kSoapEnvelopeNamespace) +
                                       ":Envelope expected, " + std::string(NamespaceURI(root)) +
                                       ":" + std::string(LocalName(root)) + " found");
        }
        // Refuses only an envelope without any child nodes. One with children but no Body ends the
        // loop normally and leaves the context unchanged.
        if (root->children == nullptr) throw ESOAPDomConvertError("Invalid SOAP request");
        bool headerMet = false;
        bool bodyMet = false;
        for (const xmlNode* child = root->children; child; child = child->next) {
            if (!IsElement(child)) continue;
            // Header and Body are recognised by local name alone, letter case included; the
            // namespace is checked on the envelope only. Other elements are skipped.
            if (LocalName(child) == "Header") {
                if (headerMet) throw ESOAPDomConvertError("Invalid SOAP response");
                headerMet = true;
                ReadHeader(child);
            } else if (LocalName(child) == "Body") {
                if (bodyMet) throw ESOAPDomConvertError("Invalid SOAP response");
                bodyMet = true;
                ReadBody(child);
            }
        }
    }

  private:
    // The element an href names, when it names one; otherwise the element itself.
    const xmlNode* Dereferenced(const xmlNode* element) const {
        const xmlAttr* href = FindUnprefixedAttribute(element, "href");
        if (href == nullptr) return element;
        const std::string target = AttributeValue(href);
        if (target.empty()) return element;
        // Follows one step only: an href on the element found is not followed in turn. An href
        // that names no known id leaves the element to be read as it stands.
        const xmlNode* found = references_.Find(target);
        return found ? found : element;
    }

    void ReadHeader(const xmlNode* header) const {
        for (const xmlNode* entry = header->children; entry; entry = entry->next) {
            if (IsElement(entry)) ReadHeaderEntry(Dereferenced(entry));
        }
    }

    // No header types are registered, so an entry is either ignored or refused.
    static void ReadHeaderEntry(const xmlNode* entry) {
        const xmlAttr* mustUnderstand = FindUnprefixedAttribute(entry, "mustUnderstand");
        if (mustUnderstand == nullptr) return;
        const std::string value = AttributeValue(mustUnderstand);
        if (value == "1" || SameTextAscii(value, "true")) {
            throw ERemotableException("Soap header " + std::string(LocalName(entry)) +
                                          " with attribute 'mustUnderstand' set to true was not "
                                          "handled",
                                      u"MustUnderstand");
        }
    }

    void ReadBody(const xmlNode* body) {
        // Later elements of the Body are not read as operations, but they can supply values as
        // targets of an href. A Body without elements leaves the context unchanged.
        const xmlNode* operation = FirstElementChild(body);
        if (operation == nullptr) return;
        // Stands before the fault check so that the map is emptied when an exception leaves this
        // method too.
        TClearOnExit clearReferences(references_);
        if (LocalName(operation) == "Fault") RaiseFault(operation);
        ReadOperation(operation);
    }

    // Gathers the parts before reading them, so their order is free; of a repeated part the last
    // one counts, and an absent one gives empty text. A code, string or actor with nested elements
    // makes SingleText raise EXMLDocError in place of the fault.
    [[noreturn]] static void RaiseFault(const xmlNode* fault) {
        const xmlNode* faultCode = nullptr;
        const xmlNode* faultString = nullptr;
        const xmlNode* detail = nullptr;
        const xmlNode* faultActor = nullptr;
        for (const xmlNode* child = fault->children; child; child = child->next) {
            if (!IsElement(child)) continue;
            const std::string_view name = LocalName(child);
            if (SameTextAscii(name, "faultcode")) {
                faultCode = child;
            } else if (SameTextAscii(name, "faultstring")) {
                faultString = child;
            } else if (SameTextAscii(name, "detail")) {
                detail = child;
            } else if (SameTextAscii(name, "faultactor")) {
                faultActor = child;
            }
        }
        std::string message(faultString ? SingleText(faultString) : std::string_view());
        std::u16string actor = faultActor ? NarrowToWide(SingleText(faultActor)) : u"";
        std::u16string code = faultCode ? NarrowToWide(SingleText(faultCode)) : u"";
        std::u16string detailXml = detail ? NarrowToWide(NodeXml(detail)) : u"";
        throw ERemotableException(std::move(message), std::move(code), std::move(actor),
                                  std::move(detailXml));
    }

    // A sole element is the result whatever its name. Among several, the first in document order
    // that matches any return name wins, letter case ignored: with names "a;b" and children X, B,
    // A the answer is B. Null means no element at all, or several without a match.
    const xmlNode* FindResultElement(const xmlNode* operation) const {
        const std::string returnNames = registry_.GetReturnParamNames(intf_);
        const std::vector<std::string_view> names = SplitNames(returnNames);
        size_t elementCount = 0;
        const xmlNode* first = nullptr;
        const xmlNode* named = nullptr;
        for (const xmlNode* child = operation->children; child; child = child->next) {
            if (!IsElement(child)) continue;
            if (++elementCount == 1) first = child;
            if (named == nullptr) {
                for (std::string_view name : names) {
                    if (SameTextAscii(LocalName(child), name)) {
                        named = child;
                        break;
                    }
                }
            }
        }
        return elementCount == 1 ? first : named;
    }

    std::vector<TOutParameter> OutParameters() const {
        std::vector<TOutParameter> out;
        for (size_t i = 0; i < method_.Params.size(); ++i) {
            const TIntfParamEntry& param = method_.Params[i];
            if (param.Flag != TParamFlag::Out) continue;
            // The index counts all parameters, not just the out ones: for one in parameter
            // followed by one out parameter it is 1, the slot used in OutTargets.
            out.push_back({i, registry_.GetParamExternalName(intf_, method_.Name, param.Name)});
        }
        return out;
    }

    void ReadOperation(const xmlNode* operation) {
        const xmlNode* result = FindResultElement(operation);
        if (result == nullptr) {
            throw ESOAPDomConvertError(
                "SOAP Response Packet: element matching function return not found, received \"" +
                NodeXml(operation) + "\"");
        }
        std::vector<TOutParameter> outParams = OutParameters();
        for (const xmlNode* child = operation->children; child; child = child->next) {
            if (!IsElement(child)) continue;
            // Compared by node, not by name: another element that bears a return name can still
            // match an out parameter.
            if (child == result) {
                WriteResult(Dereferenced(child));
                continue;
            }
            for (TOutParameter& param : outParams) {
                // Unlike the result, this name must match in letter case. A parameter already
                // written is passed over, so if two share a name, the second element of that name
                // fills the second parameter.
                if (param.Written || LocalName(child) != param.ExtName) continue;
                WriteOutParameter(param, Dereferenced(child));
                break;
            }
        }
    }

    void WriteResult(const xmlNode* valueElement) {
        std::string markup;
        // Blanks and line breaks around the number go first, so "  42 " is converted as "42".
        // `markup` has to outlive `text`, which may point into it.
        const std::string_view text = TrimControlsAndBlanks(ValueText(valueElement, markup));
        context_.Result = StrToInt32(text);
    }

    void WriteOutParameter(TOutParameter& param, const xmlNode* valueElement) {
        std::string markup;
        std::u16string value = NarrowToWide(ValueText(valueElement, markup));
        // Set even when the caller gave no target, so a repeated element is ignored in both cases.
        // If the target list is too short or the entry is null, the value is dropped; otherwise it
        // is stored untrimmed.
        param.Written = true;
        if (param.Index < context_.OutTargets.size() && context_.OutTargets[param.Index]) {
            *context_.OutTargets[param.Index] = std::move(value);
        }
    }

    const TInvokableClassRegistry& registry_;
    const TIntfMetaData& intf_;
    const TIntfMethEntry& method_;
    TInvContext& context_;
    xmlDoc* doc_;
    TReferenceMap references_;
};

}  // namespace

void ReadSoapResponse(std::string_view response, const TInvokableClassRegistry& registry,
                      const TIntfMetaData& intf, const TIntfMethEntry& method,
                      TInvContext& context) {
    // No header types are registered, so a Header entry never becomes anything of the call.
    const TParsedXml parsed = ParseXmlDocument(response);
    // `parsed` owns the tree the reader points into, so it must live until Read returns. A
    // document that does not parse raises before the context is touched.
    TResponseReader(registry, intf, method, context, parsed).Read();
}
