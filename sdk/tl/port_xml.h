// port_xml.h — the GenICam XML description of a module's feature table, written feature by feature as
// the port lays out the registers, so the description and the registers can never disagree.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tl/port.h"

namespace pelkora_sdk::tl {

// The node that holds a feature's register: the feature itself for strings and registers.
std::string register_node(const Feature& f);

class XmlWriter {
public:
    explicit XmlWriter(const FeatureTable& table);
    void add(const Feature& f, uint64_t address);
    // The whole description, with `root` (the features not hidden) in the Root category.
    std::string finish(const std::vector<std::string>& root) const;

private:
    // Whether reads of the feature always cross the port: every feature of a table not described for
    // caching, what changes by itself, and a command's register (which reads 0 once it has run).
    bool uncached(const Feature& f) const;
    // The register of a cached feature is dropped from the cache by writes of the features it names; the
    // feature follows its register.
    void reg(const Feature& f, const std::string& tag, uint64_t address, size_t length, bool writable,
             const std::string& extra = {});
    // What a feature's node states ahead of its value or address, in the order the GenApi schema puts it, so that other
    // GenICam tools load the description. No caching: the schema has it on registers only, and a node that
    // reads through <pValue> caches as its register does.
    std::string common(const Feature& f) const;

    std::string module_;
    bool cached_;
    std::map<std::string, std::string> registers_;  // feature name -> its register node
    std::string body_;
};

}  // namespace pelkora_sdk::tl
