#include "support/system_roots.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>

namespace support {

class RootBundle {
public:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};

        bool operator==(const Identity& other) const noexcept {
            return device == other.device && inode == other.inode && size == other.size &&
                   modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
        }
    };

    RootBundle(Identity identity, STACK_OF(X509) * certificates) : identity_(identity), certificates_(certificates) {}
    ~RootBundle() { sk_X509_pop_free(certificates_, X509_free); }
    RootBundle(const RootBundle&) = delete;
    RootBundle& operator=(const RootBundle&) = delete;

    const Identity& identity() const noexcept { return identity_; }

    // Adds every root whose subject is `name` to `store`; the first of them, if any.
    X509* add_matching(X509_STORE* store, const X509_NAME* name) const {
        X509* first = nullptr;
        for (int i = 0; i < sk_X509_num(certificates_); ++i) {
            X509* certificate = sk_X509_value(certificates_, i);
            if (X509_NAME_cmp(X509_get_subject_name(certificate), name) != 0) continue;
            X509_STORE_add_cert(store, certificate);
            if (!first) first = certificate;
        }
        ERR_clear_error();  // a root the store already has is no failure
        return first;
    }

private:
    Identity identity_;
    STACK_OF(X509) * certificates_;
};

namespace {

std::optional<RootBundle::Identity> identity_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return RootBundle::Identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

// Decodes the file with OpenSSL's own reader, so that it accepts what OpenSSL would.
std::shared_ptr<const RootBundle> decode_bundle(const std::string& path, const RootBundle::Identity& identity) {
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> scratch(X509_STORE_new(), &X509_STORE_free);
    if (!scratch) return nullptr;
    X509_STORE_load_file(scratch.get(), path.c_str());
    ERR_clear_error();
    STACK_OF(X509)* certificates = X509_STORE_get1_all_certs(scratch.get());
    if (!certificates) return nullptr;
    return std::make_shared<const RootBundle>(identity, certificates);
}

// The bundle at `path`, decoded on its first use in this process and again only when the file
// has been replaced or changed since.
std::shared_ptr<const RootBundle> bundle_at(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const RootBundle>> decoded;

    auto identity = identity_of(path);
    if (!identity) return nullptr;
    std::lock_guard lock(mutex);  // held while decoding, so that concurrent first uses decode once
    auto& entry = decoded[path];
    if (!entry || !(entry->identity() == *identity)) entry = decode_bundle(path, *identity);
    return entry;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

bool is_hashed_name(std::string_view name) {
    if (name.size() < 10 || name[8] != '.') return false;
    for (char c : name.substr(0, 8))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    for (char c : name.substr(9))
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether `folder` holds a root named the hashed way ("1a2b3c4d.0").
bool has_hashed_roots(const std::string& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (is_hashed_name(it->path().filename().native())) return true;
    return false;
}

bool any_has_hashed_roots(std::string_view folders) {
    while (true) {
        auto separator = folders.find(':');
        if (has_hashed_roots(std::string(folders.substr(0, separator)))) return true;
        if (separator == std::string_view::npos) return false;
        folders.remove_prefix(separator + 1);
    }
}

int bundle_get_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
    if (type != X509_LU_X509) return 0;
    const auto* bundle = static_cast<const RootBundle*>(X509_LOOKUP_get_method_data(lookup));
    X509* first = bundle ? bundle->add_matching(X509_LOOKUP_get_store(lookup), name) : nullptr;
    if (!first || !X509_OBJECT_set1_X509(found, first)) return 0;
    // The caller takes its own reference; `found` only points at the root, as OpenSSL's own
    // lookups leave it.
    X509_free(first);
    return 1;
}

const X509_LOOKUP_METHOD* bundle_lookup_method() {
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("root bundle");
        if (made) X509_LOOKUP_meth_set_get_by_subject(made, &bundle_get_by_subject);
        return made;
    }();
    return method;
}

}  // namespace

SystemRoots find_system_roots(const char* fallback_bundle) {
    SystemRoots roots;
    const std::string folders = environment(X509_get_default_cert_dir_env()).value_or(X509_get_default_cert_dir());
    if (any_has_hashed_roots(folders)) roots.folders = folders;

    if (auto file = environment(X509_get_default_cert_file_env())) {
        roots.bundle = bundle_at(*file);
    } else if (!roots.folders) {
        roots.bundle = bundle_at(X509_get_default_cert_file());
        if (!roots.bundle && fallback_bundle && *fallback_bundle) roots.bundle = bundle_at(fallback_bundle);
    }
    return roots;
}

bool add_bundle_lookup(X509_STORE* store, const RootBundle& bundle) {
    const X509_LOOKUP_METHOD* method = bundle_lookup_method();
    if (!method) return false;
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, const_cast<X509_LOOKUP_METHOD*>(method));
    return lookup && X509_LOOKUP_set_method_data(lookup, const_cast<RootBundle*>(&bundle));
}

}  // namespace support
