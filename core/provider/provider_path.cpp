#include "provider/provider_path.h"

#include <openssl/evp.h>

namespace core {

namespace fs = std::filesystem;

namespace {
bool inside(const fs::path &base, const fs::path &p) {
    auto b = base.begin(), e = base.end();
    auto it = p.begin();
    for (; b != e; ++b, ++it) {
        if (b->empty() && std::next(b) == e)
            break; // a trailing separator in the base
        if (it == p.end() || *it != *b)
            return false;
    }
    return it != p.end(); // the directory itself is not a file inside it
}
} // namespace

std::optional<fs::path> ProviderPath::confine(const fs::path &work_dir, const std::string &path) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    std::error_code ec;
    fs::path base = fs::weakly_canonical(fs::absolute(work_dir, ec), ec);
    if (ec)
        return std::nullopt;
    fs::path given(path);
    fs::path full = (given.is_absolute() ? given : base / given).lexically_normal();
    if (!inside(base, full))
        return std::nullopt;
    // A symbolic link inside the directory may still point out of it.
    fs::path real = fs::weakly_canonical(full, ec);
    if (ec || !inside(base, real))
        return std::nullopt;
    return full;
}

std::string ProviderPath::default_for(const std::string &kind, const std::string &url) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(url.data(), url.size(), digest, &len, EVP_sha256(), nullptr);
    static const char *hex = "0123456789abcdef";
    std::string name;
    for (unsigned int i = 0; i < 8 && i < len; ++i) {
        name += hex[digest[i] >> 4];
        name += hex[digest[i] & 15];
    }
    return kind + "/" + name + ".yaml";
}

} // namespace core
