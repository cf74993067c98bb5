// category.cpp — the Category kind and its ICategory face: a read-only group of features. A category reads
// its features, so it is notified when one changes: a feature tree learns that a branch appeared or vanished.
#include "GenApi/ICategory.h"
#include "value_node.h"

namespace pelkora_sdk::genapi {
namespace {

class Category final : public ValueNode, public virtual ICategory {
public:
    Category(NodeMap& map, NodeDescription&& desc) : ValueNode(map, std::move(desc), ECachingMode::WriteThrough) {}

    EInterfaceType interface_type() const override { return EInterfaceType::ICategory; }

    // ---- ICategory ----
    void GetFeatures(value_vector& Features) const override {
        run(Op::CategoryGetFeatures, [&] {
            Features.clear();
            for (const auto& op : desc_.list(List::Features))
                if (auto* v = dynamic_cast<IValue*>(op.link)) Features.push_back(v);
        });
    }

protected:
    // A category none of whose features is implemented (or that has none) holds nothing to show: it is not
    // implemented either.
    EAccessMode own_access() const override {
        for (const auto& op : desc_.list(List::Features))
            if (op.link->access() != EAccessMode::NI) return EAccessMode::RO;
        return EAccessMode::NI;
    }

    std::string to_text(bool, bool) override {
        require_readable();
        return desc_.name;
    }
    void from_text(const std::string&, bool) override { require_writable(); }
};

}  // namespace

std::unique_ptr<Node> make_category(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<Category>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
