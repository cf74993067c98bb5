// Filter objects: the support table, settings and their refusals, node maps, copying settings, and images
// left unchanged by a failing call.
#include <atomic>
#include <cstring>
#include <thread>

#include "GenApi/GenApi.h"
#include "Tarvo/TestSupport.h"
#include "Tarvo/Tarvo_IP.h"
#include "common/operation.h"
#include "ip_filter_test_util.h"

using namespace filter_test;
using GenICam::InvalidArgumentException;
using GenICam::LogicalErrorException;
using ip::Layout;

namespace {

constexpr int kFilterTypes = int(EZtFilterType_t::Count);

}  // namespace

// Checks, for every filter type, that the type's info object and the filter itself agree on each
// known pixel format. A format the info reports as supported must go through Filter on a fresh 4 x
// 2 image. A format it does not support must be refused with exactly the "not supported" text.
// Each type must support at least one format.
TEST(IpFilterObjects, SupportTableAgreesWithFilter) {
    for (int t = 0; t < kFilterTypes; ++t) {
        Filter<Tarvo::IZtFilter> filter{EZtFilterType_t(t)};
        const Tarvo::IZtFilterInfo* info = filter.object->GetIZtFilterInfo();
        // Pointer equality: the info reached through the filter instance and through the free
        // function are the same object, not two equal copies.
        ASSERT_EQ(info, Tarvo::GetIZtFilterInfo(EZtFilterType_t(t)));  // one static object per type
        EXPECT_EQ(info->GetFilterType(), EZtFilterType_t(t));
        size_t supported = 0;
        for (const pelkora_sdk::pixel::Format& f : pelkora_sdk::pixel::all_formats()) {
            const bool says = info->IsSupported(EZtPixelFormatNamingConvention_t(f.value));
            Image image;
            // Some known formats cannot be made into an image at all; CreateBuffer throws for
            // those, and the loop moves on after checking the table.
            try {
                image.buffer->CreateBuffer(4, 2, EZtPixelFormatNamingConvention_t(f.value),
                                           Tarvo::EZtMemoryInitialization_t::FilledWith0);
            } catch (const GenICam::GenericException&) {
                EXPECT_FALSE(says) << f.name;  // no image can be made: nothing a filter could take
                continue;
            }
            // `refused` becomes true only when the description is exactly the not-supported text.
            // Any other InvalidArgumentException fails the EXPECT_TRUE and leaves `refused` false.
            // Any other exception type leaves the test body.
            bool refused = false;
            Filter<Tarvo::IZtFilter> fresh{EZtFilterType_t(t)};  // no frames of another format gathered yet
            try {
                fresh.object->Filter(image.get());
            } catch (const InvalidArgumentException& e) {
                refused = std::string(e.GetDescription()) ==
                          "IZtFilter::Filter: pixel format " + std::string(f.name) + " not supported";
                EXPECT_TRUE(refused) << e.GetDescription() << " / " << f.name;
            }
            // Checks both directions at once: a supported format must not be refused, and an
            // unsupported one must be.
            EXPECT_EQ(says, !refused) << info->GetFilterName().c_str() << " " << f.name;
            // The bool adds 0 or 1, so `supported` counts the formats the table accepts for this
            // type.
            supported += says;
        }
        EXPECT_GT(supported, 0u);
    }
    // A value outside every format in the table is unsupported, so IsSupported needs no range
    // check by its callers.
    EXPECT_FALSE(Tarvo::GetIZtFilterInfo(EZtFilterType_t::GammaCorrection)
                     ->IsSupported(EZtPixelFormatNamingConvention_t(0xFFFFFFFFu)));
    EXPECT_EQ(Tarvo::GetIZtFilterInfo(EZtFilterType_t::DefectivePixelDetection)->GetFilterName().str(),
              "DefectivePixelDetection");
}

// Why: failures and test faults name operations through these macros; the texts must stay those that
// messages and armed faults have always used.
TEST(IpFilterObjects, OperationMacrosSpellTheNamesInUse) {
    // Each pair holds a macro's result and the text it must equal. PELKORA_METHOD gives only the
    // method name, while PELKORA_OP and PELKORA_FN_IN join two names with "::".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {PELKORA_FN(CreateIZtFilter), "CreateIZtFilter"},
        {PELKORA_FN_IN(Tarvo_IP, CreateIZtGraphDataBufferList), "Tarvo_IP::CreateIZtGraphDataBufferList"},
        {PELKORA_IFACE(IZtGammaCorrectionFilter), "IZtGammaCorrectionFilter"},
        {PELKORA_METHOD(IZtFilter, CopySettings), "CopySettings"},
        {PELKORA_OP(IZtSNMeasurementFilter, SetOffsetX), "IZtSNMeasurementFilter::SetOffsetX"},
    };
    // Structured binding over the pairs; the comparison works because both sides convert to
    // string_view.
    for (const auto& [made, text] : cases) EXPECT_EQ(made, text);
}

// The factories check the enum value before doing anything. Each message names the operation, the
// value and the inclusive range, so 12 is refused against [0, 11].
TEST(IpFilterObjects, FactoriesRefuseNonMembers) {
    expect_throw<InvalidArgumentException>([] { Tarvo::CreateIZtFilter(EZtFilterType_t(12)); },
                                           "Tarvo_IP::CreateIZtFilter: 12 out of range [0, 11]");
    expect_throw<InvalidArgumentException>([] { Tarvo::GetIZtFilterInfo(EZtFilterType_t(-1)); },
                                           "Tarvo_IP::GetIZtFilterInfo: -1 out of range [0, 11]");
    // The buffer-list factory accepts only 0, so its range is [0, 0].
    expect_throw<InvalidArgumentException>([] { Tarvo::CreateIZtGraphDataBufferList(1); },
                                           "Tarvo_IP::CreateIZtGraphDataBufferList: 1 out of range [0, 0]");
    // The one accepted value gives an empty list. It is released by hand because it is not held in
    // a Filter wrapper.
    auto* list = Tarvo::CreateIZtGraphDataBufferList(0);
    EXPECT_EQ(list->GetCount(), 0u);
    list->Release();
}

// Each test control arms a fault for the next call of the named factory only. ReturnNextNull makes
// the call yield null, ReturnNextOtherKind makes it yield an object of another interface, and
// FailNextWithGenICam makes it throw with the given description.
TEST(IpFilterObjects, FactoriesFollowTheTestControls) {
    namespace ts = Tarvo::testing;
    ts::ReturnNextNull("CreateIZtFilter");
    EXPECT_EQ(Tarvo::CreateIZtFilter(EZtFilterType_t::SNMeasurement), nullptr);
    ts::ReturnNextOtherKind("CreateIZtFilter");
    // The object still has to be released, so it is kept even though it is not the requested
    // interface.
    Tarvo::IZtFilterReleasable* other = Tarvo::CreateIZtFilter(EZtFilterType_t::SNMeasurement);
    EXPECT_EQ(dynamic_cast<Tarvo::IZtSNMeasurementFilter*>(other), nullptr);  // what the binding's cast must catch
    other->Release();
    ts::ReturnNextNull("GetIZtFilterInfo");
    EXPECT_EQ(Tarvo::GetIZtFilterInfo(EZtFilterType_t::GraphData), nullptr);
    ts::FailNextWithGenICam("CreateIZtGraphDataBufferList", "injected");
    expect_throw<GenICam::GenericException>([] { Tarvo::CreateIZtGraphDataBufferList(0); }, "injected");
    Filter<Tarvo::IZtFilter> after{EZtFilterType_t::SNMeasurement};  // each control fires once
    EXPECT_NE(dynamic_cast<Tarvo::IZtSNMeasurementFilter*>(after.object), nullptr);
    // Disarms any control left over, so none can fire in a later test.
    ts::ClearFaults();
}

// Every typed setter, and each getter that takes a selector, refuses an out-of-range argument with
// an InvalidArgumentException. The message names the interface, the method, the value and the
// range. A round bracket marks an excluded bound: gamma's (0, 10] refuses 0 itself and also 10.5.
TEST(IpFilterObjects, SettersRefuseNamingTheValue) {
    struct Case {
        EZtFilterType_t type;
        std::function<void(Tarvo::IZtFilter*)> call;
        std::string message;
    };
    using namespace Tarvo;
    // Builds a caster from a typed null pointer. The pointer serves only to carry its type through
    // decltype, and the returned lambda dynamic_casts an IZtFilter* to that interface.
    auto as = [](auto* typed_null) {
        return [](IZtFilter* f) { return dynamic_cast<std::remove_pointer_t<decltype(typed_null)>*>(f); };
    };
    // One caster per interface, so each case below reads as a single call on the right interface.
    auto gamma = as((IZtGammaCorrectionFilter*)nullptr);
    auto colour = as((IZtColorTransformationFilter*)nullptr);
    auto edge = as((IZtEdgeEnhancementFilter*)nullptr);
    auto balance = as((IZtBalanceRatioFilter*)nullptr);
    auto noise = as((IZtNoiseReductionFilter*)nullptr);
    auto flat = as((IZtFlatFieldCorrectionFilter*)nullptr);
    auto chroma = as((IZtChromaSuppressionFilter*)nullptr);
    auto sn = as((IZtSNMeasurementFilter*)nullptr);
    auto graph = as((IZtGraphDataFilter*)nullptr);
    auto defect = as((IZtDefectivePixelDetectionFilter*)nullptr);
    auto level = as((IZtLevelAdjustmentFilter*)nullptr);
    // The cases go out of range in both directions, for plain values and for selectors. The
    // balance-ratio value 1.100000023841858 + 15 is printed with all its digits,
    // 16.100000023841858, so the message shows the exact value that was refused.
    const Case cases[] = {
        {EZtFilterType_t::GammaCorrection, [&](IZtFilter* f) { gamma(f)->SetGammaValue(0); },
         "IZtGammaCorrectionFilter::SetGammaValue: 0 out of range (0, 10]"},
        {EZtFilterType_t::GammaCorrection, [&](IZtFilter* f) { gamma(f)->SetGammaValue(10.5); },
         "IZtGammaCorrectionFilter::SetGammaValue: 10.5 out of range (0, 10]"},
        {EZtFilterType_t::ColorTransformation,
         [&](IZtFilter* f) {
             // Gain_11 is a valid selector, so only the value 16.5, above 16, is wrong here.
             colour(f)->SetColorTransformationValue(EZtColorTransformationValueSelector_t::Gain_11, 16.5);
         },
         "IZtColorTransformationFilter::SetColorTransformationValue: 16.5 out of range [-16, 16]"},
        {EZtFilterType_t::ColorTransformation,
         [&](IZtFilter* f) { colour(f)->SetColorTransformationValue(EZtColorTransformationValueSelector_t(12), 0); },
         "IZtColorTransformationFilter::SetColorTransformationValue: 12 out of range [0, 11]"},
        {EZtFilterType_t::ColorTransformation, [&](IZtFilter* f) { colour(f)->SetHueCorrection(-181); },
         "IZtColorTransformationFilter::SetHueCorrection: -181 out of range [-180, 180]"},
        {EZtFilterType_t::EdgeEnhancement, [&](IZtFilter* f) { edge(f)->SetThreshold(65536); },
         "IZtEdgeEnhancementFilter::SetThreshold: 65536 out of range [0, 65535]"},
        {EZtFilterType_t::BalanceRatio,
         [&](IZtFilter* f) { balance(f)->SetBalanceRatio(EZtBalanceRatioSelector_t::Red, 1.100000023841858 + 15); },
         "IZtBalanceRatioFilter::SetBalanceRatio: 16.100000023841858 out of range [0, 16]"},
        {EZtFilterType_t::BalanceRatio,
         [&](IZtFilter* f) { balance(f)->SetOffsetLevelAfterGain(EZtBalanceRatioSelector_t::Y, -65536); },
         "IZtBalanceRatioFilter::SetOffsetLevelAfterGain: -65536 out of range [-65535, 65535]"},
        {EZtFilterType_t::BalanceRatio,
         [&](IZtFilter* f) { balance(f)->SetBalanceWhiteAuto(EZtBalanceWhiteAuto_t(3)); },
         "IZtBalanceRatioFilter::SetBalanceWhiteAuto: 3 out of range [0, 2]"},
        {EZtFilterType_t::NoiseReduction,
         [&](IZtFilter* f) { noise(f)->SetNoiseReductionMode(EZtNoiseReductionMode_t(-7)); },
         "IZtNoiseReductionFilter::SetNoiseReductionMode: -7 out of range [0, 2]"},
        {EZtFilterType_t::FlatFieldCorrection, [&](IZtFilter* f) { flat(f)->SetCalibrationTargetValue(70000); },
         "IZtFlatFieldCorrectionFilter::SetCalibrationTargetValue: 70000 out of range [0, 65535]"},
        {EZtFilterType_t::ChromaSuppression,
         [&](IZtFilter* f) {
             // The selector is valid; the threshold 300 exceeds the 8-bit range [0, 255] this
             // setter allows for any image.
             chroma(f)->SetThresholdValue(EZtChromaSuppressionPartSelector_t::HighLuminancePart, 300);
         },
         "IZtChromaSuppressionFilter::SetThresholdValue: 300 out of range [0, 255]"},
        {EZtFilterType_t::SNMeasurement, [&](IZtFilter* f) { sn(f)->SetFrameCount(0); },
         "IZtSNMeasurementFilter::SetFrameCount: 0 out of range [1, 1000000]"},
        {EZtFilterType_t::SNMeasurement, [&](IZtFilter* f) { sn(f)->SetWidth(65536); },
         "IZtSNMeasurementFilter::SetWidth: 65536 out of range [0, 65535]"},
        {EZtFilterType_t::GraphData, [&](IZtFilter* f) { graph(f)->SetGraphDataType(EZtGraphDataType_t::Unknown); },
         "IZtGraphDataFilter::SetGraphDataType: 0 out of range [1, 3]"},
        {EZtFilterType_t::GraphData, [&](IZtFilter* f) { graph(f)->SetROIMode(EZtROIMode_t::Count); },
         "IZtGraphDataFilter::SetROIMode: 3 out of range [0, 2]"},
        {EZtFilterType_t::DefectivePixelDetection,
         [&](IZtFilter* f) { defect(f)->SetThreshold(EZtDefectivePixelDetectionThresholdTarget_t::Blue, 1.5); },
         "IZtDefectivePixelDetectionFilter::SetThreshold: 1.5 out of range [0, 1]"},
        {EZtFilterType_t::DefectivePixelDetection, [&](IZtFilter* f) { defect(f)->SetPeripheralAreaSize(65); },
         "IZtDefectivePixelDetectionFilter::SetPeripheralAreaSize: 65 out of range [1, 64]"},
        {EZtFilterType_t::LevelAdjustment,
         [&](IZtFilter* f) { level(f)->SetLevelAdjustmentMode(EZtLevelAdjustmentMode_t(4)); },
         "IZtLevelAdjustmentFilter::SetLevelAdjustmentMode: 4 out of range [0, 3]"},
        // Getters at a selector share one check with the setters; each names its own getter.
        {EZtFilterType_t::BalanceRatio,
         [&](IZtFilter* f) { static_cast<void>(balance(f)->GetBalanceRatio(EZtBalanceRatioSelector_t(6))); },
         "IZtBalanceRatioFilter::GetBalanceRatio: 6 out of range [0, 5]"},
        {EZtFilterType_t::ChromaSuppression,
         [&](IZtFilter* f) {
             // Selector 2 lies just past [0, 1], and the refusal names GetSuppressionValue rather
             // than a setter.
             static_cast<void>(chroma(f)->GetSuppressionValue(EZtChromaSuppressionPartSelector_t(2)));
         },
         "IZtChromaSuppressionFilter::GetSuppressionValue: 2 out of range [0, 1]"},
        {EZtFilterType_t::DefectivePixelDetection,
         [&](IZtFilter* f) {
             static_cast<void>(defect(f)->GetThreshold(EZtDefectivePixelDetectionThresholdTarget_t(5)));
         },
         "IZtDefectivePixelDetectionFilter::GetThreshold: 5 out of range [0, 4]"},
    };
    // Each case gets a new filter, so no refusal depends on what an earlier case set.
    for (const Case& c : cases) {
        Filter<IZtFilter> f{c.type};
        expect_throw<InvalidArgumentException>([&] { c.call(f.object); }, c.message);
    }
}

// A feature written through the node map is seen by the typed getters, and a typed write is seen
// by the node. Both sides share one store.
TEST(IpFilterObjects, NodeMapFeaturesAreTheTypedSettings) {
    Filter<Tarvo::IZtBalanceRatioFilter> balance{EZtFilterType_t::BalanceRatio};
    GenApi::INodeMap* map = balance->GetINodeMap();
    // GenApi's CPointer is empty when the node is missing or has another interface type; the
    // ASSERT below stops the test before any dereference.
    GenApi::CPointer<GenApi::IEnumeration> selector = map->GetNode("BalanceRatioSelector");
    GenApi::CPointer<GenApi::IFloat> ratio = map->GetNode("BalanceRatio");
    GenApi::CPointer<GenApi::IInteger> before = map->GetNode("OffsetLevelBeforeGain");
    ASSERT_TRUE(selector && ratio && before);
    // The selector picks Blue. The next two writes apply only to Blue, which is why Red's ratio
    // still reads its default of 1.0.
    selector->FromString("Blue");
    ratio->SetValue(1.100000023841858);  // a value rounded to single precision reads back bit for bit
    before->SetValue(-12);
    EXPECT_EQ(balance->GetBalanceRatio(Tarvo::EZtBalanceRatioSelector_t::Blue), 1.100000023841858);
    EXPECT_EQ(balance->GetOffsetLevelBeforeGain(Tarvo::EZtBalanceRatioSelector_t::Blue), -12);
    EXPECT_EQ(balance->GetBalanceRatio(Tarvo::EZtBalanceRatioSelector_t::Red), 1.0);
    balance->SetBalanceRatio(Tarvo::EZtBalanceRatioSelector_t::Blue, 3.5);
    EXPECT_EQ(ratio->GetValue(), 3.5);  // no cache between the typed side and the node

    Filter<Tarvo::IZtGammaCorrectionFilter> gamma{EZtFilterType_t::GammaCorrection};
    GenApi::CPointer<GenApi::IFloat> value = gamma->GetINodeMap()->GetNode("GammaValue");
    ASSERT_TRUE(value);
    // Gamma starts at 1.0 on a new filter.
    EXPECT_EQ(value->GetValue(), 1.0);
    // The node rejects 0 the same way the typed setter does, with an InvalidArgumentException.
    expect_throw<InvalidArgumentException>([&] { value->SetValue(0); }, "");  // the typed setter's refusal
    // The refused write leaves the stored gamma at its previous value.
    EXPECT_EQ(gamma->GetGammaValue(), 1.0);

    // Every filter has a node map with the features its settings table names.
    const std::pair<EZtFilterType_t, const char*> features[] = {
        {EZtFilterType_t::ColorTransformation, "ColorTransformationValue"},
        {EZtFilterType_t::EdgeEnhancement, "Threshold"},
        {EZtFilterType_t::NoiseReduction, "CalibrationEnable"},
        {EZtFilterType_t::FlatFieldCorrection, "CalibrationTargetValue"},
        {EZtFilterType_t::ChromaSuppression, "SuppressionValue"},
        {EZtFilterType_t::SNMeasurement, "FrameCount"},
        {EZtFilterType_t::GraphData, "GraphDataType"},
        {EZtFilterType_t::ImageAveraging, "FrameCount"},
        {EZtFilterType_t::DefectivePixelDetection, "PeripheralAreaSize"},
        {EZtFilterType_t::LevelAdjustment, "LevelAdjustmentCorrectionPointsInterpolationMode"},
    };
    // A new filter of each listed type must expose the named feature; the name is streamed so a
    // failure shows which feature is missing.
    for (auto [type, name] : features) {
        Filter<Tarvo::IZtFilter> f{type};
        EXPECT_NE(f.object->GetINodeMap()->GetNode(name), nullptr) << name;
    }
}

// CopySettings works only between filters of the same type, and it refuses a null source.
TEST(IpFilterObjects, CopySettingsOnlyBetweenFiltersOfOneType) {
    Filter<Tarvo::IZtChromaSuppressionFilter> a{EZtFilterType_t::ChromaSuppression},
        b{EZtFilterType_t::ChromaSuppression};
    a->SetSuppressionValue(Tarvo::EZtChromaSuppressionPartSelector_t::HighLuminancePart, 77);
    // b takes a's settings, including the high-luminance suppression value 77.
    b->CopySettings(a.object);
    EXPECT_EQ(b->GetSuppressionValue(Tarvo::EZtChromaSuppressionPartSelector_t::HighLuminancePart), 77u);
    Filter<Tarvo::IZtFilter> gamma{EZtFilterType_t::GammaCorrection};
    // The message names the source type first and the destination type second.
    expect_throw<InvalidArgumentException>(
        [&] { b->CopySettings(gamma.object); },
        "IZtFilter::CopySettings: cannot copy the settings of GammaCorrection into ChromaSuppression");
    expect_throw<InvalidArgumentException>([&] { b->CopySettings(nullptr); },
                                           "IZtFilter::CopySettings: source is null");
}

// Each case leaves the filter with settings its setters accepted, but that do not fit the image,
// or with an image format the filter does not take. Filter must then throw before it writes
// anything. For example, SetThreshold accepts 300 (range [0, 65535]), but an 8-bit image allows
// only [0, 255].
TEST(IpFilterObjects, FailingFilterLeavesTheImageUnchanged) {
    struct Case {
        const char* name;
        EZtFilterType_t type;
        const char* format;
        std::function<void(Tarvo::IZtFilter*)> setup;
        std::string message;
    };
    using namespace Tarvo;
    const Case cases[] = {
        {"threshold beyond 8 bits", EZtFilterType_t::EdgeEnhancement, "Mono8",
         [](IZtFilter* f) { dynamic_cast<IZtEdgeEnhancementFilter*>(f)->SetThreshold(300); },
         "IZtFilter::Filter: threshold 300 out of range [0, 255] for 8-bit samples"},
        {"target beyond 10 bits", EZtFilterType_t::FlatFieldCorrection, "Mono10",
         [](IZtFilter* f) {
             // In Multiplication mode the target is checked against the sample depth: 1024 is one
             // more than the 10-bit maximum of 1023.
             auto* ff = dynamic_cast<IZtFlatFieldCorrectionFilter*>(f);
             ff->SetFlatFieldCorrectionMode(EZtFlatFieldCorrectionMode_t::Multiplication);
             ff->SetCalibrationTargetValue(1024);
         },
         "IZtFilter::Filter: target 1024 out of range [0, 1023] for 10-bit samples"},
        {"no dark frame", EZtFilterType_t::NoiseReduction, "BayerRG8",
         [](IZtFilter* f) {
             // This mode needs a calibration frame, and this new filter has collected none.
             dynamic_cast<IZtNoiseReductionFilter*>(f)->SetNoiseReductionMode(
                 EZtNoiseReductionMode_t::SubtractingLightShieldingImage);
         },
         "IZtFilter::Filter: no calibration frame"},
        {"offset beyond 8 bits", EZtFilterType_t::BalanceRatio, "RGB8",
         [](IZtFilter* f) {
             // The setter accepts 256, but 8-bit samples limit the offset to [-255, 255].
             dynamic_cast<IZtBalanceRatioFilter*>(f)->SetOffsetLevelBeforeGain(EZtBalanceRatioSelector_t::Green, 256);
         },
         "IZtFilter::Filter: offset before gain 256 out of range [-255, 255] for 8-bit samples"},
        {"region outside", EZtFilterType_t::GraphData, "Mono8",
         [](IZtFilter* f) {
             // A 4-wide region at x = 5 reaches x = 9, past the 8-pixel width.
             auto* g = dynamic_cast<IZtGraphDataFilter*>(f);
             g->SetROIMode(EZtROIMode_t::Manual);
             g->SetOffsetX(5);
             g->SetWidth(4);
             g->SetHeight(1);
         },
         "IZtFilter::Filter: region 4 x 1 at (5, 0) not inside the 8 x 6 image"},
        {"format not supported", EZtFilterType_t::ChromaSuppression, "Mono8", [](IZtFilter*) {},
         "IZtFilter::Filter: pixel format Mono8 not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Filter<IZtFilter> f{c.type};
        c.setup(f.object);
        // The layout comes from the format's flags: Bayer first, then mono, otherwise colour.
        const auto* fmt = pelkora_sdk::pixel::find_format(c.format);
        const Layout layout = fmt->bayer ? Layout::Bayer : fmt->mono ? Layout::Mono : Layout::Colour;
        // Every case uses the same 8 x 6 image made from seed 5, so only the settings differ.
        Image image(seeded(8, 6, fmt->depth, layout, 5), c.format);
        // A byte snapshot taken before the call, so any partial write shows up in the comparison.
        const std::vector<uint8_t> before = image.bytes();
        expect_throw<GenICam::GenericException>([&] { f.object->Filter(image.get()); }, c.message);
        EXPECT_EQ(image.bytes(), before);
    }
    // Two refusals that need no setup: a null image, and a default image whose format is Unknown.
    Filter<IZtFilter> gamma{EZtFilterType_t::GammaCorrection};
    expect_throw<InvalidArgumentException>([&] { gamma.object->Filter(nullptr); }, "IZtFilter::Filter: image is null");
    Image empty;
    expect_throw<InvalidArgumentException>([&] { gamma.object->Filter(empty.get()); },
                                           "IZtFilter::Filter: pixel format Unknown not supported");
}

// A node-map writer on a second thread switches gamma between 1.5 and 2.5 while this thread
// filters. Each output must equal exactly one whole-image result.
TEST(IpFilterObjects, NodeMapWritesOnAnotherThreadNeverTearAFilterThread) {
    // Filter copies its settings once: each image sees one gamma, whatever the node map does meanwhile.
    Filter<Tarvo::IZtGammaCorrectionFilter> gamma{EZtFilterType_t::GammaCorrection};
    // The writer thread uses this node pointer until it is joined.
    GenApi::CPointer<GenApi::IFloat> value = gamma->GetINodeMap()->GetNode("GammaValue");
    const ip::Frame src = seeded(64, 16, 8, Layout::Mono, 8);
    // The expected images for both gammas. The untouched source also counts, because gamma stays
    // at its default 1.0 until the writer's first write.
    ip::Frame low = src, high = src;
    ip::apply_table(low, ip::gamma_table(8, 1.5));
    ip::apply_table(high, ip::gamma_table(8, 2.5));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The writer alternates 2.5 and 1.5 until `done` is set; `done` is atomic so the loop sees
        // the change.
        for (int i = 0; !done; ++i) value->SetValue(i % 2 ? 1.5 : 2.5);
    });
    Image image(src.width, src.height, "Mono8");
    for (int n = 0; n < 200; ++n) {
        // Filter works in place, so the source is written back into the image before each run.
        image.write(src);
        gamma.object->Filter(image.get());
        const std::vector<uint16_t> out = image.samples();
        // An image filtered with a mix of two gammas would match none of the three.
        EXPECT_TRUE(out == src.ch[0] || out == low.ch[0] || out == high.ch[0]) << n;
    }
    // The writer must stop and be joined before `value` and the filter go out of scope.
    done = true;
    writer.join();
}
