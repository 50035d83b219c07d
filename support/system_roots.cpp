#include "support/system_roots.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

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

    RootBundle(std::string path, Identity identity) : path_(std::move(path)), identity_(identity) {}
    ~RootBundle() {
        if (certificates_) sk_X509_pop_free(certificates_, X509_free);
    }
    RootBundle(const RootBundle&) = delete;
    RootBundle& operator=(const RootBundle&) = delete;

    const Identity& identity() const noexcept { return identity_; }

    // Adds every root whose subject is `name` to `store`; the first of them, if any.
    X509* add_matching(X509_STORE* store, const X509_NAME* name) const {
        STACK_OF(X509)* certificates = decoded();
        X509* first = nullptr;
        for (int i = 0; i < sk_X509_num(certificates); ++i) {
            X509* certificate = sk_X509_value(certificates, i);
            if (X509_NAME_cmp(X509_get_subject_name(certificate), name) != 0) continue;
            X509_STORE_add_cert(store, certificate);
            if (!first) first = certificate;
        }
        ERR_clear_error();  // a root the store already has is no failure
        return first;
    }

private:
    // Decoded on the first lookup, so that a chain the hashed folder vouches for never pays
    // for the bundle.
    STACK_OF(X509) * decoded() const {
        std::call_once(decode_once_, [this] { certificates_ = decode(path_); });
        return certificates_;
    }

    // Reads the file with OpenSSL's own reader, so that it accepts what OpenSSL would.
    static STACK_OF(X509) * decode(const std::string& path) {
        std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> scratch(X509_STORE_new(), &X509_STORE_free);
        if (!scratch) return nullptr;
        X509_STORE_load_file(scratch.get(), path.c_str());
        STACK_OF(X509)* certificates = X509_STORE_get1_all_certs(scratch.get());
        // Every connection's store shares these roots. OpenSSL fills a certificate's cached
        // extension data on first use; doing it here, before any store sees them, keeps
        // concurrent handshakes from writing to a shared root.
        for (int i = 0; i < sk_X509_num(certificates); ++i) X509_check_purpose(sk_X509_value(certificates, i), -1, 0);
        ERR_clear_error();
        return certificates;
    }

    std::string path_;
    Identity identity_;
    mutable std::once_flag decode_once_;
    mutable STACK_OF(X509) * certificates_ = nullptr;
};

namespace {

std::optional<RootBundle::Identity> identity_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return RootBundle::Identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

// The bundle at `path`, one per process until the file is replaced or changed; none when it is
// no file that can be read.
std::shared_ptr<const RootBundle> bundle_at(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const RootBundle>> known;

    auto identity = identity_of(path);
    if (!identity || ::access(path.c_str(), R_OK) != 0) return nullptr;
    std::lock_guard lock(mutex);
    auto& entry = known[path];
    if (!entry || !(entry->identity() == *identity)) entry = std::make_shared<const RootBundle>(path, *identity);
    return entry;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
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
    roots.folders = environment(X509_get_default_cert_dir_env()).value_or(X509_get_default_cert_dir());

    // The bundle is trusted beside the folders, as OpenSSL's default paths and curl trust both:
    // a root may have been appended to the bundle alone, or the folder's links may dangle.
    if (auto file = environment(X509_get_default_cert_file_env())) {
        roots.bundle = bundle_at(*file);
    } else {
        roots.bundle = bundle_at(X509_get_default_cert_file());
        if (!roots.bundle && fallback_bundle && *fallback_bundle) roots.bundle = bundle_at(fallback_bundle);
    }
    return roots;
}

void add_system_roots(X509_STORE* store, const SystemRoots& roots) {
    // OpenSSL asks a store's lookups in the order they were added. A folder that is missing or
    // holds no hashed links answers no lookup, and the bundle's is asked next.
    X509_LOOKUP* folders = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (folders) X509_LOOKUP_add_dir(folders, roots.folders.c_str(), X509_FILETYPE_PEM);
    const X509_LOOKUP_METHOD* method = bundle_lookup_method();
    if (roots.bundle && method) {
        X509_LOOKUP* bundle = X509_STORE_add_lookup(store, const_cast<X509_LOOKUP_METHOD*>(method));
        if (bundle) X509_LOOKUP_set_method_data(bundle, const_cast<RootBundle*>(roots.bundle.get()));
    }
    ERR_clear_error();
}

}  // namespace support
