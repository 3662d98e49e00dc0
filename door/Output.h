// The door's one way out for text, colours, cursor moves and clears, to the caller and locally.
#pragma once

#include <cstdint>
#include <string_view>

namespace door {

// While it lives, text sent reaches the caller alone; LocalSuppressed is then put back as it was,
// so a caller that holds it set keeps it.
class CallerOnly {
public:
    CallerOnly();
    ~CallerOnly();
    CallerOnly(const CallerOnly&) = delete;
    CallerOnly& operator=(const CallerOnly&) = delete;

private:
    std::uint8_t kept;
};

// To the caller while a caller is on line; drawn locally unless LocalSuppressed.
void SendChar(std::uint8_t c);
void SendString(std::string_view s);
// The text, then CR LF.
void SendLine(std::string_view s);

// Colours 0-15; 16 and above change nothing. Only a colour that differs from the one last sent
// reaches the caller (ANSI or AVATAR); a text-only caller sees no change on either screen.
void SetForeground(std::uint8_t colour);
// Colours 0-7; 8 and above change nothing.
void SetBackground(std::uint8_t colour);
// Takes the colour as sent without sending it: the session and the local console follow.
void RecordForeground(std::uint8_t colour);
void RecordBackground(std::uint8_t colour);

// Both screens for ANSI and AVATAR callers; a text-only caller's screens stay as they are.
void ClearScreen();
// The local line is cleared for every caller, the caller's only with ANSI or AVATAR.
void ClearToEndOfLine();
// Column and row from 1 inside the local window; nothing for a text-only caller. The caller's
// cursor moves when something is drawn there or the door next waits (SendPendingMove), and only
// when it is not there already.
void MoveCursor(std::uint8_t column, std::uint8_t row);
// Sends the last move asked for, unless the caller's cursor stands there; every wait calls it.
void SendPendingMove();
// The caller's cursor is no longer where the door last put it (a program run for the caller
// drew on its screen).
void ForgetCallerCursor();

// Keeps the local cursor and screen memory in the session.
void SaveLocalScreen();
// Redraws the kept screen on both sides, puts the status rows back and the cursor where it was.
void RestoreLocalScreen();

} // namespace door
