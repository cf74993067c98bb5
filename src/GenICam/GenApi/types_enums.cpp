// types_enums.cpp — the GenApi enumerations. Their values are those of the GenApi enumeration types
// of the same meaning, so a member's value passes to GenApi and back unchanged.
#include "core/enum_tables.h"

namespace pelkora::enums {

std::vector<Table> genapi_type_tables() {
    return {
        {"EGCSign", "Enumeration: signed or unsigned integers", 27, 34, 3, {
            {"Signed", 0, "Signed integer"},
            {"Unsigned", 1, "Unsigned integer"},
            {"UndefinedSign", 2, "Undefined"},
        }},
        {"EGCAccessMode", "Enumeration: access mode of a node", 27, 34, 7, {
            {"NI", 0, "Not implemented"},
            {"NA", 1, "Not available"},
            {"WO", 2, "Write Only"},
            {"RO", 3, "Read Only"},
            {"RW", 4, "Read and Write"},
            {"UndefinedAccessMode", 5, "Object is not yet initialized"},
            {"CycleDetectAccessMode", 6, "Used internally for AccessMode\ncycle detection"},
        }},
        {"EGCVisibility", "Enumeration: recommended visibility of a node", 25, 31, 5, {
            {"Beginner", 0, "Always visible"},
            {"Expert", 1, "Visible for experts or Gurus"},
            {"Guru", 2, "Visible for Gurus"},
            {"Invisible", 3, "Not Visible"},
            {"UndefinedVisibility", 4, "Object is not yet initialized"},
        }},
        {"EGCCachingMode", "Enumeration: caching mode of a register", 26, 43, 4, {
            {"NoCache", 0, "Do not use cache"},
            {"WriteThrough", 1, "Write to cache and register"},
            {"WriteAround", 2, "Write to register, write to cache on read"},
            {"UndefinedCachingMode", 3, "Not yet initialized"},
        }},
        {"EGCRepresentation", "Enumeration: recommended representation of a node value", 17, 42, 7, {
            {"Linear", 0, "Slider with linear behavior"},
            {"Logarithmic", 1, "Slider with logarithmic behaviour"},
            {"Boolean", 2, "Check box"},
            {"PureNumber", 3, "Decimal number in an edit control"},
            {"HexNumber", 4, "Hex number in an edit control"},
            {"IPV4Address", 5, "IP-Address"},
            {"MACAddress", 6, "MAC-Address"},
        }},
        {"EGCEndianess", "Enumeration: endianess of a value in a register", 21, 31, 3, {
            {"BigEndian", 0, "Register is big endian"},
            {"LittleEndian", 1, "Register is little endian"},
            {"UndefinedEndian", 2, "Object is not yet initialized"},
        }},
        {"EGCNamespace", "Enumeration: defines if a node name is standard or custom", 24, 47, 3, {
            {"Custom", 0, "Name resides in custom namespace"},
            {"Standard", 1, "Name resides in one of the standard namespace"},
            {"UndefinedNamespace", 2, "Object is not yet initialized"},
        }},
        {"EGCStandardNamespace", "Enumeration: defines from which namespace a node name comes from", 32, 39, 6, {
            {"NoStandardNameSpace", 0, "Name resides in custom namespace"},
            {"GEV", 1, "Name resides in GigE Vision namespace"},
            {"IIDC", 2, "Name resides in 1394 IIDC namespace"},
            {"CL", 3, "Name resides in camera link namespace"},
            {"USB", 4, "Name resides in USB namespace"},
            {"UndefinedStandardNamespace", 5, "Object is not yet initialized"},
        }},
        {"EGCYesNo", "Enumeration: defines the choices of a Yes/No alternatives", 20, 41, 3, {
            {"No", 0, "No"},
            {"Yes", 1, "Yes"},
            {"UndefinedYesNo", 2, "Object is not yet initialized"},
        }},
        {"EGCInterfaceType", "Enumeration: interface type", 18, 24, 12, {
            {"IValue", 0, "IValue interface"},
            {"IBase", 1, "IBase interface"},
            {"IInteger", 2, "IInteger interface"},
            {"IBoolean", 3, "IBoolean interface"},
            {"ICommand", 4, "ICommand interface"},
            {"IFloat", 5, "IFloat interface"},
            {"IString", 6, "IString interface"},
            {"IRegister", 7, "IRegister interface"},
            {"ICategory", 8, "ICategory interface"},
            {"IEnumeration", 9, "IEnumeration interface"},
            {"IEnumEntry", 10, "IEnumEntry interface"},
            {"IPort", 11, "IPort interface"},
        }},
        {"EGCLinkType", "Enumeration: link type", 26, 47, 6, {
            {"ParentNodes", 0, "All nodes for which this node is at least an\ninvalidating child"},
            {"ReadingChildren", 1, "All nodes which can be read from"},
            {"WritingChildren", 2, "All nodes which can write a value further\ndown the node stack"},
            {"InvalidatingChildren", 3, "All directly connected nodes which invalidate\nthis node"},
            {"DependingNodes", 4, "All directly or indirectly connected nodes\n"
                                  "which are invalidated by this nodes\n"
                                  "(i.e.which are dependent on this node)"},
            {"TerminalNodes", 5, "All indirectly connected terminal nodes"},
        }},
        {"EGCIncMode", "Enumeration: increment mode", 20, 40, 3, {
            {"NoIncrement", 0, "The feature has no increment"},
            {"FixedIncrement", 1, "The feature has a fixed increment"},
            {"ListIncrement", 2, "The feature has a list of valid values"},
        }},
        {"EGCCallbackType", "Enumeration: type of callback", 17, 39, 2, {
            {"InsideLock", 1, "Callback is fired on leaving the tree\ninside the lock-guarded area"},
            {"OutsideLock", 2, "Callback is fired on leaving the tree\noutside the lock-guarded area"},
        }},
        {"EGCDisplayNotation", "Enumeration: display notation for float", 31, 38, 4, {
            {"Automatic", 0, "The notation if either scientific or\nfixed depending on what is shorter"},
            {"Fixed", 1, "The notation is fixed,\ne.g. 123.4"},
            {"Scientific", 2, "The notation is scientific,\ne.g. 1.234e2"},
            {"UndefinedEDisplayNotation", 3, "Object is not yet initialized"},
        }},
        {"EGCCallbackSuppressMode", "Enumeration: callback suppression mode", 15, 39, 3, {
            {"Off", 0, "Indicates suppression is turned off"},
            {"Active", 1, "Indicates suppression is active"},
            {"Once", 2, "Indicates suppression is used once"},
        }},
    };
}

}  // namespace pelkora::enums
