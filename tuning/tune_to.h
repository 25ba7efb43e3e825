// The station buttons' action: hand the player the address of one entry.
#pragma once

namespace tuner {

void TuneTo(int entry);

} // namespace tuner
