#include "app/MainMenu.h"

#include "app/Animations.h"
#include "app/Lightbar.h"
#include "app/Settings.h"
#include "app/StartUp.h"
#include "door/FileDisplay.h"
#include "door/Input.h"
#include "door/Output.h"
#include "door/Session.h"
#include "platform/ProgramExit.h"

namespace app {

using door::Session;

namespace {

constexpr const char* NoMainMenu = "NO MAIN MENU DEFINED! CHECK THE MAIN= LINES IN THE CTL-FILE!";

void DrawEntry(int entry, std::uint8_t background) {
    door::MoveCursor(static_cast<std::uint8_t>(Control.MainX),
                     static_cast<std::uint8_t>(Control.MainY + entry - 1));
    door::SetBackground(background);
    DrawMenuItem(Control.MainTable.Entries[static_cast<std::size_t>(entry - 1)].Label.View());
}

void DrawMainMenu() {
    // Whatever the terminal showed before, the black of the clear below is always sent.
    Session.Background = 1;
    door::SetBackground(0);
    door::ClearScreen();
    if (!Control.MainBackground.View().empty()) {
        std::uint8_t unused = 0;
        door::ShowFile(Control.MainBackground.View(), {}, {}, unused);
    }
    DrawBanner();
    for (int i = 1; i <= Control.MainTable.Count; ++i) {
        DrawEntry(i,
                  i == Lightbar.Selection ? Control.LightbarBackground : Control.NormalBackground);
    }
}

void ReadUntilEnter() {
    do {
        ReadLightbarKey(door::Forever);
        WrapSelection(Control.MainTable.Count);
        if (Lightbar.LastKey == KeyUp || Lightbar.LastKey == KeyDown) {
            DrawEntry(Lightbar.PreviousSelection, Control.NormalBackground);
            DrawEntry(Lightbar.Selection, Control.LightbarBackground);
        }
    } while (Lightbar.LastKey != KeyEnter);
}

[[noreturn]] void Leave(const std::string& menuName) {
    door::SetBackground(0);
    door::ClearScreen();
    LeaveToMenu(menuName);
    platform::EndProgram(0);
}

// The tests run in this order and do not exclude each other: an action that opened a browser
// is still looked at by the later ones.
void Dispatch(const std::string& action) {
    if (action == "*ANSIADDS" && Control.AdvertsTable.Count > 0) {
        AdvertsBrowser();
    }
    if (action.find("*LOGOUT") != std::string::npos && action.size() > 7) {
        LogoutAnimation();
        Leave(MenuNameFrom(action, 9));
    }
    if (action == "*SUBMENU" && Control.InfosTable.Count > 0) {
        InfosBrowser();
    }
    if (action.find(".MNU") != std::string::npos) {
        Leave(MenuNameFrom(action, 2));
    }
    if (!action.empty() && action[0] == '@') {
        RunCommand(action);
    }
    if (action.empty() || (action[0] != '@' && action[0] != '*')) {
        ShowEntryScreen(action);
    }
}

} // namespace

std::string MenuNameFrom(std::string_view action, std::size_t from) {
    const std::size_t end = action.find(".MNU");
    const std::size_t start = from - 1;
    if (end == std::string_view::npos || end <= start) {
        return {};
    }
    return std::string(action.substr(start, end - start));
}

void MainMenu() {
    Lightbar.Selection = 1;
    for (;;) {
        DrawMainMenu();
        if (Control.MainTable.Count == 0) {
            // Only a command can leave the table empty; with nothing to select the caller could
            // never leave, so the run ends as it does when the table is empty at start.
            door::FatalError(1, NoMainMenu, NoEntriesDetail("MAIN="));
        }
        ReadUntilEnter();
        // A copy: a command reloads the table under it.
        const std::string action(
            Control.MainTable.Entries[static_cast<std::size_t>(Lightbar.Selection - 1)]
                .Action.View());
        Dispatch(action);
    }
}

} // namespace app
