// category.cpp — PyICategory: the features a category groups. It carries no value of its own.
#include "GenICam/GenApi/typed_value.h"
#include "core/library_call.h"

namespace pelkora {

using namespace core;
using namespace genapi;
using GenApi::ICategory;

namespace {

// A falsy view means the object can no longer reach its node and returns nullptr. The library
// calls run inside unlocked, which reports failure by returning false. The Python list is only
// built once that returns.
PyObject* feature_list(PyObject* self) {
    Live<ICategory> v = live_view<ICategory>(self);
    if (!v) return nullptr;
    std::vector<GenApi::INode*> nodes;
    if (!unlocked(v.cell, v.lock, [&] {
            GenApi::value_vector features;
            v.p->GetFeatures(features);
            for (size_t k = 0; k < features.size(); ++k) {
                // at() checks the bounds; std_step wraps each element fetch and each GetNode call.
                GenApi::IValue* f = std_step([&] { return features.at(k); });
                nodes.push_back(std_step([&] { return f->GetNode(); }));
            }
        }))
        return nullptr;
    // The nodes are wrapped together with the category's cell, so each new node object shares it.
    return node_list(nodes, v.cell);
}

constexpr PropDef kCategoryProps[] = {
    {"feature_list", feature_list, nullptr,
     "PyICategory.feature_list: list\n\nProperty: List of the features within this node.\n\n"
     ":getter: Returns the feature nodes, in the category's order.\n:rtype: list\n"},
};

// The category has no methods, so only the "_null" slot is present.
constexpr const char* kCategoryOps[] = {"_null"};

}  // namespace

// Positional initialisation: name, base, hooks, doc, props, slots, ops. No methods member is
// given.
extern const ClassSpec kPyICategorySpec{
    "PyICategory",
    &kPyIValueSpec,
    hooks<TypedObj<ICategory>>(),
    "PyICategory(PyNode node)\n\n    Class to access node value which has interface type of ICategory.\n    ",
    kCategoryProps,
    kTypedSlots<ICategory>,
    kCategoryOps};

}  // namespace pelkora
