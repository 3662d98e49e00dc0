#include "platform/posix/Links.h"

namespace posix {

std::unique_ptr<platform::LinkDriver> OpenLink(const platform::LinkSetting& setting,
                                               std::string& error) {
    switch (setting.Kind) {
    case platform::LinkKind::None: return std::make_unique<platform::NoLink>();
    default: break;
    }
    error = "link " + setting.Text + " is not available in this build";
    return nullptr;
}

} // namespace posix
