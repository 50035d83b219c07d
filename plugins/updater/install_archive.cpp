/*
 * Unpacks a ZIP archive held in memory into a folder. extract_zip opens the bytes read-only with
 * consistency checks. list_entries then vets every entry: the path must stay inside the folder,
 * symbolic links are refused, and execute bits are taken from Unix attributes. Only after that
 * does extract_zip, in archive order, make folders with make_folders and copy each file with
 * write_entry, both for the owner only. from_libzip turns libzip failures into ArchiveError texts,
 * most of which start with a kind such as "invalid Zip archive:" or "i/o error:".
 */
#include "plugins/updater/install_archive.hpp"

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "support/write_all.hpp"

namespace updater {

namespace {

// zip_discard closes the read-only archive without writing anything back.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Renders an errno value in IoError's "(os error N)" form.
std::string io_text(int error) { return IoError::from_os(error).message(); }

// Sorts libzip codes into kinds by prefix. The password codes drop libzip's text entirely, and any
// code not listed counts as an invalid archive.
ArchiveError from_libzip(const zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    std::string text = zip_error_strerror(const_cast<zip_error_t*>(error));
    switch (code) {
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD: return ArchiveError("provided password is incorrect");
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_OPNOTSUPP:
        case ZIP_ER_MULTIDISK: return ArchiveError("unsupported Zip archive: " + text);
        case ZIP_ER_MEMORY:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_WRITE:
        case ZIP_ER_TELL: return ArchiveError("i/o error: " + text);
        default: return ArchiveError("invalid Zip archive: " + text);
    }
}

ArchiveError from_archive(zip_t* archive) { return from_libzip(zip_get_error(archive)); }

// A name that stays inside the extraction folder: relative, and no ".." that
// climbs above the folder itself.
bool is_enclosed(std::string_view name) {
    // Empty names and absolute names are refused outright.
    if (name.empty() || name.front() == '/') return false;
    long depth = 0;
    std::size_t start = 0;
    // depth counts the folders entered so far, and "." or empty parts (from "//" or a trailing
    // "/") leave it alone. For "a/../../b", "a" gives 1, the first ".." gives 0 and the second
    // gives -1, so the name is refused; "a/../b" ends at 1 and passes. Looping while start <= size
    // also covers the part after the last "/".
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const auto part = name.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

struct Entry {
    zip_uint64_t index;
    std::string name;
    bool directory;
    bool executable;
};

// Vets every entry before extract_zip writes anything, so a bad path or link anywhere in the
// archive leaves the folder untouched.
std::expected<std::vector<Entry>, ArchiveError> list_entries(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return std::unexpected(from_archive(archive));
    std::vector<Entry> entries;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const char* raw_name = zip_get_name(archive, index, 0);
        if (!raw_name) return std::unexpected(from_archive(archive));
        std::string name = raw_name;
        if (!is_enclosed(name)) return std::unexpected(ArchiveError{"invalid Zip archive: Invalid file path"});

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
            return std::unexpected(from_archive(archive));
        bool executable = false;
        // Only entries made on Unix carry a mode, kept in the high 16 bits of the external
        // attributes; all other entries count as neither executable nor links. High bits of
        // 0100755 give mode 0100755, which has execute bits set and so is executable.
        if (system == ZIP_OPSYS_UNIX) {
            const mode_t mode = attributes >> 16;
            if (S_ISLNK(mode))
                return std::unexpected(ArchiveError{"unsupported Zip archive: symbolic links are not extracted"});
            executable = (mode & 0111) != 0;
        }
        // name cannot be empty here, since is_enclosed refused empty names; a trailing "/" marks a
        // folder entry.
        const bool directory = name.back() == '/';
        entries.push_back({index, std::move(name), directory, executable});
    }
    return entries;
}

// Creates each missing folder of `relative` under `root`, for the owner only.
std::expected<void, ArchiveError> make_folders(const std::filesystem::path& root,
                                               const std::filesystem::path& relative) {
    // Walking part by part makes every missing level, not just the last one. mkdir fails on a path
    // that exists, and that is accepted only when lstat shows a real folder. lstat does not follow
    // links, so a link to a folder at that spot is an error.
    std::filesystem::path path = root;
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        path /= part;
        if (::mkdir(path.c_str(), 0700) == 0) continue;
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return std::unexpected(ArchiveError{"i/o error: " + io_text(error)});
    }
    return {};
}

std::expected<void, ArchiveError> write_entry(zip_t* archive, const Entry& entry, const std::filesystem::path& path) {
    std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, entry.index, 0));
    if (!file) return std::unexpected(from_archive(archive));

    // Executable entries get 0700 and others 0600, before the umask is applied. O_NOFOLLOW makes
    // open fail if the target is a link, and O_TRUNC replaces the contents of an existing file.
    const mode_t mode = entry.executable ? 0700 : 0600;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(ArchiveError{"i/o error: " + io_text(errno)});

    std::vector<char> buffer(64 * 1024);
    while (true) {
        // Copies in 64 KiB pieces until zip_fread returns 0. Each failure path closes fd first,
        // while the entry itself is closed by its unique_ptr.
        zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            ::close(fd);
            return std::unexpected(from_libzip(zip_file_get_error(file.get())));
        }
        if (got == 0) break;
        if (int error = support::write_all(fd, buffer.data(), static_cast<std::size_t>(got))) {
            ::close(fd);
            return std::unexpected(ArchiveError{"i/o error: " + io_text(error)});
        }
    }
    // close can still report a deferred write failure, so its result is checked.
    if (::close(fd) != 0) return std::unexpected(ArchiveError{"i/o error: " + io_text(errno)});
    return {};
}

}  // namespace

std::expected<void, ArchiveError> extract_zip(std::span<const std::uint8_t> bytes,
                                              const std::filesystem::path& folder) {
    // error collects libzip's failure for the two opening calls and is released on every path.
    zip_error_t error;
    zip_error_init(&error);
    // The source only reads the caller's buffer; the archive is never copied to disk.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        auto failure = from_libzip(&error);
        zip_error_fini(&error);
        return std::unexpected(failure);
    }
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        // A source that zip_open_from_source did not take stays with the caller; once the archive
        // opens, it owns the source.
        zip_source_free(source);
        auto failure = from_libzip(&error);
        zip_error_fini(&error);
        return std::unexpected(failure);
    }
    zip_error_fini(&error);

    auto entries = list_entries(archive.get());
    if (!entries) return std::unexpected(entries.error());

    // Entries are handled in archive order. A file's parent folders are made first, so a file
    // listed before its own folder entry is still written.
    for (const auto& entry : *entries) {
        const std::filesystem::path relative(entry.name);
        if (entry.directory) {
            if (auto made = make_folders(folder, relative); !made) return made;
            continue;
        }
        if (auto made = make_folders(folder, relative.parent_path()); !made) return made;
        if (auto written = write_entry(archive.get(), entry, folder / relative); !written) return written;
    }
    return {};
}

}  // namespace updater
