/*
 * Reads files whole in binary mode and throws std::runtime_error when one cannot be opened. It
 * also maps every regular file below a folder to its bytes under "/" plus its relative path with
 * forward slashes; css/a.css below the folder becomes "/css/a.css".
 */
#include "test_files.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace context_test {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::filesystem::path& file) {
    const auto bytes = read_bytes(file);
    return {bytes.begin(), bytes.end()};
}

std::map<std::string, std::vector<std::uint8_t>> files_by_key(const std::filesystem::path& folder) {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            out.emplace("/" + std::filesystem::relative(entry.path(), folder).generic_string(),
                        read_bytes(entry.path()));
    return out;
}

}  // namespace context_test
