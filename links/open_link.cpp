/*
 * Looks up a table entry's web address and has it opened.
 */
#include "links/open_link.h"

#include "runtime/runtime_services.h"
#include "tuning/address_table.h"

namespace tuner {

void OpenLink(int entry) {
    OpenWebAddress(AddressEntry(entry));
}

} // namespace tuner
