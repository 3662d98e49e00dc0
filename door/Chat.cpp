#include "door/Chat.h"

namespace door {

// Placeholder until the chat is built.
void SysopChat() {}

} // namespace door
