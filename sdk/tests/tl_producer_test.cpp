// The simulated producer: discovery, access, information, ports, events, device loss, released and ended
// objects, test faults.
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tl_util.h"

namespace {

using namespace tltest;

std::string text(const gcstring& s) { return std::string(s.c_str(), s.size()); }

// Each case gives an interface-type mask, the interface IDs it should list and the camera total
// over them. For example, mask 2 lists only SimGEV0 with 2 cameras and mask 1 only SimU3V0 with 1.
// Both -1 and 3 list the two interfaces for 3 cameras. Masks 4 and 8|16 list nothing, so
// CreateFirstIZtDevice has no camera to open.
TEST_F(TLTest, TLDiscoveryFollowsVendorAndInterfaceFilter) {
    struct Case {
        int32_t mask;
        std::vector<std::string> interfaces;
        uint32_t cameras;
    };
    const Case cases[] = {{-1, {"SimGEV0", "SimU3V0"}, 3}, {2, {"SimGEV0"}, 2}, {1, {"SimU3V0"}, 1},
                          {3, {"SimGEV0", "SimU3V0"}, 3},  {4, {}, 0},          {8 | 16, {}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        Owned<IZtSystemReleasable> sys(
            CreateIZtSystem(EZtSystemVendor_t::Default, static_cast<EZtInterfaceType_t>(c.mask)));
        EXPECT_EQ(sys->GetInterfaceCount(), 0u);  // nothing before the first update
        // The first update fills the empty list and reports a change; the second finds nothing new
        // and returns false.
        EXPECT_TRUE(sys->UpdateInterfaceList());
        EXPECT_FALSE(sys->UpdateInterfaceList());
        std::vector<std::string> ids;
        uint32_t cameras = 0;
        for (uint32_t i = 0; i < sys->GetInterfaceCount(); ++i) {
            ids.push_back(text(sys->GetIZtInterface(i)->GetIZtInterfaceInfo()->GetID()));
            // As with interfaces, the device count is only meaningful after the interface's own
            // list has been updated.
            sys->GetIZtInterface(i)->UpdateDeviceList();
            cameras += sys->GetIZtInterface(i)->GetDeviceCount();
        }
        EXPECT_EQ(ids, c.interfaces);
        EXPECT_EQ(cameras, c.cameras);
        if (c.cameras == 0) {
            EXPECT_EQ(thrown([&] { sys->CreateFirstIZtDevice(3); }),
                      "RuntimeException: IZtSystem::CreateFirstIZtDevice: no device found [ErrNotAvailable -1014]");
        }
    }
}

// Each case pairs a vendor and an interface type with the exact message expected. Vendors 1 and 7
// lie inside [0, 7] but have no producer. The vendor is rejected even when the type, 2 in the
// second case, is valid. Types are accepted only as -1 or a nonzero combination of the bits 1 to
// 16, so 0 and 32 fail.
TEST_F(TLTest, TLCreateSystemRefusesWhatItCannotOpen) {
    const std::pair<std::pair<int32_t, int32_t>, std::string> cases[] = {
        {{1, -1}, "RuntimeException: CreateIZtSystem: producer for vendor 1 not installed [ErrNotAvailable -1014]"},
        {{7, 2}, "RuntimeException: CreateIZtSystem: producer for vendor 7 not installed [ErrNotAvailable -1014]"},
        {{8, -1}, "InvalidArgumentException: CreateIZtSystem: 8 out of range [0, 7] [ErrInvalidParameter -1009]"},
        {{-5, -1}, "InvalidArgumentException: CreateIZtSystem: -5 out of range [0, 7] [ErrInvalidParameter -1009]"},
        {{0, 0},
         "InvalidArgumentException: CreateIZtSystem: interface type 0 is not -1 or a combination of 1, 2, 4, 8, "
         "16 [ErrInvalidParameter -1009]"},
        {{0, 32},
         "InvalidArgumentException: CreateIZtSystem: interface type 32 is not -1 or a combination of 1, 2, 4, "
         "8, 16 [ErrInvalidParameter -1009]"},
    };
    for (const auto& [args, message] : cases)
        EXPECT_EQ(thrown([&] {
                      CreateIZtSystem(static_cast<EZtSystemVendor_t>(args.first),
                                      static_cast<EZtInterfaceType_t>(args.second));
                  }),
                  message);
}

// Flag 2 opens read-only and 3 read-write, as the status checks below show. Per the table, two
// openers coexist unless both ask for 3, and flag 4 neither joins an existing opener nor admits a
// second one.
TEST_F(TLTest, TLAccessFlagsDecideWhoMayOpen) {
    struct Case {
        int32_t first, second;
        bool allowed;
    };
    const Case cases[] = {{2, 2, true},  {2, 3, true},  {3, 2, true},  {3, 3, false}, {4, 2, false},
                          {2, 4, false}, {3, 4, false}, {4, 4, false}, {4, 3, false}};
    // The second opener goes through a separate system object. Each iteration's first opener is
    // released at the end of its iteration, so every case starts with the camera closed.
    Owned<IZtSystemReleasable> a(system()), b(system());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        Owned<IZtDeviceReleasable> first(open(a.get(), "SIM-0001", c.first));
        IZtInterface* itf = b->GetIZtInterface(0);
        // Refreshing b's list makes the availability answer reflect the open made through a.
        itf->UpdateDeviceList();
        EXPECT_EQ(itf->IsDeviceAvailable(0, c.second), c.allowed);
        if (c.allowed) {
            Owned<IZtDeviceReleasable> second(itf->CreateIZtDeviceByIndex(0, c.second));
            // Seen from b's interface while both openers hold the camera, the status reads BUSY.
            EXPECT_EQ(itf->GetIZtDeviceInfo(0)->GetAccessStatus(), ZtGenTL_1_5::DEVICE_ACCESS_STATUS_BUSY);
        } else {
            EXPECT_EQ(
                thrown([&] { itf->CreateIZtDeviceByIndex(0, c.second); }),
                "RuntimeException: IZtInterface::CreateIZtDeviceByIndex: camera SIM-0001 is in use [ErrResourceInUse -1004]");
        }
    }
    // Flags are checked against [2, 4] before any camera is looked for, so 5 fails with an
    // argument error rather than "no device found".
    EXPECT_EQ(
        thrown([&] { a->CreateFirstIZtDevice(5); }),
        "InvalidArgumentException: IZtSystem::CreateFirstIZtDevice: 5 out of range [2, 4] [ErrInvalidParameter -1009]");
}

TEST_F(TLTest, TLInformationMatchesTheWorld) {
    Owned<IZtSystemReleasable> sys(system());
    IZtSystemInfo* si = sys->GetIZtSystemInfo();
    EXPECT_EQ(text(si->GetID()), "PelkoraSim");
    EXPECT_EQ(text(si->GetVendor()), "Pelkora");
    EXPECT_EQ(text(si->GetTLType()), "Mixed");
    EXPECT_EQ(text(si->GetDisplayName()), "Pelkora Simulated Producer");
    EXPECT_NE(text(si->GetPathName()).find("libpelkora_sdk"), std::string::npos);
    EXPECT_EQ(si->GetCharEncoding(), 1);
    // Major and minor are folded as major*10+minor, so GenTL 1.5 gives 15.
    EXPECT_EQ(si->GetGenTLVersionMajor() * 10 + si->GetGenTLVersionMinor(), 15u);
    EXPECT_EQ(sys->GetIZtSystemInfo(), si);  // one information object
    IZtInterface* gev = sys->GetIZtInterface(0);
    EXPECT_EQ(gev->GetInterfaceType(), EZtInterfaceType_t::GigEVision);
    EXPECT_EQ(text(gev->GetIZtInterfaceInfo()->GetDisplayName()), "Pelkora simulated GigE Vision interface");
    gev->UpdateDeviceList();
    IZtDeviceInfo* info = gev->GetIZtDeviceInfo(1);
    EXPECT_EQ(text(info->GetDisplayName()), "Pelkora SimCam-Color (SIM-0002)");
    EXPECT_EQ(text(info->GetTLType()), "GEV");
    // The device reports 1000000000 timestamp ticks per second.
    EXPECT_EQ(info->GetTimestampFrequency(), 1000000000u);
    // With no opener yet, the device reports read-write access.
    EXPECT_EQ(info->GetAccessStatus(), ZtGenTL_1_5::DEVICE_ACCESS_STATUS_READWRITE);
    {
        Owned<IZtDeviceReleasable> dev(gev->CreateIZtDeviceById("SIM-0002", 2));
        // After an open with flag 2, the same info object now reports OPEN_READONLY.
        EXPECT_EQ(info->GetAccessStatus(), ZtGenTL_1_5::DEVICE_ACCESS_STATUS_OPEN_READONLY);
        EXPECT_EQ(dev->GetIZtDeviceInfo(), info);  // one information object per device ID
        GenApi::INodeMap* remote = dev->GetRemoteIZtPort()->GetINodeMap();
        EXPECT_EQ(get(remote, "DeviceModelName"), "SimCam-Color");
        EXPECT_EQ(get(remote, "PixelFormat"), "BayerRG8");
        // The payload is the full-frame product 2448*2048 for this camera's 8-bit default format.
        EXPECT_EQ(get(remote, "PayloadSize"), std::to_string(2448 * 2048));
        // A read-only opener may not write.
        EXPECT_NE(thrown([&] { set(remote, "DeviceUserID", "x"); }).find("ErrAccessDenied"), std::string::npos);
        GenApi::INodeMap* local = dev->GetLocalIZtPort()->GetINodeMap();
        EXPECT_EQ(get(local, "DeviceID"), "SIM-0002");
        // The IP configuration agrees between the interface, local and remote maps.
        GenApi::INodeMap* itf_map = gev->GetIZtPort()->GetINodeMap();
        set(itf_map, "DeviceSelector", "1");
        EXPECT_EQ(get(itf_map, "DeviceID"), "SIM-0002");
        // The interface map, the local map and the remote map all report the same address value.
        EXPECT_EQ(get(itf_map, "GevDeviceIPAddress"), std::to_string(0xC0A80A0C));
        EXPECT_EQ(get(local, "GevDeviceIPAddress"), std::to_string(0xC0A80A0C));
        EXPECT_EQ(get(remote, "GevCurrentIPAddress"), std::to_string(0xC0A80A0C));
        EXPECT_EQ(get(local, "GevDeviceMACAddress"), get(remote, "GevMACAddress"));
        EXPECT_EQ(get(local, "DeviceAccessStatus"), "6");
    }
    {
        // The user-defined name lives as long as the camera, across opens.
        Owned<IZtDeviceReleasable> dev(gev->CreateIZtDeviceById("SIM-0002", 3));
        set(dev->GetRemoteIZtPort()->GetINodeMap(), "DeviceUserID", "left");
    }
    // The name was written through a read-write opener that has since been released, and it is
    // still read from the info object.
    EXPECT_EQ(text(info->GetUserDefinedName()), "left");
}

// Width's maximum follows OffsetX: at offset 0 it is 2048, and after OffsetX=1000 it becomes
// 2048-1000 = 1048.
TEST_F(TLTest, TLRemoteGeometryLimitsFollowEachOther) {
    Owned<IZtSystemReleasable> sys(system());
    Owned<IZtDeviceReleasable> dev(open(sys.get(), "SIM-0001"));
    GenApi::INodeMap* map = dev->GetRemoteIZtPort()->GetINodeMap();
    auto* width = dynamic_cast<GenApi::IInteger*>(map->GetNode("Width"));
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->GetMax(), 2048);
    set(map, "Width", "1024");
    set(map, "OffsetX", "1000");
    EXPECT_EQ(width->GetMax(), 1048);
    // 1052 exceeds the new maximum of 1048.
    EXPECT_FALSE(thrown([&] { set(map, "Width", "1052"); }).empty());
    EXPECT_FALSE(thrown([&] { set(map, "Width", "1023"); }).empty());  // increment 4
    set(map, "PixelFormat", "Mono12p");
    // Mono12p packs 12 bits per pixel, so 1024 pixels take 1536 bytes per line, times 2048 rows.
    EXPECT_EQ(get(map, "PayloadSize"), std::to_string(1536 * 2048));
    EXPECT_FALSE(thrown([&] { set(map, "PixelFormat", "RGB8"); }).empty());  // not this camera's
    set(map, "TLParamsLocked", "1");
    // While TLParamsLocked is 1 the Height write is refused; after unlocking, the same value is
    // accepted.
    EXPECT_FALSE(thrown([&] { set(map, "Height", "2"); }).empty());
    set(map, "TLParamsLocked", "0");
    set(map, "Height", "2");
    // The port refuses what lies outside its registers, overflow included.
    GenApi::IPort* port = dynamic_cast<GenApi::IPort*>(map->GetNode("Device"));
    ASSERT_NE(port, nullptr);
    uint8_t bytes[8];
    // 0x7ffffffffffffff8 plus 16 passes the int64 maximum, so the range check must not wrap around
    // and accept the read.
    EXPECT_NE(thrown([&] { port->Read(bytes, 0x7ffffffffffffff8, 16); }).find("lies outside the port's registers"),
              std::string::npos);
}

TEST_F(TLTest, TLThreadReadOnlyMonitorSeesTheControlOpenersWrites) {
    // Why: each opener's node map cached on its own, so a read-only monitor showed old values for ever; and
    // dropping them must not make the writer wait for a map that another thread holds.
    Owned<IZtSystemReleasable> sys(system());
    Owned<IZtDeviceReleasable> control(open(sys.get(), "SIM-0001"));
    // A read-only monitor shares the camera with the read-write control opener.
    Owned<IZtDeviceReleasable> monitor(open(sys.get(), "SIM-0001", 2));
    GenApi::INodeMap* c = control->GetRemoteIZtPort()->GetINodeMap();
    GenApi::INodeMap* m = monitor->GetRemoteIZtPort()->GetINodeMap();
    EXPECT_EQ(get(m, "PayloadSize"), std::to_string(2048 * 2048));
    set(c, "Width", "1024");
    EXPECT_EQ(get(m, "Width"), "1024");
    EXPECT_EQ(get(m, "PayloadSize"), std::to_string(1024 * 2048));  // what the write invalidates goes too
    std::atomic<bool> holding{false}, let_go{false};
    // The holder takes the monitor map's lock and keeps it until let_go is set. The main thread
    // spins until holding is true, so the following write certainly happens while that map is
    // held.
    std::thread holder([&] {
        GenApi::AutoLock hold(m->GetLock());
        holding = true;
        while (!let_go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!holding) std::this_thread::yield();
    set(c, "Width", "512");  // returns though the monitor's map is held
    let_go = true;
    holder.join();
    std::string seen;
    // The monitor may refresh only after the lock is freed, so this polls up to 500 times at 10 ms
    // (about 5 s) for the new width.
    for (int i = 0; i < 500 && (seen = get(m, "Width")) != "512"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(seen, "512");
    // The cached PayloadSize drops as well: 512*2048.
    EXPECT_EQ(get(m, "PayloadSize"), std::to_string(512 * 2048));
}

// EVP_Digest stores the digest length in n, 20 for SHA-1. Each byte becomes two lowercase hex
// digits, and h holds two digits plus the terminating NUL.
std::string sha1_hex(const std::string& s) {
    unsigned char d[20];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_sha1(), nullptr);
    std::string out;
    char h[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(h, sizeof h, "%02x", d[i]);
        out += h;
    }
    return out;
}

TEST(TLSha1, TLKnownVector) {
    // The hash the ports report is libcrypto's; pin the helper to the standard vector once.
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(TLTest, TLPortUrlsHashAndSavedBytes) {
    Owned<IZtSystemReleasable> sys(system());
    Owned<IZtDeviceReleasable> dev(open(sys.get(), "SIM-0003"));
    struct Case {
        IZtPort* port;
        const char* module;
        uint32_t urls;
    };
    // The system, interface, local-device and remote-device ports are each checked for module
    // name, URL count, URL text, file size, hash and register contents.
    const Case cases[] = {{sys->GetIZtPort(), "TLSystem", 2},
                          {sys->GetIZtInterface(0)->GetIZtPort(), "TLInterface", 2},
                          {dev->GetLocalIZtPort(), "TLDevice", 2},
                          {dev->GetRemoteIZtPort(), "Device", 2}};
    // Every case overwrites the same temporary file, which is removed after the loop.
    const std::string path = ::testing::TempDir() + "tl_port_saved.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(text(c.port->GetIZtPortInfo()->GetModule()), c.module);
        EXPECT_EQ(c.port->GetURLCount(), c.urls);
        IZtPortURLInfo* url = c.port->GetIZtPortURLInfo();
        // URL index 0 uses scheme 0, with the file placed in register space at 0x10000.
        EXPECT_EQ(url->GetScheme(), 0);
        EXPECT_EQ(url->GetFileRegisterAddress(), 0x10000u);
        EXPECT_EQ(text(url->GetFileName()), std::string("Pelkora_") + c.module + ".xml");
        char expect_url[128];
        // The expected URL carries the module name and the file size in hex; for example, a
        // 4660-byte file would end in ";1234".
        std::snprintf(expect_url, sizeof expect_url, "Local:Pelkora_%s.xml;10000;%llx", c.module,
                      static_cast<unsigned long long>(url->GetFileSize()));
        EXPECT_EQ(text(url->GetURL()), expect_url);
        c.port->SaveXMLFile(path.c_str());
        std::ifstream in(path, std::ios::binary);
        std::stringstream saved;
        saved << in.rdbuf();
        EXPECT_EQ(saved.str().size(), url->GetFileSize());
        size_t n = 0;
        // A null buffer asks only for the size, which must be 20 bytes for SHA-1.
        url->GetFileSHA1Hash(nullptr, &n);
        ASSERT_EQ(n, 20u);
        uint8_t hash[20];
        size_t small = 19;
        // A 19-byte buffer is one short and must be refused rather than truncated.
        EXPECT_FALSE(thrown([&] { url->GetFileSHA1Hash(hash, &small); }).empty());
        url->GetFileSHA1Hash(hash, &n);
        std::string hex;
        char h[3];
        for (uint8_t b : hash) {
            std::snprintf(h, sizeof h, "%02x", b);
            hex += h;
        }
        // The saved file, the reported size and the reported hash must all agree.
        EXPECT_EQ(hex, sha1_hex(saved.str()));
        // The register space serves the same bytes at the URL's address.
        std::string served(url->GetFileSize(), '\0');
        auto* port = dynamic_cast<GenApi::IPort*>(c.port->GetINodeMap()->GetNode("Device"));
        ASSERT_NE(port, nullptr);
        // Reading the reported size from address 0x10000 must return exactly the bytes that
        // SaveXMLFile wrote.
        port->Read(served.data(), 0x10000, static_cast<int64_t>(served.size()));
        EXPECT_EQ(served, saved.str());
    }
    IZtPort* remote = dev->GetRemoteIZtPort();
    // The remote port's second URL is a file-scheme URL that carries no hash.
    remote->SetURLIndex(1);
    size_t n = 99;
    // n starts at 99, so the result 0 proves the call wrote the size.
    remote->GetIZtPortURLInfo()->GetFileSHA1Hash(nullptr, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(remote->GetIZtPortURLInfo()->GetScheme(), 2);
    EXPECT_EQ(text(remote->GetIZtPortURLInfo()->GetURL()), "file:///sim/Pelkora_Device.xml");
    EXPECT_EQ(text(remote->GetXMLFileName()), "Pelkora_Device.xml");
    // Only two URLs exist, so valid indices are 0 and 1.
    EXPECT_EQ(thrown([&] { remote->SetURLIndex(2); }),
              "OutOfRangeException: IZtPort::SetURLIndex: index 2 out of range [0, 2) [ErrInvalidIndex -1017]");
    std::remove(path.c_str());
}

// For the system, interface, device and stream, an error fired through the object's port map
// reaches a registered callback only while event acquisition runs on that object.
TEST_F(TLTest, TLErrorEventsOnlyDuringEventAcquisition) {
    Owned<IZtSystemReleasable> sys(system());
    Owned<IZtDeviceReleasable> dev(open(sys.get(), "SIM-0001"));
    Owned<IZtDataStreamReleasable> stream(dev->CreateIZtDataStream(0, 0));
    struct Case {
        IZtCallbackSource* object;
        IZtPort* port;
        EZtCallbackType type;
    };
    const Case cases[] = {
        {sys.get(), sys->GetIZtPort(), EZtCallbackType::GenTLSystemError},
        {sys->GetIZtInterface(0), sys->GetIZtInterface(0)->GetIZtPort(), EZtCallbackType::GenTLInterfaceError},
        {dev.get(), dev->GetLocalIZtPort(), EZtCallbackType::GenTLDeviceError},
        {stream.get(), stream->GetIZtPort(), EZtCallbackType::GenTLDataStreamError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        Recorder r;
        const ZtCallbackHandle h = c.object->RegisterCallback(&r);
        GenApi::INodeMap* map = c.port->GetINodeMap();
        set(map, "SimErrorCode", "-1010");
        set(map, "SimErrorText", "cable pulled");
        execute(map, "SimFireError");  // dropped: event acquisition is off
        auto* events = dynamic_cast<IZtEventAcquisition*>(c.object);
        ASSERT_NE(events, nullptr);
        events->StartEventAcquisition();
        execute(map, "SimFireError");
        // Waiting for a single delivery and then asserting exactly one type shows that the first
        // fire was dropped, not queued until the start.
        EXPECT_TRUE(r.wait_for(1));
        events->StopEventAcquisition();
        // Acquisition is stopped before deregistering, so no delivery can race the removal.
        c.object->DeregisterCallback(h);
        ASSERT_EQ(r.types.size(), 1u);
        EXPECT_EQ(r.types[0], c.type);
        EXPECT_EQ(r.code, -1010);
        EXPECT_EQ(r.text, "cable pulled");
    }
}

TEST_F(TLTest, TLThreadDeregisterInsideOwnDelivery) {
    Owned<IZtSystemReleasable> sys(system());
    Recorder r;
    std::atomic<bool> destroyed{false};
    r.destroyed = &destroyed;
    sim::ResetCounters();
    ZtCallbackHandle h = 0;
    // The lambda captures h by reference, so it uses the handle assigned on the next line, which
    // is set before any event fires.
    r.also = [&](IZtCallbackParamBase*) { sys->DeregisterCallback(h); };  // must not wait for itself
    h = sys->RegisterCallback(&r);
    auto* events = dynamic_cast<IZtEventAcquisition*>(sys.get());
    events->StartEventAcquisition();
    sim::FireEvent(sys.get(), EZtCallbackType::GenTLSystemError, -1, "x", true);
    EXPECT_TRUE(r.wait_for(1));
    events->StopEventAcquisition();
    // Deregistering hands the callback back through Destroy, which the counters record exactly
    // once.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(sim::GetCounters().destroy, 1u);
    // The callback is no longer registered, so this fire must leave the count at 1.
    sim::FireEvent(sys.get(), EZtCallbackType::GenTLSystemError, -1, "x", false);
    EXPECT_EQ(r.count(), 1u);
}

// Loss marks an open device as lost, refuses its remote access, raises a device error event and
// removes the camera at the next update. Each list update is delivered to the interface's
// callback.
TEST_F(TLTest, TLDeviceLossAndHotPlug) {
    Owned<IZtSystemReleasable> sys(system());
    IZtInterface* gev = sys->GetIZtInterface(0);
    gev->UpdateDeviceList();
    Recorder list, device_events;
    const ZtCallbackHandle hl = gev->RegisterCallback(&list);
    dynamic_cast<IZtEventAcquisition*>(gev)->StartEventAcquisition();
    Owned<IZtDeviceReleasable> dev(gev->CreateIZtDeviceById("SIM-0001", 3));
    const ZtCallbackHandle hd = dev->RegisterCallback(&device_events);
    dynamic_cast<IZtEventAcquisition*>(dev.get())->StartEventAcquisition();
    GenApi::INodeMap* remote = dev->GetRemoteIZtPort()->GetINodeMap();
    EXPECT_FALSE(dev->IsDeviceLost());
    // Loss is triggered through the local device map's simulation command.
    execute(dev->GetLocalIZtPort()->GetINodeMap(), "SimDeviceLost");
    EXPECT_TRUE(dev->IsDeviceLost());
    // After loss, both feature reads and acquisition start are refused with "device lost".
    EXPECT_NE(thrown([&] { get(remote, "Width"); }).find("device lost"), std::string::npos);
    EXPECT_NE(thrown([&] { dev->AcquisitionStart(); }).find("device lost"), std::string::npos);
    EXPECT_TRUE(device_events.wait_for(1));
    EXPECT_EQ(device_events.code, -1010);
    EXPECT_EQ(gev->GetIZtDeviceInfo(0)->GetAccessStatus(), ZtGenTL_1_5::DEVICE_ACCESS_STATUS_NOACCESS);
    // The GigE interface listed 2 cameras; the lost one is dropped, leaving 1.
    EXPECT_TRUE(gev->UpdateDeviceList());
    EXPECT_EQ(gev->GetDeviceCount(), 1u);
    EXPECT_TRUE(list.wait_for(1));
    // Plugged in again: a new hardware instance; the old device stays lost.
    sim::PlugDevice("SIM-0001");
    EXPECT_TRUE(gev->UpdateDeviceList());
    // Plugging the camera back brings the count from 1 to 2.
    EXPECT_EQ(gev->GetDeviceCount(), 2u);
    // The new instance opens even though the old handle is still held, and only the old handle
    // stays lost.
    Owned<IZtDeviceReleasable> again(gev->CreateIZtDeviceById("SIM-0001", 2));
    EXPECT_FALSE(again->IsDeviceLost());
    EXPECT_TRUE(dev->IsDeviceLost());
    // A closed camera unplugged is dropped at the next update, without a loss.
    sim::UnplugDevice("SIM-0002");
    EXPECT_TRUE(gev->UpdateDeviceList());
    // Removing the unopened SIM-0002 takes the count from 2 to 1.
    EXPECT_EQ(gev->GetDeviceCount(), 1u);
    EXPECT_TRUE(list.wait_for(3));  // a stop drops what is still queued: wait for the deliveries first
    dynamic_cast<IZtEventAcquisition*>(dev.get())->StopEventAcquisition();
    dev->DeregisterCallback(hd);
    dynamic_cast<IZtEventAcquisition*>(gev)->StopEventAcquisition();
    gev->DeregisterCallback(hl);
    // The three list updates above gave one delivery each, and nothing more arrived.
    EXPECT_EQ(list.count(), 3u);
}

TEST_F(TLTest, TLInterfaceUnplugClosesIt) {
    Owned<IZtSystemReleasable> sys(system());
    IZtInterface* u3v = sys->GetIZtInterface(1);
    Recorder closing, listed;
    // The interface and the system each get their own recorder, so closing and list-update events
    // can be told apart.
    const ZtCallbackHandle hc = u3v->RegisterCallback(&closing);
    const ZtCallbackHandle hl = sys->RegisterCallback(&listed);
    dynamic_cast<IZtEventAcquisition*>(u3v)->StartEventAcquisition();
    dynamic_cast<IZtEventAcquisition*>(sys.get())->StartEventAcquisition();
    sim::UnplugInterface("SimU3V0");
    EXPECT_TRUE(sys->UpdateInterfaceList());
    // Unplugging SimU3V0 takes the interface count from 2 to 1.
    EXPECT_EQ(sys->GetInterfaceCount(), 1u);
    EXPECT_TRUE(closing.wait_for(1));
    EXPECT_TRUE(listed.wait_for(1));
    EXPECT_EQ(closing.types[0], EZtCallbackType::GenTLInterfaceClosing);
    EXPECT_EQ(listed.types[0], EZtCallbackType::GenTLInterfaceListUpdated);
    // The old interface pointer now refuses use and names itself as the released object.
    EXPECT_EQ(thrown([&] { u3v->UpdateDeviceList(); }),
              "LogicalErrorException: IZtInterface::UpdateDeviceList: object used after release (interface SimU3V0) "
              "[ErrInvalidHandle -1006]");
    sim::PlugInterface("SimU3V0");
    EXPECT_TRUE(sys->UpdateInterfaceList());
    EXPECT_NE(sys->GetIZtInterface(1), u3v);  // a new interface object
    dynamic_cast<IZtEventAcquisition*>(sys.get())->StopEventAcquisition();
    sys->DeregisterCallback(hl);
    // Deregistering from the closed interface object is expected to succeed, since any exception
    // here fails the test.
    u3v->DeregisterCallback(hc);
}

TEST_F(TLTest, TLReleasedAndEndedObjectsRefuseUse) {
    // Raw pointers are used because these objects are released by hand and then used afterwards.
    IZtSystemReleasable* sys = system();
    IZtInterface* itf = sys->GetIZtInterface(0);
    IZtDeviceReleasable* dev = open(sys, "SIM-0001");
    IZtDataStreamReleasable* stream = dev->CreateIZtDataStream(0, 0);
    stream->Release();
    stream->Release();  // a second release does nothing
    const std::pair<std::function<void()>, std::string> after_release[] = {
        {[&] { stream->SetNumBuffers(4); },
         "LogicalErrorException: IZtDataStream::SetNumBuffers: object used after release (data stream Stream0) "
         "[ErrInvalidHandle -1006]"},
    };
    for (const auto& [call, message] : after_release) EXPECT_EQ(thrown(call), message);
    // Below a released object, what needs it is refused and the rest works.
    GenApi::INodeMap* remote = dev->GetRemoteIZtPort()->GetINodeMap();
    dev->Release();
    // The camera may belong to another opener now: a released device's remote map no longer reaches it.
    EXPECT_NE(thrown([&] { set(remote, "Width", "64"); }).find("object used after release (device SIM-0001)"),
              std::string::npos);
    EXPECT_EQ(text(dev->GetRemoteIZtPort()->GetIZtPortInfo()->GetID()), "SIM-0001");  // information still works
    sys->Release();
    // Releasing the system makes its interface refuse use, and the message names the system as the
    // released object.
    EXPECT_EQ(thrown([&] { itf->UpdateDeviceList(); }),
              "LogicalErrorException: IZtInterface::UpdateDeviceList: object used after release (system PelkoraSim) "
              "[ErrInvalidHandle -1006]");
    // Owned swallows anything Release throws, so dropping this ended-session system at scope end
    // cannot fail the test.
    Owned<IZtSystemReleasable> live(system());
    TerminateLibrary();
    const std::pair<std::function<void()>, std::string> after_end[] = {
        {[&] { live->UpdateInterfaceList(); },
         "LogicalErrorException: IZtSystem::UpdateInterfaceList: library not initialized [ErrNotInitialized -1002]"},
        {[&] { CreateIZtSystem(EZtSystemVendor_t::Default, EZtInterfaceType_t::All); },
         "LogicalErrorException: CreateIZtSystem: library not initialized [ErrNotInitialized -1002]"},
    };
    for (const auto& [call, message] : after_end) EXPECT_EQ(thrown(call), message);
    // The new session also balances the fixture's TearDown. The old system still refuses, but now
    // because its session ended, not because no session is open.
    InitializeLibrary(0x01020002);
    EXPECT_EQ(thrown([&] { live->UpdateInterfaceList(); }),
              "LogicalErrorException: IZtSystem::UpdateInterfaceList: object belongs to an ended library session "
              "[ErrNotInitialized -1002]");
}

TEST_F(TLTest, TLLibrarySessionCountsAndChecksTheVersionWord) {
    // The initialize call must pass exactly this version word; any other word, as in the next
    // check, is refused.
    EXPECT_EQ(GetLibraryVersion(), 0x01020002u);
    EXPECT_NE(std::string(GetLibraryVersionText().c_str()).find("stand-in"), std::string::npos);
    EXPECT_EQ(
        thrown([] { InitializeLibrary(0x01020003); }),
        "InvalidArgumentException: InitializeLibrary: version word 0x1020003 is not 0x1020002 [ErrInvalidParameter -1009]");
    sim::ResetCounters();
    InitializeLibrary(0x01020002);  // nested: the session stays open after one terminate
    TerminateLibrary();
    Owned<IZtSystemReleasable> sys(system());
    // The counters were reset just before, and each call is counted once even though this
    // initialize only nests inside the fixture's session.
    EXPECT_EQ(sim::GetCounters().initialize, 1u);
    EXPECT_EQ(sim::GetCounters().terminate, 1u);
}

TEST_F(TLTest, TLInjectedFaultsFireOnce) {
    Owned<IZtSystemReleasable> sys(system());
    sim::FailNextWithGenICam("IZtSystem::GetInterfaceCount", "boom");
    // An injected fault applies only to the next call of the named method; the following call
    // returns the real count of 2.
    EXPECT_EQ(thrown([&] { sys->GetInterfaceCount(); }), "GenericException: boom");
    EXPECT_EQ(sys->GetInterfaceCount(), 2u);
    sim::ReturnNextRaw("IZtInterface::GetInterfaceType", 77);
    // The injected raw value is returned as-is, even though it is not a listed enum value.
    EXPECT_EQ(static_cast<int>(sys->GetIZtInterface(0)->GetInterfaceType()), 77);
    sim::ReturnNextNull("IZtSystem::GetIZtPort");
    EXPECT_EQ(sys->GetIZtPort(), nullptr);
    sim::ReturnNextText("IZtSystemInfo::GetID", std::string("\xff\xfe", 2));
    // text() keeps every byte because it copies by size.
    EXPECT_EQ(text(sys->GetIZtSystemInfo()->GetID()), std::string("\xff\xfe", 2));
    sim::FailNextWithStd("IZtSystem::UpdateInterfaceList", GenApi::testing::StdFault::OutOfRange, "x");
    // Standard exceptions pass through with their own type instead of becoming GenICam exceptions.
    EXPECT_THROW(sys->UpdateInterfaceList(), std::out_of_range);
    // Naming a method the fault table does not know is itself refused.
    EXPECT_THROW(sim::ReturnNextNull("No::Such"), GenICam::InvalidArgumentException);
}

}  // namespace

namespace {

TEST_F(TLTest, TLOpenAndCloseInALoopReusesReleasedObjects) {
    // Released objects are never freed; a loop of opens must reuse them rather than pile them up.
    IZtSystemReleasable* first_system = system();
    first_system->Release();
    // Creating a system after releasing one hands back the same object.
    Owned<IZtSystemReleasable> sys(CreateIZtSystem(EZtSystemVendor_t::Default, EZtInterfaceType_t::All));
    EXPECT_EQ(sys.get(), first_system);
    EXPECT_EQ(sys->GetInterfaceCount(), 0u);  // a reused system starts with empty lists
    sys->UpdateInterfaceList();
    IZtDeviceReleasable* first = open(sys.get(), "SIM-0001", 2);
    first->Release();
    // The released handle refuses use even though the same object will be handed out again.
    EXPECT_EQ(thrown([&] { first->CreateIZtDataStream(0, 0); }),
              "LogicalErrorException: IZtDevice::CreateIZtDataStream: object used after release (device SIM-0001) "
              "[ErrInvalidHandle -1006]");
    Owned<IZtDeviceReleasable> again(open(sys.get(), "SIM-0001", 3));
    // The reopen with flag 3 returns the same device object.
    EXPECT_EQ(again.get(), first);
    set(again->GetRemoteIZtPort()->GetINodeMap(), "UserValue", "7");  // the new opener may write
    IZtDataStreamReleasable* first_stream = again->CreateIZtDataStream(0, 0);
    first_stream->SetNumBuffers(3);
    // The stream is released while still grabbing, with 3 buffers set.
    first_stream->StartAcquisition(UINT64_MAX, 0);
    first_stream->Release();
    Owned<IZtDataStreamReleasable> stream(again->CreateIZtDataStream(0, 0));
    EXPECT_EQ(stream.get(), first_stream);
    // The stream's buffer count returns to the default of 8.
    EXPECT_EQ(stream->GetNumBuffers(), 8u);  // a reused stream starts over
    EXPECT_FALSE(stream->IsGrabbing());
    set(again->GetRemoteIZtPort()->GetINodeMap(), "TriggerMode", "On");
    stream->StartAcquisition(UINT64_MAX, 0);
    again->AcquisitionStart();
    // With TriggerMode On, the stream started first and the device then started, one software
    // trigger yields one frame whose ID restarts at 1.
    execute(again->GetRemoteIZtPort()->GetINodeMap(), "TriggerSoftware");
    Owned<IZtStreamBufferReleasable> b(stream->RetrieveBuffer(5000, EZtTimeoutHandling_t::ThrowException));
    EXPECT_EQ(b->GetIZtStreamBufferInfo()->GetFrameID(), 1u);
    EXPECT_EQ(stream->GetIZtDataStreamInfo()->GetNumAnnounced(), 8u);
}

TEST_F(TLTest, TLReopenedStreamWithTheSameSettingsQueuesItsBuffers) {
    // Regression: a reopened stream announcing buffers of the same count and size found them retired and queued none.
    Owned<IZtSystemReleasable> sys(system());
    // The second round opens the camera with identical settings, so buffers of the same count and
    // size are announced again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Owned<IZtDeviceReleasable> dev(open(sys.get(), "SIM-0001"));
        GenApi::INodeMap* remote = dev->GetRemoteIZtPort()->GetINodeMap();
        set(remote, "Width", "64");
        set(remote, "Height", "4");
        set(remote, "TriggerMode", "On");
        Owned<IZtDataStreamReleasable> stream(dev->CreateIZtDataStream(0, 0));
        stream->StartAcquisition(UINT64_MAX, 0);
        // All 8 default buffers must be queued once acquisition starts, in both rounds.
        EXPECT_EQ(stream->GetIZtDataStreamInfo()->GetNumQueued(), 8u);
        dev->AcquisitionStart();
        execute(remote, "TriggerSoftware");
        Owned<IZtStreamBufferReleasable> b(stream->RetrieveBuffer(5000, EZtTimeoutHandling_t::ThrowException));
        EXPECT_EQ(b->GetIZtStreamBufferInfo()->GetFrameID(), 1u);
        // The device is stopped before its stream, in the reverse of the start order.
        dev->AcquisitionStop();
        stream->StopAcquisition(0);
    }
}

}  // namespace
