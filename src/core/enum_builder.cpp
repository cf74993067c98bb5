// enum_builder.cpp — checks the enumeration tables, builds their grid docstrings and runs one class
// statement per table in the module namespace.
//
// The classes are made by running Python source rather than by calling the enum machinery from C++:
// a class statement is the one form whose outcome (`__module__`, `__qualname__`, aliases, the platform
// test made inside the class body at its own moment) is exactly what Python code would produce.
#include "core/enum_builder.h"

#include "core/enum_tables.h"
#include "core/ref.h"

#include <algorithm>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelkora::enums {
namespace {

class TableError : public std::runtime_error {
public:
    TableError(const Table& table, const std::string& what) : std::runtime_error(table.name + ": " + what) {}
};

constexpr std::int64_t kMinValue = -(std::int64_t{1} << 31);     // values must fit the library's 32 bits,
constexpr std::int64_t kMaxValue = (std::int64_t{1} << 32) - 1;  // signed or unsigned

bool is_plain_name(std::string_view name) {
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto alnum = [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); };
    // A name both starting and ending in '_' is reserved by `enum` and would not become a member.
    return !name.empty() && alpha(name.front()) && std::all_of(name.begin(), name.end(), alnum) &&
           !(name.size() > 1 && name.front() == '_' && name.back() == '_');
}

bool is_printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

bool exists_on(const Member& member, bool windows) {
    switch (member.presence) {
        case Presence::WindowsOnly: return windows;
        case Presence::ElsewhereOnly: return !windows;
        default: return true;
    }
}

// The members one platform sees: distinct names, distinct values but for declared aliases, a
// `Count` one more than the largest value before it, and the promised number of members.
void check_platform_view(const Table& table, bool windows) {
    std::map<std::string_view, int> names;
    std::map<std::int64_t, std::string_view> values;
    int members = 0;
    for (const Member& member : table.members) {
        if (!exists_on(member, windows)) continue;
        if (names[member.name]++) throw TableError(table, "the name " + member.name + " is used twice");
        bool known = values.count(member.value) != 0;
        if (member.presence == Presence::Alias) {
            if (!known) throw TableError(table, member.name + " is marked as an alias but repeats no earlier value");
            continue;
        }
        if (known) throw TableError(table, member.name + " repeats the value of " + std::string(values[member.value]));
        if (member.name == "Count") {
            std::int64_t expected = values.empty() ? 0 : values.rbegin()->first + 1;
            if (member.value != expected) throw TableError(table, "Count must be " + std::to_string(expected));
        }
        values[member.value] = member.name;
        ++members;
    }
    if (windows && members != table.count)
        throw TableError(table,
                         std::to_string(table.count) + " members expected, the table has " + std::to_string(members));
}

void check_table(const Table& table) {
    if (!is_plain_name(table.name) || table.members.empty() || table.width1 < 2 || table.width2 < 2 ||
        table.closing_blanks < 0)
        throw TableError(table, "malformed table");
    int windows_branches = 0;
    Presence previous = Presence::Always;
    for (const Member& member : table.members) {
        if (!is_plain_name(member.name)) throw TableError(table, "'" + member.name + "' cannot be a member name");
        if (member.value < kMinValue || member.value > kMaxValue)
            throw TableError(table, member.name + " does not fit in 32 bits");
        if (member.presence == Presence::WindowsOnly && previous != Presence::WindowsOnly) ++windows_branches;
        // The alternative members form the `else` of the Windows branch, so they must follow it.
        if (member.presence == Presence::ElsewhereOnly && previous != Presence::WindowsOnly &&
            previous != Presence::ElsewhereOnly)
            throw TableError(table, member.name + " must follow the Windows-only members");
        if (member.presence != Presence::ElsewhereOnly && member.description.empty())
            throw TableError(table, member.name + " has no description");
        previous = member.presence;
    }
    // One platform test per class body: it is made once, while the class is created.
    if (windows_branches > 1) throw TableError(table, "the Windows-only members must stand together");
    check_platform_view(table, true);
    check_platform_view(table, false);
}

// A cell of a grid line: a blank, the text, and blanks up to the width.
std::string cell(const Table& table, std::string_view text, int width) {
    if (static_cast<int>(text.size()) > width - 1 || !is_printable_ascii(text))
        throw TableError(table, "'" + std::string(text) + "' does not fit a cell " + std::to_string(width) + " wide");
    std::string out(static_cast<std::size_t>(width), ' ');
    out.replace(1, text.size(), text);
    return out;
}

// The docstring: a reStructuredText grid table of two columns, each line indented by four blanks,
// between an opening line break and the closing blanks. It documents the Windows set of members.
std::string docstring(const Table& table) {
    const std::string border = '+' + std::string(table.width1, '-') + '+' + std::string(table.width2, '-') + '+';
    const std::string rule = '+' + std::string(table.width1, '=') + '+' + std::string(table.width2, '=') + '+';
    auto row = [&](std::string_view first, std::string_view second) {
        return '|' + cell(table, first, table.width1) + '|' + cell(table, second, table.width2) + '|';
    };
    const bool titled = table.value_heading.empty();

    std::vector<std::string> lines{border};
    lines.push_back(titled ? '|' + cell(table, table.title, table.width1 + table.width2 + 1) + '|'
                           : row(table.title, table.value_heading));
    lines.push_back(rule);
    for (const Member& member : table.members) {
        if (!exists_on(member, true)) continue;
        std::string first = titled ? member.name + " = " + std::to_string(member.value) : member.name;
        std::string_view rest = member.description;
        for (bool first_line = true; first_line || !rest.empty(); first_line = false) {
            std::string_view line = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            lines.push_back(row(first_line ? std::string_view(first) : std::string_view(), line));
        }
        lines.push_back(border);
    }

    std::string doc = "\n";
    for (const std::string& line : lines) doc += "    " + line + '\n';
    return doc + std::string(static_cast<std::size_t>(table.closing_blanks), ' ');
}

std::string python_literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\' || c == '"')
            (out += '\\') += c;
        else
            out += c;
    }
    return out + '"';
}

std::string class_statement(const Table& table) {
    // An assignment, not a docstring literal: newer compilers strip a docstring's indentation, and the
    // grid's indentation is part of the text.
    std::string source = "class " + table.name + "(Enum):\n    __doc__ = " + python_literal(docstring(table)) + '\n';
    Presence previous = Presence::Always;
    for (const Member& member : table.members) {
        const bool branched = member.presence == Presence::WindowsOnly || member.presence == Presence::ElsewhereOnly;
        if (member.presence == Presence::WindowsOnly && previous != Presence::WindowsOnly)
            source += "    if platform.system() == \"Windows\":\n";
        if (member.presence == Presence::ElsewhereOnly && previous != Presence::ElsewhereOnly) source += "    else:\n";
        source += (branched ? "        " : "    ") + member.name + " = " + std::to_string(member.value) + '\n';
        previous = member.presence;
    }
    return source;
}

struct GroupSource {
    std::vector<Table> (*tables)();
    const char* filename;  // names the statements in tracebacks
};

GroupSource group_source(Group group) {
    switch (group) {
        case Group::GenApiTypes: return {genapi_type_tables, "<pelkora enumerations: GenApi types>"};
        case Group::PixelFormat: return {pixel_format_tables, "<pelkora enumerations: pixel formats>"};
        case Group::TLDef: return {tl_def_tables, "<pelkora enumerations: transport layer>"};
        case Group::GenTLDef: return {gentl_def_tables, "<pelkora enumerations: GenTL>"};
        case Group::IPDef: return {ip_def_tables, "<pelkora enumerations: image processing>"};
    }
    throw std::invalid_argument("unknown enumeration group");
}

// The statements of one source file; every table is checked before any of them runs.
std::string group_statements(const std::vector<Table>& tables) {
    bool tests_platform = false;
    for (const Table& table : tables) {
        check_table(table);
        tests_platform |= std::any_of(table.members.begin(), table.members.end(),
                                      [](const Member& m) { return m.presence == Presence::WindowsOnly; });
    }
    std::string source = "from enum import Enum\n";
    if (tests_platform) source += "import platform\n";
    for (const Table& table : tables) source += class_statement(table);
    return source;
}

}  // namespace

int bind_group(PyObject* ns, Group group) {
    std::string source;
    const char* filename = nullptr;
    try {
        GroupSource group_src = group_source(group);
        filename = group_src.filename;
        source = group_statements(group_src.tables());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return -1;
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_RuntimeError, "broken enumeration table %s", e.what());
        return -1;
    }
    core::Ref code = core::Ref::steal(Py_CompileString(source.c_str(), filename, Py_file_input));
    if (!code) return -1;
    core::Ref result = core::Ref::steal(PyEval_EvalCode(code.get(), ns, ns));
    return result ? 0 : -1;
}

}  // namespace pelkora::enums
