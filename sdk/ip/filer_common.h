// filer_common.h — what the two filers share: their static kind information and the check of the source of
// CopySettings.
#pragma once
#include <string>

#include "Tarvo/IZtFiler.h"
#include "ip/object.h"

namespace pelkora_sdk::ip {

// One per filer kind, never freed.
class FilerInfo final : public Tarvo::IZtFilerInfo {
public:
    FilerInfo(Tarvo::EZtFilerType_t type, const char* name) : type_(type), name_(name) {}
    Tarvo::EZtFilerType_t GetFilerType() const override { return type_; }
    GenICam::gcstring GetFilerName() const override { return name_; }

private:
    Tarvo::EZtFilerType_t type_;
    const char* name_;
};

// The source of CopySettings as the concrete filer `Concrete`; a null source or one of another kind is
// refused, naming both kinds.
template <class Concrete>
const Concrete& CopySource(const Tarvo::IZtFiler* source, const char* iface, const char* kind) {
    CheckNotNull(iface, "CopySettings", source, "source");
    const auto* other = dynamic_cast<const Concrete*>(source);
    if (!other)
        Fail<GenICam::InvalidArgumentException>(iface, "CopySettings",
                                                "cannot copy the settings of a " +
                                                    std::string(source->GetIZtFilerInfo()->GetFilerName().c_str()) +
                                                    " into a " + kind);
    return *other;
}

}  // namespace pelkora_sdk::ip
