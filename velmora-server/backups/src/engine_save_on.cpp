// Saving back on after a backup of a running game: the connection that turned it off, or a
// new one when that one no longer answers. A game that is not running needs nothing.
#include "velmora/server/backups/backup.hpp"
#include "velmora/server/engine_control.hpp"

namespace velmora::server::backups {

void engine_save_on(const std::filesystem::path& server_dir, EngineControl* connection) {
    if (connection != nullptr && connection->request("console save-on")) return;
    auto fresh = EngineControl::connect(server_dir);
    if (!fresh) return;
    (void)fresh->request("console save-on");
}

}  // namespace velmora::server::backups
