// fault.h — the named engine operations and the one-shot failures tests can arm on them.
// Checking costs one relaxed atomic load while nothing is armed, so every public entry point checks.
#pragma once
#include <atomic>
#include <cstdint>

#include "GenApi/TestSupport.h"
#include "GenApi/Types.h"
#include "namespace.h"

namespace pelkora_sdk::genapi {

// X(identifier, "Interface::Method", returns an enumeration)
#define PELKORA_GENAPI_OPERATIONS(X)                                           \
    X(BaseGetAccessMode, "IBase::GetAccessMode", true)                         \
    X(NodeGetName, "INode::GetName", false)                                    \
    X(NodeGetNameSpace, "INode::GetNameSpace", true)                           \
    X(NodeGetVisibility, "INode::GetVisibility", true)                         \
    X(NodeImposeVisibility, "INode::ImposeVisibility", false)                  \
    X(NodeImposeAccessMode, "INode::ImposeAccessMode", false)                  \
    X(NodeIsCachable, "INode::IsCachable", false)                              \
    X(NodeIsAccessModeCacheable, "INode::IsAccessModeCacheable", true)         \
    X(NodeGetCachingMode, "INode::GetCachingMode", true)                       \
    X(NodeGetPollingTime, "INode::GetPollingTime", false)                      \
    X(NodeGetToolTip, "INode::GetToolTip", false)                              \
    X(NodeGetDescription, "INode::GetDescription", false)                      \
    X(NodeGetDisplayName, "INode::GetDisplayName", false)                      \
    X(NodeGetDeviceName, "INode::GetDeviceName", false)                        \
    X(NodeGetChildren, "INode::GetChildren", false)                            \
    X(NodeGetParents, "INode::GetParents", false)                              \
    X(NodeGetEventID, "INode::GetEventID", false)                              \
    X(NodeIsStreamable, "INode::IsStreamable", false)                          \
    X(NodeGetPropertyNames, "INode::GetPropertyNames", false)                  \
    X(NodeGetProperty, "INode::GetProperty", false)                            \
    X(NodeGetAlias, "INode::GetAlias", false)                                  \
    X(NodeGetCastAlias, "INode::GetCastAlias", false)                          \
    X(NodeGetDocuURL, "INode::GetDocuURL", false)                              \
    X(NodeIsDeprecated, "INode::IsDeprecated", false)                          \
    X(NodeGetPrincipalInterfaceType, "INode::GetPrincipalInterfaceType", true) \
    X(NodeIsFeature, "INode::IsFeature", false)                                \
    X(NodeInvalidateNode, "INode::InvalidateNode", false)                      \
    X(NodeGetNodeMap, "INode::GetNodeMap", false)                              \
    X(NodeRegisterCallback, "INode::RegisterCallback", false)                  \
    X(MapGetNode, "INodeMap::GetNode", false)                                  \
    X(MapGetNodes, "INodeMap::GetNodes", false)                                \
    X(MapGetNumNodes, "INodeMap::GetNumNodes", false)                          \
    X(MapGetDeviceName, "INodeMap::GetDeviceName", false)                      \
    X(MapInvalidateNodes, "INodeMap::InvalidateNodes", false)                  \
    X(MapPoll, "INodeMap::Poll", false)                                        \
    X(MapGetLock, "INodeMap::GetLock", false)                                  \
    X(MapSetCallbackSuppressMode, "INodeMap::SetCallbackSuppressMode", false)  \
    X(MapGetCallbackSuppressMode, "INodeMap::GetCallbackSuppressMode", true)   \
    X(ValueGetNode, "IValue::GetNode", false)                                  \
    X(ValueToString, "IValue::ToString", false)                                \
    X(ValueFromString, "IValue::FromString", false)                            \
    X(ValueIsValueCacheValid, "IValue::IsValueCacheValid", false)              \
    X(IntegerSetValue, "IInteger::SetValue", false)                            \
    X(IntegerGetValue, "IInteger::GetValue", false)                            \
    X(IntegerGetMin, "IInteger::GetMin", false)                                \
    X(IntegerGetMax, "IInteger::GetMax", false)                                \
    X(IntegerGetInc, "IInteger::GetInc", false)                                \
    X(IntegerGetIncMode, "IInteger::GetIncMode", true)                         \
    X(IntegerGetListOfValidValues, "IInteger::GetListOfValidValues", false)    \
    X(IntegerImposeMin, "IInteger::ImposeMin", false)                          \
    X(IntegerImposeMax, "IInteger::ImposeMax", false)                          \
    X(IntegerGetRepresentation, "IInteger::GetRepresentation", true)           \
    X(IntegerGetUnit, "IInteger::GetUnit", false)                              \
    X(FloatSetValue, "IFloat::SetValue", false)                                \
    X(FloatGetValue, "IFloat::GetValue", false)                                \
    X(FloatGetMin, "IFloat::GetMin", false)                                    \
    X(FloatGetMax, "IFloat::GetMax", false)                                    \
    X(FloatHasInc, "IFloat::HasInc", false)                                    \
    X(FloatGetInc, "IFloat::GetInc", false)                                    \
    X(FloatGetIncMode, "IFloat::GetIncMode", true)                             \
    X(FloatGetListOfValidValues, "IFloat::GetListOfValidValues", false)        \
    X(FloatImposeMin, "IFloat::ImposeMin", false)                              \
    X(FloatImposeMax, "IFloat::ImposeMax", false)                              \
    X(FloatGetRepresentation, "IFloat::GetRepresentation", true)               \
    X(FloatGetUnit, "IFloat::GetUnit", false)                                  \
    X(FloatGetDisplayNotation, "IFloat::GetDisplayNotation", true)             \
    X(FloatGetDisplayPrecision, "IFloat::GetDisplayPrecision", false)          \
    X(BooleanSetValue, "IBoolean::SetValue", false)                            \
    X(BooleanGetValue, "IBoolean::GetValue", false)                            \
    X(CommandExecute, "ICommand::Execute", false)                              \
    X(CommandIsDone, "ICommand::IsDone", false)                                \
    X(StringSetValue, "IString::SetValue", false)                              \
    X(StringGetValue, "IString::GetValue", false)                              \
    X(StringGetMaxLength, "IString::GetMaxLength", false)                      \
    X(RegisterSet, "IRegister::Set", false)                                    \
    X(RegisterGet, "IRegister::Get", false)                                    \
    X(RegisterGetLength, "IRegister::GetLength", false)                        \
    X(RegisterGetAddress, "IRegister::GetAddress", false)                      \
    X(EnumerationGetSymbolics, "IEnumeration::GetSymbolics", false)            \
    X(EnumerationGetEntries, "IEnumeration::GetEntries", false)                \
    X(EnumerationSetIntValue, "IEnumeration::SetIntValue", false)              \
    X(EnumerationGetIntValue, "IEnumeration::GetIntValue", false)              \
    X(EnumerationGetEntryByName, "IEnumeration::GetEntryByName", false)        \
    X(EnumerationGetEntry, "IEnumeration::GetEntry", false)                    \
    X(EnumerationGetCurrentEntry, "IEnumeration::GetCurrentEntry", false)      \
    X(EnumEntryGetValue, "IEnumEntry::GetValue", false)                        \
    X(EnumEntryGetSymbolic, "IEnumEntry::GetSymbolic", false)                  \
    X(EnumEntryGetNumericValue, "IEnumEntry::GetNumericValue", false)          \
    X(EnumEntryIsSelfClearing, "IEnumEntry::IsSelfClearing", false)            \
    X(CategoryGetFeatures, "ICategory::GetFeatures", false)                    \
    X(PortRead, "IPort::Read", false)                                          \
    X(PortWrite, "IPort::Write", false)                                        \
    X(NodeVectorAt, "node_vector::at", false)                                  \
    X(ValueVectorAt, "value_vector::at", false)                                \
    X(Int64VectorAt, "int64_autovector_t::at", false)                          \
    X(DoubleVectorAt, "double_autovector_t::at", false)

// One enumerator per entry of the operation list, in list order, with Count last as the number of
// operations. fault.cpp expands the same list into its name table, so an Op value indexes both
// that table and the armed slots. Adding an operation to the list updates both with no other edit;
// reordering the list changes every index, but the two stay in step. uint16_t caps the list at
// 65535 operations.
enum class Op : uint16_t {
#define PELKORA_OP_ID(id, name, returns_enum) id,
    // Expands to the identifiers alone; the name and flag are read only by the name table.
    PELKORA_GENAPI_OPERATIONS(PELKORA_OP_ID)
#undef PELKORA_OP_ID
        Count
};

namespace fault {

// The number of armed slots across all operations, zero while nothing is armed. It is raised and
// lowered only under the slot mutex, and read without it by check and result as a fast test.
extern std::atomic<int> armed_count;

// Once any slot is armed, every checked operation reaches here and takes the mutex, even one with
// nothing armed. Only a GenICam or Std failure armed for this exact op is thrown, and it is
// removed first, so each arming fails exactly one call.
void fire(Op op);                    // throws the failure armed for op, if any
// Returns false, leaving raw untouched, unless a Raw result is armed for op. On true, the slot is
// emptied, so only one call sees the value.
bool take_raw(Op op, int32_t& raw);  // consumes a raw result armed for op

// Entry check of every operation: throws an armed failure.
inline void check(Op op) {
    // The load is relaxed: it orders nothing, and the slot itself is then read under the mutex
    // inside fire. With the count at zero, the cost is this single load.
    if (armed_count.load(std::memory_order_relaxed) != 0) fire(op);
}

// Result filter of operations returning an enumeration: an armed raw value replaces the true result.
template <class E>
E result(Op op, E value) {
    // Left uninitialized; it is read only after take_raw has returned true and set it.
    int32_t raw;
    // The armed integer is cast to E unchecked, so a test can make the operation return a value
    // that no enumerator names; the true result is then dropped.
    if (armed_count.load(std::memory_order_relaxed) != 0 && take_raw(op, raw)) return static_cast<E>(raw);
    // Returned unchanged whenever nothing at all is armed or no raw result is armed for this op.
    return value;
}

}  // namespace fault
}  // namespace pelkora_sdk::genapi
