// The link pictures' action: open one entry's web page in the default browser.
#pragma once

namespace tuner {

void OpenLink(int entry);

} // namespace tuner
