// The backup routes: listing, making, deleting and downloading backups, and asking for a
// restore at the next game start. Only names the listing returns are joined to the folder.
#include <fmt/format.h>

#include "route_call.hpp"
#include "velmora/server/api/query.hpp"
#include "velmora/server/backups/backup.hpp"
#include "velmora/server/backups/restore.hpp"

namespace velmora::server::api {
namespace {

using json = nlohmann::json;

// Shared by delete and download, so both answer an unlisted name alike.
constexpr std::string_view no_such_backup = "no such backup (`GET /api/v1/backups` lists them)";

// The listed backup of that exact name, if any.
bool is_listed(const std::filesystem::path& folder, std::string_view name) {
    // Compares whole names, not prefixes, so a shortened name can't delete or download a backup.
    // The folder is listed anew on each call.
    for (const auto& backup : backups::list_backups(folder))
        if (backup.name == name) return true;
    return false;
}

// A missing `name` becomes an empty one and goes through the same listing check as other names.
std::string name_param(const http::HttpRequest& request) {
    return std::string(query_param(request.query, "name").value_or(""));
}

}  // namespace

http::HttpResponse backups_list_route(const RouteCall& call) {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (auto& backup : backups::list_backups(call.state->folder()))
        files.emplace_back(std::move(backup.name), backup.bytes);
    return http::json_response(json{{"backups", file_infos_json(files)}});
}

// The body is optional: without a string `name` no label is passed on, and manual_backup_name
// works from the time alone.
http::HttpResponse backup_create_route(const RouteCall& call) {
    const json body = parse_body(call.request.body);
    std::optional<std::string> label;
    if (const auto* name = body_member(body, "name"); name && name->is_string())
        label = name->get<std::string>();
    // The inner optional only views `label`, which therefore has to stay alive through this call.
    auto file_name =
        backups::manual_backup_name(call.state->clock().wall_now(),
                                    label ? std::optional<std::string_view>(*label) : std::nullopt);
    if (!file_name) return http::json_error_response(409, file_name.error().message);
    // The backup itself is made by a callback, which may be unset.
    if (!call.services.hot_backup)
        return http::json_error_response(409, "backups are made by a running velmora-server");
    auto created = call.services.hot_backup(*call.state, *file_name);
    if (!created) return http::json_error_response(409, created.error().message);
    // A result path without a file name is still a success, reported with a null name.
    if (!created->has_filename()) return http::json_response(json{{"name", nullptr}});
    return http::json_response(json{{"name", created->filename().string()}});
}

http::HttpResponse backup_delete_route(const RouteCall& call) {
    const auto name = name_param(call.request);
    if (!is_listed(call.state->folder(), name))
        return http::json_error_response(404, no_such_backup);
    // A file that vanishes after the listing isn't an error for remove, so the answer is still a
    // success.
    std::error_code ec;
    std::filesystem::remove(call.state->folder() / "backups" / name, ec);
    if (ec) return http::json_error_response(409, core::system_error_text(ec));
    call.state->log("INFO", fmt::format("Control API: deleted the backup {}", name));
    return http::json_response(json{{"name", name}});
}

http::HttpResponse backup_download_route(const RouteCall& call) {
    const auto name = name_param(call.request);
    if (!is_listed(call.state->folder(), name))
        return http::json_error_response(404, no_such_backup);
    return http::file_download_response(call.state->folder() / "backups" / name, name);
}

// Only records the wish and asks for a restart; the answer goes out before the restore is done.
// Every check comes before the state is touched, so a refused request changes nothing.
http::HttpResponse restore_route(const RouteCall& call) {
    const json body = parse_body(call.request.body);
    const auto* name = body_member(body, "name");
    // An empty name would match every backup's prefix and restore the only one there is.
    if (!name || !name->is_string() || name->get_ref<const std::string&>().empty())
        return http::json_error_response(
            400, R"(the body needs "name": a backup (`GET /api/v1/backups` lists them))");
    // Accepts a shortened name too; the name it finds, not the text sent, is stored and returned,
    // so the client sees which backup was meant.
    auto backup = backups::find_backup(call.state->folder(), name->get_ref<const std::string&>());
    if (!backup) return http::json_error_response(404, backup.error().message);
    std::optional<std::string> dimension;
    if (const auto* id = body_member(body, "dimension"); id && id->is_string()) {
        // Refuses an unusable id now, while the client can still be told, and keeps the id in the
        // form dimension_folder returns.
        auto folder = backups::dimension_folder(id->get_ref<const std::string&>());
        if (!folder) return http::json_error_response(400, folder.error().message);
        dimension = folder->id;
    }
    // Must come before the restart flag: a reader that sees the flag first could restart without
    // the restore.
    call.state->set_restore_request(RestoreRequest{*backup, dimension});
    call.state->restart_requested.store(true);
    return http::json_response(
        json{{"dimension", dimension ? json(*dimension) : json(nullptr)}, {"name", *backup}});
}

}  // namespace velmora::server::api
