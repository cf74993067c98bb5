// port.cpp — PyZtPort (a module's GenTL port: its node map, XML description and URLs), PyZtPortInfo and
// PyZtPortURLInfo. The port and its children are views carrying their module wrapper's cell.
#include "Tarvo/tl/port.h"
#include "GenICam/GenApi/classes.h"

#include "GenICam/GenApi/views.h"
#include "Tarvo/common/info_view.h"
#include "Tarvo/tl/module_wrapper.h"

#include <algorithm>
#include <memory>

namespace pelkora {

using namespace core;
using Tarvo::IZtPort;
using Tarvo::IZtPortInfo;
using Tarvo::IZtPortURLInfo;

namespace {

// The port when it may be used: bound, and its module wrapper not released.
IZtPort* live_port(PyObject* self) {
    // usable() checks both that the port pointer is bound and that the owner cell of the module
    // wrapper is still alive; either failing gives the bare ValueError.
    auto* p = as<PortObj>(self);
    if (!core::usable(p->ptr, p->owner)) return raise_null(), nullptr;
    return p->ptr;
}

// A read-only port property; the getter M's result type picks the conversion.
template <auto M>
PyObject* port_value(PyObject* self) {
    return common::forward<M>(live_port(self));
}

// The child view in `field` re-pointed at what `get` returns, with the port's cell. New reference.
template <class Get>
PyObject* repoint_child(PyObject* self, PyObject* field, Get&& get) {
    // `field` is the cached child object itself, so every read returns the same Python object
    // re-pointed at what the port returns now; after url_index changes, url_info yields that same
    // object aimed at the newly selected URL.
    IZtPort* port = live_port(self);
    if (!port) return nullptr;
    void* ptr = nullptr;
    // guarded yields the lambda's result, or the fallback false when the library call fails with
    // an error set.
    if (!guarded(
            [&] {
                ptr = get(port);
                return true;
            },
            false))
        return nullptr;
    // The child takes the owner cell, not a cell of its own, so it dies when the module wrapper is
    // released.
    common::point(field, ptr, as<PortObj>(self)->owner);
    return Py_NewRef(field);
}

// Setter protocol: 0 on success, -1 with an error set.
int set_url_index(PyObject* self, PyObject* value) {
    IZtPort* port = live_port(self);
    unsigned long long index = 0;
    // The port is checked first, so a released port raises ValueError before the value is
    // converted; the conversion accepts 0 to UINT32_MAX and names "uint32_t" when it fails.
    if (!port || !to_uint64(value, "uint32_t", index, UINT32_MAX)) return -1;
    return guarded(
        [&] {
            // The range check above keeps this narrowing exact.
            port->SetURLIndex(static_cast<uint32_t>(index));
            return 0;
        },
        -1);
}

// URL information of the currently selected URL, in the cached url_info object.
PyObject* url_info(PyObject* self) {
    return repoint_child(self, as<PortObj>(self)->url_info, [](IZtPort* p) -> void* { return p->GetIZtPortURLInfo(); });
}

// Port information, in the cached info object; this re-pointing also rebinds an object that
// __cint__ unbound.
PyObject* port_info(PyObject* self) {
    return repoint_child(self, as<PortObj>(self)->info, [](IZtPort* p) -> void* { return p->GetIZtPortInfo(); });
}

// Liveness is checked before anything is made, so a dead port never allocates a node map.
PyObject* nodemap(PyObject* self) {
    IZtPort* port = live_port(self);
    if (!port) return nullptr;
    auto* p = as<PortObj>(self);
    // When the field holds anything but a node map, a fresh one is made and Py_SETREF drops the
    // old value.
    if (!Py_IS_TYPE(p->nodemap, genapi::nodemap_type())) {  // cleared by the collector
        PyObject* v = make(kPyNodeMapSpec);
        if (!v) return nullptr;
        Py_SETREF(p->nodemap, v);
    }
    // The node map is fetched on every read, so the cached object always follows the port's
    // current map.
    GenApi::INodeMap* map = nullptr;
    if (!guarded(
            [&] {
                map = port->GetINodeMap();
                return true;
            },
            false))
        return nullptr;
    // Pointed with the owner cell, so the node map dies with the module wrapper too.
    genapi::point_nodemap(as<genapi::NodeMapObj>(p->nodemap), map, p->owner);
    return Py_NewRef(p->nodemap);
}

// The filename must be strict UTF-8; a dead port or a bad name fails before any file is touched.
PyObject* save_xml_file(PyObject* self, const Args& a) {
    IZtPort* port = live_port(self);
    std::string name;
    if (!port || !common::strict_utf8(a.obj(0), "filename", name)) return nullptr;
    // Written without the interpreter lock, as every file of the module is.
    return core::unlocked(as<PortObj>(self)->owner, [&] { port->SaveXMLFile(GenICam::gcstring(name.c_str())); })
               ? none()
               : nullptr;
}

// Clears only the pointer; the object stays cached in its port and the next port_info read rebinds
// it.
PyObject* cint(PyObject* self, const Args&) {
    as<common::InfoObj>(self)->ptr = nullptr;
    Py_RETURN_NONE;
}

// The hash is built from at most the bytes allocated, whatever length the second call reports.
PyObject* sha1_hash(PyObject* self) {
    // The URL information when it may be used; nullptr with an error otherwise.
    auto* info = common::live_info<IZtPortURLInfo>(self);
    if (!info) return nullptr;
    size_t size = 0;
    if (!guarded(
            [&] {
                // First call with a null buffer: only asks for the hash length, which is written
                // into `size`.
                info->GetFileSHA1Hash(nullptr, &size);
                return true;
            },
            false))
        return nullptr;
    // Kept apart, because the second call writes into `size` again.
    const size_t allocated = size;
    // At least one byte is requested, so a reported length of 0 still gives a real buffer; the
    // unique_ptr frees it with PyMem_Free on every return path.
    std::unique_ptr<uint8_t, void (*)(void*)> buf(static_cast<uint8_t*>(PyMem_Malloc(allocated ? allocated : 1)),
                                                  PyMem_Free);
    if (!buf) return PyErr_NoMemory();
    if (!guarded(
            [&] {
                info->GetFileSHA1Hash(buf.get(), &size);
                return true;
            },
            false))
        return nullptr;
    // With 20 bytes allocated, a reported 32 returns 20 bytes, a reported 16 returns 16, and a
    // reported 0 returns empty bytes.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buf.get()),
                                     static_cast<Py_ssize_t>(std::min(size, allocated)));
}

#define PORT_DOC(name, type, what) PELKORA_INFO_DOC("PyZtPort", name, type, what)
// Only url_index has a setter; each of the others is read-only.
constexpr PropDef kPortProps[] = {
    {"url_count", port_value<&IZtPort::GetURLCount>, nullptr,
     PORT_DOC("url_count", "int", "Number of URLs of the port XML.")},
    {"url_index", port_value<&IZtPort::GetURLIndex>, set_url_index,
     PELKORA_RW_DOC("PyZtPort", "url_index", "int", "Index of the selected URL, from 0 to url_count - 1.")},
    {"url_info", url_info, nullptr, PORT_DOC("url_info", "PyZtPortURLInfo", "Information of the selected URL.")},
    {"nodemap", nodemap, nullptr, PORT_DOC("nodemap", "PyNodeMap", "GenApi node map of the port.")},
    {"info", port_info, nullptr, PORT_DOC("info", "PyZtPortInfo", "Port information.")},
    {"xml_filename", port_value<&IZtPort::GetXMLFileName>, nullptr,
     PORT_DOC("xml_filename", "str", "File name of the port XML.")},
};
#undef PORT_DOC

// One read-only PyZtPortInfo property per getter; its doc names the GenTL PORT_INFO command it
// reads.
#define INFO(name, fn, type, cmd)                                                   \
    {                                                                               \
        name, common::info_value<&IZtPortInfo::fn>, nullptr,                        \
            PELKORA_INFO_DOC("PyZtPortInfo", name, type, "Value of GenTL " cmd ".") \
    }
constexpr PropDef kPortInfoProps[] = {
    INFO("port_id", GetID, "str", "PORT_INFO_ID"),
    INFO("vendor", GetVendor, "str", "PORT_INFO_VENDOR"),
    INFO("model", GetModel, "str", "PORT_INFO_MODEL"),
    INFO("tl_type", GetTLType, "str", "PORT_INFO_TLTYPE"),
    INFO("module", GetModule, "str", "PORT_INFO_MODULE"),
    INFO("is_little_endian", IsLittleEndian, "bool", "PORT_INFO_LITTLE_ENDIAN"),
    INFO("is_big_endian", IsBigEndian, "bool", "PORT_INFO_BIG_ENDIAN"),
    INFO("is_access_read", IsAccessRead, "bool", "PORT_INFO_ACCESS_READ"),
    INFO("is_access_write", IsAccessWrite, "bool", "PORT_INFO_ACCESS_WRITE"),
    INFO("is_access_na", IsAccessNA, "bool", "PORT_INFO_ACCESS_NA"),
    INFO("is_access_ni", IsAccessNI, "bool", "PORT_INFO_ACCESS_NI"),
    INFO("version", GetVersion, "str", "PORT_INFO_VERSION"),
    INFO("port_name", GetPortName, "str", "PORT_INFO_NAME"),
};
#undef INFO

// Name of the enumeration that `scheme` is returned as.
constexpr char kScheme[] = "ETLURLSchemeID";
#define URL(name, fn, type, cmd)                                                       \
    {                                                                                  \
        name, common::info_value<&IZtPortURLInfo::fn>, nullptr,                        \
            PELKORA_INFO_DOC("PyZtPortURLInfo", name, type, "Value of GenTL " cmd ".") \
    }
// Read-only; sha1_hash and scheme need their own readers, and each of the others goes through the
// URL macro.
constexpr PropDef kURLInfoProps[] = {
    URL("url", GetURL, "str", "URL_INFO_URL"),
    URL("schema_ver_major", GetSchemaVerMajor, "int", "URL_INFO_SCHEMA_VER_MAJOR"),
    URL("schema_ver_minor", GetSchemaVerMinor, "int", "URL_INFO_SCHEMA_VER_MINOR"),
    URL("file_ver_major", GetFileVerMajor, "int", "URL_INFO_FILE_VER_MAJOR"),
    URL("file_ver_minor", GetFileVerMinor, "int", "URL_INFO_FILE_VER_MINOR"),
    URL("file_ver_subminor", GetFileVerSubminor, "int", "URL_INFO_FILE_VER_SUBMINOR"),
    {"sha1_hash", sha1_hash, nullptr,
     PELKORA_INFO_DOC("PyZtPortURLInfo", "sha1_hash", "bytes", "Value of GenTL URL_INFO_FILE_SHA1_HASH.")},
    URL("file_register_address", GetFileRegisterAddress, "int", "URL_INFO_FILE_REGISTER_ADDRESS"),
    URL("filesize", GetFileSize, "int", "URL_INFO_FILE_SIZE"),
    {"scheme", common::info_enum<&IZtPortURLInfo::GetScheme, kScheme>, nullptr,
     PELKORA_INFO_DOC("PyZtPortURLInfo", "scheme", "ETLURLSchemeID", "Value of GenTL URL_INFO_SCHEME.")},
    URL("filename", GetFileName, "str", "URL_INFO_FILENAME"),
};
#undef URL

// The filename is taken as a str.
constexpr Param kFilenameParam[] = {{"filename", Conv::Unicode}};
constexpr MethodDef kPortMethods[] = {
    {"save_xml_file", save_xml_file, kFilenameParam,
     "\n        Save the port XML data to a file.\n\n        :param str filename: Name of the file to write.\n        "},
};
// Only PyZtPortInfo gets __cint__; PyZtPortURLInfo has no methods.
constexpr MethodDef kPortInfoMethods[] = {
    {"__cint__", cint, {}, "\n        Unbind the port information until the port's info is read again.\n        "},
};

// Internal operation tables: the info classes have only "_null", and the port adds save_xml_file.
constexpr const char* kInfoOps[] = {"_null"};
constexpr const char* kPortOps[] = {"_null", "save_xml_file"};

}  // namespace

// Each field first holds None, so none is ever null for the visitor or the destructor if one of
// the makes below fails partway; each make then replaces its placeholder.
int PortObj::cinit(PyObject* self) {
    auto* p = as<PortObj>(self);
    p->url_info = Py_NewRef(Py_None);
    p->info = Py_NewRef(Py_None);
    p->nodemap = Py_NewRef(Py_None);
    PyObject* o;
    if (!(o = make(kPyZtPortURLInfoSpec))) return -1;
    Py_SETREF(p->url_info, o);
    if (!(o = make(kPyZtPortInfoSpec))) return -1;
    Py_SETREF(p->info, o);
    if (!(o = make(kPyNodeMapSpec))) return -1;
    Py_SETREF(p->nodemap, o);
    return 0;
}

// Positional initializers: no methods.
extern const ClassSpec kPyZtPortURLInfoSpec{"PyZtPortURLInfo",
                                            &kPyZtBaseSpec,
                                            hooks<common::InfoObj>(),
                                            "\n    Class to provide Port URL information.\n    ",
                                            kURLInfoProps,
                                            {},
                                            kInfoOps};
extern const ClassSpec kPyZtPortInfoSpec{
    .name = "PyZtPortInfo",
    .base = &kPyZtBaseSpec,
    .hooks = hooks<common::InfoObj>(),
    .doc = "\n    Class to provide Port Information.\n    ",
    .props = kPortInfoProps,
    .ops = kInfoOps,
    .methods = kPortInfoMethods,
};
// The port layout comes with PortObj hooks, so cinit makes its three children when a port is
// created.
extern const ClassSpec kPyZtPortSpec{
    .name = "PyZtPort",
    .base = &kPyZtBaseSpec,
    .hooks = hooks<PortObj>(),
    .doc = "\n    Class for GenTL Port.\n    ",
    .props = kPortProps,
    .ops = kPortOps,
    .methods = kPortMethods,
};

}  // namespace pelkora
