// Feature bags on a simulated camera: the documented bag of SIM-0001 at its defaults, and a load that must
// order the region features itself.
#include "Tarvo/IZtFeatureBag.h"
#include "tl_util.h"

namespace {

using namespace tltest;

class FeatureBagCamera : public TLTest {};

TEST_F(FeatureBagCamera, StoresTheDocumentedBagAndLoadsItBack) {
    Owned<IZtSystemReleasable> sys(system());
    Owned<IZtDeviceReleasable> dev(open(sys.get(), "SIM-0001"));
    GenApi::INodeMap* map = dev->GetRemoteIZtPort()->GetINodeMap();
    dynamic_cast<GenApi::IString*>(map->GetNode("DeviceUserID"))->SetValue("cam\tA");
    Owned<IZtFeatureBagReleasable> bag(CreateIZtFeatureBag());
    EXPECT_EQ(bag->StoreNodeMapToBag(map), 14);
    EXPECT_EQ(std::string(bag->SaveToString().c_str()),
              "# Pelkora feature bag 1\n"
              "# Vendor=Pelkora Model=SimCam-Mono Serial=SIM-0001\n"
              "DeviceUserID\tcam\\tA\nWidth\t2048\nHeight\t2048\nOffsetX\t0\nOffsetY\t0\nPixelFormat\tMono8\n"
              "ReverseX\t0\nAcquisitionMode\tContinuous\nAcquisitionFrameRateEnable\t1\nAcquisitionFrameRate\t100\n"
              "TriggerMode\tOff\nExposureTime\t10000\nGain\t0\nChunkModeActive\t0\n");
    // A full-width Width is refused while OffsetX is not yet 0: the load tries it again after the others.
    set(map, "Width", "64");
    set(map, "OffsetX", "1000");
    set(map, "PixelFormat", "Mono12");
    bag->Load(map, true, nullptr);
    EXPECT_EQ(get(map, "Width"), "2048");
    EXPECT_EQ(get(map, "OffsetX"), "0");
    EXPECT_EQ(get(map, "PixelFormat"), "Mono8");
}

}  // namespace
