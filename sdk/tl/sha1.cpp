// sha1.cpp — the SHA-1 that port URLs report for their descriptions, by libcrypto.
#include <openssl/evp.h>

#include "common/errors.h"
#include "common/operation.h"
#include "tl/port.h"

namespace pelkora_sdk::tl {

std::string sha1(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1)
        fail(PELKORA_OP(IZtPortURLInfo, GetFileSHA1Hash), "hashing failed", GenTLCode::Error);
    return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace pelkora_sdk::tl
