// IZtPort.h — the GenTL port of a module: its information, the URLs of its XML description and the node
// map built from that description.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Tarvo/TLTypes.h"

namespace Tarvo {

// What a port is and how it may be accessed.
class IZtPortInfo {
public:
    virtual gcstring GetID() = 0;      // the module's ID (remote port: the device ID)
    virtual gcstring GetVendor() = 0;  // "Pelkora"
    virtual gcstring GetModel() = 0;   // "Sim"
    virtual gcstring GetTLType() = 0;  // the module's TL type
    virtual gcstring GetModule() = 0;  // TLSystem, TLInterface, TLDevice, TLDataStream, TLBuffer or Device
    virtual bool IsLittleEndian() = 0;
    virtual bool IsBigEndian() = 0;
    virtual bool IsAccessRead() = 0;
    virtual bool IsAccessWrite() = 0;
    virtual bool IsAccessNA() = 0;
    virtual bool IsAccessNI() = 0;
    virtual gcstring GetVersion() = 0;   // "1.0"
    virtual gcstring GetPortName() = 0;  // the module's ID, "Device" for the remote port
protected:
    virtual ~IZtPortInfo() = default;
};

// One URL of a port's XML description.
class IZtPortURLInfo {
public:
    virtual gcstring GetURL() = 0;
    virtual int32_t GetSchemaVerMajor() = 0;
    virtual int32_t GetSchemaVerMinor() = 0;
    virtual int32_t GetFileVerMajor() = 0;
    virtual int32_t GetFileVerMinor() = 0;
    virtual int32_t GetFileVerSubminor() = 0;
    // SHA-1 of the file. buffer null: *size becomes the hash length (0 when the URL carries no hash).
    // Otherwise *size must be at least that length (else InvalidArgumentException, nothing written); the
    // hash is written and *size becomes its length. size null is refused.
    virtual void GetFileSHA1Hash(uint8_t* buffer, size_t* size) = 0;
    virtual uint64_t GetFileRegisterAddress() = 0;
    virtual uint64_t GetFileSize() = 0;
    virtual int32_t GetScheme() = 0;  // ETLURLSchemeID: 0 Local, 2 File
    virtual gcstring GetFileName() = 0;

protected:
    virtual ~IZtPortURLInfo() = default;
};

// The port itself; the information objects and the node map are the port's, for its module's life.
class IZtPort {
public:
    virtual uint32_t GetURLCount() = 0;
    virtual uint32_t GetURLIndex() = 0;
    virtual void SetURLIndex(uint32_t index) = 0;     // at or beyond GetURLCount: OutOfRangeException
    virtual IZtPortURLInfo* GetIZtPortURLInfo() = 0;  // of the selected URL
    virtual GenApi::INodeMap* GetINodeMap() = 0;
    virtual IZtPortInfo* GetIZtPortInfo() = 0;
    virtual gcstring GetXMLFileName() = 0;  // file name of the selected URL
    // Writes exactly the bytes the selected URL's hash covers, through a temporary file and a rename.
    virtual void SaveXMLFile(const gcstring& filename) = 0;

protected:
    virtual ~IZtPort() = default;
};

}  // namespace Tarvo
