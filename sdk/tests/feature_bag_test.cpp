// Feature bags: the text form, storing from and loading into a node map (selectors, limits, verify, the
// retry of region features), malformed texts refused with nothing changed, and files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "GCBase/exceptions.h"
#include "GenApi/GenApi.h"
#include "GenApi/NodeMapFactory.h"
#include "Tarvo/IZtFeatureBag.h"
#include "Tarvo/Tarvo_TL.h"

namespace {

using namespace GenApi;

// A small camera: read-only identity, streamable features of every kind (one of them selected), Width
// limited by a feature that follows it, a single-precision Gain, and features a bag leaves out.
const char* const kXml = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="BagCam" VendorName="Pelkora" SchemaMajorVersion="1" SchemaMinorVersion="1">
  <Category Name="Root"><pFeature>Width</pFeature></Category>
  <String Name="DeviceVendorName"><ImposedAccessMode>RO</ImposedAccessMode><Value>Pelkora</Value></String>
  <String Name="DeviceModelName"><ImposedAccessMode>RO</ImposedAccessMode><Value>BagCam</Value></String>
  <String Name="DeviceSerialNumber"><ImposedAccessMode>RO</ImposedAccessMode><Value>BAG-1</Value></String>
  <String Name="DeviceUserID"><Streamable>Yes</Streamable><Value>cam</Value><MaxLength>16</MaxLength></String>
  <Integer Name="Width"><Streamable>Yes</Streamable><Value>64</Value><Min>4</Min><pMax>WidthLimit</pMax></Integer>
  <Integer Name="WidthLimit"><Streamable>Yes</Streamable><Value>64</Value><Min>4</Min><Max>4096</Max></Integer>
  <Integer Name="Height"><Streamable>Yes</Streamable><Value>48</Value><Min>1</Min><Max>1000</Max></Integer>
  <Enumeration Name="PixelFormat"><Streamable>Yes</Streamable>
    <EnumEntry Name="Mono8"><Value>0</Value></EnumEntry><EnumEntry Name="Mono12"><Value>1</Value></EnumEntry>
    <pValue>PixelFormatReg</pValue></Enumeration>
  <IntReg Name="PixelFormatReg"><Address>0x10</Address><Length>4</Length><pPort>Device</pPort></IntReg>
  <Float Name="ExposureTime"><Streamable>Yes</Streamable><Value>1000.5</Value><Min>10</Min><Max>1000000</Max></Float>
  <Float Name="Gain"><Streamable>Yes</Streamable><Cachable>NoCache</Cachable><pValue>GainReg</pValue><Min>0</Min><Max>24</Max></Float>
  <FloatReg Name="GainReg"><Address>0x18</Address><Length>4</Length><pPort>Device</pPort><Cachable>NoCache</Cachable></FloatReg>
  <Boolean Name="ReverseX"><Streamable>Yes</Streamable><Value>false</Value></Boolean>
  <Enumeration Name="TriggerSelector"><Streamable>Yes</Streamable>
    <EnumEntry Name="FrameStart"><Value>48</Value></EnumEntry><EnumEntry Name="LineStart"><Value>49</Value></EnumEntry>
    <pValue>TriggerSelectorReg</pValue><pSelected>TriggerMode</pSelected></Enumeration>
  <IntReg Name="TriggerSelectorReg"><Address>0x20</Address><Length>4</Length><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
  <Enumeration Name="TriggerMode"><Streamable>Yes</Streamable>
    <EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="On"><Value>1</Value></EnumEntry>
    <pValue>TriggerModeReg</pValue></Enumeration>
  <IntReg Name="TriggerModeReg"><pAddress>TriggerSelectorReg</pAddress><Length>1</Length><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
  <Integer Name="NotStreamed"><Value>5</Value></Integer>
  <Integer Name="ReadOnlyStreamed"><Streamable>Yes</Streamable><ImposedAccessMode>RO</ImposedAccessMode><Value>6</Value></Integer>
  <Command Name="StreamedCommand"><Streamable>Yes</Streamable></Command>
  <Port Name="Device"/>
</RegisterDescription>
)";

// These deleters let unique_ptr free node maps with DestroyNodeMap and bags with Release, so a
// failed ASSERT or a thrown refusal still frees both.
struct DestroyMap {
    void operator()(INodeMap* m) const { DestroyNodeMap(m); }
};
using Map = std::unique_ptr<INodeMap, DestroyMap>;
struct ReleaseBag {
    void operator()(Tarvo::IZtFeatureBagReleasable* b) const { b->Release(); }
};
using Bag = std::unique_ptr<Tarvo::IZtFeatureBagReleasable, ReleaseBag>;

// Each test gets a fresh map with TriggerSelector at FrameStart (48); TriggerModeReg takes its
// address from TriggerSelectorReg, so each selector value has a TriggerMode of its own.
Map camera() {
    Map m(CreateNodeMap(kXml, std::strlen(kXml)));
    dynamic_cast<IEnumeration*>(m->GetNode("TriggerSelector"))->SetIntValue(48);
    return m;
}
Bag bag() { return Bag(Tarvo::CreateIZtFeatureBag()); }

// Casts a named node to the interface a test uses; dynamic_cast gives nullptr when the node has
// another interface.
template <class T>
T* node(const Map& m, const char* name) {
    return dynamic_cast<T*>(m->GetNode(name));
}

// Returns the description of the GenICam exception the call throws, or an empty string when it
// returns normally; other exception types pass on to the test.
std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    }
    return "";
}

// The header comes first, then the 13 stored entries in description order. TriggerSelector appears
// once for each of its values, each time followed by that value's TriggerMode, and once more to go
// back to FrameStart. NotStreamed, ReadOnlyStreamed, StreamedCommand and the read-only identity
// strings are left out; the identity only fills the Vendor line.
const std::string kDefaults = "# Pelkora feature bag 1\n"
                              "# Vendor=Pelkora Model=BagCam Serial=BAG-1\n"
                              "DeviceUserID\tcam\\tA\\nB\\\\\n"
                              "Width\t64\n"
                              "WidthLimit\t64\n"
                              "Height\t48\n"
                              "PixelFormat\tMono8\n"
                              "ExposureTime\t1000.5\n"
                              "Gain\t0\n"
                              "ReverseX\t0\n"
                              "TriggerSelector\tFrameStart\n"
                              "TriggerMode\tOff\n"
                              "TriggerSelector\tLineStart\n"
                              "TriggerMode\tOn\n"
                              "TriggerSelector\tFrameStart\n";

TEST(FeatureBag, StoresStreamableFeaturesInDescriptionOrder) {
    Map m = camera();
    // A tab, a newline and a backslash in one value, escaped in kDefaults as \t, \n and \\.
    node<IString>(m, "DeviceUserID")->SetValue("cam\tA\nB\\");
    // The test turns LineStart's TriggerMode On and then puts the selector back at FrameStart, so
    // the two TriggerMode entries differ and the bag must store both.
    node<IEnumeration>(m, "TriggerSelector")->SetIntValue(49);
    node<IEnumeration>(m, "TriggerMode")->SetIntValue(1);
    node<IEnumeration>(m, "TriggerSelector")->SetIntValue(48);
    Bag b = bag();
    EXPECT_EQ(b->StoreNodeMapToBag(m.get()), 13);
    EXPECT_EQ(b->SaveToString().str(), kDefaults);
    EXPECT_EQ(node<IEnumeration>(m, "TriggerSelector")->GetIntValue(), 48);  // the selector is put back
}

// Why: only the first <pSelected> of a selector was stored per selector value; the others were stored
// once, with whatever value the selector last showed.
TEST(FeatureBag, StoresEverySelectedFeaturePerSelectorValue) {
    // A and B both take their register address from Sel, so each value of Sel selects its own
    // pair, and both pSelected features must be stored under each Sel value.
    const char* const xml = R"(<RegisterDescription>
  <Integer Name="Sel"><Streamable>Yes</Streamable><Value>0</Value><Min>0</Min><Max>1</Max>
    <pSelected>A</pSelected><pSelected>B</pSelected></Integer>
  <Integer Name="A"><Streamable>Yes</Streamable><pValue>AReg</pValue></Integer>
  <IntReg Name="AReg"><pAddress>Sel</pAddress><Length>1</Length><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
  <Integer Name="B"><Streamable>Yes</Streamable><pValue>BReg</pValue></Integer>
  <IntReg Name="BReg"><Address>0x10</Address><pAddress>Sel</pAddress><Length>1</Length><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
  <Port Name="Device"/>
</RegisterDescription>)";
    Map m(CreateNodeMap(xml, std::strlen(xml)));
    // The test writes 7 and 9 under Sel 1 and leaves Sel 0 unwritten, so the expected text has
    // zeros under Sel 0, then 7 and 9 under Sel 1, then Sel back at 0.
    node<IInteger>(m, "Sel")->SetValue(1);
    node<IInteger>(m, "A")->SetValue(7);
    node<IInteger>(m, "B")->SetValue(9);
    node<IInteger>(m, "Sel")->SetValue(0);
    Bag b = bag();
    b->StoreNodeMapToBag(m.get());
    const std::string saved = b->SaveToString().str();
    EXPECT_NE(saved.find("Sel\t0\nA\t0\nB\t0\nSel\t1\nA\t7\nB\t9\nSel\t0\n"), std::string::npos) << saved;
}

// Why: storing moves a selector through its values; another user of the map must never see it moved.
TEST(FeatureBag, ThreadStoreNeverShowsAMovedSelector) {
    Map m = camera();
    std::atomic<bool> done{false};
    std::atomic<int> moved{0};
    // The reader spins on the selector while the main thread stores 200 times; each value it reads
    // other than FrameStart counts as a moved selector.
    std::thread reader([&] {
        auto* selector = node<IEnumeration>(m, "TriggerSelector");
        while (!done) moved += selector->GetIntValue() != 48;
    });
    Bag b = bag();
    for (int i = 0; i < 200; ++i) b->StoreNodeMapToBag(m.get());
    done = true;
    reader.join();
    EXPECT_EQ(moved, 0);
}

TEST(FeatureBag, RoundTripThroughAnotherCamera) {
    Map from = camera();
    // A value with non-ASCII bytes and a tab must survive saving, parsing and loading.
    node<IString>(from, "DeviceUserID")->SetValue("Kamera \xC3\xA4\t1");
    node<IInteger>(from, "WidthLimit")->SetValue(200);
    // Width 100 is above the other camera's WidthLimit of 64, and WidthLimit comes after Width in
    // the description, so the load succeeds only if Width is tried again after the others.
    node<IInteger>(from, "Width")->SetValue(100);  // above the other camera's WidthLimit until it is loaded
    // Whatever double this sum rounds to must load back bit for bit, so the saved text has to
    // carry every bit.
    node<IFloat>(from, "ExposureTime")->SetValue(1000.1 + 0.2);
    node<IFloat>(from, "Gain")->SetValue(1.5);
    node<IBoolean>(from, "ReverseX")->SetValue(true);
    node<IEnumeration>(from, "PixelFormat")->SetIntValue(1);
    // The selector ends at LineStart, so the load must leave it at 49 even though it also visits
    // FrameStart.
    node<IEnumeration>(from, "TriggerSelector")->SetIntValue(49);
    node<IEnumeration>(from, "TriggerMode")->SetIntValue(1);
    Bag b = bag();
    b->StoreNodeMapToBag(from.get());
    Bag parsed = bag();
    // The text goes through a second bag, so the load works from a parsed bag rather than from the
    // stored one.
    parsed->StoreStringToBag(b->SaveToString());
    Map to = camera();
    parsed->Load(to.get(), true, nullptr);
    Bag again = bag();
    again->StoreNodeMapToBag(to.get());
    EXPECT_EQ(again->SaveToString().str(), b->SaveToString().str());
    EXPECT_EQ(node<IFloat>(to, "ExposureTime")->GetValue(), 1000.1 + 0.2);  // every bit of a double
    EXPECT_EQ(node<IEnumeration>(to, "TriggerSelector")->GetIntValue(), 49);
}

TEST(FeatureBag, LimitsTheNumberOfEntries) {
    Map m = camera();
    Bag b = bag();
    // A limit of 3 keeps the first three entries in description order, and 0 stores none; the
    // accepted range starts at -1.
    EXPECT_EQ(b->StoreNodeMapToBag(m.get(), 3), 3);
    EXPECT_EQ(b->SaveToString().str(), "# Pelkora feature bag 1\n# Vendor=Pelkora Model=BagCam Serial=BAG-1\n"
                                       "DeviceUserID\tcam\nWidth\t64\nWidthLimit\t64\n");
    EXPECT_EQ(b->StoreNodeMapToBag(m.get(), 0), 0);
    EXPECT_EQ(refusal([&] { b->StoreNodeMapToBag(m.get(), -2); }),
              "IZtFeatureBag::StoreNodeMapToBag: -2 out of range [-1, 2147483647] [ErrInvalidParameter -1009]");
    EXPECT_EQ(refusal([&] { b->StoreNodeMapToBag(nullptr); }),
              "IZtFeatureBag::StoreNodeMapToBag: null node map [ErrInvalidParameter -1009]");
    EXPECT_EQ(refusal([&] { b->Load(nullptr, true, nullptr); }),
              "IZtFeatureBag::Load: null node map [ErrInvalidParameter -1009]");
}

TEST(FeatureBag, ReadsEveryAcceptedTextForm) {
    Bag b = bag();
    // The input has leading bytes before the first comment, CRLF endings, a blank line, comments,
    // escapes and an empty value. Saving drops the leading bytes, the CRs and every comment except
    // the Vendor line, keeps the escapes as written and puts its own header line first.
    b->StoreStringToBag(
        "\xEF\xBB\xBF# a comment\r\n\r\n# Vendor=X\nWidth\t8\r\nDeviceUserID\t\\\\\\t\xE2\x82\xAC\nHeight\t\n");
    EXPECT_EQ(b->SaveToString().str(),
              "# Pelkora feature bag 1\n# Vendor=X\nWidth\t8\nDeviceUserID\t\\\\\\t\xE2\x82\xAC\nHeight\t\n");
}

TEST(FeatureBag, MalformedTextIsRefusedAndChangesNothing) {
    // Each text is paired with the message for its first fault; lines count from 1, and a comment
    // line counts as a line too.
    const std::pair<std::string, std::string> cases[] = {
        {"Width\t8\nHeight 8\n", "line 2: no tab between feature name and value"},
        {"Width\t8\n\t8\n", "line 2: '' is not a feature name"},
        {"Wid th\t8\n", "line 1: 'Wid th' is not a feature name"},
        {"9Width\t8\n", "line 1: '9Width' is not a feature name"},
        {"DeviceUserID\ta\\xb\n", "line 1: '\\x' needs two hex digits"},
        {"DeviceUserID\ta\\qb\n", "line 1: unknown escape '\\q'"},
        {"DeviceUserID\tab\\", "line 1: a lone backslash at the end"},
        {"DeviceUserID\ta\tb\n", "line 1: a second tab (write a tab in a value as \\t)"},
        {"# ok\nDeviceUserID\t\xC3\x28\n", "line 2: not UTF-8 text"},
        {"DeviceUserID\t\xED\xA0\x80\n", "line 1: not UTF-8 text"},
        {std::string("Width\t8\0\n", 9), "line 1: a NUL byte"},
    };
    Bag b = bag();
    // The bag holds Width 16 before the cases run; after each refused text it must still save
    // exactly as before.
    b->StoreStringToBag("Width\t16\n");
    const std::string before = b->SaveToString().str();
    for (const auto& [text, what] : cases) {
        EXPECT_EQ(refusal([&] { b->StoreStringToBag(GenICam::gcstring(text)); }),
                  "IZtFeatureBag::StoreStringToBag: " + what + " [ErrInvalidParameter -1009]")
            << text;
        EXPECT_EQ(b->SaveToString().str(), before);
    }
}

// Why: a value the parser would alter (a CR at the end) or refuse (a byte that is not UTF-8) was saved raw,
// so a saved bag did not load back; every stored bag must save to a text that parses to the same bag.
TEST(FeatureBag, EveryStoredBagSavesToATextThatParsesBack) {
    Map m = camera();
    // The value holds a byte that is not UTF-8, a CR, the control byte 0x01 and a backslash.
    // Saving escapes the first two as \xFF and \r, keeps 0x01 raw and doubles the backslash.
    const std::string odd = "a\xFF\r\x01\\x";
    node<IString>(m, "DeviceUserID")->SetValue(GenICam::gcstring(odd));
    Bag b = bag();
    b->StoreNodeMapToBag(m.get());
    const std::string text = b->SaveToString().str();
    EXPECT_NE(text.find("DeviceUserID\ta\\xFF\\r\x01\\\\x\n"), std::string::npos) << text;
    Bag again = bag();
    again->StoreStringToBag(GenICam::gcstring(text));
    EXPECT_EQ(again->SaveToString().str(), text);
    Map other = camera();
    again->Load(other.get(), true, nullptr);
    // Loading the parsed text writes the original bytes back into the feature.
    EXPECT_EQ(node<IString>(other, "DeviceUserID")->GetValue().str(), odd);
    // A text that parses is a fixed point after one save: the CR kept in the value stays.
    again->StoreStringToBag("Width\t0\r\r\n");
    const std::string once = again->SaveToString().str();
    EXPECT_EQ(once, "# Pelkora feature bag 1\nWidth\t0\\r\n");
    again->StoreStringToBag(GenICam::gcstring(once));
    EXPECT_EQ(again->SaveToString().str(), once);
    // No more text than a file may hold.
    EXPECT_EQ(refusal([&] { again->StoreStringToBag(GenICam::gcstring(std::string((16u << 20) + 1, '#'))); }),
              "IZtFeatureBag::StoreStringToBag: text of 16777217 bytes, more than a file may hold (16 MiB) "
              "[ErrInvalidParameter -1009]");
}

TEST(FeatureBag, VerifyReportsAValueThatDidNotTake) {
    Bag b = bag();
    // 0.1 reads back as 0.10000000149011612 in single precision, so verification fails at Gain,
    // after Height and before Width.
    b->StoreStringToBag("Height\t20\nGain\t0.1\nWidth\t8\n");  // Gain is stored in single precision
    Map m = camera();
    EXPECT_EQ(refusal([&] { b->Load(m.get(), true, nullptr); }),
              "IZtFeatureBag::Load: Gain: wrote '0.1' but reads '0.10000000149011612' [ErrError -1001]");
    // Width comes after Gain in the text, so it is never written once verification throws.
    EXPECT_EQ(node<IInteger>(m, "Width")->GetValue(), 64);  // the load stopped there
    Map n = camera();
    // Without verification the same bag loads through to the end and sets Width to 8.
    b->Load(n.get(), false, nullptr);
    EXPECT_EQ(node<IInteger>(n, "Width")->GetValue(), 8);
}

TEST(FeatureBag, LoadFailuresThrowOrAreCollected) {
    Bag b = bag();
    // Of the nine entries, eight fail for different reasons, and the last one, Height 30,
    // succeeds.
    b->StoreStringToBag("Nonexistent\t1\nDeviceVendorName\tX\nHeight\tabc\nWidth\t5000\nReverseX\t2\n"
                        "PixelFormat\tMono16\nExposureTime\tnan\nStreamedCommand\t1\nHeight\t30\n");
    const std::string first = "IZtFeatureBag::Load: Nonexistent: no such feature [ErrInvalidParameter -1009]";
    Map m = camera();
    // Without an error list the load throws on the first failure.
    EXPECT_EQ(refusal([&] { b->Load(m.get(), true, nullptr); }), first);
    GenICam::gcstring_vector errors;
    // With a list, each failure is collected and the load goes on; the map from the throwing load
    // is used again.
    b->Load(m.get(), true, &errors);
    ASSERT_EQ(errors.size(), 8u);
    EXPECT_EQ(errors[0].str(), "Nonexistent: no such feature [ErrInvalidParameter -1009]");
    EXPECT_EQ(errors[1].str(), "DeviceVendorName: not writable [ErrAccessDenied -1005]");
    EXPECT_EQ(errors[2].str(), "Height: 'abc' is not a decimal integer [ErrInvalidParameter -1009]");
    EXPECT_EQ(errors[3].str(), "ReverseX: '2' is not 0 or 1 [ErrInvalidParameter -1009]");
    EXPECT_EQ(errors[4].str(), "PixelFormat: 'Mono16' is not one of its entries [ErrInvalidParameter -1009]");
    EXPECT_EQ(errors[5].str(), "ExposureTime: 'nan' is not a finite number [ErrInvalidParameter -1009]");
    EXPECT_EQ(errors[6].str(), "StreamedCommand: not a value feature [ErrInvalidParameter -1009]");
    // Width 5000 fails once in order and again when it is tried after the others, so its one
    // collected error comes last, after StreamedCommand.
    EXPECT_EQ(errors[7].str().substr(0, 7), "Width: ");      // refused twice: once more after the others
    // Height ends at 30 from the last entry, even though the earlier 'abc' was refused.
    EXPECT_EQ(node<IInteger>(m, "Height")->GetValue(), 30);  // the good entries are set
}

// The node's own refusal already names the feature: the bag adds no second name in front of it.
TEST(FeatureBag, AnOutOfRangeValueNamesTheFeatureOnce) {
    Bag b = bag();
    b->StoreStringToBag("Width\t5000\n");
    Map m = camera();
    EXPECT_EQ(refusal([&] { b->Load(m.get(), true, nullptr); }),
              "IZtFeatureBag::Load: Width: value 5000 is greater than the maximum 64 [ErrInvalidParameter -1009]");
    GenICam::gcstring_vector errors;
    b->Load(m.get(), true, &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].str(), "Width: value 5000 is greater than the maximum 64");
}

TEST(FeatureBag, FilesRoundTripThroughATemporaryFile) {
    // A directory named after the process id keeps concurrent runs apart; the test removes it at
    // the end.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("feature_bag_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "cam.txt").string();
    Map m = camera();
    Bag b = bag();
    b->StoreNodeMapToBag(m.get());
    b->SaveToFile(file.c_str());
    Bag read = bag();
    read->StoreFileToBag(file.c_str());
    EXPECT_EQ(read->SaveToString().str(), b->SaveToString().str());
    // After the save only cam.txt is in the directory, so no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary file left
    {
        // The ofstream closes at the end of this block, before the file is read.
        std::ofstream big(dir / "big.txt");
        big << std::string((16u << 20) + 1, '#');
    }
    const std::string big = (dir / "big.txt").string();
    // A file over 16 MiB, a missing file and a path in a missing directory are all refused as I/O
    // errors; a NUL in a file name is refused as an invalid parameter.
    EXPECT_NE(refusal([&] { read->StoreFileToBag(big.c_str()); }).find("[ErrIO -1010]"), std::string::npos);
    const std::string missing = (dir / "missing.txt").string();
    EXPECT_NE(refusal([&] { read->StoreFileToBag(missing.c_str()); }).find("[ErrIO -1010]"), std::string::npos);
    const std::string nowhere = (dir / "no" / "such.txt").string();
    EXPECT_NE(refusal([&] { b->SaveToFile(nowhere.c_str()); }).find("[ErrIO -1010]"), std::string::npos);
    EXPECT_EQ(refusal([&] { b->SaveToFile(GenICam::gcstring(std::string("a\0b", 3))); }),
              "IZtFeatureBag::SaveToFile: file name holds a NUL byte [ErrInvalidParameter -1009]");
    // After every refusal, read still holds the bag it loaded from cam.txt.
    EXPECT_EQ(read->SaveToString().str(), b->SaveToString().str());  // refused reads change nothing
    std::filesystem::remove_all(dir);
}

}  // namespace
