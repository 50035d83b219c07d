#pragma once

// Where the system keeps its trusted root certificates, found the way OpenSSL finds them, and a
// way to hand them to a TLS store without decoding them again for every connection.
//
// Linux systems keep their roots in a folder of hash-named links (OpenSSL's default folder, or
// SSL_CERT_DIR), which OpenSSL reads one root at a time as a chain needs it, in a single bundle
// file, which must be decoded whole before its first use, or in both; both are trusted. A bundle
// is decoded at most once per process, when a chain first needs a root the folders lack, and
// then shared by every connection.

#include <memory>
#include <string>

typedef struct x509_store_st X509_STORE;

namespace support {

// The certificates of one bundle file, decoded.
class RootBundle;

struct SystemRoots {
    // Folders of hash-named roots, in OpenSSL's list form ("a:b"): SSL_CERT_DIR when set,
    // otherwise OpenSSL's default folder.
    std::string folders;
    // The bundle that is trusted as well: SSL_CERT_FILE when set; otherwise OpenSSL's default
    // file, else `fallback_bundle`. None when there is none that can be read.
    std::shared_ptr<const RootBundle> bundle;
};

// Works out the system's roots from the environment and the file system as they are now.
// `fallback_bundle` is the bundle the HTTP library was built to use.
SystemRoots find_system_roots(const char* fallback_bundle);

// Lets `store` find the roots as chains need them: the folders' first, then the bundle's, each
// added to the store on the first lookup of its subject, so that the bundle is decoded only when
// the folders lack a root. `roots` must outlive the store.
void add_system_roots(X509_STORE* store, const SystemRoots& roots);

}  // namespace support
