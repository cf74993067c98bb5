// genapi_nodes_test.cpp — the fixture description loaded: node kinds, their properties, identity and
// casting, links, and the values of every kind.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "genapi_test_util.h"

namespace genapi_test {
namespace {

// Checks the node map built from the shared fixture description against expected values. Three
// tables drive the first tests: kKinds holds each node's enum properties, kCasts holds which
// interfaces dynamic_cast reaches, and kLinks holds which neighbours each link type yields. Each
// row is looked up by name through the Fixture, and SCOPED_TRACE tags any failure with that row.
// The remaining tests exercise the values of every kind by writing through one node and reading
// back through the port Device or a related node. Every test builds its own Fixture or map rather
// than sharing one, and the two tests that call make_map directly end with DestroyNodeMap.
struct KindCase {
    const char* name;
    EInterfaceType type;
    EAccessMode access;
    EVisibility visibility;
    ENameSpace name_space;
    ECachingMode caching;
};

// One row per node whose five enum properties are checked. The rows cover the edge modes NA
// (PixelCorrection, EnumEntry_PixelFormat_Mono12), NI (NotImplemented) and NoCache
// (AcquisitionStart), and AcquisitionStart is the only row where IsCachable must come out false.
const KindCase kKinds[] = {
    {"Root", EInterfaceType::ICategory, EAccessMode::RO, EVisibility::Beginner, ENameSpace::Standard,
     ECachingMode::WriteThrough},
    {"Width", EInterfaceType::IInteger, EAccessMode::RW, EVisibility::Beginner, ENameSpace::Standard,
     ECachingMode::WriteThrough},
    {"WidthReg", EInterfaceType::IInteger, EAccessMode::RW, EVisibility::Invisible, ENameSpace::Custom,
     ECachingMode::WriteThrough},
    {"WidthMax", EInterfaceType::IInteger, EAccessMode::RW, EVisibility::Expert, ENameSpace::Custom,
     ECachingMode::WriteThrough},
    {"Height", EInterfaceType::IInteger, EAccessMode::RW, EVisibility::Guru, ENameSpace::Standard,
     ECachingMode::WriteThrough},
    {"FlagNibble", EInterfaceType::IInteger, EAccessMode::RW, EVisibility::Beginner, ENameSpace::Custom,
     ECachingMode::WriteThrough},
    {"Gain", EInterfaceType::IFloat, EAccessMode::RW, EVisibility::Beginner, ENameSpace::Standard,
     ECachingMode::WriteAround},
    {"ExposureReg", EInterfaceType::IFloat, EAccessMode::RW, EVisibility::Beginner, ENameSpace::Custom,
     ECachingMode::WriteAround},
    {"Temperature", EInterfaceType::IFloat, EAccessMode::RO, EVisibility::Beginner, ENameSpace::Custom,
     ECachingMode::WriteAround},
    {"ReverseX", EInterfaceType::IBoolean, EAccessMode::RW, EVisibility::Beginner, ENameSpace::Custom,
     ECachingMode::WriteThrough},
    {"PixelCorrection", EInterfaceType::IBoolean, EAccessMode::NA, EVisibility::Beginner, ENameSpace::Custom,
     ECachingMode::WriteThrough},
    {"AcquisitionStart", EInterfaceType::ICommand, EAccessMode::RW, EVisibility::Beginner, ENameSpace::Standard,
     ECachingMode::NoCache},
    {"DeviceVendorName", EInterfaceType::IString, EAccessMode::RO, EVisibility::Beginner, ENameSpace::Standard,
     ECachingMode::WriteThrough},
    {"DeviceUserID", EInterfaceType::IString, EAccessMode::RW, EVisibility::Beginner, ENameSpace::Custom,
     ECachingMode::WriteThrough},
    {"LUTBlock", EInterfaceType::IRegister, EAccessMode::RW, EVisibility::Beginner, ENameSpace::Custom,
     ECachingMode::WriteAround},
    {"PixelFormat", EInterfaceType::IEnumeration, EAccessMode::RW, EVisibility::Beginner, ENameSpace::Standard,
     ECachingMode::WriteThrough},
    {"EnumEntry_PixelFormat_Mono8", EInterfaceType::IEnumEntry, EAccessMode::RO, EVisibility::Beginner,
     ENameSpace::Custom, ECachingMode::WriteThrough},
    {"EnumEntry_PixelFormat_Mono12", EInterfaceType::IEnumEntry, EAccessMode::NA, EVisibility::Beginner,
     ENameSpace::Custom, ECachingMode::WriteThrough},
    {"Device", EInterfaceType::IPort, EAccessMode::RW, EVisibility::Beginner, ENameSpace::Standard,
     ECachingMode::WriteThrough},
    {"Info", EInterfaceType::IValue, EAccessMode::RW, EVisibility::Beginner, ENameSpace::Custom,
     ECachingMode::WriteThrough},
    {"NotImplemented", EInterfaceType::IInteger, EAccessMode::NI, EVisibility::Beginner, ENameSpace::Custom,
     ECachingMode::WriteThrough},
    {"Locked", EInterfaceType::IInteger, EAccessMode::RO, EVisibility::Beginner, ENameSpace::Custom,
     ECachingMode::WriteThrough},
};

// IsCachable has no column of its own. It is derived from the row, so it must be true exactly when
// caching is not NoCache. Comparing GetNodeMap with f.map checks that each node points back to the
// map that holds it.
TEST(GenApiNodes, EveryKindLoadsWithItsDescription) {
    Fixture f;
    for (const auto& c : kKinds) {
        SCOPED_TRACE(c.name);
        INode* n = f.node(c.name);
        // ASSERT_NE returns from the whole test body, not just this row, so one missing name stops
        // the checks for every later row; the lines below dereference n.
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->GetPrincipalInterfaceType(), c.type);
        EXPECT_EQ(n->GetAccessMode(), c.access);
        EXPECT_EQ(n->GetVisibility(), c.visibility);
        EXPECT_EQ(n->GetNameSpace(), c.name_space);
        EXPECT_EQ(n->GetCachingMode(), c.caching);
        EXPECT_EQ(n->IsCachable(), c.caching != ECachingMode::NoCache);
        EXPECT_EQ(n->GetName().str(), c.name);
        EXPECT_EQ(n->GetNodeMap(), f.map);
    }
}

// Which interfaces a node of each kind answers to; a node is castable to these and to nothing else.
struct CastCase {
    const char* name;
    // One flag per interface, in the order the test tries them; value stands for IValue.
    bool integer, floating, boolean, command, string, reg, enumeration, entry, category, port, value;
};

// Every row sets exactly one kind flag plus value, except two: Device is a port with no IValue
// face, and Info has only IValue. UserLabel and EnumEntry_PixelFormat_RGB8 are not in kKinds, so
// this table also reaches fixture nodes beyond that one.
const CastCase kCasts[] = {
    {"Width", true, false, false, false, false, false, false, false, false, false, true},
    {"Gain", false, true, false, false, false, false, false, false, false, false, true},
    {"ReverseX", false, false, true, false, false, false, false, false, false, false, true},
    {"AcquisitionStart", false, false, false, true, false, false, false, false, false, false, true},
    {"UserLabel", false, false, false, false, true, false, false, false, false, false, true},
    {"LUTBlock", false, false, false, false, false, true, false, false, false, false, true},
    {"PixelFormat", false, false, false, false, false, false, true, false, false, false, true},
    {"EnumEntry_PixelFormat_RGB8", false, false, false, false, false, false, false, true, false, false, true},
    {"Root", false, false, false, false, false, false, false, false, true, false, true},
    {"Device", false, false, false, false, false, false, false, false, false, true, false},
    {"Info", false, false, false, false, false, false, false, false, false, false, true},  // a value without one
};

// Each interface is compared in both directions. A node that answers to an extra interface
// therefore fails as surely as one that lacks its own.
TEST(GenApiNodes, NodesCastOnlyToTheInterfacesOfTheirKind) {
    Fixture f;
    for (const auto& c : kCasts) {
        SCOPED_TRACE(c.name);
        INode* n = f.node(c.name);
        EXPECT_EQ(dynamic_cast<IInteger*>(n) != nullptr, c.integer);
        EXPECT_EQ(dynamic_cast<IFloat*>(n) != nullptr, c.floating);
        EXPECT_EQ(dynamic_cast<IBoolean*>(n) != nullptr, c.boolean);
        EXPECT_EQ(dynamic_cast<ICommand*>(n) != nullptr, c.command);
        EXPECT_EQ(dynamic_cast<IString*>(n) != nullptr, c.string);
        EXPECT_EQ(dynamic_cast<IRegister*>(n) != nullptr, c.reg);
        EXPECT_EQ(dynamic_cast<IEnumeration*>(n) != nullptr, c.enumeration);
        EXPECT_EQ(dynamic_cast<IEnumEntry*>(n) != nullptr, c.entry);
        EXPECT_EQ(dynamic_cast<ICategory*>(n) != nullptr, c.category);
        EXPECT_EQ(dynamic_cast<IPort*>(n) != nullptr, c.port);
        EXPECT_EQ(dynamic_cast<IValue*>(n) != nullptr, c.value);
    }
}

// A plain name and a namespace-qualified name (Std:: for a standard node, Cust:: for a custom one)
// must return the same pointer. An unknown name returns nullptr rather than throwing.
TEST(GenApiNodes, IdentityIsStable) {
    Fixture f;
    INode* a = f.map->GetNode("Width");
    EXPECT_EQ(a, f.map->GetNode("Width"));
    EXPECT_EQ(a, f.map->GetNode("Std::Width"));
    EXPECT_EQ(f.map->GetNode("HexValue"), f.map->GetNode("Cust::HexValue"));
    EXPECT_EQ(f.map->GetNode("Nope"), nullptr);
    auto* i = dynamic_cast<IInteger*>(a);
    // Interface pointers round-trip: the integer face's GetNode returns the very INode it was cast
    // from.
    EXPECT_EQ(i->GetNode(), a);
    EXPECT_EQ(dynamic_cast<IValue*>(a), dynamic_cast<IValue*>(f.map->GetNode("Width")));
    CPointer<IInteger> p(a);
    EXPECT_EQ(static_cast<IInteger*>(p), i);
    // A CPointer of an interface the node lacks is invalid, and calling through it throws
    // LogicalErrorException with the fixed text checked below.
    CPointer<IFloat> none(a);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(description_of<GenICam::LogicalErrorException>([&] { none->GetValue(); }), "NULL pointer dereferenced");
}

// GetNodes must return as many nodes as GetNumNodes reports, with Root first. Calling at() one
// past the end must throw std::out_of_range. The map and a node must report the same device name.
TEST(GenApiNodes, MapListsItsNodes) {
    Fixture f;
    node_vector nodes;
    f.map->GetNodes(nodes);
    EXPECT_EQ(nodes.size(), f.map->GetNumNodes());
    EXPECT_EQ(nodes.at(0)->GetName().str(), "Root");
    EXPECT_THROW(nodes.at(nodes.size()), std::out_of_range);
    EXPECT_EQ(f.map->GetDeviceName().str(), "FixtureCam");
    EXPECT_EQ(f.node("Width")->GetDeviceName().str(), "FixtureCam");
}

TEST(GenApiNodes, DescriptiveProperties) {
    Fixture f;
    INode* w = f.node("Width");
    // Passing true to GetName prefixes the namespace, Std:: for Width and Cust:: for HexValue,
    // matching the names GetNode accepts.
    EXPECT_EQ(w->GetName(true).str(), "Std::Width");
    EXPECT_EQ(f.node("HexValue")->GetName(true).str(), "Cust::HexValue");
    EXPECT_EQ(w->GetToolTip().str(), "Width of the image.");
    EXPECT_EQ(w->GetDescription().str(), "Width of the image in pixels.");
    EXPECT_EQ(w->GetDisplayName().str(), "Image Width");
    EXPECT_EQ(f.node("Height")->GetDisplayName().str(), "Height");
    EXPECT_EQ(w->GetDocuURL().str(), "https://example.invalid/Width");
    EXPECT_EQ(w->GetEventID().str(), "9001");
    EXPECT_TRUE(w->IsStreamable());
    EXPECT_FALSE(f.node("Height")->IsStreamable());
    EXPECT_TRUE(f.node("Info")->IsDeprecated());
    EXPECT_FALSE(w->IsDeprecated());
    // -1 is what Width reports for polling time; FrameCounter reports its written 100.
    EXPECT_EQ(w->GetPollingTime(), -1);
    EXPECT_EQ(f.node("FrameCounter")->GetPollingTime(), 100);
    // Width has both an alias (Height) and a cast alias (WidthFloat), while Height has no alias
    // and returns nullptr.
    EXPECT_EQ(w->GetAlias(), f.node("Height"));
    EXPECT_EQ(w->GetCastAlias(), f.node("WidthFloat"));
    EXPECT_EQ(f.node("Height")->GetAlias(), nullptr);
    EXPECT_EQ(w->IsAccessModeCacheable(), EYesNo::Yes);
    // Gated by a boolean that caches: its access mode changes only with a change the map sees.
    EXPECT_EQ(f.node("Gain")->IsAccessModeCacheable(), EYesNo::Yes);
    EXPECT_TRUE(w->IsFeature());
    EXPECT_TRUE(f.node("Device")->IsFeature());
    // HexValue is reachable by name but must not count as a feature, unlike Width and the port
    // Device.
    EXPECT_FALSE(f.node("HexValue")->IsFeature());
    EXPECT_EQ(dynamic_cast<IInteger*>(w)->GetUnit().str(), "px");
}

// Info's written properties come back by name. The first of its three names is ToolTip and the
// last is Vendor.
TEST(GenApiNodes, PropertiesAsWritten) {
    Fixture f;
    INode* info = f.node("Info");
    gcstring_vector names;
    info->GetPropertyNames(names);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].str(), "ToolTip");
    EXPECT_EQ(names[2].str(), "Vendor");
    gcstring value = "untouched", attribute = "untouched";
    // For a known name, GetProperty fills both value and attribute. For an unknown name it returns
    // false, and value keeps what the previous call wrote.
    EXPECT_TRUE(info->GetProperty("Vendor", value, attribute));
    EXPECT_EQ(value.str(), "kept only as a property");
    EXPECT_EQ(attribute.str(), "Kind=custom");
    EXPECT_FALSE(info->GetProperty("Missing", value, attribute));
    EXPECT_EQ(value.str(), "kept only as a property");
    // A property with several targets, such as Root's pFeature, comes back as one string with the
    // names separated by tabs.
    EXPECT_TRUE(f.node("Root")->GetProperty("pFeature", value, attribute));
    EXPECT_EQ(value.str(), "ImageFormat\tAcquisition\tDeviceControl");
}

// expected is written in sorted order because the test sorts the returned names before comparing.
// The order GetChildren yields them in does not matter.
struct LinkCase {
    const char* node;
    ELinkType type;
    std::vector<std::string> expected;
};

// An empty expected list means the link type yields no node at all. Width reads WidthMax and
// WidthReg but writes only WidthReg, and its terminal node is the port Device.
const LinkCase kLinks[] = {
    {"Width", ELinkType::ReadingChildren, {"WidthMax", "WidthReg"}},
    {"Width", ELinkType::WritingChildren, {"WidthReg"}},
    {"Width", ELinkType::TerminalNodes, {"Device"}},
    {"Height", ELinkType::InvalidatingChildren, {"Width"}},
    {"WidthReg", ELinkType::ParentNodes, {"Width"}},
    // the categories above a feature depend on it: they are notified when it changes
    {"WidthReg", ELinkType::DependingNodes, {"Height", "ImageFormat", "Root", "Width", "WidthFloat"}},
    {"TriggerSelector", ELinkType::DependingNodes, {"Acquisition", "Root", "TriggerMode"}},
    {"PixelFormat", ELinkType::ReadingChildren, {}},  // it holds its entries rather than reads them
    {"EnumEntry_PixelFormat_Mono8", ELinkType::ParentNodes, {"PixelFormat"}},
};

// Each row is labelled with the node name and the integer value of its link type. The GetParents
// check after the loop is separate from the table.
TEST(GenApiNodes, LinksByType) {
    Fixture f;
    for (const auto& c : kLinks) {
        SCOPED_TRACE(std::string(c.node) + " " + std::to_string(static_cast<int>(c.type)));
        node_vector nodes;
        f.node(c.node)->GetChildren(nodes, c.type);
        std::vector<std::string> names;
        for (INode* n : nodes) names.push_back(n->GetName().str());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected);
    }
    node_vector parents;
    f.node("Width")->GetParents(parents);
    std::vector<std::string> names;
    for (INode* n : parents) names.push_back(n->GetName().str());
    std::sort(names.begin(), names.end());
    // an alias is no link, and Height names Width as its invalidator without reading it
    EXPECT_EQ(names, (std::vector<std::string>{"ImageFormat", "WidthFloat"}));
}

TEST(GenApiNodes, IntegerValues) {
    Fixture f;
    auto* width = f.as<IInteger>("Width");
    // The expected 16 to 4096 range and increment of 16 do not stop this read from returning 0.
    EXPECT_EQ(width->GetValue(), 0);  // the memory is zero; unverified reads do not judge the range
    EXPECT_EQ(width->GetMin(), 16);
    EXPECT_EQ(width->GetMax(), 4096);
    EXPECT_EQ(width->GetInc(), 16);
    EXPECT_EQ(width->GetIncMode(), EIncMode::FixedIncrement);
    EXPECT_EQ(width->GetRepresentation(), ERepresentation::Linear);
    // 640 is a multiple of the increment 16 and lies inside 16 to 4096. The write must land both
    // in WidthReg and in the four bytes at port address 0x100.
    width->SetValue(640);
    EXPECT_EQ(f.as<IInteger>("WidthReg")->GetValue(), 640);
    uint8_t raw[4];
    f.as<IPort>("Device")->Read(raw, 0x100, 4);
    EXPECT_EQ(raw[0], 0x80);  // 640 = 0x280, little endian
    EXPECT_EQ(raw[1], 0x02);
    // WidthFloat follows Width as a float, so the 640 written above reads back as 640.0.
    EXPECT_DOUBLE_EQ(f.as<IFloat>("WidthFloat")->GetValue(), 640.0);

    // HexValue's text form is hex, so 255 prints as 0xff, and FromString parses "0x10" as 16.
    auto* hex = f.as<IInteger>("HexValue");
    EXPECT_EQ(dynamic_cast<IValue*>(hex)->ToString().str(), "0xff");
    dynamic_cast<IValue*>(hex)->FromString("0x10");
    EXPECT_EQ(hex->GetValue(), 16);

    // Binning uses a list increment. The default call lists 1, 2 and 4, passing false adds 8, and
    // Width, with a fixed increment, returns an empty list.
    auto* binning = f.as<IInteger>("Binning");
    EXPECT_EQ(binning->GetIncMode(), EIncMode::ListIncrement);
    EXPECT_EQ(binning->GetListOfValidValues().items(), (std::vector<int64_t>{1, 2, 4}));
    EXPECT_EQ(binning->GetListOfValidValues(false).items(), (std::vector<int64_t>{1, 2, 4, 8}));
    EXPECT_EQ(width->GetListOfValidValues().size(), 0u);

    // -2 in a 16-bit two's-complement register is 0xFFFE, so in big-endian order 0xFF comes first.
    // The same 16-bit signed width gives the minimum -32768.
    f.as<IInteger>("SignedReg")->SetValue(-2);
    f.as<IPort>("Device")->Read(raw, 0x104, 2);
    EXPECT_EQ(raw[0], 0xFF);  // big endian
    EXPECT_EQ(raw[1], 0xFE);
    EXPECT_EQ(f.as<IInteger>("SignedReg")->GetMin(), -32768);

    // FlagNibble and FlagBit share the byte at 0x108. 0xA in bits 4 to 7 plus 1 in bit 0 gives
    // 0xA1, so writing one field must keep the other.
    f.as<IInteger>("FlagNibble")->SetValue(0xA);
    f.as<IInteger>("FlagBit")->SetValue(1);
    f.as<IPort>("Device")->Read(raw, 0x108, 1);
    EXPECT_EQ(raw[0], 0xA1);  // both fields kept in one register
    // The two false/true arguments skip verification and bypass the cache, so 0xA is read back
    // from the register itself. A four-bit field caps the maximum at 15.
    EXPECT_EQ(f.as<IInteger>("FlagNibble")->GetValue(false, true), 0xA);
    EXPECT_EQ(f.as<IInteger>("FlagNibble")->GetMax(), 15);
}

TEST(GenApiNodes, FloatValues) {
    Fixture f;
    auto* gain = f.as<IFloat>("Gain");
    // Gain's fixed notation with precision 2 turns 1.5 into the text "1.50". Ratio's 0.5 prints as
    // "5.000000e-01".
    EXPECT_DOUBLE_EQ(gain->GetValue(), 1.5);
    EXPECT_TRUE(gain->HasInc());
    EXPECT_DOUBLE_EQ(gain->GetInc(), 0.5);
    EXPECT_EQ(gain->GetDisplayNotation(), EDisplayNotation::Fixed);
    EXPECT_EQ(gain->GetDisplayPrecision(), 2);
    EXPECT_EQ(gain->GetRepresentation(), ERepresentation::Logarithmic);
    EXPECT_EQ(dynamic_cast<IValue*>(gain)->ToString().str(), "1.50");
    EXPECT_EQ(dynamic_cast<IValue*>(f.node("Ratio"))->ToString().str(), "5.000000e-01");
    EXPECT_EQ(f.as<IFloat>("Ratio")->GetListOfValidValues().items(), (std::vector<double>{0.25, 0.5, 1.0}));

    auto* exposure = f.as<IFloat>("ExposureTime");
    // ExposureTime has no increment, so GetInc throws LogicalErrorException, with the node name
    // leading the message.
    EXPECT_FALSE(exposure->HasInc());
    EXPECT_EQ(description_of<GenICam::LogicalErrorException>([&] { exposure->GetInc(); }),
              "ExposureTime: node has no increment");
    // 1234.5 is stored at 0x110 as an 8-byte double in big-endian order. The loop folds the bytes
    // into bits most significant first, memcpy reinterprets them as a double, and ExposureReg
    // reads the same value.
    exposure->SetValue(1234.5);
    uint8_t raw[8];
    f.as<IPort>("Device")->Read(raw, 0x110, 8);
    uint64_t bits = 0;
    for (uint8_t b : raw) bits = (bits << 8) | b;  // big endian
    double back;
    std::memcpy(&back, &bits, 8);
    EXPECT_DOUBLE_EQ(back, 1234.5);
    EXPECT_DOUBLE_EQ(f.as<IFloat>("ExposureReg")->GetValue(), 1234.5);
}

TEST(GenApiNodes, BooleanCommandStringRegister) {
    Fixture f;
    auto* reverse = f.as<IBoolean>("ReverseX");
    EXPECT_FALSE(reverse->GetValue());
    // PixelCorrection starts NA and turns RW once ReverseX is true. Setting ReverseX also shows up
    // as 1 in FlagBit.
    EXPECT_EQ(f.node("PixelCorrection")->GetAccessMode(), EAccessMode::NA);
    reverse->SetValue(true);
    EXPECT_EQ(f.as<IInteger>("FlagBit")->GetValue(), 1);
    EXPECT_EQ(f.node("PixelCorrection")->GetAccessMode(), EAccessMode::RW);
    // FromString takes the word "false", but ToString gives "0", so the text written back is
    // numeric.
    dynamic_cast<IValue*>(reverse)->FromString("false");
    EXPECT_EQ(dynamic_cast<IValue*>(reverse)->ToString().str(), "0");

    // IsDone is true before Execute and false while StartReg holds 1. It is true again once the
    // register at 0x120 is zeroed through the port.
    auto* start = f.as<ICommand>("AcquisitionStart");
    EXPECT_TRUE(start->IsDone());
    start->Execute();
    EXPECT_EQ(f.as<IInteger>("StartReg")->GetValue(), 1);
    EXPECT_FALSE(start->IsDone());
    const uint8_t zero[4] = {0, 0, 0, 0};
    f.as<IPort>("Device")->Write(zero, 0x120, 4);  // the device clears the command register
    EXPECT_TRUE(start->IsDone());
    // SoftReset must report done at once after Execute, without any port write.
    auto* reset = f.as<ICommand>("SoftReset");
    reset->Execute();
    EXPECT_TRUE(reset->IsDone());

    // UserLabel reads "cam" with a maximum length of 8. DeviceUserID takes "cam-01", which reads
    // back with the cache bypassed, and its maximum length is 16.
    auto* label = f.as<IString>("UserLabel");
    EXPECT_EQ(label->GetValue().str(), "cam");
    EXPECT_EQ(label->GetMaxLength(), 8);
    auto* id = f.as<IString>("DeviceUserID");
    id->SetValue("cam-01");
    EXPECT_EQ(id->GetValue(false, true).str(), "cam-01");
    EXPECT_EQ(id->GetMaxLength(), 16);

    // LUTBlock covers 8 bytes at 0x300. Set followed by Get returns the same bytes, and ToString
    // shows them in stored order as one hex number.
    auto* lut = f.as<IRegister>("LUTBlock");
    EXPECT_EQ(lut->GetLength(), 8);
    EXPECT_EQ(lut->GetAddress(), 0x300);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    lut->Set(bytes, 8);
    uint8_t back[8] = {};
    lut->Get(back, 8);
    EXPECT_EQ(std::memcmp(back, bytes, 8), 0);
    EXPECT_EQ(dynamic_cast<IValue*>(lut)->ToString().str(), "0x0102030405060708");
    // The text has lower-case digits, as the GenApi reference and an integer's hex text have them.
    const uint8_t letters[8] = {0xab, 0xcd, 0xef, 0, 0, 0, 0, 0xfa};
    lut->Set(letters, 8);
    EXPECT_EQ(dynamic_cast<IValue*>(lut)->ToString().str(), "0xabcdef00000000fa");
    lut->Set(bytes, 8);
    const uint8_t two[2] = {9, 9};
    lut->Set(two, 2);  // a shorter block writes the first bytes only
    lut->Get(back, 8);
    EXPECT_EQ(back[0], 9);
    // back[0] holds the 9 from the short write, while back[2] keeps the 3 from the full write just
    // before it.
    EXPECT_EQ(back[2], 3);
    // A zero-length register must accept Get with a null buffer and length 0 without throwing.
    auto* empty = f.as<IRegister>("EmptyRegister");
    EXPECT_EQ(empty->GetLength(), 0);
    empty->Get(nullptr, 0);
}

TEST(GenApiNodes, EnumerationsAndEntries) {
    Fixture f;
    auto* pf = f.as<IEnumeration>("PixelFormat");
    // PixelFormat holds four entries but exposes only three symbolics, so an entry that is not
    // available counts as an entry without appearing among the symbolics.
    EXPECT_EQ(entries_of(pf).size(), 4u);
    const gcstring_vector symbolics = symbolics_of(pf);
    ASSERT_EQ(symbolics.size(), 3u);  // Mono12 is not available
    EXPECT_EQ(symbolics[2].str(), "RGB8");
    EXPECT_EQ(pf->GetIntValue(), 0);
    EXPECT_EQ(pf->GetCurrentEntry()->GetSymbolic().str(), "Mono8");
    // GetEntry looks up by integer value: 5 finds RGB8, and 3 matches no entry and returns
    // nullptr. GetEntryByName returns nullptr for an unknown symbolic.
    EXPECT_EQ(pf->GetEntry(5)->GetSymbolic().str(), "RGB8");
    EXPECT_EQ(pf->GetEntry(3), nullptr);
    EXPECT_EQ(pf->GetEntryByName("Mono10")->GetValue(), 1);
    EXPECT_EQ(pf->GetEntryByName("Nope"), nullptr);
    // FromString selects by symbolic, so "RGB8" sets the integer value to 5 and ToString returns
    // the symbolic again.
    dynamic_cast<IValue*>(pf)->FromString("RGB8");
    EXPECT_EQ(pf->GetIntValue(), 5);
    EXPECT_EQ(dynamic_cast<IValue*>(pf)->ToString().str(), "RGB8");
    // An entry's numeric value is separate from its integer value. Mono8 has integer value 0 but
    // numeric value 8.0, and Mono10 has integer value 1 and numeric value 1.0.
    EXPECT_DOUBLE_EQ(pf->GetEntryByName("Mono8")->GetNumericValue(), 8.0);
    EXPECT_DOUBLE_EQ(pf->GetEntryByName("Mono10")->GetNumericValue(), 1.0);
    EXPECT_EQ(pf->GetEntryByName("Mono8")->GetNode(), f.node("EnumEntry_PixelFormat_Mono8"));

    // On is self-clearing and Off is not. SetIntValue(1) must reach TriggerModeReg.
    auto* trigger = f.as<IEnumeration>("TriggerMode");
    EXPECT_TRUE(trigger->GetEntryByName("On")->IsSelfClearing());
    EXPECT_FALSE(trigger->GetEntryByName("Off")->IsSelfClearing());
    trigger->SetIntValue(1);
    EXPECT_EQ(f.as<IInteger>("TriggerModeReg")->GetValue(), 1);
}

TEST(GenApiNodes, CategoriesAndPorts) {
    Fixture f;
    value_vector features;
    // ImageFormat yields five value faces, with Width first.
    f.as<ICategory>("ImageFormat")->GetFeatures(features);
    ASSERT_EQ(features.size(), 5u);  // the port is a feature but has no value face
    EXPECT_EQ(features.at(0)->GetNode(), f.node("Width"));
    // The same vector is reused, so it must come back empty: GetFeatures replaces its contents
    // rather than appending.
    f.as<ICategory>("EmptyCategory")->GetFeatures(features);
    EXPECT_TRUE(features.empty());

    auto* port = f.as<IPort>("Device");
    const uint8_t data[4] = {1, 2, 3, 4};
    port->Write(data, 0x1000, 4);
    uint8_t back[4] = {};
    port->Read(back, 0x1000, 4);
    EXPECT_EQ(std::memcmp(back, data, 4), 0);
    // The port spans 1 << 20 = 1048576 bytes. A read of 4 bytes at 1048574 would end 2 bytes past
    // the end, so it throws OutOfRangeException. A negative length throws InvalidArgumentException
    // instead.
    EXPECT_EQ(description_of<GenICam::OutOfRangeException>([&] { port->Read(back, (1 << 20) - 2, 4); }),
              "Device: address 1048574 with length 4 lies outside the port's 1048576 bytes");
    EXPECT_EQ(description_of<GenICam::InvalidArgumentException>([&] { port->Read(back, 0, -4); }),
              "Device: length -4 is negative");
}

// The map comes from make_map rather than a Fixture, so DestroyNodeMap releases it at the end. Aux
// and FrameCounter both report NI, and reading AuxAround throws AccessException with a message
// naming that mode.
TEST(GenApiNodes, UnboundPortIsNotImplemented) {
    INodeMap* map = make_map(fixture_xml());
    EXPECT_EQ(map->GetNode("Aux")->GetAccessMode(), EAccessMode::NI);
    EXPECT_EQ(map->GetNode("FrameCounter")->GetAccessMode(), EAccessMode::NI);
    EXPECT_EQ(description_of<GenICam::AccessException>(
                  [&] { dynamic_cast<IInteger*>(map->GetNode("AuxAround"))->GetValue(); }),
              "AuxAround: node is not readable (access mode NI)");
    DestroyNodeMap(map);
}

TEST(GenApiNodes, TextsMayHoldAnyBytes) {
    // The tooltip holds two bytes above 0x7F that no encoding check is applied to. The literal is
    // split so the hex escape ends before the letter b, which would otherwise be read as another
    // hex digit.
    const std::string xml = "<RegisterDescription><Integer Name=\"X\"><ToolTip>a\xff\xfe"
                            "b</ToolTip><Value>1</Value></Integer>"
                            "</RegisterDescription>";
    INodeMap* map = make_map(xml);
    // GetToolTip must return those bytes unchanged, compared against the same split literal.
    EXPECT_EQ(map->GetNode("X")->GetToolTip().str(), "a\xff\xfe"
                                                     "b");
    DestroyNodeMap(map);
}

}  // namespace
}  // namespace genapi_test
