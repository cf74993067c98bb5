// shells.cpp — classes of this subsystem whose members arrive with their own work: each exists with
// its name, base, layout and internal operation table, so the class tree is complete from the start.
#include "core/shell.h"

namespace pelkora {

using namespace core;

// Names of the internal operations of the lock class. Like every spec in this file, it uses
// plain-object hooks, no docstring, and empty property and slot lists.
constexpr const char* kPyLockOps[] = {"_null"};
// No base: PyLock stands outside the value tree.
extern const ClassSpec kPyLockSpec{"PyLock", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyLockOps};
// The only table here that starts with "_null_check" instead of "_null", next to comparison and
// the text conversions.
constexpr const char* kPyIValueOps[] = {"_null_check", "_equal", "to_string", "from_string"};
// Root of the value classes; each spec below but PyIPort, PyNode and PyNodeMap names "PyIValue" as
// its base by that string.
extern const ClassSpec kPyIValueSpec{"PyIValue", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyIValueOps};
constexpr const char* kPyIBooleanOps[] = {"_null", "set_value", "get_value"};
extern const ClassSpec kPyIBooleanSpec{"PyIBoolean", "PyIValue", hooks<PlainObj>(), nullptr, {}, {}, kPyIBooleanOps};
constexpr const char* kPyICommandOps[] = {"_null", "execute", "is_done"};
extern const ClassSpec kPyICommandSpec{"PyICommand", "PyIValue", hooks<PlainObj>(), nullptr, {}, {}, kPyICommandOps};
constexpr const char* kPyIEnumEntryOps[] = {"_null"};
extern const ClassSpec kPyIEnumEntrySpec{"PyIEnumEntry", "PyIValue", hooks<PlainObj>(), nullptr, {}, {}, kPyIEnumEntryOps};
// Besides the three setters and the integer getter, two underscore entries look up an entry by
// index or by symbol.
constexpr const char* kPyIEnumerationOps[] = {"_null", "set_symbolic_value", "set_entry_value", "set_int_value", "get_int_value", "_get_entry_by_index", "_get_entry_by_symbol"};
extern const ClassSpec kPyIEnumerationSpec{"PyIEnumeration", "PyIValue", hooks<PlainObj>(), nullptr, {}, {}, kPyIEnumerationOps};
// Float and integer list the same four operation names.
constexpr const char* kPyIFloatOps[] = {"_null", "set_value", "get_value", "get_valid_values"};
extern const ClassSpec kPyIFloatSpec{"PyIFloat", "PyIValue", hooks<PlainObj>(), nullptr, {}, {}, kPyIFloatOps};
constexpr const char* kPyIIntegerOps[] = {"_null", "set_value", "get_value", "get_valid_values"};
extern const ClassSpec kPyIIntegerSpec{"PyIInteger", "PyIValue", hooks<PlainObj>(), nullptr, {}, {}, kPyIIntegerOps};
constexpr const char* kPyIRegisterOps[] = {"_null", "set_value", "get_value", "get_length", "get_address"};
extern const ClassSpec kPyIRegisterSpec{"PyIRegister", "PyIValue", hooks<PlainObj>(), nullptr, {}, {}, kPyIRegisterOps};
constexpr const char* kPyICategoryOps[] = {"_null"};
extern const ClassSpec kPyICategorySpec{"PyICategory", "PyIValue", hooks<PlainObj>(), nullptr, {}, {}, kPyICategoryOps};
constexpr const char* kPyIStringOps[] = {"_null", "set_value", "get_value", "get_max_length"};
extern const ClassSpec kPyIStringSpec{"PyIString", "PyIValue", hooks<PlainObj>(), nullptr, {}, {}, kPyIStringOps};
// Port operations are raw reads and writes, not value accessors.
constexpr const char* kPyIPortOps[] = {"_null", "read", "write"};
// No base, matching the port view in typed_value.h, which has none of PyIValue's fields.
extern const ClassSpec kPyIPortSpec{"PyIPort", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyIPortOps};
// One "_read_", "_write_" and "_get_" entry per interface kind, where writes list a command but no
// enum entry, and reads the reverse; "_get_" covers all ten node kinds including category and
// port. The table ends with callback registration and removal.
constexpr const char* kPyNodeOps[] = {"_null", "_equal", "invalidate_node", "get_children", "get_parents", "get_nodemap", "get_property", "impose_access_mode", "_read_boolean", "_read_integer", "_read_float", "_read_string", "_read_register", "_read_enumeration", "_read_enum_entry", "_write_boolean", "_write_integer", "_write_command", "_write_float", "_write_string", "_write_register", "_write_enumeration", "_get_boolean", "_get_command", "_get_enum_entry", "_get_enumeration", "_get_float", "_get_integer", "_get_register", "_get_category", "_get_string", "_get_port", "get", "register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"};
extern const ClassSpec kPyNodeSpec{"PyNode", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyNodeOps};
// Node-map operations: lookup by name, invalidation, polling and the callback suppression mode.
constexpr const char* kPyNodeMapOps[] = {"_null", "_equal", "get_nodes_name", "get_node", "invalidate_nodes", "poll", "set_suppress_callback_mode"};
extern const ClassSpec kPyNodeMapSpec{"PyNodeMap", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyNodeMapOps};

}  // namespace pelkora
