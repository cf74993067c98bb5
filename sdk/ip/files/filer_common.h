// filer_common.h — what the two filers share: their static kind information, their node-map getter, the
// file-name check and the check of the source of CopySettings.
#pragma once
#include <string>

#include "Tarvo/IZtFiler.h"
#include "common/faults.h"
#include "common/operation.h"
#include "ip/object.h"

namespace pelkora_sdk::ip {

// One per filer kind, never freed.
class FilerInfo final : public Tarvo::IZtFilerInfo {
public:
    FilerInfo(Tarvo::EZtFilerType_t type, const char* name) : type_(type), name_(name) {}
    Tarvo::EZtFilerType_t GetFilerType() const override {
        if (auto raw = take_raw(PELKORA_OP(IZtFilerInfo, GetFilerType)))
            return static_cast<Tarvo::EZtFilerType_t>(*raw);
        return type_;
    }
    GenICam::gcstring GetFilerName() const override {
        if (auto text = take_text(PELKORA_OP(IZtFilerInfo, GetFilerName)))
            return GenICam::gcstring(text->data(), text->size());
        return name_;
    }

private:
    Tarvo::EZtFilerType_t type_;
    const char* name_;
};

// Test faults of an operation (Tarvo::testing): an armed failure is thrown here.
inline void Enter(const char* op) { fault_point(op); }

// A getter's result, unless a test armed a raw replacement for it.
template <class T>
T Result(const char* op, T value) {
    if (auto raw = take_raw(op)) return static_cast<T>(*raw);
    return value;
}

// GetINodeMap of a filer: its settings' node map, unless a test armed a failure or a null for the call.
inline GenApi::INodeMap* FilerNodeMap(const FeatureMap& map) {
    Enter(PELKORA_OP(IZtFiler, GetINodeMap));
    if (take_null(PELKORA_OP(IZtFiler, GetINodeMap))) return nullptr;
    return map.Get();
}

// Refuses an empty file name, and one holding a NUL byte, which the file system would silently cut short.
inline void CheckFileName(const char* where, const GenICam::gcstring& name) {
    if (name.empty()) Fail<GenICam::InvalidArgumentException>(where, "file name is empty");
    if (name.str().find('\0') != std::string::npos)
        Fail<GenICam::InvalidArgumentException>(where, "file name contains a NUL byte");
}

// The source of CopySettings (`where` its whole name) as the concrete filer `Concrete`; a null source or one of another
// kind is refused, naming both kinds.
template <class Concrete>
const Concrete& CopySource(const Tarvo::IZtFiler* source, const char* where, const char* kind) {
    CheckNotNull(where, source, "source");
    const auto* other = dynamic_cast<const Concrete*>(source);
    if (!other)
        Fail<GenICam::InvalidArgumentException>(
            where, "cannot copy the settings of a " + std::string(source->GetIZtFilerInfo()->GetFilerName().c_str()) +
                       " into a " + kind);
    return *other;
}

}  // namespace pelkora_sdk::ip
