#include "tuning/tune_to.h"

#include "runtime/runtime_services.h"
#include "tuning/address_table.h"

namespace tuner {

void TuneTo(int entry) {
    SetControlProperty("MainWindow", "播放器1", "URL", AddressEntry(entry));
}

} // namespace tuner
