// PNG encoding over zlib.
#include "velmora/server/chat_image/png_encoder.hpp"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace velmora::server::chat_image {
namespace {

// Builds a PNG in memory from raw RGBA rows. Each row is run through all five filters and the
// cheapest result is stored behind its filter number; the collected rows are then compressed as
// one zlib stream. Last, the signature and the three chunks are written in order, with sizes and
// checksums as big-endian 32-bit numbers.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts the data alone, while the CRC covers type and data, which is why start is
// taken after the length is written.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type,
               std::span<const std::uint8_t> data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const auto start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    put_be32(out, static_cast<std::uint32_t>(crc));
}

// Picks the neighbour closest to a + b - c: for 10, 20 and 12 the estimate is 18, so 20 wins. A
// decoder repeats the choice, so ties must go to a, then b, then c. The estimate can leave 0 to
// 255, hence int.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// The filtered row behind its filter byte, for filter `type` (0 to 4).
void filter_row(int type, std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                std::span<std::uint8_t> out) {
    constexpr std::size_t bpp = 4;
    for (std::size_t i = 0; i < row.size(); ++i) {
        // Neighbours are the same channel one pixel to the left and one row up, read from
        // unfiltered data; those outside the image count as 0.
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above.empty() ? 0 : above[i];
        const int c = i >= bpp && !above.empty() ? above[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                // Summed as int, so 200 and 100 average to 150 without wrapping at 256.
                predicted = (a + b) / 2;
                break;
            case 4:
                predicted = paeth(a, b, c);
                break;
            default:
                break;
        }
        // The difference wraps modulo 256, so 3 - 5 is stored as 254, and a decoder's addition
        // wraps back to 3.
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
}

// The sum of the filtered bytes as signed values, the usual measure for choosing a filter.
std::uint64_t cost(std::span<const std::uint8_t> filtered) {
    std::uint64_t sum = 0;
    // A byte of 254 stands for -2 and costs 2, so small differences either way are cheap.
    for (const auto byte : filtered) sum += byte < 128 ? byte : 256 - byte;
    return sum;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                                    std::span<const std::uint8_t> pixels) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    if (width == 0 || height == 0 || pixels.size() != stride * height) return std::nullopt;
    std::vector<std::uint8_t> raw;
    raw.reserve((stride + 1) * height);
    std::vector<std::uint8_t> best(stride);
    std::vector<std::uint8_t> trial(stride);
    for (std::size_t y = 0; y < height; ++y) {
        const auto row = pixels.subspan(y * stride, stride);
        const auto above =
            y == 0 ? std::span<const std::uint8_t>() : pixels.subspan((y - 1) * stride, stride);
        int best_type = 0;
        std::uint64_t best_cost = UINT64_MAX;
        for (int type = 0; type <= 4; ++type) {
            filter_row(type, row, above, trial);
            const auto c = cost(trial);
            // Strictly less, so a tie keeps the lower filter number.
            if (c < best_cost) {
                best_cost = c;
                best_type = type;
                // Swapping saves a copy; the old contents left in trial are fully overwritten by
                // the next filter_row.
                best.swap(trial);
            }
        }
        raw.push_back(static_cast<std::uint8_t>(best_type));
        raw.insert(raw.end(), best.begin(), best.end());
    }
    // Goes in as the buffer's capacity, enough for the worst case, and comes back from compress2
    // as the bytes used, to which packed is then cut.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) !=
        Z_OK)
        return std::nullopt;
    packed.resize(packed_size);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Everything besides the packed data takes 57 bytes: 8 of signature, 12 around each of three
    // chunks and 13 of header.
    png.reserve(packed.size() + 64);
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

}  // namespace velmora::server::chat_image
