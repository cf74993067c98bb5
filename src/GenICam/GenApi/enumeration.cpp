// enumeration.cpp — PyIEnumeration (a feature taking one of a set of named values) and PyIEnumEntry (one
// such value). Subscription finds an entry by integer value or by name; iteration walks the values 0, 1, 2...
#include "GenICam/GenApi/typed_value.h"
#include "core/library_call.h"
#include "core/parking.h"

namespace pelkora {

namespace genapi {

// The enumeration's `value` is its integer; the setter leaves `verify` to set_int_value's default.
template <>
struct ValueKind<GenApi::IEnumeration> : NumberKind<GenApi::IEnumeration, int64_t> {
    // Unlike the boolean kind, it inherits its conversions from NumberKind with int64_t.
    static constexpr bool pass_verify = false;
    // Both flags go straight to GetIntValue. The value property documents them as False.
    static T read(GenApi::IEnumeration* p, bool verify, bool ignore_cache) {
        return p->GetIntValue(verify, ignore_cache);
    }
    static void write(GenApi::IEnumeration* p, T x, bool verify) { p->SetIntValue(x, verify); }
};

}  // namespace genapi

using namespace core;
using namespace genapi;
using GenApi::IEnumEntry;
using GenApi::IEnumeration;

namespace {

// Finds an entry with a library call and hands out the entry's own node (the standard mapping covers that
// step); `missing` answers when no entry was found.
template <class Find>
PyObject* entry_node(PyObject* self, Find find, PyObject* (*missing)()) {
    // The find callback runs inside unlocked, so a library failure there returns nullptr. A null
    // entry is not a failure: found stays false and missing() decides the answer.
    Live<IEnumeration> v = live_view<IEnumeration>(self);
    if (!v) return nullptr;
    GenApi::INode* node = nullptr;
    bool found = false;
    if (!unlocked(v.cell, v.lock, [&] {
            IEnumEntry* e = find(v.p);
            // An absent entry leaves node null and found false.
            if (!e) return;
            found = true;
            node = std_step([&] { return e->GetNode(); });
        }))
        return nullptr;
    // The callers pass raise_no_entry, raise_invalid_symbolic, or none, which makes current_entry
    // return None.
    if (!found) return missing();
    // The entry's node is wrapped with the enumeration's cell and lock.
    return new_node(node, v.cell, v.lock);
}

PyObject* get_entry_by_index(PyObject* self, const Args& a) {
    // GetEntry looks an entry up by its integer value, not by its position. For example, with
    // entries of values 0, 1 and 5, an argument of 5 finds the third entry. The argument is read
    // as 32-bit per kByIndexParams.
    int64_t value = a.i32(0);
    return entry_node(
        self, [&](IEnumeration* e) { return e->GetEntry(value); }, raise_no_entry);
}

PyObject* get_entry_by_symbol(PyObject* self, const Args& a) {
    // Built from c_str, so the name ends at its first NUL byte.
    GenICam::gcstring name(a.bytes(0).c_str());
    return entry_node(
        self, [&](IEnumeration* e) { return e->GetEntryByName(name); }, raise_invalid_symbolic);
}

// The entry is read with verify and ignore_cache both false.
PyObject* current_entry(PyObject* self) {
    // No current entry (the value matches none): None, as a missing node is answered elsewhere.
    return entry_node(
        self, [](IEnumeration* e) { return e->GetCurrentEntry(false, false); }, none);
}

// Sets the integer value that an entry object reports through its `value` attribute.
PyObject* set_from_entry(PyObject* self, PyObject* entry, bool verify) {
    // Any object with an integer-convertible `value` attribute works here, not only a
    // PyIEnumEntry.
    Ref value = Ref::steal(PyObject_GetAttrString(entry, "value"));
    if (!value) return nullptr;
    long long x;
    if (!to_int64(value.get(), x)) return nullptr;
    // The view of self is taken only after the attribute has been read and converted.
    Live<IEnumeration> v = live_view<IEnumeration>(self);
    if (!v) return nullptr;
    if (!unlocked(v.cell, v.lock, [&] { v.p->SetIntValue(x, verify); })) return nullptr;
    return none();
}

PyObject* set_entry_value(PyObject* self, const Args& a) {
    // Checks that self is live before touching the entry, so a dead enumeration fails first.
    if (!live_view<IEnumeration>(self)) return nullptr;
    return set_from_entry(self, a.obj(0), a.flag(1));
}

// `text.encode(errors="ignore")`, called as a method so that None fails with its AttributeError.
PyObject* encode_ignore(PyObject* text) {
    // Going through the attribute means any object with an `encode` method is accepted. For str,
    // characters that cannot be encoded are dropped rather than raising.
    Ref encode = Ref::steal(PyObject_GetAttrString(text, "encode"));
    if (!encode) return nullptr;
    Ref kw = Ref::steal(Py_BuildValue("{s:s}", "errors", "ignore"));
    if (!kw) return nullptr;
    // Passes a shared empty tuple as positional arguments, with errors="ignore" as the only
    // keyword.
    return PyObject_Call(encode.get(), startup().empty_tuple, kw.get());
}

// The two look-ups as the module calls them on itself, so that a subclass's override is used.
const MethodDef& by_index() { return kPyIEnumerationSpec.methods[4]; }
// Indices 4 and 5 are the positions of _get_entry_by_index and _get_entry_by_symbol in
// kMethodDefs; reordering that array breaks both look-ups.
const MethodDef& by_symbol() { return kPyIEnumerationSpec.methods[5]; }

PyObject* set_symbolic_value(PyObject* self, const Args& a) {
    // Only exact str passes, subclasses are rejected. None slips through so that encode_ignore
    // fails on it with AttributeError.
    if (a.obj(0) != Py_None && !PyUnicode_CheckExact(a.obj(0))) return raise_arg_type("value", "str", a.obj(0));
    Ref name = Ref::steal(encode_ignore(a.obj(0)));
    if (!name) return nullptr;
    PyObject* args[] = {name.get()};
    // Looking up the encoded name yields the entry's node, or an invalid-symbolic error when no
    // entry has that name.
    Ref node = Ref::steal(call_operation(self, by_symbol(), args));
    if (!node) return nullptr;
    // Calls the PyIEnumEntry type on the node, so set_from_entry can read the integer through the
    // entry's `value` property.
    Ref entry = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(type_of(kPyIEnumEntrySpec)), node.get()));
    if (!entry) return nullptr;
    return set_from_entry(self, entry.get(), a.flag(1));
}

// enum[key]: an int finds by value, a str by name, anything else gives None.
PyObject* subscript(PyObject* self, PyObject* key) {
    // C++ exceptions from any step become a library error, except forced unwinding, which must
    // keep propagating.
    try {
        Ref arg;
        const MethodDef* find = nullptr;
        // bool is an int subclass, so enum[True] looks up value 1. Values outside 32 bits fail in
        // to_int32.
        if (PyLong_Check(key)) {
            int index;
            if (!to_int32(key, index)) return nullptr;
            // A fresh int is built from the 32-bit value, so the look-up method receives a plain
            // int.
            arg = Ref::steal(PyLong_FromLong(index));
            find = &by_index();
        } else if (PyUnicode_Check(key)) {
            // Unlike set_symbolic_value, str subclasses are accepted here.
            arg = Ref::steal(encode_ignore(key));
            find = &by_symbol();
        } else {
            // For example, enum[1.5] or enum[None] returns None rather than raising.
            return none();
        }
        // A null arg means the conversion or encoding failed, with its error already raised.
        if (!arg) return nullptr;
        PyObject* args[] = {arg.get()};
        return call_operation(self, *find, args);
    } catch (...) {
        // Rethrows when the exception is a forced unwind; otherwise control falls through to the
        // library error.
        core::rethrow_forced_unwinding();
        return raise_library_error();
    }
}

// Iteration goes through the sequence protocol: 0, 1, 2, ... until the first value no entry has.
PyObject* sq_item(PyObject* self, Py_ssize_t i) {
    // Each index goes through subscript's integer path. A gap in the values ends iteration early:
    // with values 0, 1 and 3, only 0 and 1 are produced.
    Ref key = Ref::steal(PyLong_FromSsize_t(i));
    return key ? subscript(self, key.get()) : nullptr;
}

// Unlike iteration, this walks every entry the node lists, whatever their values.
PyObject* entries(PyObject* self) {
    Live<IEnumeration> v = live_view<IEnumeration>(self);
    if (!v) return nullptr;
    std::vector<GenApi::INode*> nodes;
    if (!unlocked(v.cell, v.lock, [&] {
            GenApi::node_vector list;
            v.p->GetEntries(list);
            // at() is bounds-checked, and each fetch is wrapped by std_step.
            for (size_t k = 0; k < list.size(); ++k) nodes.push_back(std_step([&] { return list.at(k); }));
        }))
        return nullptr;
    return node_list(nodes, v.cell);
}

// Counts the same list that entries returns, so the two always agree for one state of the node.
PyObject* entries_count(PyObject* self) {
    Live<IEnumeration> v = live_view<IEnumeration>(self);
    if (!v) return nullptr;
    size_t n = 0;
    if (!unlocked(v.cell, v.lock, [&] {
            GenApi::node_vector list;
            v.p->GetEntries(list);
            n = list.size();
        }))
        return nullptr;
    return PyLong_FromSize_t(n);
}

// The names are gathered inside the library call. Conversion to Python strings happens afterwards,
// outside it.
PyObject* symbolics_list(PyObject* self) {
    Live<IEnumeration> v = live_view<IEnumeration>(self);
    if (!v) return nullptr;
    GenICam::gcstring_vector names;
    if (!unlocked(v.cell, v.lock, [&] { v.p->GetSymbolics(names); })) return nullptr;
    Ref out = Ref::steal(PyList_New(0));
    if (!out) return nullptr;
    for (const GenICam::gcstring& s : names) {
        Ref item = Ref::steal(text(s));
        // On a failed conversion or append, Ref releases the partial list and nullptr is returned.
        if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
    }
    return out.release();
}

// Taken as a plain object; set_symbolic_value checks for str itself. verify defaults to True.
constexpr Param kSymbolic[] = {{"value", Conv::Object, {}, "unicode"}, {"verify", Conv::Bool, dTrue}};
constexpr Param kEntry[] = {{"enum_entry", Conv::Instance, {}, nullptr, "PyIEnumEntry", true},
                            {"verify", Conv::Bool, dTrue}};
// The integer is 64-bit, unlike the 32-bit argument of _get_entry_by_index.
constexpr Param kSetInt[] = {{"value", Conv::Int64}, {"verify", Conv::Bool, dTrue}};
constexpr Param kByIndexParams[] = {{"index", Conv::Int32}};
constexpr Param kBySymbolParams[] = {{"name", Conv::CharP}};

// Order is load-bearing: the value property uses element 2, and by_index and by_symbol use
// elements 4 and 5.
constexpr MethodDef kMethodDefs[] = {
    {"set_symbolic_value", set_symbolic_value, kSymbolic,
     "\n        Set the value of the enumeration using the symbolic value.\n\n"
     "        :param str value: The name of the entry to choose.\n"
     "        :param bool verify: Enables access mode and range verification.\n        "},
    {"set_entry_value", set_entry_value, kEntry,
     "\n        Set the value of the enumeration using the entry object.\n\n"
     "        :param PyIEnumEntry enum_entry: The entry to choose; its integer value is set.\n"
     "        :param bool verify: Enables access mode and range verification.\n        "},
    {"set_int_value", set_value<IEnumeration>, kSetInt,
     "\n        Set the value of the enumeration using the numeric value.\n\n"
     "        :param int value: The integer value of the entry to choose.\n"
     "        :param bool verify: Enables access mode and range verification.\n        "},
    {"get_int_value", get_value<IEnumeration>, kReadFlags,
     "\n        Get the current numeric value of the enumeration node. Use this function\n"
     "        only either `verify` or `ignore_cache` is True. Otherwise, use .value\n"
     "        property.\n\n"
     "        :param bool verify: Enables range verification.\n"
     "        :param bool ignore_cache: Ignores the cache and reads the value from the device.\n"
     "        :return: The integer value of the current entry.\n"
     "        :rtype: int\n        ",
     "int64_t"},
    {"_get_entry_by_index", get_entry_by_index, kByIndexParams},
    {"_get_entry_by_symbol", get_entry_by_symbol, kBySymbolParams},
};

// The setter goes through set_int_value. Because pass_verify is false, verify is left to that
// method's default.
constexpr PropDef kEnumerationProps[] = {
    {"value", value_get<IEnumeration>, value_set<IEnumeration, &kMethodDefs[2]>,
     "PyIEnumeration.value: int\n\nProperty: Integer value of the current enumeration.\n\n"
     ":getter: Returns the integer value, read with verify and ignore_cache False.\n"
     ":setter: Sets the integer value, written with verify True.\n:rtype: int\n"},
    {"current_entry", current_entry, nullptr,
     "PyIEnumeration.current_entry: PyNode\n\nProperty: Current value (enumeration entry) of this Enumeration.\n\n"
     ":getter: Returns the node of the current entry, or None when the value matches no entry.\n:rtype: PyNode\n"},
    {"entries", entries, nullptr,
     "PyIEnumeration.entries: list\n\nProperty: List of the enumeration entries.\n\n"
     ":getter: Returns the entry nodes, in the node's order.\n:rtype: list\n"},
    {"entries_count", entries_count, nullptr,
     "PyIEnumeration.entries_count: int\n\nProperty: Number of enumeration entries.\n\n"
     ":getter: Returns the number of entries.\n:rtype: int\n"},
    {"symbolics_list", symbolics_list, nullptr,
     "PyIEnumeration.symbolics_list: list\n\nProperty: List of the enumeration entries symbolic value.\n\n"
     ":getter: Returns the entry names, in the node's order.\n:rtype: list\n"},
};

// Replaces kTypedSlots with its own init, plus subscript and sq_item, which add mapping and
// sequence access.
const PyType_Slot kEnumerationSlots[] = {
    {Py_tp_init, reinterpret_cast<void*>(&init<IEnumeration>)},
    {Py_mp_subscript, reinterpret_cast<void*>(subscript)},
    {Py_sq_item, reinterpret_cast<void*>(sq_item)},
};

// Each property calls the named IEnumEntry member through the shared getter template; none is
// writable.
constexpr PropDef kEntryProps[] = {
    {"value", getter<IEnumEntry, &IEnumEntry::GetValue>, nullptr,
     "PyIEnumEntry.value: int\n\nProperty: Integer value of this enumeration entry.\n\n"
     ":getter: Returns the integer value.\n:rtype: int\n"},
    {"symbolic_value", getter<IEnumEntry, &IEnumEntry::GetSymbolic>, nullptr,
     "PyIEnumEntry.symbolic_value: str\n\nProperty: Symbolic (String) value of this enumeration entry.\n\n"
     ":getter: Returns the name.\n:rtype: str\n"},
    {"numeric_value", getter<IEnumEntry, &IEnumEntry::GetNumericValue>, nullptr,
     "PyIEnumEntry.numeric_value: float\n\nProperty: Float value of this enumeration entry.\n\n"
     ":getter: Returns the numeric value.\n:rtype: float\n"},
    {"is_self_clearing", getter<IEnumEntry, &IEnumEntry::IsSelfClearing>, nullptr,
     "PyIEnumEntry.is_self_clearing: bool\n\nProperty: Flag to indicate if this enumeration entry is self clearing.\n\n"
     ":getter: Returns True when the device leaves this entry by itself.\n:rtype: bool\n"},
};

// "_null" first, then the names in the same order as kMethodDefs.
constexpr const char* kEnumerationOps[] = {
    "_null",         "set_symbolic_value",  "set_entry_value",     "set_int_value",
    "get_int_value", "_get_entry_by_index", "_get_entry_by_symbol"};
// Entries have no methods, so only "_null" is present.
constexpr const char* kEntryOps[] = {"_null"};

}  // namespace

// Positional initialisation with no methods member, like the category spec.
extern const ClassSpec kPyIEnumEntrySpec{
    "PyIEnumEntry",
    &kPyIValueSpec,
    hooks<TypedObj<IEnumEntry>>(),
    "PyIEnumEntry(PyNode node)\n\n    Class to access node value which has interface type of IEnumEntry.\n    ",
    kEntryProps,
    kTypedSlots<IEnumEntry>,
    kEntryOps};
// Uses kEnumerationSlots, not kTypedSlots, so subscription and iteration are available on this
// class.
extern const ClassSpec kPyIEnumerationSpec{
    .name = "PyIEnumeration",
    .base = &kPyIValueSpec,
    .hooks = hooks<TypedObj<IEnumeration>>(),
    .doc = "PyIEnumeration(PyNode node)\n\n"
           "    Class to access node value which has interface type of IEnumeration.\n"
           "    The enumeration entries are iterable either through the symbolic value or\n"
           "    the numeric value.\n    ",
    .props = kEnumerationProps,
    .slots = kEnumerationSlots,
    .ops = kEnumerationOps,
    .methods = kMethodDefs,
};

}  // namespace pelkora
