// The game's crash reports: listed from crash-reports/ and read by a listed name only.
#include <algorithm>

#include "route_call.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/server/api/query.hpp"

namespace velmora::server::api {

using json = nlohmann::json;

// Both endpoints rest on one directory scan: the listing turns it into JSON, and the read looks up
// the requested name in a fresh scan before it opens anything. A missing or unreadable folder
// gives an empty list instead of an error, and an entry whose status or size can't be read is
// skipped on its own.
std::vector<std::pair<std::string, std::uint64_t>> list_crash_reports(
    const std::filesystem::path& server_folder) {
    std::vector<std::pair<std::string, std::uint64_t>> reports;
    std::error_code ec;
    std::filesystem::directory_iterator it(server_folder / "crash-reports", ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        // symlink_status: a link is not listed, whatever it points at.
        const auto status = it->symlink_status(entry_ec);
        if (entry_ec || !std::filesystem::is_regular_file(status)) continue;
        const auto size = it->file_size(entry_ec);
        if (entry_ec) continue;
        std::string name = it->path().filename().string();
        if (!name.ends_with(".txt")) continue;
        reports.emplace_back(std::move(name), size);
    }
    // Descending byte order: among names that differ only in a date written year first, the latest
    // leads.
    std::sort(reports.begin(), reports.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    return reports;
}

json file_infos_json(const std::vector<std::pair<std::string, std::uint64_t>>& files) {
    json out = json::array();
    for (const auto& [name, bytes] : files) out.push_back({{"bytes", bytes}, {"name", name}});
    return out;
}

http::HttpResponse crash_reports_route(const RouteCall& call) {
    return http::json_response(
        json{{"reports", file_infos_json(list_crash_reports(call.state->folder()))}});
}

http::HttpResponse crash_report_read_route(const RouteCall& call) {
    const std::string name(query_param(call.request.query, "name").value_or(""));
    const auto reports = list_crash_reports(call.state->folder());
    // The name must equal a bare file name from the scan, so "../server.toml" gets 404. So does a
    // missing parameter: it becomes "", while each listed name ends in ".txt".
    if (std::none_of(reports.begin(), reports.end(),
                     [&](const auto& report) { return report.first == name; }))
        return http::json_error_response(
            404, "no such crash report (`GET /api/v1/crash-reports` lists them)");
    // The file can vanish between the scan and this read, which then ends as 409.
    auto text = platform::read_whole_file(call.state->folder() / "crash-reports" / name);
    if (!text) return http::json_error_response(409, core::system_error_text(text.error()));
    http::HttpResponse response;
    response.content_type = "text/plain; charset=utf-8";
    // Other bytes are decoded and encoded again, so that the body is the UTF-8 its content type
    // declares.
    if (core::is_valid_utf8(*text)) {
        response.body = std::move(*text);
    } else {
        for (const char32_t c : core::decode_utf8(*text)) core::append_utf8(response.body, c);
    }
    return response;
}

}  // namespace velmora::server::api
