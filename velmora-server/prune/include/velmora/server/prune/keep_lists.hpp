// Keep files: JSON files in the world folder that name chunks a prune never removes, found as
// {"dimension", "x", "z"} objects (block coordinates) or "dimension x z" texts (chunk
// coordinates) anywhere in the document.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora/core/error.hpp"

namespace velmora::server::prune {

struct ListedChunk {
    std::string dimension;
    std::int32_t x = 0;
    std::int32_t z = 0;
    friend bool operator==(const ListedChunk&, const ListedChunk&) = default;
};

struct ListedChunkHash {
    std::size_t operator()(const ListedChunk& chunk) const noexcept;
};

using ListedChunks = std::unordered_set<ListedChunk, ListedChunkHash>;

struct KeepLists {
    ListedChunks chunks;
    std::vector<std::string> notes;  // one per keep file, in order
};

[[nodiscard]] std::expected<KeepLists, core::Error> read_keep_files(
    const std::filesystem::path& world, const std::vector<std::string>& keep_files);

void collect_listed_chunks(const nlohmann::json& value, ListedChunks& chunks);
void parse_listed_chunk_text(std::string_view text, ListedChunks& chunks);

}  // namespace velmora::server::prune
