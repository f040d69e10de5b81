// The router's end of the ServiceRouter group, as the test router and the
// binding tests speak it: its own field-name table and message tables,
// deliberately unlike the plugin's. The names of the group appear with
// extra names among them (so that every position after the first differs
// from the plugin's), and each table has an extra row in front (so that
// every message id differs), so that a peer that mixed up its own
// positions and ids with the router's would read the wrong fields.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/stp_transport/stp_specclass.h"

namespace testrouter {

// The router's field names, sorted in byte order as negotiation requires.
const std::vector<const char *> &routerTags();
// The router's position of a field name; -1 for a name it does not know.
int32_t rtag(const char *name);

// What the router accepts: every message the plugin sends, with its format
// text, and an extra request the plugin does not know. The rows that the
// plugin sends awaiting a reply carry flags 0x11, the others 0x2.
const std::vector<STPMessageSpec> &routerReceiveRows();
// What the router sends: every event the plugin accepts, with its format
// text, and an extra event the plugin does not know; flags 0x2.
const std::vector<STPMessageSpec> &routerSendRows();

// Names of the extra rows.
constexpr const char *kExtraRequest = "AAExtraRequest";
constexpr const char *kExtraEvent = "AAExtraEvent";

}  // namespace testrouter
