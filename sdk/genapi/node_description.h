// node_description.h — one node's description as read from XML, before any node object exists.
// A property given as a constant (<Min>) or as a link (<pMin>) lands in the same operand slot, so the
// node kinds evaluate a slot without caring which form the description used.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "namespace.h"

namespace pelkora_sdk::genapi {

class Node;

// Operand slots: numeric or node-valued properties that may be constant or linked.
enum class Slot : uint8_t {
    Value,
    Min,
    Max,
    Inc,
    Address,
    Length,
    Lsb,
    Msb,
    Bit,
    CommandValue,
    NumericValue,
    OnValue,
    OffValue,
    IsImplemented,
    IsAvailable,
    IsLocked,
    Port,
    Alias,
    CastAlias,
    Count
};

// Text properties, kept as written and interpreted by the kinds that use them.
enum class Text : uint8_t {
    ToolTip,
    Description,
    DisplayName,
    DocuURL,
    EventID,
    Unit,
    Visibility,
    ImposedAccessMode,
    Streamable,
    IsDeprecated,
    Cachable,
    Representation,
    DisplayNotation,
    DisplayPrecision,
    AccessMode,
    Sign,
    Endianess,
    ValidValueSet,
    IsSelfClearing,
    PollingTime,
    MaxLength,
    Symbolic,
    Count
};

// Properties that may repeat, each naming a node.
// Addresses: the address elements after the first (<Address>, <pAddress>); a register's address is the sum
// of them all.
enum class List : uint8_t { Invalidators, Features, Selected, Entries, Addresses, Count };

struct Operand {
    enum class Form : uint8_t { Absent, Constant, Link };
    Form form = Form::Absent;
    std::string text;      // the constant as written, or the linked node's name
    Node* link = nullptr;  // set when the node map is linked
    bool has_int = false;  // the constant parsed as an integer
    int64_t as_int = 0;
    bool has_float = false;  // the constant parsed as a number
    double as_float = 0;
    size_t offset = 0;  // byte offset of the element, for messages

    bool present() const { return form != Form::Absent; }
    bool linked() const { return form == Form::Link; }
};

struct Property {
    std::string name;       // element name
    std::string value;      // element text; repeated elements joined by '\t'
    std::string attribute;  // the element's attributes as name=value pairs, space separated
};

struct NodeDescription {
    std::string kind;      // element name, e.g. "Integer"
    std::string name;      // Name attribute (for an entry, the node name made from its enumeration's)
    std::string symbolic;  // an entry's name among its enumeration's: <Symbolic>, else its Name attribute
    bool standard_namespace = false;
    size_t offset = 0;
    std::array<Operand, static_cast<size_t>(Slot::Count)> operands;
    std::array<std::string, static_cast<size_t>(Text::Count)> texts;
    std::array<bool, static_cast<size_t>(Text::Count)> has_text{};
    std::array<std::vector<Operand>, static_cast<size_t>(List::Count)> lists;
    std::vector<NodeDescription> entries;  // EnumEntry children of an Enumeration, until they become nodes
    std::vector<Property> properties;

    Operand& op(Slot s) { return operands[static_cast<size_t>(s)]; }
    const Operand& op(Slot s) const { return operands[static_cast<size_t>(s)]; }
    const std::string& text(Text t) const { return texts[static_cast<size_t>(t)]; }
    bool has(Text t) const { return has_text[static_cast<size_t>(t)]; }
    void take_text(Text t, const NodeDescription& from) {
        texts[static_cast<size_t>(t)] = from.text(t);
        has_text[static_cast<size_t>(t)] = from.has(t);
    }
    std::vector<Operand>& list(List l) { return lists[static_cast<size_t>(l)]; }
    const std::vector<Operand>& list(List l) const { return lists[static_cast<size_t>(l)]; }
};

// Parses a constant as GenICam descriptions write them: decimal or 0x hex integers, decimal floats,
// and the words true/false/Yes/No as 1/0.
void parse_constant(Operand& op);

}  // namespace pelkora_sdk::genapi
