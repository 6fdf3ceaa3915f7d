// Temporary folders for tests, and whole-file reads and writes inside them.
#include "velmora/testing/temp_dir.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace velmora::testing {

namespace fs = std::filesystem;

// Gives a test a folder of its own that is deleted with the object, and reads or writes whole
// files as raw bytes. A folder name joins a random number with a process-wide counter, and up to
// 100 names are tried.
TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = fs::temp_directory_path() / ("velmora-test-" + std::to_string(rd()) + "-" +
                                                      std::to_string(counter.fetch_add(1)));
        // create_directory gives false when the folder already exists, so path_ only ever names a
        // folder made here, which the destructor may delete.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Restores the owner's rights first, as a test may have taken them from the folder; the error
    // codes keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace velmora::testing
