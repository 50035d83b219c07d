#pragma once
// Writes ZIP archives with libzip for tests, including entries no archiver
// would make on its own (names that climb out, absolute names, symbolic links).

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <zip.h>

#include "tests/install/install_support.hpp"

namespace install_test {

struct ZipEntry {
    std::string name;
    std::string content;
    mode_t mode = S_IFREG | 0644;  // S_IFLNK makes a symbolic link to `content`
};

inline std::vector<std::uint8_t> make_zip(const fs::path& scratch_file, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(scratch_file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(archive));
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(entry.mode) << 16);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    const std::string bytes = read_file(scratch_file);
    fs::remove(scratch_file);
    return {bytes.begin(), bytes.end()};
}

}  // namespace install_test
