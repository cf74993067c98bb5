// genapi_errors_test.cpp — access and range errors, values refused instead of cast, loader errors, and
// injected failures: each with its GenICam kind and its stable description naming the node.
#include <ios>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "genapi_test_util.h"

namespace genapi_test {
namespace {

using GenICam::AccessException;
using GenICam::InvalidArgumentException;
using GenICam::LogicalErrorException;
using GenICam::OutOfRangeException;
using GenICam::PropertyException;

// One table row: the action runs against a fresh Fixture and must throw a GenICam exception whose
// GetExceptionType and GetDescription equal kind and description exactly, character for character.
struct ErrorCase {
    const char* name;
    std::function<void(Fixture&)> act;
    const char* kind;
    const char* description;
};

// Finds a node by name and casts it to the interface T; dynamic_cast yields nullptr when the node
// does not offer T. It takes the Fixture as an argument because the table's lambdas receive only a
// Fixture&.
template <class T>
T* as(Fixture& f, const char* name) {
    return dynamic_cast<T*>(f.map->GetNode(name));
}

// Each case gets its own Fixture, so a write made by one case, such as setting GainLock, never
// changes the next. Descriptions begin with the node's name, or with "node map FixtureCam" for
// errors that belong to the map.
const ErrorCase kErrors[] = {
    {"write read-only register", [](Fixture& f) { as<IFloat>(f, "Temperature")->SetValue(1.0); }, "AccessException",
     "Temperature: node is not writable (access mode RO)"},
    {"write imposed read-only", [](Fixture& f) { as<IString>(f, "DeviceVendorName")->SetValue("x"); },
     "AccessException", "DeviceVendorName: node is not writable (access mode RO)"},
    {"read not available", [](Fixture& f) { as<IBoolean>(f, "PixelCorrection")->GetValue(); }, "AccessException",
     "PixelCorrection: node is not readable (access mode NA)"},
    {"read not implemented", [](Fixture& f) { as<IInteger>(f, "NotImplemented")->GetValue(); }, "AccessException",
     "NotImplemented: node is not readable (access mode NI)"},
    {"locked by pIsLocked",
     [](Fixture& f) {
         // Setting GainLock first turns Gain read-only through its pIsLocked link, so the write
         // below fails with RO even though Gain is otherwise writable; swap the two lines and the
         // case no longer throws.
         as<IBoolean>(f, "GainLock")->SetValue(true);
         as<IFloat>(f, "Gain")->SetValue(2.0);
     },
     "AccessException", "Gain: node is not writable (access mode RO)"},
    {"below minimum", [](Fixture& f) { as<IInteger>(f, "Width")->SetValue(8); }, "OutOfRangeException",
     "Width: value 8 is less than the minimum 16"},
    {"above linked maximum", [](Fixture& f) { as<IInteger>(f, "Width")->SetValue(8192); }, "OutOfRangeException",
     "Width: value 8192 is greater than the maximum 4096"},
    {"off the increment", [](Fixture& f) { as<IInteger>(f, "Width")->SetValue(100); }, "OutOfRangeException",
     "Width: value 100 is not the minimum 16 plus a multiple of the increment 16"},
    {"float off the increment", [](Fixture& f) { as<IFloat>(f, "Gain")->SetValue(1.25); }, "OutOfRangeException",
     "Gain: value 1.25 is not the minimum 0 plus a multiple of the increment 0.5"},
    {"not a valid value", [](Fixture& f) { as<IInteger>(f, "Binning")->SetValue(3); }, "OutOfRangeException",
     "Binning: value 3 is not in the list of valid values"},
    {"verified read out of range", [](Fixture& f) { as<IInteger>(f, "Width")->GetValue(true); }, "OutOfRangeException",
     "Width: value 0 is less than the minimum 16"},
    {"unverified write still must fit the register",
     [](Fixture& f) { as<IInteger>(f, "SignedReg")->SetValue(40000, false); }, "OutOfRangeException",
     "SignedReg: value 40000 does not fit 2 bytes"},
    {"bit field overflow", [](Fixture& f) { as<IInteger>(f, "FlagNibble")->SetValue(16, false); },
     "OutOfRangeException", "FlagNibble: value 16 does not fit 4 bits"},
    {"text too long", [](Fixture& f) { as<IString>(f, "UserLabel")->SetValue("123456789", false); },
     "OutOfRangeException", "UserLabel: text of 9 bytes is longer than the maximum 8"},
    {"register block too long",
     [](Fixture& f) {
         // Nine bytes against an 8-byte register: the length is checked and refused before
         // anything reaches the port.
         uint8_t b[9] = {};
         as<IRegister>(f, "LUTBlock")->Set(b, 9);
     },
     "OutOfRangeException", "LUTBlock: length 9 exceeds the register's 8 bytes"},
    {"no such entry value", [](Fixture& f) { as<IEnumeration>(f, "PixelFormat")->SetIntValue(3, false); },
     "OutOfRangeException", "PixelFormat: no entry has the value 3"},
    {"entry not available", [](Fixture& f) { as<IEnumeration>(f, "PixelFormat")->SetIntValue(2); }, "AccessException",
     "PixelFormat: entry 'Mono12' is not available"},
    {"no such symbol", [](Fixture& f) { dynamic_cast<IValue*>(f.map->GetNode("PixelFormat"))->FromString("Mono16"); },
     "InvalidArgumentException", "PixelFormat: 'Mono16' is not an entry"},
    {"text is no integer", [](Fixture& f) { dynamic_cast<IValue*>(f.map->GetNode("Height"))->FromString("12a"); },
     "InvalidArgumentException", "Height: '12a' is not an integer"},
    {"entry is read-only",
     [](Fixture& f) { dynamic_cast<IValue*>(f.map->GetNode("EnumEntry_PixelFormat_Mono8"))->FromString("x"); },
     "AccessException", "EnumEntry_PixelFormat_Mono8: node is not writable (access mode RO)"},
    {"visibility outside the enumeration",
     [](Fixture& f) { f.map->GetNode("Width")->ImposeVisibility(static_cast<EVisibility>(99)); },
     "InvalidArgumentException", "Width: visibility 99 is not Beginner, Expert, Guru or Invisible"},
    {"access mode outside the enumeration",
     [](Fixture& f) { f.map->GetNode("Width")->ImposeAccessMode(static_cast<EAccessMode>(-1)); },
     "InvalidArgumentException", "Width: access mode -1 is not NI, NA, WO, RO or RW"},
    {"link type outside the enumeration",
     [](Fixture& f) {
         // Six lies outside ELinkType, so GetChildren refuses it before it fills v.
         node_vector v;
         f.map->GetNode("Width")->GetChildren(v, static_cast<ELinkType>(6));
     },
     "InvalidArgumentException", "Width: link type 6 is not a link type"},
    {"suppress mode outside the enumeration",
     [](Fixture& f) { f.map->SetCallbackSuppressMode(static_cast<ECallbackSuppressMode>(7)); },
     "InvalidArgumentException", "node map FixtureCam: callback suppress mode 7 is not Off, Active or Once"},
    {"callback type outside the enumeration",
     [](Fixture& f) {
         // The callback is built before it is registered. A refused callback is not kept by the
         // node, so the case destroys it itself and rethrows, letting the test loop see the
         // exception.
         auto* cb = new Recorder(f.map->GetNode("Width"), static_cast<ECallbackType>(0), [](ECallbackType) {});
         try {
             f.map->GetNode("Width")->RegisterCallback(cb);
         } catch (...) {
             cb->Destroy();
             throw;
         }
     },
     "InvalidArgumentException", "Width: callback type 0 is not InsideLock or OutsideLock"},
};

// A case that returns normally is reported by ADD_FAILURE. An exception that is not a
// GenericException escapes the catch and fails the whole test.
TEST(GenApiErrors, EachFailureHasItsKindAndDescription) {
    for (const auto& c : kErrors) {
        SCOPED_TRACE(c.name);
        Fixture f;
        try {
            c.act(f);
            ADD_FAILURE() << "no exception";
        } catch (const GenICam::GenericException& e) {
            EXPECT_STREQ(e.GetExceptionType(), c.kind);
            EXPECT_STREQ(e.GetDescription(), c.description);
        }
    }
}

TEST(GenApiErrors, ImposedLimitsOnlyNarrow) {
    Fixture f;
    INode* height = f.node("Height");
    height->ImposeVisibility(EVisibility::Beginner);
    // Imposing Beginner on a node described as Guru leaves it at Guru: an imposed visibility can
    // only make a node harder to see, never easier.
    EXPECT_EQ(height->GetVisibility(), EVisibility::Guru);
    f.node("Width")->ImposeVisibility(EVisibility::Expert);
    EXPECT_EQ(f.node("Width")->GetVisibility(), EVisibility::Expert);
    height->ImposeAccessMode(EAccessMode::RO);
    EXPECT_EQ(height->GetAccessMode(), EAccessMode::RO);
    EXPECT_THROW(f.as<IInteger>("Height")->SetValue(2), AccessException);
    // Imposing RW replaces the earlier RO imposition, which makes Height writable again; this
    // works only because Height is RW in its description.
    height->ImposeAccessMode(EAccessMode::RW);
    f.as<IInteger>("Height")->SetValue(2);
    f.node("Temperature")->ImposeAccessMode(EAccessMode::WO);
    // Temperature is described as RO; imposing WO leaves neither reading nor writing, since each
    // imposition only removes rights, so the result is NA.
    EXPECT_EQ(f.node("Temperature")->GetAccessMode(), EAccessMode::NA);
    auto* width = f.as<IInteger>("Width");
    width->ImposeMin(64);
    width->ImposeMax(1 << 20);
    EXPECT_EQ(width->GetMin(), 64);
    // ImposeMax(1 << 20), which is 1048576, lies above the described maximum 4096, so the maximum
    // stays 4096, while ImposeMin(64) raises the minimum from 16 to 64.
    EXPECT_EQ(width->GetMax(), 4096);
}

// Malformed descriptions: the reason, and where the loader can tell, the byte offset.
struct LoadCase {
    // The whole description passed to make_map. The byte offsets in the expected descriptions
    // count from the start of this string.
    const char* name;
    std::string xml;
    const char* kind;
    const char* description;
};

// "<RegisterDescription>" is 21 bytes long, so "at byte 21" points at the first element inside it.
// In "twice", 21 + 16 bytes of the first <Node Name="A"/> gives 37, the start of the second one.
const LoadCase kLoads[] = {
    {"not closed", "<RegisterDescription><Integer Name=\"A\">", "InvalidArgumentException",
     "XML description: Start-end tags mismatch at byte 38"},
    {"empty", "", "InvalidArgumentException", "XML description: No document element found at byte 0"},
    {"wrong root", "<Camera/>", "InvalidArgumentException",
     "XML description: the root element is <Camera>, not <RegisterDescription>"},
    {"unknown kind", "<RegisterDescription><Widget Name=\"A\"/></RegisterDescription>", "PropertyException",
     "XML description: unknown node kind <Widget> (at byte 21)"},
    {"kind not implemented", "<RegisterDescription><IntSwissKnife Name=\"A\"/></RegisterDescription>",
     "PropertyException", "A: <IntSwissKnife> is not supported: the engine has no such node kind (at byte 21)"},
    {"no name", "<RegisterDescription><Integer><Value>1</Value></Integer></RegisterDescription>", "PropertyException",
     "XML description: a <Integer> has no Name (at byte 21)"},
    {"twice", "<RegisterDescription><Node Name=\"A\"/><Node Name=\"A\"/></RegisterDescription>", "PropertyException",
     "node map Device: node 'A' is described twice (at byte 37)"},
    {"unknown link", "<RegisterDescription><Integer Name=\"A\"><pValue>B</pValue></Integer></RegisterDescription>",
     "PropertyException", "A: links to unknown node 'B' (at byte 21)"},
    {"both forms",
     "<RegisterDescription><Integer Name=\"A\"><Value>1</Value><Min>0</Min><pMin>A</pMin></Integer></RegisterDescription>",
     "PropertyException", "A: <pMin> repeats or contradicts an earlier element (at byte 67)"},
    {"not a number",
     "<RegisterDescription><Integer Name=\"A\"><Value>1</Value><Max>x</Max></Integer></RegisterDescription>",
     "PropertyException", "A: 'x' is not a number (at byte 21)"},
    {"bad visibility",
     "<RegisterDescription><Integer Name=\"A\"><Visibility>Wizard</Visibility><Value>1</Value></Integer></RegisterDescription>",
     "PropertyException", "A: unknown value 'Wizard' (at byte 21)"},
    {"value of a category",
     "<RegisterDescription><Category Name=\"C\"/><Integer Name=\"A\"><pValue>C</pValue></Integer></RegisterDescription>",
     "PropertyException", "A: 'C' is not an integer node (at byte 41)"},
    {"register without port",
     "<RegisterDescription><IntReg Name=\"R\"><Address>0</Address><Length>4</Length></IntReg></RegisterDescription>",
     "PropertyException", "R: has no pPort (at byte 21)"},
    {"enumeration without entries", "<RegisterDescription><Enumeration Name=\"E\"/></RegisterDescription>",
     "PropertyException", "E: has no entries (at byte 21)"},
    {"bad namespace", "<RegisterDescription><Node Name=\"A\" NameSpace=\"Other\"/></RegisterDescription>",
     "PropertyException", "A: NameSpace 'Other' is not Standard or Custom"},
};

// Every description here must fail to load. If one loads anyway, the map is destroyed before the
// failure is reported, so no map is leaked.
TEST(GenApiErrors, MalformedDescriptionsAreRefusedWithReasonAndOffset) {
    for (const auto& c : kLoads) {
        SCOPED_TRACE(c.name);
        try {
            DestroyNodeMap(make_map(c.xml));
            ADD_FAILURE() << "loaded";
        } catch (const GenICam::GenericException& e) {
            EXPECT_STREQ(e.GetExceptionType(), c.kind);
            EXPECT_STREQ(e.GetDescription(), c.description);
        }
    }
}

// Regression: deeply nested groups once meant deep recursion; they are refused instead.
TEST(GenApiErrors, DeepGroupsAreRefused) {
    // Forty nested <Group> elements are more than the loader accepts. It refuses them with a
    // PropertyException instead of descending that deep.
    std::string xml = "<RegisterDescription>";
    for (int i = 0; i < 40; ++i) xml += "<Group>";
    for (int i = 0; i < 40; ++i) xml += "</Group>";
    xml += "</RegisterDescription>";
    EXPECT_EQ(description_of<PropertyException>([&] { make_map(xml); }),
              "XML description: groups are nested too deeply");
}

// A and B read each other through pValue; C and D gate each other through pIsAvailable. Both
// cycles must come out as the cyclic access mode rather than endless recursion.
TEST(GenApiErrors, CyclicLinksFailInsteadOfRecursing) {
    const std::string xml =
        "<RegisterDescription><Integer Name=\"A\"><pValue>B</pValue></Integer>"
        "<Integer Name=\"B\"><pValue>A</pValue></Integer>"
        "<Integer Name=\"C\"><pIsAvailable>D</pIsAvailable><Value>1</Value></Integer>"
        "<Integer Name=\"D\"><pIsAvailable>C</pIsAvailable><Value>1</Value></Integer></RegisterDescription>";
    // EXPECT failures do not throw, so the DestroyNodeMap at the end still runs when a check
    // fails.
    INodeMap* map = make_map(xml);
    EXPECT_EQ(map->GetNode("A")->GetAccessMode(), EAccessMode::CycleDetectAccessMode);
    EXPECT_EQ(description_of<AccessException>([&] { dynamic_cast<IInteger*>(map->GetNode("A"))->GetValue(); }),
              "A: node is not readable (access mode cyclic)");
    // A gate whose access depends on the node it gates reports the cycle, as a <pValue> cycle does.
    EXPECT_EQ(map->GetNode("C")->GetAccessMode(), EAccessMode::CycleDetectAccessMode);
    EXPECT_EQ(description_of<AccessException>([&] { dynamic_cast<IInteger*>(map->GetNode("C"))->GetValue(); }),
              "C: node is not readable (access mode cyclic)");
    // Maps made directly with make_map are not owned by a Fixture and must be destroyed by hand.
    DestroyNodeMap(map);
}

// An increment of 0 loads without complaint and is refused only when SetValue checks the value
// against the increment.
TEST(GenApiErrors, ZeroIncrementIsADescriptionError) {
    const std::string xml =
        "<RegisterDescription><Integer Name=\"A\"><Value>1</Value><Inc>0</Inc></Integer></RegisterDescription>";
    // The map loads; the error appears only at the SetValue below.
    INodeMap* map = make_map(xml);
    EXPECT_EQ(description_of<PropertyException>([&] { dynamic_cast<IInteger*>(map->GetNode("A"))->SetValue(2); }),
              "A: increment 0 is not positive");
    DestroyNodeMap(map);
}

// ---- injected failures ---------------------------------------------------------------------------------

class GenApiFaults : public ::testing::Test {
protected:
    // Faults are armed on the fault module, not on the Fixture, so one armed but never fired would
    // still be waiting in the next test unless it is cleared here.
    void TearDown() override { fault::ClearFaults(); }
    Fixture f;
};

TEST_F(GenApiFaults, GenICamFailureCarriesTheDescriptionBytes) {
    // The description is passed through unchanged: empty, containing bytes that are not text, or
    // plain.
    for (const std::string& text : {std::string(), std::string("bad \xff\xfe bytes"), std::string("plain")}) {
        fault::FailNextWithGenICam("IInteger::GetValue", text);
        EXPECT_EQ(description_of<GenICam::GenericException>([&] { f.as<IInteger>("Height")->GetValue(); }), text);
        // Height's ordinary value is 480; getting it right after the failure proves the armed
        // fault fired once and was then used up.
        EXPECT_EQ(f.as<IInteger>("Height")->GetValue(), 480);  // fired once only
    }
}

// Arms GetNodes to throw the standard exception of the given kind with the text "why", then checks
// that exactly type E comes out.
template <class E>
void expect_std(fault::StdFault kind, Fixture& f) {
    fault::FailNextWithStd("INodeMap::GetNodes", kind, "why");
    node_vector v;
    EXPECT_THROW(f.map->GetNodes(v), E);
}

TEST_F(GenApiFaults, StandardFailuresOfEveryKind) {
    using fault::StdFault;
    expect_std<std::bad_alloc>(StdFault::BadAlloc, f);
    expect_std<std::bad_cast>(StdFault::BadCast, f);
    expect_std<std::bad_typeid>(StdFault::BadTypeid, f);
    expect_std<std::domain_error>(StdFault::DomainError, f);
    expect_std<std::invalid_argument>(StdFault::InvalidArgument, f);
    expect_std<std::ios_base::failure>(StdFault::IosFailure, f);
    expect_std<std::out_of_range>(StdFault::OutOfRange, f);
    expect_std<std::overflow_error>(StdFault::OverflowError, f);
    expect_std<std::range_error>(StdFault::RangeError, f);
    expect_std<std::underflow_error>(StdFault::UnderflowError, f);
    expect_std<std::runtime_error>(StdFault::RuntimeError, f);
    // The NonStandard kind is derived from neither std::exception nor GenericException. Given the
    // order of the handlers, only the catch-all below can set foreign.
    fault::FailNextWithStd("INodeMap::GetNodes", StdFault::NonStandard);
    node_vector v;
    bool foreign = false;
    try {
        f.map->GetNodes(v);
    } catch (const std::exception&) {
    } catch (const GenICam::GenericException&) {
    } catch (...) {
        foreign = true;
    }
    EXPECT_TRUE(foreign);
}

// ReturnNextRaw makes the next call of the named operation return 77 cast into its enumeration, a
// value no enumerator has; the call after that answers normally again.
TEST_F(GenApiFaults, RawResultsOutsideTheEnumerations) {
    struct RawCase {
        const char* operation;
        std::function<int32_t()> read;
    };
    const RawCase cases[] = {
        {"IBase::GetAccessMode", [&] { return static_cast<int32_t>(f.node("Width")->GetAccessMode()); }},
        {"INode::GetVisibility", [&] { return static_cast<int32_t>(f.node("Width")->GetVisibility()); }},
        {"INode::GetCachingMode", [&] { return static_cast<int32_t>(f.node("Width")->GetCachingMode()); }},
        {"INode::GetNameSpace", [&] { return static_cast<int32_t>(f.node("Width")->GetNameSpace()); }},
        {"INode::GetPrincipalInterfaceType",
         [&] { return static_cast<int32_t>(f.node("Width")->GetPrincipalInterfaceType()); }},
        {"IInteger::GetRepresentation",
         [&] { return static_cast<int32_t>(f.as<IInteger>("Width")->GetRepresentation()); }},
        {"IFloat::GetRepresentation", [&] { return static_cast<int32_t>(f.as<IFloat>("Gain")->GetRepresentation()); }},
        {"IFloat::GetDisplayNotation",
         [&] { return static_cast<int32_t>(f.as<IFloat>("Gain")->GetDisplayNotation()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // The normal answer is taken before arming, so the third read shows the raw value lasted
        // exactly one call.
        const int32_t normal = c.read();
        fault::ReturnNextRaw(c.operation, 77);
        EXPECT_EQ(c.read(), 77);
        EXPECT_EQ(c.read(), normal);
    }
}

TEST_F(GenApiFaults, ListAccessAndArmingErrors) {
    node_vector v;
    f.map->GetNodes(v);
    // The fault fires on the first at(0); the second call returns the real first node, which is
    // not null.
    fault::FailNextWithStd("node_vector::at", fault::StdFault::OutOfRange, "no element");
    EXPECT_THROW(v.at(0), std::out_of_range);
    EXPECT_NE(v.at(0), nullptr);
    // Arming is checked at once: an operation name that is not known, and a raw result for an
    // operation not among the raw-result ones, are both refused with InvalidArgumentException.
    EXPECT_THROW(fault::FailNextWithGenICam("INode::Fly", "x"), InvalidArgumentException);
    EXPECT_THROW(fault::ReturnNextRaw("IInteger::GetValue", 1), InvalidArgumentException);
    // FaultOperations lists every operation a fault can be armed on, and there are more than 90 of
    // them.
    EXPECT_GT(fault::FaultOperations().size(), 90u);
}

}  // namespace
}  // namespace genapi_test
