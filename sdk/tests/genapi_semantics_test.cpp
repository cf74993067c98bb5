// genapi_semantics_test.cpp — the engine's answers where a GenApi user expects one particular behaviour:
// bit numbering, address sums, increments, caching modes, limits of absent nodes, commands, enumeration
// gating and text forms. Each description is a few nodes over the Device memory port.
#include <cstring>
#include <memory>
#include <utility>

#include "genapi_test_util.h"

namespace genapi_test {
namespace {

struct Map {
    explicit Map(const std::string& nodes)
        : map(make_map("<RegisterDescription><Port Name=\"Device\"/>" + nodes + "</RegisterDescription>")) {}
    ~Map() { DestroyNodeMap(map); }
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    template <class T>
    T* as(const char* name) const {
        T* p = dynamic_cast<T*>(map->GetNode(name));
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    std::vector<uint8_t> bytes(int64_t address, int64_t n) const {
        std::vector<uint8_t> out(static_cast<size_t>(n));
        as<IPort>("Device")->Read(out.data(), address, n);
        return out;
    }
    void poke(int64_t address, std::vector<uint8_t> b) const {
        as<IPort>("Device")->Write(b.data(), address, static_cast<int64_t>(b.size()));
    }

    INodeMap* map;
};

std::string masked(const std::string& endian, const std::string& bits, const std::string& access = "RW") {
    return "<MaskedIntReg Name=\"F\"><Address>0</Address><Length>4</Length><AccessMode>" + access +
           "</AccessMode><pPort>Device</pPort>" + bits + "<Endianess>" + endian + "</Endianess></MaskedIntReg>";
}

// Why: a Float with an increment but no minimum counted its steps from the lowest double and refused
// every verified write.
TEST(GenApiSemantics, FloatStepsWithoutAMinimumCountFromZero) {
    Map m("<Float Name=\"F\"><Value>0</Value><Inc>0.25</Inc></Float>");
    auto* f = m.as<IFloat>("F");
    f->SetValue(0.75);
    EXPECT_DOUBLE_EQ(f->GetValue(), 0.75);
    EXPECT_EQ(description_of<GenICam::OutOfRangeException>([&] { f->SetValue(0.3); }),
              "F: value 0.29999999999999999 is not 0 plus a multiple of the increment 0.25");
}

// Why: a write-only register was read to merge the field into it; what a write-only register reads
// back is no value, and writing it over the other fields would lose them.
TEST(GenApiSemantics, WriteOnlyMaskedFieldIsRefusedAndLeavesTheRegister) {
    Map m(masked("LittleEndian", "<LSB>0</LSB><MSB>3</MSB>", "WO"));
    m.poke(0, {0xA0, 0xB0, 0xC0, 0xD0});
    EXPECT_EQ(description_of<GenICam::AccessException>([&] { m.as<IInteger>("F")->SetValue(5); }),
              "F: a write-only register cannot be read-modified-written");
    EXPECT_EQ(m.bytes(0, 4), (std::vector<uint8_t>{0xA0, 0xB0, 0xC0, 0xD0}));
}

// A field of the register at 0 (4 bytes, little-endian), as a sibling of the others there.
std::string field(const char* name, int lsb, int msb) {
    return std::string("<MaskedIntReg Name=\"") + name + "\"><Address>0</Address><Length>4</Length>" +
           "<AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>" + std::to_string(lsb) + "</LSB><MSB>" +
           std::to_string(msb) + "</MSB><Endianess>LittleEndian</Endianess></MaskedIntReg>";
}

// Why: writing one bit field read the register fresh and wrote back the other fields as the device held
// them, while those fields went on answering what they had cached: a value neither the device nor the
// engine's own last write held. A field overlapping the one written answered its old bits likewise.
TEST(GenApiSemantics, WritingABitFieldLeavesNoSiblingStale) {
    // Dev changes the bytes as the device would: no node over them is told.
    Map m(field("A", 0, 3) + field("B", 8, 11) + field("C", 10, 13) + field("D", 16, 19) +
          "<Integer Name=\"OverA\"><pValue>A</pValue></Integer>"
          "<Register Name=\"Dev\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
          "<pPort>Device</pPort></Register>");
    auto *a = m.as<IInteger>("A"), *b = m.as<IInteger>("B"), *c = m.as<IInteger>("C"), *d = m.as<IInteger>("D");
    auto* over_a = m.as<IInteger>("OverA");
    EXPECT_EQ(a->GetValue(), 0);
    EXPECT_EQ(over_a->GetValue(), 0);
    EXPECT_EQ(c->GetValue(), 0);
    EXPECT_EQ(d->GetValue(), 0);
    const uint8_t device[4] = {9, 0, 0, 0};
    m.as<IRegister>("Dev")->Set(device, 4);
    EXPECT_EQ(a->GetValue(), 0);  // nothing asked the device yet
    b->SetValue(0xF);
    EXPECT_EQ(m.bytes(0, 4), (std::vector<uint8_t>{9, 0x0F, 0, 0}));
    EXPECT_EQ(a->GetValue(), 9);          // what the merge read found and wrote back
    EXPECT_EQ(over_a->GetValue(), 9);     // and what reads A
    EXPECT_EQ(c->GetValue(), 3);          // bits 10 and 11 are B's too
    EXPECT_TRUE(d->IsValueCacheValid());  // a field the merge found unchanged keeps its cache
    EXPECT_EQ(d->GetValue(), 0);
}

struct BitCase {
    const char* endian;
    const char* bits;
    int64_t value;
    std::vector<uint8_t> expected;
};

// Why: big-endian bit numbers count from the register's most significant bit (the GigE Vision layout);
// they were counted from the least significant one.
TEST(GenApiSemantics, BitNumberingFollowsTheByteOrder) {
    const BitCase cases[] = {
        {"BigEndian", "<LSB>7</LSB><MSB>0</MSB>", 1, {0x01, 0, 0, 0}},
        {"BigEndian", "<LSB>31</LSB><MSB>24</MSB>", 0xAB, {0, 0, 0, 0xAB}},
        {"BigEndian", "<Bit>0</Bit>", 1, {0x80, 0, 0, 0}},
        {"BigEndian", "<Bit>31</Bit>", 1, {0, 0, 0, 0x01}},
        {"LittleEndian", "<LSB>0</LSB><MSB>7</MSB>", 1, {0x01, 0, 0, 0}},
        {"LittleEndian", "<LSB>24</LSB><MSB>31</MSB>", 0xAB, {0, 0, 0, 0xAB}},
        {"LittleEndian", "<Bit>31</Bit>", 1, {0, 0, 0, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.endian) + c.bits);
        Map m(masked(c.endian, c.bits));
        m.as<IInteger>("F")->SetValue(c.value);
        EXPECT_EQ(m.bytes(0, 4), c.expected);
        EXPECT_EQ(m.as<IInteger>("F")->GetValue(false, true), c.value);
    }
    EXPECT_EQ(
        description_of<GenICam::PropertyException>([] { Map m(masked("BigEndian", "<LSB>0</LSB><MSB>7</MSB>")); }),
        "F: LSB 0 is less than MSB 7 in a big-endian register (at byte 42)");
    // Why: a reversed little-endian field loaded and read its bits from the wrong end.
    EXPECT_EQ(
        description_of<GenICam::PropertyException>([] { Map m(masked("LittleEndian", "<LSB>7</LSB><MSB>0</MSB>")); }),
        "F: LSB 7 is greater than MSB 0 in a little-endian register (at byte 42)");
}

// Why: elements the engine does not implement were dropped silently; a <pIndex> made every selector
// value read and write one register. Such elements are refused by name; describing ones stay ignored.
TEST(GenApiSemantics, ElementsThatChangeReadsOrWritesAreRefusedUnlessImplemented) {
    const std::string reg = "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><pPort>Device</pPort>";
    const std::string sel = "<Integer Name=\"Sel\"><Value>0</Value></Integer>";
    const struct {
        const char* element;
        std::string nodes;
    } refused[] = {
        {"pIndex", sel + reg + "<pIndex Offset=\"4\">Sel</pIndex></IntReg>"},
        {"IntSwissKnife", reg + "<IntSwissKnife><Formula>0</Formula></IntSwissKnife></IntReg>"},
        {"pValueIndexed",
         sel + "<Integer Name=\"I\"><Value>0</Value><pValueIndexed Index=\"1\">Sel</pValueIndexed></Integer>"},
        {"ValueIndexed",
         sel + "<Integer Name=\"I\"><ValueIndexed Index=\"1\">5</ValueIndexed><pIndex>Sel</pIndex></Integer>"},
        {"pValueDefault", sel + "<Float Name=\"I\"><pValueDefault>Sel</pValueDefault></Float>"},
        {"ValueDefault", "<Integer Name=\"I\"><ValueDefault>3</ValueDefault></Integer>"},
        {"pValueCopy", sel + "<Integer Name=\"I\"><Value>0</Value><pValueCopy>Sel</pValueCopy></Integer>"},
        {"pError", sel + "<Command Name=\"I\"><pError>Sel</pError></Command>"},
        {"pBlockPolling", sel + "<Integer Name=\"I\"><pBlockPolling>Sel</pBlockPolling><Value>0</Value></Integer>"},
        {"SwapEndianess", "<Port Name=\"P\"><SwapEndianess>Yes</SwapEndianess></Port>"},
        {"ChunkID", "<Port Name=\"P\"><ChunkID>12</ChunkID></Port>"},
        {"pChunkID", sel + "<Port Name=\"P\"><pChunkID>Sel</pChunkID></Port>"},
        {"CacheChunkData", "<Port Name=\"P\"><CacheChunkData>Yes</CacheChunkData></Port>"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.element);
        const std::string text = description_of<GenICam::PropertyException>([&] { Map m(c.nodes); });
        EXPECT_NE(text.find(std::string("<").append(c.element).append("> is not supported")), std::string::npos)
            << text;
    }
    Map described("<Integer Name=\"I\"><ToolTip>t</ToolTip><DisplayName>d</DisplayName><Description>x</Description>"
                  "<Extension><Anything/></Extension><Vendor>v</Vendor><Value>3</Value></Integer>");
    EXPECT_EQ(described.as<IInteger>("I")->GetValue(), 3);
}

// Why: an <Address> beside a <pAddress> was refused; every address element adds to the address.
TEST(GenApiSemantics, AddressElementsAddUp) {
    Map m("<Integer Name=\"Offset\"><Value>4</Value></Integer>"
          "<IntReg Name=\"R\"><Address>0x10</Address><pAddress>Offset</pAddress><Address>0x100</Address>"
          "<Length>1</Length><pPort>Device</pPort></IntReg>");
    m.as<IInteger>("R")->SetValue(7);
    EXPECT_EQ(m.bytes(0x114, 1), (std::vector<uint8_t>{7}));
    m.as<IInteger>("Offset")->SetValue(8);
    EXPECT_EQ(m.as<IInteger>("R")->GetValue(), 0);  // the offset invalidated the register: it moved
    m.as<IInteger>("R")->SetValue(9);
    EXPECT_EQ(m.bytes(0x118, 1), (std::vector<uint8_t>{9}));
}

// Why: the whole list asked the limits first, and a node whose limits come from a node that is not
// available refused to list values it did not need them for.
TEST(GenApiSemantics, TheWholeListOfValidValuesNeedsNoLimits) {
    Map m("<Integer Name=\"Gate\"><Value>0</Value></Integer>"
          "<IntReg Name=\"R\"><pIsAvailable>Gate</pIsAvailable><Address>0</Address><Length>1</Length>"
          "<pPort>Device</pPort></IntReg>"
          "<Integer Name=\"I\"><pValue>R</pValue><ValidValueSet>1;2;3</ValidValueSet></Integer>");
    auto* i = m.as<IInteger>("I");
    EXPECT_EQ(i->GetListOfValidValues(false).items(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_THROW(i->GetListOfValidValues(true), GenICam::AccessException);
}

TEST(GenApiSemantics, IncrementModes) {
    Map m("<Integer Name=\"I\"><Value>0</Value></Integer>"
          "<Float Name=\"OverInt\"><pValue>I</pValue></Float>"
          "<Float Name=\"Plain\"><Value>0</Value></Float>");
    EXPECT_EQ(m.as<IInteger>("I")->GetIncMode(), EIncMode::FixedIncrement);
    EXPECT_EQ(m.as<IInteger>("I")->GetInc(), 1);
    EXPECT_TRUE(m.as<IFloat>("OverInt")->HasInc());
    EXPECT_EQ(m.as<IFloat>("OverInt")->GetInc(), 1.0);
    EXPECT_EQ(m.as<IFloat>("OverInt")->GetIncMode(), EIncMode::FixedIncrement);
    EXPECT_FALSE(m.as<IFloat>("Plain")->HasInc());
    EXPECT_EQ(m.as<IFloat>("Plain")->GetIncMode(), EIncMode::NoIncrement);
}

// Why: a node reading a listed integer through <pValue> reported FixedIncrement and no valid values, and
// its verified writes took any value on the step, values the listed node itself refuses.
TEST(GenApiSemantics, ANodeReadingAListedIntegerTakesItsList) {
    Map m("<Integer Name=\"Listed\"><Value>5</Value><Min>0</Min><Max>900</Max><Inc>4</Inc>"
          "<ValidValueSet>35;5;6</ValidValueSet></Integer>"
          "<Integer Name=\"I\"><pValue>Listed</pValue></Integer>"
          "<Float Name=\"F\"><pValue>Listed</pValue></Float>");
    auto *i = m.as<IInteger>("I"), *listed = m.as<IInteger>("Listed");
    auto* f = m.as<IFloat>("F");
    for (EIncMode mode : {i->GetIncMode(), f->GetIncMode()}) EXPECT_EQ(mode, EIncMode::ListIncrement);
    EXPECT_EQ(i->GetListOfValidValues().items(), (std::vector<int64_t>{35, 5, 6}));
    EXPECT_EQ(f->GetListOfValidValues().items(), (std::vector<double>{35, 5, 6}));
    EXPECT_EQ(description_of<GenICam::OutOfRangeException>([&] { i->SetValue(12); }),
              "I: value 12 is not in the list of valid values");
    EXPECT_EQ(description_of<GenICam::OutOfRangeException>([&] { f->SetValue(12); }),
              "F: value 12 is not in the list of valid values");
    EXPECT_EQ(listed->GetValue(), 5);
    i->SetValue(35);
    f->SetValue(6);
    EXPECT_EQ(listed->GetValue(), 6);
}

// Why: a verified write through <pValue> wrote the node it reaches unverified, so a node with wider limits
// than the one under it stored values that node's own verified write and read refuse.
TEST(GenApiSemantics, AVerifiedWriteIsVerifiedAtEveryNodeItReaches) {
    const std::string target_int =
        "<Integer Name=\"Target\"><Value>0</Value><Min>0</Min><Max>100</Max><Inc>10</Inc></Integer>";
    const std::string target_float = "<Float Name=\"Target\"><Value>0</Value><Min>0</Min><Max>100</Max></Float>";
    const std::string wide = "<pValue>Target</pValue><Min>0</Min><Max>1000</Max>";
    const struct {
        const char* over;
        std::string nodes;
        double value;
        const char* why;
    } cases[] = {
        {"Integer over Integer", target_int + "<Integer Name=\"Wide\">" + wide + "</Integer>", 500,
         "Target: value 500 is greater than the maximum 100"},
        {"Integer off the step under it", target_int + "<Integer Name=\"Wide\">" + wide + "<Inc>1</Inc></Integer>", 5,
         "Target: value 5 is not the minimum 0 plus a multiple of the increment 10"},
        {"Float over Integer", target_int + "<Float Name=\"Wide\">" + wide + "</Float>", 500,
         "Target: value 500 is greater than the maximum 100"},
        {"Float over Float", target_float + "<Float Name=\"Wide\">" + wide + "</Float>", 500,
         "Target: value 500 is greater than the maximum 100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.over);
        Map m(c.nodes);
        auto* wide_node = m.as<IValue>("Wide");
        const auto write = [&](bool verify) {
            if (auto* i = dynamic_cast<IInteger*>(wide_node)) return i->SetValue(static_cast<int64_t>(c.value), verify);
            dynamic_cast<IFloat*>(wide_node)->SetValue(c.value, verify);
        };
        EXPECT_EQ(description_of<GenICam::OutOfRangeException>([&] { write(true); }), c.why);
        EXPECT_EQ(m.as<IValue>("Target")->ToString().str(), "0");
        write(false);  // unverified, every node takes it
        EXPECT_EQ(std::stod(m.as<IValue>("Target")->ToString().str()), c.value);
    }
}

TEST(GenApiSemantics, CachingIsInheritedFromWhatANodeReads) {
    Map m(
        "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>"
        "<Integer Name=\"OverR\"><pValue>R</pValue></Integer>"
        "<Integer Name=\"OverOverR\"><pValue>OverR</pValue></Integer>"
        "<Integer Name=\"Own\"><pValue>R</pValue><Cachable>WriteThrough</Cachable></Integer>"
        "<FloatReg Name=\"FR\"><Address>8</Address><Length>4</Length><pPort>Device</pPort></FloatReg>"
        "<Float Name=\"OverFR\"><pValue>FR</pValue></Float>"
        "<Command Name=\"C\"><pValue>R</pValue></Command>"
        "<Category Name=\"Root\"/>"
        // Why: a Float or a Command reported write-through whatever it read; GenApi reports a Float
        // write-around over any caching node and a Command as the node it writes.
        "<IntReg Name=\"W\"><Address>16</Address><Length>4</Length><pPort>Device</pPort></IntReg>"
        "<Float Name=\"OwnFloat\"><Value>1</Value></Float>"
        "<Float Name=\"FloatOverW\"><pValue>W</pValue></Float>"
        "<Float Name=\"FloatOverR\"><pValue>R</pValue></Float>"
        "<Command Name=\"CommandOverW\"><pValue>W</pValue></Command>"
        "<Command Name=\"CommandOverFR\"><pValue>OverW</pValue></Command>"
        "<Integer Name=\"OverW\"><pValue>W</pValue><Cachable>WriteAround</Cachable></Integer>"
        "<Enumeration Name=\"E\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry><Value>0</Value></Enumeration>"
        "<Node Name=\"Plain\"/>");
    const std::pair<const char*, ECachingMode> cases[] = {
        {"R", ECachingMode::NoCache},
        {"OverR", ECachingMode::NoCache},
        {"OverOverR", ECachingMode::NoCache},
        {"Own", ECachingMode::WriteThrough},
        {"FR", ECachingMode::WriteAround},
        {"OverFR", ECachingMode::WriteAround},
        {"C", ECachingMode::NoCache},
        {"Root", ECachingMode::WriteThrough},
        {"OwnFloat", ECachingMode::WriteAround},
        {"FloatOverW", ECachingMode::WriteAround},
        {"FloatOverR", ECachingMode::NoCache},
        {"CommandOverW", ECachingMode::WriteThrough},
        {"CommandOverFR", ECachingMode::WriteAround},
        {"EnumEntry_E_A", ECachingMode::WriteThrough},
        {"Device", ECachingMode::WriteThrough},
        {"Plain", ECachingMode::WriteThrough},
    };
    for (const auto& [name, mode] : cases) EXPECT_EQ(m.map->GetNode(name)->GetCachingMode(), mode) << name;
    m.as<IInteger>("OverR")->GetValue();
    EXPECT_FALSE(m.as<IValue>("OverR")->IsValueCacheValid());
    m.as<IFloat>("OverFR")->SetValue(2.0);
    EXPECT_FALSE(m.as<IValue>("OverFR")->IsValueCacheValid());
    EXPECT_EQ(m.as<IFloat>("OverFR")->GetValue(), 2.0);
    EXPECT_TRUE(m.as<IValue>("OverFR")->IsValueCacheValid());
}

TEST(GenApiSemantics, AbsentNodesHaveNoLimits) {
    Map m("<Integer Name=\"Zero\"><Value>0</Value></Integer>"
          "<Integer Name=\"NA\"><Value>0</Value><pIsAvailable>Zero</pIsAvailable></Integer>"
          "<Float Name=\"NI\"><Value>0</Value><pIsImplemented>Zero</pIsImplemented></Float>"
          "<String Name=\"S\"><Value>x</Value><pIsAvailable>Zero</pIsAvailable></String>");
    auto* na = m.as<IInteger>("NA");
    auto* ni = m.as<IFloat>("NI");
    auto* s = m.as<IString>("S");
    for (auto call : std::initializer_list<std::function<void()>>{[&] { na->GetMin(); }, [&] { na->GetMax(); },
                                                                  [&] { na->GetInc(); }, [&] { ni->GetMin(); },
                                                                  [&] { ni->GetMax(); }, [&] { s->GetMaxLength(); }})
        EXPECT_NE(description_of<GenICam::AccessException>(call), "");
}

// Why: a node gated by a gate that could not be read raised from its access mode, which stopped a walk over the
// features; one whose limits, address or command value came from a node that was not there reported RW and
// then failed every access.
TEST(GenApiSemantics, ANodeFedByANodeThatIsNotThereIsNotThere) {
    // F, the feeding node, is not available, not implemented, or write-only.
    const std::string feeds[] = {"<pIsAvailable>Zero</pIsAvailable>", "<pIsImplemented>Zero</pIsImplemented>",
                                 "<ImposedAccessMode>WO</ImposedAccessMode>"};
    const std::string reg = "<Length>4</Length><pPort>Device</pPort>";
    const struct {
        std::string node;
        EAccessMode when_na, when_ni, when_wo;
    } cases[] = {
        {"<Integer Name=\"X\"><pIsAvailable>F</pIsAvailable><Value>1</Value></Integer>", EAccessMode::NA,
         EAccessMode::NI, EAccessMode::NA},
        {"<Integer Name=\"X\"><pIsImplemented>F</pIsImplemented><Value>1</Value></Integer>", EAccessMode::NA,
         EAccessMode::NI, EAccessMode::NA},
        {"<Integer Name=\"X\"><pIsLocked>F</pIsLocked><Value>1</Value></Integer>", EAccessMode::NA, EAccessMode::NI,
         EAccessMode::NA},
        {"<Integer Name=\"X\"><Value>1</Value><pMin>F</pMin></Integer>", EAccessMode::NA, EAccessMode::NI,
         EAccessMode::RW},
        {"<Float Name=\"X\"><Value>1</Value><pMax>F</pMax></Float>", EAccessMode::NA, EAccessMode::NI, EAccessMode::RW},
        {"<Integer Name=\"X\"><Value>1</Value><pInc>F</pInc></Integer>", EAccessMode::NA, EAccessMode::NI,
         EAccessMode::RW},
        {"<IntReg Name=\"X\"><Address>256</Address><pAddress>F</pAddress>" + reg + "</IntReg>", EAccessMode::NA,
         EAccessMode::NI, EAccessMode::RW},
        {"<IntReg Name=\"X\"><Address>256</Address><pLength>F</pLength><pPort>Device</pPort></IntReg>", EAccessMode::NA,
         EAccessMode::NI, EAccessMode::RW},
        {"<IntReg Name=\"R\"><Address>256</Address>" + reg +
             "</IntReg><Command Name=\"X\"><pValue>R</pValue><pCommandValue>F</pCommandValue></Command>",
         EAccessMode::NA, EAccessMode::NI, EAccessMode::NA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        const EAccessMode expected[] = {c.when_na, c.when_ni, c.when_wo};
        for (size_t i = 0; i < 3; ++i) {
            Map m("<Integer Name=\"Zero\"><Value>0</Value></Integer><Integer Name=\"F\"><Value>4</Value>" + feeds[i] +
                  "</Integer>" + c.node);
            EXPECT_EQ(m.map->GetNode("X")->GetAccessMode(), expected[i]) << feeds[i];
        }
    }
}

// Two limits reading each other are there as long as each is: neither waits on the other's access mode.
TEST(GenApiSemantics, LimitsReadingEachOtherAreThere) {
    Map m("<Integer Name=\"Low\"><Value>1</Value><pMax>High</pMax></Integer>"
          "<Integer Name=\"High\"><Value>5</Value><pMin>Low</pMin></Integer>");
    EXPECT_EQ(m.map->GetNode("Low")->GetAccessMode(), EAccessMode::RW);
    EXPECT_EQ(m.map->GetNode("High")->GetAccessMode(), EAccessMode::RW);
    EXPECT_EQ(m.as<IInteger>("Low")->GetMax(), 5);
    EXPECT_EQ(m.as<IInteger>("High")->GetMin(), 1);
}

TEST(GenApiSemantics, CommandsOverWriteOnlyRegistersAreDoneAfterExecute) {
    Map m(
        "<Integer Name=\"Zero\"><Value>0</Value></Integer>"
        "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>"
        "<Command Name=\"C\"><pValue>R</pValue></Command>"
        "<Command Name=\"Gone\"><pValue>R</pValue><pIsImplemented>Zero</pIsImplemented></Command>");
    auto* c = m.as<ICommand>("C");
    c->Execute();
    EXPECT_EQ(m.bytes(0, 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_TRUE(c->IsDone(true));
    EXPECT_TRUE(c->IsDone(false));
    EXPECT_NE(description_of<GenICam::AccessException>([&] { m.as<ICommand>("Gone")->IsDone(false); }), "");
    EXPECT_NE(description_of<GenICam::AccessException>([&] { m.as<IValue>("Gone")->ToString(); }), "");
}

// Why: a write-only command had a text and a not available one refused a verified IsDone, where GenApi
// gives no text to what cannot be read and answers IsDone for anything implemented; the text was true or
// false where GenApi shows 1 while the command runs and 0 once it is done.
TEST(GenApiSemantics, CommandsAreWatchedOnlyOnceExecuted) {
    Map m(
        "<IntReg Name=\"W\"><Address>0</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>"
        "<Command Name=\"WriteOnly\"><pValue>W</pValue></Command>"
        "<IntReg Name=\"R\"><Address>8</Address><Length>4</Length><pPort>Device</pPort></IntReg>"
        "<Integer Name=\"Capped\"><pValue>R</pValue><Max>5</Max></Integer>"
        "<Command Name=\"C\"><pValue>Capped</pValue><CommandValue>1</CommandValue></Command>");
    EXPECT_NE(description_of<GenICam::AccessException>([&] { m.as<IValue>("WriteOnly")->ToString(); }), "");
    auto* c = m.as<ICommand>("C");
    auto* text = m.as<IValue>("C");
    m.poke(8, {1, 0, 0, 0});  // the command value, but nothing was executed: nothing to wait for
    EXPECT_TRUE(c->IsDone());
    EXPECT_EQ(text->ToString().str(), "0");
    c->Execute();
    EXPECT_FALSE(c->IsDone());
    EXPECT_EQ(text->ToString().str(), "1");
    m.poke(8, {9, 0, 0, 0});  // cleared, to a value above the maximum: only a verified read refuses it
    EXPECT_NE(description_of<GenICam::OutOfRangeException>([&] { c->IsDone(true); }), "");
    EXPECT_TRUE(c->IsDone(false));
    m.poke(8, {1, 0, 0, 0});
    EXPECT_TRUE(c->IsDone());  // seen done once, it stays done until executed again
    EXPECT_NE(description_of<GenICam::InvalidArgumentException>([&] { text->FromString("0"); }), "");
    EXPECT_NE(description_of<GenICam::InvalidArgumentException>([&] { text->FromString("Execute"); }), "");
    m.poke(8, {0, 0, 0, 0});
    text->FromString("true");
    EXPECT_EQ(m.bytes(8, 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    // A command that cannot be read, not available or made write-only, cannot be watched: it is done.
    m.map->GetNode("C")->ImposeAccessMode(EAccessMode::NA);
    EXPECT_TRUE(c->IsDone(true));
    c = m.as<ICommand>("WriteOnly");
    c->Execute();
    EXPECT_TRUE(c->IsDone(true));
}

// Why: a 4-byte register that keeps what is written kept the double written, and its reads answered a
// value the register does not hold until something read past the cache.
TEST(GenApiSemantics, AFloatRegisterKeepsWhatItHolds) {
    Map m("<FloatReg Name=\"S\"><Address>0</Address><Length>4</Length><pPort>Device</pPort>"
          "<Cachable>WriteThrough</Cachable></FloatReg>"
          "<FloatReg Name=\"D\"><Address>8</Address><Length>8</Length><pPort>Device</pPort>"
          "<Cachable>WriteThrough</Cachable></FloatReg>"
          "<Float Name=\"OverS\"><pValue>S</pValue><Cachable>WriteThrough</Cachable></Float>");
    const double written = -37329.99013593746;
    for (const char* name : {"S", "D", "OverS"}) {
        SCOPED_TRACE(name);
        auto* f = m.as<IFloat>(name);
        f->SetValue(written, false);
        EXPECT_TRUE(f->IsValueCacheValid());
        const double held = f->GetValue(false, true);
        EXPECT_EQ(held, std::string(name) == "D" ? written : static_cast<double>(static_cast<float>(written)));
        f->SetValue(written, false);
        EXPECT_EQ(f->GetValue(), held);
        EXPECT_EQ(f->GetValue(true), held);
    }
}

TEST(GenApiSemantics, FourByteFloatRegistersHaveSingleLimits) {
    Map m("<FloatReg Name=\"S\"><Address>0</Address><Length>4</Length><pPort>Device</pPort></FloatReg>"
          "<FloatReg Name=\"D\"><Address>8</Address><Length>8</Length><pPort>Device</pPort></FloatReg>");
    EXPECT_EQ(m.as<IFloat>("S")->GetMax(), static_cast<double>(std::numeric_limits<float>::max()));
    EXPECT_EQ(m.as<IFloat>("S")->GetMin(), -static_cast<double>(std::numeric_limits<float>::max()));
    EXPECT_EQ(m.as<IFloat>("D")->GetMax(), std::numeric_limits<double>::max());
}

TEST(GenApiSemantics, EnumerationEntryGating) {
    Map m(
        "<Integer Name=\"Zero\"><Value>0</Value></Integer>"
        "<Enumeration Name=\"E\"><Value>0</Value>"
        "<EnumEntry Name=\"A\"><Value>0</Value></EnumEntry>"
        "<EnumEntry Name=\"Gone\"><Value>1</Value><pIsImplemented>Zero</pIsImplemented></EnumEntry>"
        "<EnumEntry Name=\"Off\"><Value>2</Value><pIsAvailable>Zero</pIsAvailable></EnumEntry></Enumeration>"
        "<Enumeration Name=\"AllGone\"><EnumEntry Name=\"X\"><Value>0</Value><pIsImplemented>Zero</pIsImplemented></EnumEntry></Enumeration>"
        "<Enumeration Name=\"AllOff\"><EnumEntry Name=\"X\"><Value>0</Value><pIsAvailable>Zero</pIsAvailable></EnumEntry>"
        "<EnumEntry Name=\"Y\"><Value>1</Value><pIsImplemented>Zero</pIsImplemented></EnumEntry></Enumeration>");
    auto* e = m.as<IEnumeration>("E");
    EXPECT_EQ(entries_of(e).size(), 3u);
    EXPECT_EQ(symbolics_of(e).size(), 1u);
    EXPECT_NE(description_of<GenICam::AccessException>([&] { e->SetIntValue(1, false); }), "");
    EXPECT_NE(description_of<GenICam::AccessException>([&] { e->SetIntValue(2, true); }), "");
    EXPECT_EQ(m.map->GetNode("AllGone")->GetAccessMode(), EAccessMode::NI);
    EXPECT_EQ(m.map->GetNode("AllOff")->GetAccessMode(), EAccessMode::NA);
}

// Why: a verified read of an enumeration answered a value whose entry was not available or not
// implemented, a value a verified write of it refuses.
TEST(GenApiSemantics, AVerifiedEnumerationReadNeedsAnAvailableEntry) {
    Map m("<Integer Name=\"Zero\"><Value>0</Value></Integer>"
          "<Enumeration Name=\"E\"><Value>1</Value>"
          "<EnumEntry Name=\"A\"><Value>0</Value></EnumEntry>"
          "<EnumEntry Name=\"Gone\"><Value>1</Value><pIsImplemented>Zero</pIsImplemented></EnumEntry>"
          "<EnumEntry Name=\"Off\"><Value>2</Value><pIsAvailable>Zero</pIsAvailable></EnumEntry></Enumeration>");
    auto* e = m.as<IEnumeration>("E");
    for (const auto& [value, why] : {std::pair<int64_t, const char*>{1, "E: entry 'Gone' is not implemented"},
                                     std::pair<int64_t, const char*>{2, "E: entry 'Off' is not available"}}) {
        SCOPED_TRACE(why);
        if (value == 2) e->SetIntValue(2, false);
        EXPECT_EQ(e->GetIntValue(false), value);  // unverified, the value as it is
        EXPECT_EQ(description_of<GenICam::AccessException>([&] { e->GetIntValue(true); }), why);
        EXPECT_EQ(description_of<GenICam::AccessException>([&] { m.as<IValue>("E")->ToString(true); }), why);
        EXPECT_EQ(description_of<GenICam::AccessException>([&] { e->GetCurrentEntry(true); }), why);
    }
    e->SetIntValue(0, false);
    EXPECT_EQ(e->GetIntValue(true), 0);
}

// Why: an enumeration without <Value> took its first entry's value before that entry was read, and
// started at 0, a value no entry had.
TEST(GenApiSemantics, EnumerationStartsAtItsFirstEntry) {
    Map m("<Enumeration Name=\"E\"><EnumEntry Name=\"A\"><Value>4</Value></EnumEntry>"
          "<EnumEntry Name=\"B\"><Value>7</Value></EnumEntry></Enumeration>");
    EXPECT_EQ(m.as<IEnumeration>("E")->GetIntValue(), 4);
    EXPECT_EQ(m.as<IValue>("E")->ToString().str(), "A");
}

// Why: a verified access of a register took whatever address its address nodes made, even where an
// unverified write had put one beyond the limits a verified write of it would keep.
TEST(GenApiSemantics, VerifiedAccessChecksTheAddressNodes) {
    const std::string place = "<pAddress>Off</pAddress><AccessMode>RW</AccessMode><pPort>Device</pPort>";
    Map m("<Integer Name=\"Off\"><Value>0</Value><Min>0</Min><Max>16</Max><Inc>4</Inc></Integer>"
          "<Integer Name=\"Far\"><Value>512</Value><Min>512</Min><Max>512</Max></Integer>"
          "<IntReg Name=\"RI\"><Address>256</Address>" +
          place +
          "<Length>4</Length></IntReg>"
          "<MaskedIntReg Name=\"RM\"><Address>320</Address>" +
          place +
          "<Length>4</Length><Bit>0</Bit></MaskedIntReg>"
          "<FloatReg Name=\"RF\"><Address>384</Address>" +
          place +
          "<Length>8</Length></FloatReg>"
          "<StringReg Name=\"RS\"><Address>448</Address>" +
          place +
          "<Length>4</Length></StringReg>"
          "<Register Name=\"RR\"><pAddress>Far</pAddress>" +
          place +
          "<Length>4</Length></Register>"
          "<Integer Name=\"OverRI\"><pValue>RI</pValue></Integer>"
          "<Float Name=\"OverRF\"><pValue>RF</pValue></Float>"
          "<Boolean Name=\"B\"><pValue>RI</pValue></Boolean>"
          "<Enumeration Name=\"E\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry>"
          "<EnumEntry Name=\"Z\"><Value>1</Value></EnumEntry><pValue>RI</pValue></Enumeration>");
    // (node, the register it lies in, a text it takes); the registers lie far enough apart that none is
    // misplaced onto another
    const struct {
        const char *node, *reg, *text;
    } cases[] = {{"RI", "RI", "3"},       {"RM", "RM", "1"},          {"RF", "RF", "1.5"},
                 {"RS", "RS", "ab"},      {"RR", "RR", "0x01020304"}, {"OverRI", "RI", "0"},
                 {"OverRF", "RF", "2.5"}, {"B", "RI", "1"},           {"E", "RI", "A"}};
    auto* off = m.as<IInteger>("Off");
    const struct {
        int64_t value;
        const char* why;
    } misplaced[] = {{20, "value 20 is greater than the maximum 16"},
                     {6, "value 6 is not the minimum 0 plus a multiple of the increment 4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        auto* v = m.as<IValue>(c.node);
        off->SetValue(0);
        v->FromString(c.text, true);
        EXPECT_NO_THROW(v->ToString(true));
        for (const auto& wrong : misplaced) {
            off->SetValue(wrong.value, false);
            const std::string expected = std::string(c.reg) +
                                         ": the address node 'Off' holds a value a verified write of it would "
                                         "refuse: " +
                                         wrong.why;
            v->ToString();  // cached where the node caches: the verified read still looks at the address
            EXPECT_EQ(description_of<GenICam::OutOfRangeException>([&] { v->ToString(true); }), expected);
            EXPECT_EQ(description_of<GenICam::OutOfRangeException>([&] { v->FromString(c.text, true); }), expected);
            EXPECT_NO_THROW(v->FromString(c.text, false));
        }
    }
    // A command writes and watches its register verified.
    Map cm("<Integer Name=\"Off\"><Value>0</Value><Max>8</Max></Integer>"
           "<IntReg Name=\"R\"><Address>256</Address>" +
           place +
           "<Length>4</Length></IntReg>"
           "<Command Name=\"C\"><pValue>R</pValue><CommandValue>1</CommandValue></Command>");
    cm.as<IInteger>("Off")->SetValue(9, false);
    EXPECT_NE(description_of<GenICam::OutOfRangeException>([&] { cm.as<ICommand>("C")->Execute(true); }), "");
    cm.as<ICommand>("C")->Execute(false);
    EXPECT_NE(description_of<GenICam::OutOfRangeException>([&] { cm.as<ICommand>("C")->IsDone(true); }), "");
}

// An enumeration placing a register is checked as its verified write would be: an entry that is not
// available is refused.
TEST(GenApiSemantics, VerifiedAccessChecksAnEnumerationAddressNode) {
    Map m("<Integer Name=\"Zero\"><Value>0</Value></Integer>"
          "<Enumeration Name=\"Sel\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry>"
          "<EnumEntry Name=\"B\"><Value>4</Value><pIsAvailable>Zero</pIsAvailable></EnumEntry></Enumeration>"
          "<IntReg Name=\"R\"><Address>256</Address><pAddress>Sel</pAddress><Length>4</Length>"
          "<pPort>Device</pPort></IntReg>");
    auto* r = m.as<IInteger>("R");
    EXPECT_EQ(r->GetValue(true), 0);
    m.as<IEnumeration>("Sel")->SetIntValue(4, false);
    EXPECT_EQ(description_of<GenICam::AccessException>([&] { r->GetValue(true); }),
              "R: the address node 'Sel' holds a value a verified write of it would refuse: entry 'B' is not "
              "available");
    EXPECT_EQ(r->GetValue(), 0);
}

TEST(GenApiSemantics, TextForms) {
    Map m("<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><pPort>Device</pPort>"
          "<Representation>HexNumber</Representation></IntReg>"
          "<Integer Name=\"OverR\"><pValue>R</pValue></Integer>"
          "<Boolean Name=\"B\"><Value>1</Value></Boolean>"
          "<Category Name=\"Root\"><pFeature>B</pFeature></Category>");
    m.as<IInteger>("R")->SetValue(0xBEEF);
    EXPECT_EQ(m.as<IInteger>("OverR")->GetRepresentation(), ERepresentation::HexNumber);
    EXPECT_EQ(m.as<IValue>("OverR")->ToString().str(), "0xbeef");
    EXPECT_EQ(m.as<IValue>("B")->ToString().str(), "1");
    m.as<IValue>("B")->FromString("false");
    EXPECT_EQ(m.as<IValue>("B")->ToString().str(), "0");
    EXPECT_EQ(m.as<IValue>("Root")->ToString().str(), "Root");
}

// Why: an integer shown as an address or a boolean showed its number and refused the address it shows, as a
// camera's current IP and MAC address features are shown and written.
TEST(GenApiSemantics, AddressTextForms) {
    Map m("<Integer Name=\"Ip\"><Value>0</Value><Representation>IPV4Address</Representation></Integer>"
          "<Integer Name=\"Mac\"><Value>0</Value><Representation>MACAddress</Representation></Integer>"
          "<Integer Name=\"Flag\"><Value>0</Value><Representation>Boolean</Representation></Integer>");
    struct TextCase {
        const char* node;
        const char* text;
        int64_t value;
    };
    // (node, its text, the value held): an address shows the low bytes of the value
    const TextCase shown[] = {{"Ip", "192.168.1.10", 3232235786},
                              {"Ip", "0.0.0.0", int64_t{1} << 40},
                              {"Ip", "255.255.255.255", -1},
                              {"Mac", "00:30:53:2a:1b:2c", 207553698604},
                              {"Mac", "ff:ff:ff:ff:ff:ff", -1},
                              {"Flag", "true", 2},
                              {"Flag", "false", 0}};
    for (const auto& c : shown) {
        m.as<IInteger>(c.node)->SetValue(c.value);
        EXPECT_EQ(m.as<IValue>(c.node)->ToString().str(), c.text) << c.value;
    }
    // Per node, (text, the value it stores, or -2 when refused); plain decimal and hex numbers as for every integer
    constexpr int64_t kRefused = -2;
    const std::pair<const char*, std::vector<std::pair<const char*, int64_t>>> taken[] = {
        {"Ip",
         {{"10.0.0.1", 167772161},
          {" 192.168.001.010 ", 3232235786},
          {"167772161", 167772161},
          {"0x0a000001", 167772161},
          {"10.0.0", kRefused},
          {"10.0.0.256", kRefused},
          {"1.2.3.4.5", kRefused},
          {"1..2.3", kRefused},
          {"-1.2.3.4", kRefused}}},
        {"Mac",
         {{"00:11:22:33:44:55", 73588229205},
          {"0:1:2:3:4:5", 4328719365},
          {"AA:BB:CC:DD:EE:FF", 187723572702975},
          {"00-11-22-33-44-55", kRefused},
          {"100:11:22:33:44:55", kRefused},
          {"00:11:22:33:44", kRefused}}},
        {"Flag", {{"true", 1}, {"false", 0}, {"2", 2}, {"True", kRefused}}}};
    for (const auto& [node, texts] : taken) {
        auto* v = m.as<IInteger>(node);
        for (const auto& [text, value] : texts) {
            SCOPED_TRACE(text);
            v->SetValue(kRefused);
            if (value == kRefused)
                EXPECT_NE(description_of<GenICam::InvalidArgumentException>([&] { v->FromString(text); }), "");
            else
                v->FromString(text);
            EXPECT_EQ(v->GetValue(), value);
        }
    }
}

}  // namespace
}  // namespace genapi_test
