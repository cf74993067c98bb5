// enum_tables.h — the data from which every enumeration class and its grid docstring are made.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pelkora::enums {

// Where a member exists. A docstring always documents the Windows set of members.
enum class Presence {
    Always,
    WindowsOnly,    // defined only when platform.system() == "Windows"
    ElsewhereOnly,  // the alternative of the Windows members just before it; it has no docstring row
    Alias,          // repeats the value of an earlier member, so Python makes it another name for it
};

// The name and value of a member from the library's enumerator E::name, written as the first two fields
// of a Member: a member the library lacks, or numbers otherwise, cannot be written this way.
#define PELKORA_ENUM_MEMBER(E, name) #name, static_cast < std::int64_t>(E::name)

struct Member {
    std::string name;
    std::int64_t value;
    std::string description;  // the docstring's second column; '\n' separates its lines
    Presence presence = Presence::Always;
};

struct Table {
    std::string name;
    std::string title;
    int width1;  // characters between the plus signs of the first column
    int width2;
    int count;  // members that iteration yields on Windows (an alias is not one)
    std::vector<Member> members;
    int closing_blanks = 4;  // blanks after the docstring's final line break
    // When set, the heading is two cells (title, value_heading) instead of one spanning title,
    // and each row's first cell holds the bare member name instead of "name = value".
    std::string value_heading = {};
};

// One function per enumeration source file; each returns its tables in definition order.
std::vector<Table> genapi_type_tables();
std::vector<Table> pixel_format_tables();
std::vector<Table> tl_def_tables();
std::vector<Table> gentl_def_tables();
std::vector<Table> ip_def_tables();

}  // namespace pelkora::enums
