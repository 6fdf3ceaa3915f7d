// Every handler of the method table, put into one ManagementMethods.
#pragma once

#include <memory>

#include "velmora/server/management/notifications.hpp"
#include "velmora/server/management/request_dispatch.hpp"

namespace velmora::server::management {

void add_management_methods(ManagementMethods& methods, std::shared_ptr<Heartbeat> heartbeat);

}  // namespace velmora::server::management
