/*
 * Tuning is one property write: the entry's address goes to the control tune_target.h names.
 */
#include "tuning/tune_to.h"

#include "runtime/runtime_services.h"
#include "tuning/address_table.h"
#include "tuning/tune_target.h"

namespace tuner {

void TuneTo(int entry) {
    SetControlProperty(kTuneWindow, kTuneControl, kTuneProperty, AddressEntry(entry));
}

} // namespace tuner
