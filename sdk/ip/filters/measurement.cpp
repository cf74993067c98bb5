// measurement.cpp — what the measuring filters share: the components they report on.
#include "ip/filters/frame.h"

namespace pelkora_sdk::ip {

std::vector<Component> measured_components(const Frame& f) {
    if (f.layout == Layout::Mono) return {{component_id(1, f.bits), 0, -1}};
    if (f.layout == Layout::Colour)
        return {
            {component_id(2, f.bits), ChR, -1}, {component_id(3, f.bits), ChG, -1}, {component_id(4, f.bits), ChB, -1}};
    return {{component_id(2, f.bits), 0, 0}, {component_id(3, f.bits), 0, 1}, {component_id(4, f.bits), 0, 2}};
}

}  // namespace pelkora_sdk::ip
