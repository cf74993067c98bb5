// types_enums.cpp — the GenApi enumerations. Their members are named and numbered by the GenApi
// enumeration types of the same meaning, so a member's value passes to GenApi and back unchanged.
#include "core/enum_tables.h"

#include "GenApi/Types.h"

namespace pelkora::enums {

// Builds a new vector of tables on each call, one per Python enumeration, in the order written.
// Each row gives the Python name, its docstring, three numbers and the member rows, and each
// member row gives the member taken from the GenApi type and its description; a "\n" in a
// description splits it over lines. typed_value.h's getter finds "EGCAccessMode", "EGCIncMode",
// "EGCRepresentation" and "EGCDisplayNotation" by name, so renaming those rows breaks its look-up.
// A value outside a row's members raises that enumeration's ValueError there: EGCRepresentation
// has no undefined member, so anything but its seven raises.
std::vector<Table> genapi_type_tables() {
    using namespace GenApi;
    // One row per member, laid out by hand.
    // clang-format off
    return {
        {"EGCSign", "Enumeration: signed or unsigned integers", 27, 34, 3, {
            {PELKORA_ENUM_MEMBER(ESign, Signed), "Signed integer"},
            {PELKORA_ENUM_MEMBER(ESign, Unsigned), "Unsigned integer"},
            {PELKORA_ENUM_MEMBER(ESign, UndefinedSign), "Undefined"},
        }},
        {"EGCAccessMode", "Enumeration: access mode of a node", 27, 34, 7, {
            {PELKORA_ENUM_MEMBER(EAccessMode, NI), "Not implemented"},
            {PELKORA_ENUM_MEMBER(EAccessMode, NA), "Not available"},
            {PELKORA_ENUM_MEMBER(EAccessMode, WO), "Write Only"},
            {PELKORA_ENUM_MEMBER(EAccessMode, RO), "Read Only"},
            {PELKORA_ENUM_MEMBER(EAccessMode, RW), "Read and Write"},
            {PELKORA_ENUM_MEMBER(EAccessMode, UndefinedAccessMode), "Object is not yet initialized"},
            {PELKORA_ENUM_MEMBER(EAccessMode, CycleDetectAccessMode),
             "Used internally for AccessMode\ncycle detection"},
        }},
        {"EGCVisibility", "Enumeration: recommended visibility of a node", 25, 31, 5, {
            {PELKORA_ENUM_MEMBER(EVisibility, Beginner), "Always visible"},
            {PELKORA_ENUM_MEMBER(EVisibility, Expert), "Visible for experts or Gurus"},
            {PELKORA_ENUM_MEMBER(EVisibility, Guru), "Visible for Gurus"},
            {PELKORA_ENUM_MEMBER(EVisibility, Invisible), "Not Visible"},
            {PELKORA_ENUM_MEMBER(EVisibility, UndefinedVisibility), "Object is not yet initialized"},
        }},
        {"EGCCachingMode", "Enumeration: caching mode of a register", 26, 43, 4, {
            {PELKORA_ENUM_MEMBER(ECachingMode, NoCache), "Do not use cache"},
            {PELKORA_ENUM_MEMBER(ECachingMode, WriteThrough), "Write to cache and register"},
            {PELKORA_ENUM_MEMBER(ECachingMode, WriteAround), "Write to register, write to cache on read"},
            {PELKORA_ENUM_MEMBER(ECachingMode, UndefinedCachingMode), "Not yet initialized"},
        }},
        {"EGCRepresentation", "Enumeration: recommended representation of a node value", 17, 42, 7, {
            {PELKORA_ENUM_MEMBER(ERepresentation, Linear), "Slider with linear behavior"},
            {PELKORA_ENUM_MEMBER(ERepresentation, Logarithmic), "Slider with logarithmic behaviour"},
            {PELKORA_ENUM_MEMBER(ERepresentation, Boolean), "Check box"},
            {PELKORA_ENUM_MEMBER(ERepresentation, PureNumber), "Decimal number in an edit control"},
            {PELKORA_ENUM_MEMBER(ERepresentation, HexNumber), "Hex number in an edit control"},
            {PELKORA_ENUM_MEMBER(ERepresentation, IPV4Address), "IP-Address"},
            {PELKORA_ENUM_MEMBER(ERepresentation, MACAddress), "MAC-Address"},
        }},
        {"EGCEndianess", "Enumeration: endianess of a value in a register", 21, 31, 3, {
            {PELKORA_ENUM_MEMBER(EEndianess, BigEndian), "Register is big endian"},
            {PELKORA_ENUM_MEMBER(EEndianess, LittleEndian), "Register is little endian"},
            {PELKORA_ENUM_MEMBER(EEndianess, UndefinedEndian), "Object is not yet initialized"},
        }},
        {"EGCNamespace", "Enumeration: defines if a node name is standard or custom", 24, 47, 3, {
            {PELKORA_ENUM_MEMBER(ENameSpace, Custom), "Name resides in custom namespace"},
            {PELKORA_ENUM_MEMBER(ENameSpace, Standard), "Name resides in one of the standard namespace"},
            {PELKORA_ENUM_MEMBER(ENameSpace, UndefinedNamespace), "Object is not yet initialized"},
        }},
        {"EGCStandardNamespace", "Enumeration: defines from which namespace a node name comes from", 32, 39, 6, {
            {PELKORA_ENUM_MEMBER(EStandardNameSpace, NoStandardNameSpace), "Name resides in custom namespace"},
            {PELKORA_ENUM_MEMBER(EStandardNameSpace, GEV), "Name resides in GigE Vision namespace"},
            {PELKORA_ENUM_MEMBER(EStandardNameSpace, IIDC), "Name resides in 1394 IIDC namespace"},
            {PELKORA_ENUM_MEMBER(EStandardNameSpace, CL), "Name resides in camera link namespace"},
            {PELKORA_ENUM_MEMBER(EStandardNameSpace, USB), "Name resides in USB namespace"},
            {PELKORA_ENUM_MEMBER(EStandardNameSpace, UndefinedStandardNamespace), "Object is not yet initialized"},
        }},
        {"EGCYesNo", "Enumeration: defines the choices of a Yes/No alternatives", 20, 41, 3, {
            {PELKORA_ENUM_MEMBER(EYesNo, No), "No"},
            {PELKORA_ENUM_MEMBER(EYesNo, Yes), "Yes"},
            {PELKORA_ENUM_MEMBER(EYesNo, UndefinedYesNo), "Object is not yet initialized"},
        }},
        {"EGCInterfaceType", "Enumeration: interface type", 18, 24, 12, {
            {PELKORA_ENUM_MEMBER(EInterfaceType, IValue), "IValue interface"},
            {PELKORA_ENUM_MEMBER(EInterfaceType, IBase), "IBase interface"},
            {PELKORA_ENUM_MEMBER(EInterfaceType, IInteger), "IInteger interface"},
            {PELKORA_ENUM_MEMBER(EInterfaceType, IBoolean), "IBoolean interface"},
            {PELKORA_ENUM_MEMBER(EInterfaceType, ICommand), "ICommand interface"},
            {PELKORA_ENUM_MEMBER(EInterfaceType, IFloat), "IFloat interface"},
            {PELKORA_ENUM_MEMBER(EInterfaceType, IString), "IString interface"},
            {PELKORA_ENUM_MEMBER(EInterfaceType, IRegister), "IRegister interface"},
            {PELKORA_ENUM_MEMBER(EInterfaceType, ICategory), "ICategory interface"},
            {PELKORA_ENUM_MEMBER(EInterfaceType, IEnumeration), "IEnumeration interface"},
            {PELKORA_ENUM_MEMBER(EInterfaceType, IEnumEntry), "IEnumEntry interface"},
            {PELKORA_ENUM_MEMBER(EInterfaceType, IPort), "IPort interface"},
        }},
        {"EGCLinkType", "Enumeration: link type", 26, 47, 6, {
            {PELKORA_ENUM_MEMBER(ELinkType, ParentNodes),
             "All nodes for which this node is at least an\ninvalidating child"},
            {PELKORA_ENUM_MEMBER(ELinkType, ReadingChildren), "All nodes which can be read from"},
            {PELKORA_ENUM_MEMBER(ELinkType, WritingChildren),
             "All nodes which can write a value further\ndown the node stack"},
            {PELKORA_ENUM_MEMBER(ELinkType, InvalidatingChildren),
             "All directly connected nodes which invalidate\nthis node"},
            {PELKORA_ENUM_MEMBER(ELinkType, DependingNodes),
             "All directly or indirectly connected nodes\n"
             "which are invalidated by this nodes\n"
             "(i.e.which are dependent on this node)"},
            {PELKORA_ENUM_MEMBER(ELinkType, TerminalNodes), "All indirectly connected terminal nodes"},
        }},
        {"EGCIncMode", "Enumeration: increment mode", 20, 40, 3, {
            {PELKORA_ENUM_MEMBER(EIncMode, NoIncrement), "The feature has no increment"},
            {PELKORA_ENUM_MEMBER(EIncMode, FixedIncrement), "The feature has a fixed increment"},
            {PELKORA_ENUM_MEMBER(EIncMode, ListIncrement), "The feature has a list of valid values"},
        }},
        {"EGCCallbackType", "Enumeration: type of callback", 17, 39, 2, {
            {PELKORA_ENUM_MEMBER(ECallbackType, InsideLock),
             "Callback is fired on leaving the tree\ninside the lock-guarded area"},
            {PELKORA_ENUM_MEMBER(ECallbackType, OutsideLock),
             "Callback is fired on leaving the tree\noutside the lock-guarded area"},
        }},
        {"EGCDisplayNotation", "Enumeration: display notation for float", 31, 38, 4, {
            {PELKORA_ENUM_MEMBER(EDisplayNotation, Automatic),
             "The notation if either scientific or\nfixed depending on what is shorter"},
            {PELKORA_ENUM_MEMBER(EDisplayNotation, Fixed), "The notation is fixed,\ne.g. 123.4"},
            {PELKORA_ENUM_MEMBER(EDisplayNotation, Scientific), "The notation is scientific,\ne.g. 1.234e2"},
            {PELKORA_ENUM_MEMBER(EDisplayNotation, UndefinedEDisplayNotation), "Object is not yet initialized"},
        }},
        {"EGCCallbackSuppressMode", "Enumeration: callback suppression mode", 15, 39, 3, {
            {PELKORA_ENUM_MEMBER(ECallbackSuppressMode, Off), "Indicates suppression is turned off"},
            {PELKORA_ENUM_MEMBER(ECallbackSuppressMode, Active), "Indicates suppression is active"},
            {PELKORA_ENUM_MEMBER(ECallbackSuppressMode, Once), "Indicates suppression is used once"},
        }},
    };
    // clang-format on
}

}  // namespace pelkora::enums
