// Types.h — the GenApi enumerations and small value types shared by every interface.
// Scoped enumerations with a fixed 32-bit underlying type: a value crossing from Python is cast to them,
// so the engine range-checks every value it accepts (see IsMember) instead of trusting the cast.
#pragma once
#include <cstdint>
#include <type_traits>

namespace GenApi {

enum class ESign : int32_t { Signed = 0, Unsigned = 1, UndefinedSign = 2 };  // signedness of a register value

enum class EAccessMode : int32_t {  // what may be done with a node
    NI = 0,                         // not implemented
    NA = 1,                         // not available
    WO = 2,                         // write only
    RO = 3,                         // read only
    RW = 4,                         // read and write
    UndefinedAccessMode = 5,        // not yet known
    CycleDetectAccessMode = 6,      // reported while a node's access mode depends on itself
};

enum class EVisibility : int32_t { Beginner = 0, Expert = 1, Guru = 2, Invisible = 3, UndefinedVisibility = 4 };

enum class ECachingMode : int32_t { NoCache = 0, WriteThrough = 1, WriteAround = 2, UndefinedCachingMode = 3 };

enum class ERepresentation : int32_t {  // how a number is best shown
    Linear = 0,
    Logarithmic = 1,
    Boolean = 2,
    PureNumber = 3,
    HexNumber = 4,
    IPV4Address = 5,
    MACAddress = 6,
    UndefinedRepresentation = 7,  // outside the published set; never produced by the engine itself
};

enum class EEndianess : int32_t { BigEndian = 0, LittleEndian = 1, UndefinedEndian = 2 };

enum class ENameSpace : int32_t { Custom = 0, Standard = 1, UndefinedNamespace = 2 };

enum class EStandardNameSpace : int32_t {
    NoStandardNameSpace = 0,
    GEV = 1,
    IIDC = 2,
    CL = 3,
    USB = 4,
    UndefinedStandardNamespace = 5,
};

enum class EYesNo : int32_t { No = 0, Yes = 1, UndefinedYesNo = 2 };

enum class EInterfaceType : int32_t {  // the principal interface of a node
    IValue = 0,
    IBase = 1,
    IInteger = 2,
    IBoolean = 3,
    ICommand = 4,
    IFloat = 5,
    IString = 6,
    IRegister = 7,
    ICategory = 8,
    IEnumeration = 9,
    IEnumEntry = 10,
    IPort = 11,
};

enum class ELinkType : int32_t {  // which related nodes INode::GetChildren returns
    ParentNodes = 0,              // nodes that name this node in any link
    ReadingChildren = 1,          // nodes this node reads from
    WritingChildren = 2,          // nodes this node writes to
    InvalidatingChildren = 3,     // nodes whose change invalidates this node (pInvalidator)
    DependingNodes = 4,           // every node invalidated, directly or not, by a change of this node
    TerminalNodes = 5,            // the nodes at the far end of this node's writing chain
};

enum class EIncMode : int32_t { NoIncrement = 0, FixedIncrement = 1, ListIncrement = 2 };

enum class ECallbackType : int32_t {
    InsideLock = 1,   // called while the node-map lock is still held
    OutsideLock = 2,  // called after the outermost hold of the node-map lock is released
};

enum class EDisplayNotation : int32_t { Automatic = 0, Fixed = 1, Scientific = 2, UndefinedEDisplayNotation = 3 };

enum class ECallbackSuppressMode : int32_t {
    Off = 0,     // callbacks fire
    Active = 1,  // callbacks are dropped until the mode is set back to Off
    Once = 2,    // the callbacks of the next change are dropped, then the mode returns to Off
};

// Number of members of each enumeration; values 0 .. count-1 are members (ECallbackType: 1 .. 2).
template <class E>
struct EnumTraits;
template <>
struct EnumTraits<ESign> {
    static constexpr int32_t first = 0, last = 2;
};
template <>
struct EnumTraits<EAccessMode> {
    static constexpr int32_t first = 0, last = 6;
};
template <>
struct EnumTraits<EVisibility> {
    static constexpr int32_t first = 0, last = 4;
};
template <>
struct EnumTraits<ECachingMode> {
    static constexpr int32_t first = 0, last = 3;
};
template <>
struct EnumTraits<ERepresentation> {
    static constexpr int32_t first = 0, last = 7;
};
template <>
struct EnumTraits<EEndianess> {
    static constexpr int32_t first = 0, last = 2;
};
template <>
struct EnumTraits<ENameSpace> {
    static constexpr int32_t first = 0, last = 2;
};
template <>
struct EnumTraits<EStandardNameSpace> {
    static constexpr int32_t first = 0, last = 5;
};
template <>
struct EnumTraits<EYesNo> {
    static constexpr int32_t first = 0, last = 2;
};
template <>
struct EnumTraits<EInterfaceType> {
    static constexpr int32_t first = 0, last = 11;
};
template <>
struct EnumTraits<ELinkType> {
    static constexpr int32_t first = 0, last = 5;
};
template <>
struct EnumTraits<EIncMode> {
    static constexpr int32_t first = 0, last = 2;
};
template <>
struct EnumTraits<ECallbackType> {
    static constexpr int32_t first = 1, last = 2;
};
template <>
struct EnumTraits<EDisplayNotation> {
    static constexpr int32_t first = 0, last = 3;
};
template <>
struct EnumTraits<ECallbackSuppressMode> {
    static constexpr int32_t first = 0, last = 2;
};

// True when e holds the value of one of E's members (a cast from an unchecked integer may not).
template <class E>
constexpr bool IsMember(E e) {
    auto v = static_cast<std::underlying_type_t<E>>(e);
    return v >= EnumTraits<E>::first && v <= EnumTraits<E>::last;
}

// Identifies one callback registration; 0 is never a valid handle.
using CallbackHandleType = intptr_t;

}  // namespace GenApi
