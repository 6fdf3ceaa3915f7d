// The test engine's management answers.
#include "management_requests.hpp"

#include <fstream>
#include <map>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::test_engine {
namespace {

std::mutex mutex;
std::map<std::string, nlohmann::json> settings;  // mutex

// "0123...ef" (32 digits) as the hyphenated form the list files hold.
std::string hyphenated(const std::string& id) {
    if (id.size() != 32) return id;
    return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" +
           id.substr(16, 4) + "-" + id.substr(20);
}

nlohmann::json read_allowlist() {
    std::ifstream in("whitelist.json");
    if (!in) return nlohmann::json::array();
    auto list = nlohmann::json::parse(in, nullptr, false);
    return list.is_array() ? list : nlohmann::json::array();
}

void change_allowlist(std::string_view verb, const nlohmann::json& entries) {
    auto list = verb == "add" || verb == "remove" ? read_allowlist() : nlohmann::json::array();
    for (const auto& entry : entries) {
        if (!entry.contains("id") || !entry["id"].is_string()) continue;
        const auto uuid = hyphenated(entry["id"].get<std::string>());
        for (auto it = list.begin(); it != list.end();)
            it = (*it)["uuid"] == uuid ? list.erase(it) : it + 1;
        if (verb != "remove") list.push_back({{"uuid", uuid}, {"name", entry.value("name", "")}});
    }
    std::ofstream("whitelist.json", std::ios::binary | std::ios::trunc) << list.dump(2);
}

}  // namespace

std::optional<std::string> management_answer(const std::string& line) {
    if (!line.starts_with("management ")) return std::nullopt;
    const auto space = line.find(' ', 11);
    if (space == std::string::npos) return R"({"error":"no request"})";
    const auto request = nlohmann::json::parse(line.substr(space + 1), nullptr, false);
    if (!request.is_object() || !request.contains("method") || !request["method"].is_string())
        return R"({"error":"no method"})";
    const auto method = request["method"].get<std::string>();
    std::lock_guard lock(mutex);
    if (method.starts_with("serversettings/")) {
        if (method.ends_with("/set")) {
            const auto name = method.substr(0, method.size() - 4);
            settings[name] = request.value("value", nlohmann::json());
            return nlohmann::json{{"value", settings[name]}}.dump();
        }
        const auto found = settings.find(method);
        return nlohmann::json{{"value", found == settings.end() ? nlohmann::json() : found->second}}
            .dump();
    }
    if (method == "gamerules")
        return R"({"value":[{"key":"doDaylightCycle","type":"boolean","value":true}]})";
    if (method == "gamerules/update")
        return nlohmann::json{{"value", request.value("value", nlohmann::json())}}.dump();
    if (method.starts_with("allowlist/")) {
        change_allowlist(std::string_view(method).substr(10),
                         request.value("entries", nlohmann::json::array()));
        return R"({"ok":true})";
    }
    return R"({"ok":true})";
}

}  // namespace velmora::test_engine
