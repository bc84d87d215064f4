/*
 * Feeds a file through OpenSSL's MD5 in 64 KiB blocks, so memory use doesn't grow with the file,
 * and returns the digest as text.
 */
#include "md5_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "pkg_error.h"

namespace vornish_pkg {

std::string md5_hex_of_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw PkgError("cannot read '" + path.string() + "': " + std::strerror(errno));
    // The smart pointer frees the context on the error paths that throw as well.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
        EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        throw PkgError("OpenSSL cannot compute MD5 here");
    std::vector<char> buffer(1 << 16);
    // The final short read sets the stream's fail state yet still delivers bytes, so gcount()
    // decides what is hashed. A 100000-byte file gives 65536 bytes, then 34464.
    while (in) {
        in.read(buffer.data(), (std::streamsize)buffer.size());
        if (in.gcount() > 0)
            EVP_DigestUpdate(context.get(), buffer.data(), (size_t)in.gcount());
    }
    // Reaching the end sets eofbit and failbit; badbit is what marks a real read error.
    if (in.bad())
        throw PkgError("error reading '" + path.string() + "'");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw PkgError("OpenSSL cannot compute MD5 here");
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // High half first: the byte 0xA7 becomes "a7", and MD5's 16 bytes become 32 digits.
    for (unsigned i = 0; i < length; i++) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 15]);
    }
    return hex;
}

} // namespace vornish_pkg
