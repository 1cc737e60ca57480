// Registrar of the network built-ins (17 rows, in registration order).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build", except the few named below.
#include <iterator>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"

namespace {

const BuiltinStandInRow kRows[] = {
    {"network_create_socket", 1, nullptr},
    {"network_create_socket_ext", 2, nullptr},
    {"network_create_server", 3, nullptr},
    {"network_create_server_raw", 3, nullptr},
    {"network_connect", 3, nullptr},
    {"network_connect_raw", 3, nullptr},
    {"network_connect_async", 3, nullptr},
    {"network_connect_raw_async", 3, nullptr},
    {"network_send_packet", 3, nullptr},
    {"network_send_raw", 3, nullptr},
    {"network_send_broadcast", 3, nullptr},
    {"network_send_udp", 5, nullptr},
    {"network_send_udp_raw", 5, nullptr},
    {"network_resolve", 1, nullptr},
    {"network_destroy", 1, nullptr},
    {"network_set_timeout", 3, nullptr},
    {"network_set_config", -1, nullptr},
};

}  // namespace

static_assert(std::size(kRows) == 17);

void Networking_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
