// xml_loader.cpp — XML to nodes. Node kinds and node properties are each dispatched by one table; every
// property lands in a slot of the NodeDescription, so the kinds never look at XML.
#include "xml_loader.h"

#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "node.h"

namespace pelkora_sdk::genapi {
namespace {

using GenICam::InvalidArgumentException;
using GenICam::PropertyException;

constexpr std::string_view kSubject = "XML description";
// Groups only organise a description; nesting them deeper than this is no description but an attack.
constexpr int kMaxGroupDepth = 32;

struct KindRule {
    std::string_view tag;
    NodeFactory make;
};

constexpr KindRule kKinds[] = {
    {"Node", make_plain_node},
    {"Category", make_category},
    {"Integer", make_integer},
    {"IntReg", make_int_reg},
    {"MaskedIntReg", make_masked_int_reg},
    {"Float", make_float},
    {"FloatReg", make_float_reg},
    {"Boolean", make_boolean},
    {"Command", make_command},
    {"String", make_string},
    {"StringReg", make_string_reg},
    {"Register", make_register},
    {"Enumeration", make_enumeration},
    {"Port", make_port},
};

// GenApi node kinds the engine does not implement: a description that uses one is refused by name, so its
// author learns it is not a typing error.
constexpr std::string_view kUnsupportedKinds[] = {"IntSwissKnife",  "SwissKnife",   "IntConverter", "Converter",
                                                  "StructReg",      "ConfRom",      "TextDesc",     "IntKey",
                                                  "AdvFeatureLock", "SmartFeature", "DcamLock"};

enum class Form { Text, Constant, Link, List, Entry, Unsupported };

struct PropertyRule {
    std::string_view tag;
    Form form;
    uint8_t index;  // a Text, Slot or List, as form says
};

constexpr uint8_t idx(Text t) { return static_cast<uint8_t>(t); }
constexpr uint8_t idx(Slot s) { return static_cast<uint8_t>(s); }
constexpr uint8_t idx(List l) { return static_cast<uint8_t>(l); }

constexpr PropertyRule kProperties[] = {
    {"ToolTip", Form::Text, idx(Text::ToolTip)},
    {"Description", Form::Text, idx(Text::Description)},
    {"DisplayName", Form::Text, idx(Text::DisplayName)},
    {"DocuURL", Form::Text, idx(Text::DocuURL)},
    {"EventID", Form::Text, idx(Text::EventID)},
    {"Unit", Form::Text, idx(Text::Unit)},
    {"Visibility", Form::Text, idx(Text::Visibility)},
    {"ImposedAccessMode", Form::Text, idx(Text::ImposedAccessMode)},
    {"Streamable", Form::Text, idx(Text::Streamable)},
    {"IsDeprecated", Form::Text, idx(Text::IsDeprecated)},
    {"Cachable", Form::Text, idx(Text::Cachable)},
    {"Representation", Form::Text, idx(Text::Representation)},
    {"DisplayNotation", Form::Text, idx(Text::DisplayNotation)},
    {"DisplayPrecision", Form::Text, idx(Text::DisplayPrecision)},
    {"AccessMode", Form::Text, idx(Text::AccessMode)},
    {"Sign", Form::Text, idx(Text::Sign)},
    {"Endianess", Form::Text, idx(Text::Endianess)},
    {"ValidValueSet", Form::Text, idx(Text::ValidValueSet)},
    {"IsSelfClearing", Form::Text, idx(Text::IsSelfClearing)},
    {"PollingTime", Form::Text, idx(Text::PollingTime)},
    {"MaxLength", Form::Text, idx(Text::MaxLength)},
    {"Symbolic", Form::Text, idx(Text::Symbolic)},
    {"Value", Form::Constant, idx(Slot::Value)},
    {"pValue", Form::Link, idx(Slot::Value)},
    {"Min", Form::Constant, idx(Slot::Min)},
    {"pMin", Form::Link, idx(Slot::Min)},
    {"Max", Form::Constant, idx(Slot::Max)},
    {"pMax", Form::Link, idx(Slot::Max)},
    {"Inc", Form::Constant, idx(Slot::Inc)},
    {"pInc", Form::Link, idx(Slot::Inc)},
    {"Address", Form::Constant, idx(Slot::Address)},
    {"pAddress", Form::Link, idx(Slot::Address)},
    {"Length", Form::Constant, idx(Slot::Length)},
    {"pLength", Form::Link, idx(Slot::Length)},
    {"LSB", Form::Constant, idx(Slot::Lsb)},
    {"MSB", Form::Constant, idx(Slot::Msb)},
    {"Bit", Form::Constant, idx(Slot::Bit)},
    {"CommandValue", Form::Constant, idx(Slot::CommandValue)},
    {"pCommandValue", Form::Link, idx(Slot::CommandValue)},
    {"NumericValue", Form::Constant, idx(Slot::NumericValue)},
    {"OnValue", Form::Constant, idx(Slot::OnValue)},
    {"OffValue", Form::Constant, idx(Slot::OffValue)},
    {"pIsImplemented", Form::Link, idx(Slot::IsImplemented)},
    {"pIsAvailable", Form::Link, idx(Slot::IsAvailable)},
    {"pIsLocked", Form::Link, idx(Slot::IsLocked)},
    {"pPort", Form::Link, idx(Slot::Port)},
    {"pAlias", Form::Link, idx(Slot::Alias)},
    {"pCastAlias", Form::Link, idx(Slot::CastAlias)},
    {"pInvalidator", Form::List, idx(List::Invalidators)},
    {"pFeature", Form::List, idx(List::Features)},
    {"pSelected", Form::List, idx(List::Selected)},
    {"EnumEntry", Form::Entry, 0},
    // GenApi elements that change what a node reads or writes and that the engine does not implement. Ignoring
    // one would read or write something else than the description says (every index one register), so a
    // description that uses one is refused. Elements that only describe a node are kept as properties.
    {"pIndex", Form::Unsupported, 0},
    {"pValueIndexed", Form::Unsupported, 0},
    {"ValueIndexed", Form::Unsupported, 0},
    {"pValueDefault", Form::Unsupported, 0},
    {"ValueDefault", Form::Unsupported, 0},
    {"pValueCopy", Form::Unsupported, 0},
    {"IntSwissKnife", Form::Unsupported, 0},
    {"pError", Form::Unsupported, 0},
    {"pBlockPolling", Form::Unsupported, 0},
    {"SwapEndianess", Form::Unsupported, 0},
    {"ChunkID", Form::Unsupported, 0},
    {"pChunkID", Form::Unsupported, 0},
    {"CacheChunkData", Form::Unsupported, 0},
};

template <class Rule, size_t N>
const Rule* find_rule(const Rule (&table)[N], std::string_view tag) {
    for (const auto& rule : table)
        if (rule.tag == tag) return &rule;
    return nullptr;
}

// Byte offset of an element's "<" (the parser reports the offset of its name).
size_t offset_of(const pugi::xml_node& element) {
    const ptrdiff_t at = element.offset_debug();
    return at > 0 ? static_cast<size_t>(at - 1) : 0;
}

std::string trimmed(std::string_view v) {
    const auto first = v.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(v.substr(first, v.find_last_not_of(" \t\r\n") - first + 1));
}

// Texts shown to people are kept as written, white space and line breaks included: they are the author's
// layout, not the XML's. Every other text (names, numbers, keywords) is taken without the white space around it.
bool kept_as_written(Text t) {
    return t == Text::ToolTip || t == Text::Description || t == Text::DisplayName || t == Text::Unit;
}

// An element's text: every text and CDATA section directly in it, as written, white space included.
std::string text_of(const pugi::xml_node& element) {
    std::string text;
    for (const auto& part : element.children())
        if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) text += part.value();
    return text;
}

std::string_view local_name(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The markup inside an <Extension> as GenApi hands it on: every element closed by a tag of its own, names
// without their namespace prefix, attributes and texts unescaped, no namespace declarations, comments or
// processing instructions; the white space between the <Extension>'s own children (its layout) is left out.
// Walked without recursion: the markup may nest as deep as the document.
std::string inner_markup(const pugi::xml_node& extension) {
    std::string out;
    auto close = [&](const pugi::xml_node& e) { out.append("</").append(local_name(e.name())).append(">"); };
    pugi::xml_node n = extension.first_child();
    while (n) {
        if (n.type() == pugi::node_element) {
            out.append("<").append(local_name(n.name()));
            for (const auto& a : n.attributes()) {
                const std::string_view attribute = a.name();
                if (attribute == "xmlns" || attribute.rfind("xmlns:", 0) == 0) continue;
                out.append(" ").append(local_name(attribute)).append("=\"").append(a.value()).append("\"");
            }
            out += '>';
            if (n.first_child()) {
                n = n.first_child();
                continue;
            }
            close(n);
        } else if ((n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) && n.parent() != extension) {
            out += n.value();
        }
        while (!n.next_sibling() && n.parent() != extension) {
            n = n.parent();
            close(n);
        }
        n = n.next_sibling();
    }
    return out;
}

// Where each property name stands in desc.properties: a node may have any number of child elements, so
// finding a repeated one must not walk the ones before it.
using PropertyIndex = std::unordered_map<std::string_view, size_t>;

void remember(NodeDescription& desc, PropertyIndex& index, const pugi::xml_node& element, const std::string& text) {
    auto [it, added] = index.try_emplace(element.name(), desc.properties.size());
    if (!added) {
        std::string& value = desc.properties[it->second].value;
        value += '\t';
        value += text;
        return;
    }
    std::string attributes;
    for (const auto& a : element.attributes()) {
        if (!attributes.empty()) attributes += ' ';
        attributes.append(a.name()).append("=").append(a.value());
    }
    desc.properties.push_back(Property{element.name(), text, attributes});
}

NodeDescription read_description(const pugi::xml_node& element) {
    NodeDescription desc;
    desc.kind = element.name();
    desc.offset = offset_of(element);
    desc.name = element.attribute("Name").value();
    if (desc.name.empty())
        fail<PropertyException>(kSubject,
                                "a <" + desc.kind + "> has no Name (at byte " + std::to_string(desc.offset) + ")");
    const std::string_view ns = element.attribute("NameSpace").value();
    if (ns != "" && ns != "Standard" && ns != "Custom")
        fail<PropertyException>(desc.name, "NameSpace " + quoted(ns) + " is not Standard or Custom");
    desc.standard_namespace = ns == "Standard";

    PropertyIndex index;  // keys point into the parsed document, which outlives this function
    for (const auto& child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        // An <Extension> holds markup of the vendor's own, handed on whole; an empty one holds nothing to hand on.
        if (std::string_view(child.name()) == "Extension") {
            const std::string markup = inner_markup(child);
            if (!markup.empty()) remember(desc, index, child, markup);
            continue;
        }
        const std::string written = text_of(child);
        const std::string text = trimmed(written);
        remember(desc, index, child, child.attribute("Name") ? child.attribute("Name").value() : text);
        const PropertyRule* rule = find_rule(kProperties, child.name());
        if (!rule) continue;  // kept as a property; no behaviour of the engine depends on it
        switch (rule->form) {
            case Form::Text:
                desc.texts[rule->index] = kept_as_written(static_cast<Text>(rule->index)) ? written : text;
                desc.has_text[rule->index] = true;
                break;
            case Form::Constant:
            case Form::Link: {
                Operand* slot = &desc.operands[rule->index];
                // Every address element adds to the address; the first fills the slot, the others follow it.
                if (slot->present() && rule->index == idx(Slot::Address))
                    slot = &desc.list(List::Addresses).emplace_back();
                Operand& op = *slot;
                if (op.present())
                    fail<PropertyException>(desc.name, "<" + std::string(rule->tag) + "> repeats or contradicts an " +
                                                           "earlier element (at byte " +
                                                           std::to_string(offset_of(child)) + ")");
                op.form = rule->form == Form::Link ? Operand::Form::Link : Operand::Form::Constant;
                op.text = text;
                op.offset = offset_of(child);
                if (rule->form == Form::Constant) parse_constant(op);
                // A String's <Value> is a text like a tool tip: kept as written.
                if (rule->form == Form::Constant && desc.kind == "String") op.text = written;
                break;
            }
            case Form::List: {
                Operand op;
                op.form = Operand::Form::Link;
                op.text = text;
                op.offset = offset_of(child);
                desc.lists[rule->index].push_back(std::move(op));
                break;
            }
            case Form::Entry:
                if (desc.kind != "Enumeration") break;
                desc.entries.push_back(read_description(child));
                break;
            case Form::Unsupported:
                fail<PropertyException>(desc.name, "<" + std::string(rule->tag) + "> is not supported: it changes " +
                                                       "what the node reads or writes (at byte " +
                                                       std::to_string(offset_of(child)) + ")");
        }
    }
    return desc;
}

void add_node(NodeMap& map, NodeFactory make, NodeDescription&& desc) {
    const size_t offset = desc.offset;
    at_offset(offset, [&] { map.add(make(map, std::move(desc))); });
}

void read_nodes(NodeMap& map, const pugi::xml_node& parent, int depth) {
    if (depth > kMaxGroupDepth) fail<PropertyException>(kSubject, "groups are nested too deeply");
    for (const auto& element : parent.children()) {
        if (element.type() != pugi::node_element) continue;
        const std::string_view tag = element.name();
        if (tag == "Group") {
            read_nodes(map, element, depth + 1);
            continue;
        }
        const KindRule* kind = find_rule(kKinds, tag);
        for (std::string_view unsupported : kUnsupportedKinds) {
            if (tag != unsupported) continue;
            std::string name = element.attribute("Name").value();
            if (name.empty()) name = kSubject;
            std::string message("<");
            message.append(tag).append("> is not supported: the engine has no such node kind (at byte ");
            message.append(std::to_string(offset_of(element))).append(")");
            fail<PropertyException>(name, message);
        }
        if (!kind)
            fail<PropertyException>(kSubject, "unknown node kind <" + std::string(tag) + "> (at byte " +
                                                  std::to_string(offset_of(element)) + ")");
        NodeDescription desc = read_description(element);
        std::vector<NodeDescription> entries = std::move(desc.entries);
        for (auto& entry : entries) {
            entry.symbolic = entry.has(Text::Symbolic) ? entry.text(Text::Symbolic) : entry.name;
            entry.name = "EnumEntry_" + desc.name + "_" + entry.name;
            Operand op;
            op.form = Operand::Form::Link;
            op.text = entry.name;
            desc.list(List::Entries).push_back(std::move(op));
        }
        add_node(map, kind->make, std::move(desc));
        for (auto& entry : entries) add_node(map, make_enum_entry, std::move(entry));
    }
}

}  // namespace

void load_description(NodeMap& map, const void* xml, size_t size) {
    if (!xml && size > 0) fail<InvalidArgumentException>(kSubject, "the buffer is null");
    pugi::xml_document doc;
    // Texts are taken as bytes: a description may hold texts that are not valid UTF-8. A text of white space
    // alone is a text too (a tool tip of blanks, the layout inside an <Extension>).
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml ? xml : "", size, pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!parsed)
        fail<InvalidArgumentException>(kSubject,
                                       std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset));
    const pugi::xml_node root = doc.document_element();
    if (std::string_view(root.name()) != "RegisterDescription")
        fail<InvalidArgumentException>(
            kSubject, "the root element is <" + std::string(root.name()) + ">, not <RegisterDescription>");
    read_nodes(map, root, 0);
    map.link_all();
}

}  // namespace pelkora_sdk::genapi
